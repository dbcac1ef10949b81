// The mod sanity check on a small mod written here: references filed from the levels, and the
// report lines for unreferenced, mismatched, duplicate and badly named files.
#include <gtest/gtest.h>

#include <string>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "script/mod_sanity_check.h"
#include "script/script_platform.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"

namespace {

// Gives each test a scratch folder to fill as a mod. A test writes its files with file(), starts a
// LogCapture, runs checkModSanity and then judges the check by the warnings it logged.
class ModCheckTest : public ::testing::Test {
protected:
    // The platform link outlives a test, so a default one goes back here; otherwise the findMod
    // lambda of one test would still answer in the next.
    ~ModCheckTest() override { setScriptPlatformLink(ScriptPlatformLink()); }

    // Creates the parent folder first, so a name such as house/b.vox works in a fresh folder.
    void file(const std::string& name, const std::string& text)
    {
        const std::string path = folder / name;
        createFolder(getPathFolder(path.c_str()));
        ScratchFolder::writeFile(path, text);
    }

    ScratchFolder folder;
};

TEST_F(ModCheckTest, ReportsWhatTheLevelsDoNotExplain)
{
    // LEVEL/ stands for the folder named after the level: LEVEL/b.vox in house.xml accounts for
    // house/b.vox.
    file("house.xml",
         "<scene>\n"
         "  <vox file=\"MOD/crate.vox\"/>\n"
         "  <vox file=\"MOD/crate.vox\"/>\n"          // named twice, filed once
         "  <vox file=\"MOD/Case.vox\"/>\n"
         "  <vox file=\"LEVEL/b.vox\"/>\n"
         "  <vox file=\"shared/rock.vox\"/>\n"
         "  <group name=\"g1\"><body><vox name=\"crate\" file=\"\"/></body></group>\n"
         "  <script file=\"MOD/logic.lua\"/>\n"
         "</scene>\n");
    file("crate.vox", "crate");
    file("case.vox", "case");
    file("house/b.vox", "bbbbbb");
    file("lonely.vox", "lonely");
    // No level names main.lua, yet it must not be reported, unlike unused.lua below.
    file("main.lua", "-- main");
    file("logic.lua", "-- logic");
    file("unused.lua", "-- unused");
    // These two are the only files with equal contents, so they form the one duplicate pair.
    file("empty1.txt", "");
    file("empty2.txt", "");
    file("Big.txt", "x");
    file("with blank.txt", "y");

    LogCapture log(LOG_WARNING);
    ScriptMod mod;
    mod.id = "builtin-test";
    mod.folder = (folder / "").c_str();
    // Cuts the separator that joining an empty name leaves at the end.
    mod.folder = mod.folder.substring(0, mod.folder.length() - 1);
    checkModSanity(mod, nullptr);

    const char* expected[] = {
        "--- MOD SANITY CHECK: ",
        "Vox with empty path: house.xml: scene/g1(group)/body/crate(vox)/",
        "Non-mod vox file: shared/rock.vox",
        "Unreferenced: lonely.vox",
        "Case mismatch: case.vox -- Case.vox",
        "Unreferenced: unused.lua",
        "Duplicate file: ",
        "Upper case filename: Big.txt",
        "Invalid filename: with blank.txt",
    };
    for (const char* line : expected)
        EXPECT_TRUE(log.contains(line)) << line;
    const char* absent[] = {"Unreferenced: crate.vox", "Unreferenced: house/b.vox", "Unreferenced: main.lua",
                            "Unreferenced: logic.lua", "Upper case filename: with blank.txt"};
    for (const char* line : absent)
        EXPECT_FALSE(log.contains(line)) << line;
    // Either file may be named first.
    EXPECT_TRUE(log.contains("Duplicate file: empty1.txt -- empty2.txt") ||
                log.contains("Duplicate file: empty2.txt -- empty1.txt"));
}

TEST_F(ModCheckTest, AnUnknownModChecksNothing)
{
    ScriptPlatformLink link;
    // Finds no mod for any id, so the overload taking an id has no folder to check.
    link.findMod = [](const TString&, ScriptMod&) { return false; };
    setScriptPlatformLink(link);
    LogCapture log(LOG_WARNING);
    checkModSanity(TString("builtin-none"));
    EXPECT_FALSE(log.contains("MOD SANITY CHECK"));
}

}  // namespace

// Where a script's includes may come from: a name that stays inside the script's folders as text
// must also stay inside them as the file system resolves it.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"

namespace {

std::string gModFolder;

class ScriptIncludeLinkTest : public ::testing::Test {
protected:
    ScriptIncludeLinkTest()
    {
        ScratchFolder::writeFile(outside / "secret.lua", "leaked = true");
        createFolder((folder / "mod/lib").c_str());
        ScratchFolder::writeFile(folder / "mod/lib/own.lua", "own = true");
        symlink((outside / "secret.lua").c_str(), (folder / "mod/passwd.lua").c_str());
        symlink(outside.path().c_str(), (folder / "mod/etc").c_str());
        symlink("lib/own.lua", (folder / "mod/alias.lua").c_str());
    }
    ~ScriptIncludeLinkTest() override { setScriptHostHooks(ScriptHostHooks()); }

    ScratchFolder folder;
    ScratchFolder outside;
};

TEST_F(ScriptIncludeLinkTest, IncludesThatLinkOutOfTheFolderAreRefused)
{
    for (bool inMod : {false, true}) {
        ScriptHostHooks hooks;
        gModFolder = folder / "mod";
        if (inMod)
            hooks.findModByPath = [](const TString&, ScriptMod& mod) {
                mod.id = "local-mod";
                mod.folder = gModFolder.c_str();
                mod.sourceKind = 3;
                return true;
            };
        setScriptHostHooks(hooks);
        struct Case {
            const char* include;
            bool loads;
        } cases[] = {
            {"lib/own.lua", true},
            {"alias.lua", true}, // a link that stays inside
            {"passwd.lua", false},
            {"etc/secret.lua", false},
        };
        for (const Case& c : cases) {
            const std::string main = folder / "mod/main.lua";
            ScratchFolder::writeFile(main, std::string("#include \"") + c.include + "\"\nx = 1\n");
            LogCapture log(LOG_ERROR);
            ScriptCore host;
            EXPECT_EQ(host.load(main.c_str()), c.loads) << c.include << (inMod ? " in a mod" : "");
            EXPECT_EQ(host.hasMod(), inMod);
            EXPECT_FALSE(host.mLua.getGlobalBool("leaked")) << c.include;
            EXPECT_EQ(host.mLua.getGlobalBool("own"), c.loads) << c.include;
            if (!c.loads) {
                EXPECT_TRUE(log.contains("Include refused")) << c.include;
            }
        }
    }
}

} // namespace

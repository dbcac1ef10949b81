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

// Loads small scripts from scratch folders and checks which files their includes and resource
// paths reach, both as plain level scripts and as scripts of a mod. The mod case depends on a
// findModByPath hook, which has to be installed before ScriptCore::load for the script to count as
// part of a mod. The hook lambdas capture nothing, so the mod's folder reaches them through a
// namespace-level string that is set first. Symbolic links supply the cases where a path's text
// and its real target disagree.
std::string gModFolder;

class ScriptIncludeLinkTest : public ::testing::Test {
protected:
    ScriptIncludeLinkTest()
    {
        ScratchFolder::writeFile(outside / "secret.lua", "leaked = true");
        createFolder((folder / "mod/lib").c_str());
        ScratchFolder::writeFile(folder / "mod/lib/own.lua", "own = true");
        // The name lies inside the folder as text, but its target is in the other scratch folder,
        // so a check of the text alone would accept it.
        symlink((outside / "secret.lua").c_str(), (folder / "mod/passwd.lua").c_str());
        // Here a folder is the link: "etc/secret.lua" has no ".." in it and still ends up outside.
        symlink(outside.path().c_str(), (folder / "mod/etc").c_str());
        // A relative link target counts from the link's own folder, so this leads to
        // mod/lib/own.lua.
        symlink("lib/own.lua", (folder / "mod/alias.lua").c_str());
    }
    // Installed hooks outlast the test object, so empty ones go back in before another test loads
    // a script.
    ~ScriptIncludeLinkTest() override { setScriptHostHooks(ScriptHostHooks()); }

    ScratchFolder folder;
    ScratchFolder outside;
};

TEST_F(ScriptIncludeLinkTest, IncludesThatLinkOutOfTheFolderAreRefused)
{
    // The first pass installs empty hooks and the second one a mod, as the refusal must hold with
    // and without a mod.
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
            // A fresh host per case keeps globals set by an earlier include from showing up in the
            // next one.
            ScriptCore host;
            EXPECT_EQ(host.load(main.c_str()), c.loads) << c.include << (inMod ? " in a mod" : "");
            EXPECT_EQ(host.hasMod(), inMod);
            // Checked apart from the load result, since a load could fail after the outside file
            // had already run.
            EXPECT_FALSE(host.mLua.getGlobalBool("leaked")) << c.include;
            // Both "lib/own.lua" and "alias.lua" end at the same file, so both set this global.
            EXPECT_EQ(host.mLua.getGlobalBool("own"), c.loads) << c.include;
            if (!c.loads) {
                EXPECT_TRUE(log.contains("Include refused")) << c.include;
            }
        }
    }
}

} // namespace

namespace {

std::string gPathsModFolder;

// Where a script's paths lead: the file beside it (or its enciphered twin) as a "RAW:" path of
// its own, a mod's "MOD/" paths inside the mod, anything else left to the resource rules; and
// the way back to a path the script can hand in again.
TEST(ScriptPathsTest, PathsResolveBesideTheScriptOrInItsModAndComeBack)
{
    ScratchFolder folder;
    const std::string level = folder / "level";
    ScratchFolder::writeFile(folder / "level.lua", "");
    createFolder(TString((folder / "level/snd").c_str()));
    createFolder(TString((folder / "mod/snd").c_str()));
    ScratchFolder::writeFile(folder / "level/main.lua", "");
    ScratchFolder::writeFile(folder / "level/snd/x.ogg", "");
    // Only the ".skv" name exists on disk, yet the expected resolved path keeps the name the
    // script used.
    ScratchFolder::writeFile(folder / "level/snd/twin.ogg.skv", "");
    ScratchFolder::writeFile(folder / "mod/main.lua", "");
    ScratchFolder::writeFile(folder / "mod/snd/y.ogg", "");

    ScriptCore plain;
    ASSERT_TRUE(plain.load((level + "/main.lua").c_str()));
    const struct {
        const char* path;
        std::string resolved;
        bool own;
    } plainCases[] = {
        {"snd/x.ogg", "RAW:" + level + "/snd/x.ogg", true},
        {"snd/twin.ogg", "RAW:" + level + "/snd/twin.ogg", true},  // only the enciphered twin is there
        {"snd/none.ogg", "snd/none.ogg", false},
        {"MOD/snd/x.ogg", "MOD/snd/x.ogg", false},  // no mod: the folder test like any path
        {"../level.lua", "../level.lua", false},    // leaves the folder: the resource rules refuse it
        {"RAW:data/snd/clickup.ogg", "RAW:data/snd/clickup.ogg", false},
    };
    for (const auto& c : plainCases) {
        EXPECT_EQ(plain.resolvePath(c.path), TString(c.resolved.c_str())) << c.path;
        EXPECT_EQ(plain.isOwnFile(plain.resolvePath(c.path)), c.own) << c.path;
    }
    // resolveFile gives a bare file path without "RAW:", and falls back to the data folder when
    // nothing lies beside the script.
    EXPECT_EQ(plain.resolveFile("snd/x.ogg", "snd"), TString((level + "/snd/x.ogg").c_str()));
    EXPECT_EQ(plain.resolveFile("clickup.ogg", "snd"), "data/snd/clickup.ogg");
    // The "data/" and folder prefix is cut off, and what follows is kept with its subfolders, as
    // "outdoor/field.ogg" shows.
    EXPECT_EQ(plain.toScriptPath("data/env/cloudy.dds", "env"), "cloudy.dds");
    EXPECT_EQ(plain.toScriptPath("data/snd/ambience/outdoor/field.ogg", "snd/ambience"), "outdoor/field.ogg");
    EXPECT_EQ(plain.toScriptPath(TString((level + "/sky.dds").c_str()), "env"), TString(("RAW:" + level + "/sky.dds").c_str()));

    ScriptHostHooks hooks;
    gPathsModFolder = folder / "mod";
    hooks.findModByPath = [](const TString&, ScriptMod& mod) {
        mod.id = "local-mod";
        mod.folder = gPathsModFolder.c_str();
        mod.sourceKind = 3;
        return true;
    };
    setScriptHostHooks(hooks);
    ScriptCore modded;
    ASSERT_TRUE(modded.load((gPathsModFolder + "/main.lua").c_str()));
    EXPECT_EQ(modded.resolvePath("MOD/snd/y.ogg"), TString(("RAW:" + gPathsModFolder + "/snd/y.ogg").c_str()));
    EXPECT_TRUE(modded.isOwnFile(modded.resolvePath("MOD/snd/y.ogg")));
    EXPECT_EQ(modded.resolvePath("snd/y.ogg"), TString(("RAW:" + gPathsModFolder + "/snd/y.ogg").c_str()));
    {
        LogCapture log(LOG_WARNING);
        // level/snd/x.ogg does exist, so the empty result comes from leaving the mod's folder and
        // not from a missing file.
        EXPECT_EQ(modded.resolvePath("MOD/../level/snd/x.ogg"), "") << "out of the mod's folder";
        EXPECT_TRUE(log.contains("Refused"));
    }
    EXPECT_FALSE(modded.isOwnFile(TString(("RAW:" + level + "/snd/x").c_str()))) << "another folder's file";
    symlink((level + "/snd/x.ogg").c_str(), (gPathsModFolder + "/snd/link.ogg").c_str());
    EXPECT_FALSE(modded.isOwnFile(TString(("RAW:" + gPathsModFolder + "/snd/link").c_str())))
        << "a link in the mod's folder that leads out of it";
    EXPECT_EQ(modded.toScriptPath(TString((gPathsModFolder + "/snd/y.ogg").c_str()), ""), "MOD/snd/y.ogg");
    // "mod-copy" begins with the same characters as "mod", so a bare prefix comparison would
    // wrongly turn this into a "MOD/" path.
    EXPECT_EQ(modded.toScriptPath(TString((gPathsModFolder + "-copy/snd/y.ogg").c_str()), ""),
              TString(("RAW:" + gPathsModFolder + "-copy/snd/y.ogg").c_str()))
        << "a folder whose name only begins with the mod's";
    modded.unload();
    setScriptHostHooks(ScriptHostHooks());
}

} // namespace

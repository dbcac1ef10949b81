// Paths a UI script names: "MOD/" paths stay in the script's mod folder and files beside the
// script stay beside it, as text and as the file system resolves them; over-long paths are
// refused at once.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tlib/base/tpath.h"
#include "ui_test_support.h"

namespace {

class UiPathsTest : public ::testing::Test {
protected:
    UiPathsTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get()) {}
    ~UiPathsTest() override
    {
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.findModByPath = nullptr;
        setScriptHostHooks(hooks);
    }

    // Scripts loaded from now on belong to a local mod whose folder is the UI's scratch folder.
    void scriptsBelongToAMod()
    {
        static std::string gModFolder;
        gModFolder = ui.folder.path();
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.findModByPath = [](const TString&, ScriptMod& mod) {
            mod.id = "local-test";
            mod.folder = gModFolder.c_str();
            mod.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
    }

    bool hasImage(Hud& host, const std::string& path)
    {
        host.mLua.runString(("found = UiHasImage(\"" + path + "\")").c_str());
        return host.mLua.getGlobalBool("found");
    }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
    ScratchFolder outside;
};

TEST_F(UiPathsTest, ModPathsStayInTheModFolder)
{
    scriptsBelongToAMod();
    ScratchFolder::writeFile(outside / "secret.png", "not an image");
    ScratchFolder::writeFile(ui.folder / "own.png", "not an image either");
    ASSERT_EQ(symlink((outside / "secret.png").c_str(), (ui.folder / "linked.png").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (ui.folder / "etc").c_str()), 0);
    ASSERT_EQ(symlink("own.png", (ui.folder / "alias.png").c_str()), 0);
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->hasMod());

    std::string climb = "MOD";
    for (int i = 0; i < 40; i++)
        climb += "/..";
    struct Case {
        std::string path;
        bool found;
    } cases[] = {
        {"MOD/own.png", true},
        {"MOD/alias.png", true},
        {"own.png", true},                      // beside the script
        {climb + outside.path() + "/secret.png", false},
        {"MOD/linked.png", false},
        {"MOD/etc/secret.png", false},
        {"linked.png", false},
        {"etc/secret.png", false},
    };
    LogCapture log(LOG_WARNING);
    for (const Case& c : cases)
        EXPECT_EQ(hasImage(*host, c.path), c.found) << c.path;
    EXPECT_TRUE(log.contains("Refused resource path outside its folder"));
}

TEST_F(UiPathsTest, OverLongPathsAreRefusedAtOnce)
{
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    LogCapture log(LOG_WARNING);
    // Half a megabyte of pieces: before, the path's normal form cost the square of its length.
    host->mLua.runString("local p = string.rep('a/', 256 * 1024) found = UiHasImage(p) w, h = UiGetImageSize(p)");
    EXPECT_EQ(host->mLua.getGlobalInt("w"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("h"), 0);
    EXPECT_FALSE(host->mLua.getGlobalBool("found"));
    EXPECT_TRUE(log.contains("longer than the file system takes"));
}

} // namespace

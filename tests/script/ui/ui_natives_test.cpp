// The natives beside the UI: the input-map views of the options screens (and their internal-only
// rule), the menus' game flow, the language tables, and the cache of downloaded images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/ui/image_cache.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/text/tlocalization.h"
#include "ui_test_support.h"

namespace {

class UiNativesTest : public ::testing::Test {
protected:
    UiNativesTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get()), localization(kLanguageEnglish)
    {
        setLocalization(&localization);
        host = ui.load("function draw() end");
    }
    ~UiNativesTest() override
    {
        setLocalization(nullptr);
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.findModByPath = nullptr;
        setScriptHostHooks(hooks);
    }

    std::string run(const std::string& lua)
    {
        host->mLua.runString(("result = " + lua).c_str());
        return host->mLua.getGlobalString("result").c_str();
    }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
    Localization localization;
    Hud* host = nullptr;
};

TEST_F(UiNativesTest, InputMapViews)
{
    // Nothing bound to the sticks: their fixed texts; a layout without sticks: "none".
    GamepadBinding (&menu)[45] = host->mInput.profile.gamepad.bindings[INPUT_LAYOUT_MENU];
    for (GamepadBinding& b : menu)
        b = GamepadBinding();
    int a = 0, start = 0;
    buttonCodeFromName("gamepad_button_a", a);
    buttonCodeFromName("gamepad_button_y", start);
    menu[a].action = INPUT_ACTION_MENU_ACCEPT;
    menu[start].action = INPUT_ACTION_MENU_ACCEPT;
    EXPECT_EQ(run("GetActionByButton('driving', 'gamepad_left_stick')"), "steer");
    EXPECT_EQ(run("GetActionByButton('player', 'gamepad_right_stick')"), "camera");
    EXPECT_EQ(run("GetActionByButton('menu', 'gamepad_left_stick')"), "none");
    EXPECT_EQ(run("GetActionByButton('menu', 'gamepad_button_a')"), "menu_accept");
    EXPECT_EQ(run("GetActionByButton('nolayout', 'gamepad_button_a')"), "none");

    // The buttons of an action, in button order, after the bindings were read again.
    host->mLua.runString("buttons = GetButtonsByAction('menu', 'menu_accept') n = #buttons first = buttons[1]");
    EXPECT_EQ(ui.link.reloads, 1);
    EXPECT_EQ(host->mLua.getGlobalInt("n"), 2);
    EXPECT_EQ(std::string(host->mLua.getGlobalString("first").c_str()), a < start ? "gamepad_button_a" : "gamepad_button_y");

    host->mInput.profile.keymap[INPUT_ACTION_JUMP] = "space";
    EXPECT_EQ(run("GetKeyByAction('jump')"), "space");
    host->mLua.runString("none = #GetLayoutActions('none') unknown = #GetLayoutActions('sideways') "
                         "menu = GetLayoutActions('menu') count = #menu first = menu[1] last = menu[#menu]");
    EXPECT_EQ(host->mLua.getGlobalInt("none"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("unknown"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("count"), 21);
    EXPECT_EQ(std::string(host->mLua.getGlobalString("first").c_str()), "map");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("last").c_str()), "up");
}

TEST_F(UiNativesTest, InternalOnlyFunctionsRefuseModScripts)
{
    ScriptHostHooks hooks = scriptHostHooks();
    hooks.findModByPath = [](const TString&, ScriptMod& mod) {
        mod.id = "local-test";
        mod.sourceKind = 3;
        return true;
    };
    setScriptHostHooks(hooks);
    Hud* mod = ui.load(R"(
        function draw()
            a = pcall(GetActionByButton, "menu", "lmb")
            b, message = pcall(UiAddDrawObject, {})
            c = pcall(UiLinkColor, 1, 1, 1)
            UiText("still drawing")
        end)");
    ASSERT_NE(mod, nullptr);
    ui.draw(*mod);
    EXPECT_FALSE(mod->mLua.getGlobalBool("a"));
    EXPECT_FALSE(mod->mLua.getGlobalBool("b"));
    EXPECT_FALSE(mod->mLua.getGlobalBool("c"));
    EXPECT_NE(std::string(mod->mLua.getGlobalString("message").c_str()).find("UiAddDrawObject function is only for internal usage"),
              std::string::npos);
    EXPECT_EQ(ui.ui(*mod).drawObjects.count(), 0);

    // The displays and the permission to record the screen are the options screen's: refused
    // with the same error. How many resolutions a display offers is open to every script.
    for (const std::string native :
         {"GetDisplayCount", "GetDisplayName", "GetDisplayResolution", "PermitScreenRecord", "ProhibitScreenRecord"}) {
        EXPECT_FALSE(mod->mLua.runString((native + "(0, 1, 0)").c_str())) << native;
        EXPECT_NE(std::string(mod->mLua.getLastError().c_str()).find(native + " function is only for internal usage"),
                  std::string::npos)
            << mod->mLua.getLastError().c_str();
    }
    EXPECT_TRUE(mod->mLua.runString("GetDisplayResolutionCount(0, 1)")) << mod->mLua.getLastError().c_str();
}

TEST_F(UiNativesTest, MenuFlowRequestsGoToTheGame)
{
    host->mLua.runString(R"(
        StartLevel("demo", "demo.xml", "day night", true)
        StartLevel("second", "MOD/main.xml")
        Menu()
        Command("GAME.QUIT")
        Command("game.unknown")
        Command("game.startui", "ui/options.lua")
        Command("game.quit"))");
    const std::vector<std::string> expected = {"level demo data/level/demo.xml [day night] instant",
                                               "level second " + std::string(resolveResourcePath("MOD/main.xml").c_str()) +
                                                   " []",
                                               "menu", "ui data/ui/options.lua", "quit"};
    EXPECT_EQ(ui.link.requests, expected);
}

// The player's options and mods are his: a mod's script is refused the commands that reset
// them or switch mods (one WARNING each), and the game's own scripts keep them.
TEST_F(UiNativesTest, ModScriptsMayNotChangeThePlayersOptionsOrMods)
{
    const char* const commands = R"(
        Command("options.audio.resettodefault")
        Command("options.gfx.resettodefault")
        Command("options.input.keymap.resettodefault")
        Command("options.input.gamepad.resettodefault")
        Command("mods.activate", "local-other")
        Command("mods.delete", "local-other")
        Command("game.pausemenu", 3))";
    ui.link.state = 2;  // in the menu, where the mod commands act
    ScriptHostHooks hooks = scriptHostHooks();
    hooks.findModByPath = [](const TString&, ScriptMod& mod) {
        mod.id = "local-hostile";
        mod.sourceKind = 3;
        return true;
    };
    setScriptHostHooks(hooks);
    Hud* mod = ui.load("function draw() end");
    ASSERT_NE(mod, nullptr);
    LogCapture warnings(LOG_WARNING);
    ASSERT_TRUE(mod->mLua.runString(commands));
    ASSERT_TRUE(mod->mLua.runString(commands));
    EXPECT_EQ(ui.link.requests, std::vector<std::string>({"command game.pausemenu", "command game.pausemenu"}));
    EXPECT_EQ(warnings.count("refused: the script of mod local-hostile may not change the player's options or mods"), 6u);

    ui.link.requests.clear();
    ASSERT_TRUE(host->mLua.runString(commands));
    EXPECT_EQ(ui.link.requests.size(), 7u);
}

// A mod's scripts may not write the player's files (his quicksave, path files, screenshots,
// captures) nor end his play: in a level of another mod (or of the game) they may not start a
// level, restart, quit, go to the menu or to a UI; in its own level, or out of play in its own
// UI, a mod starts its own levels and the game's, and goes to the menu, never a level file of
// its own it does not have nor a file of someone else's. One WARNING each; the game's own
// scripts keep every command.
std::string gModFolder;

TEST_F(UiNativesTest, ModScriptsMayNotWriteThePlayersFilesOrEndHisPlay)
{
    // A level file outside both the mod's folder and the game's levels (another mod's, say).
    ScratchFolder elsewhere;
    ScratchFolder::writeFile(elsewhere / "theirs.xml", "<scene/>");
    const std::string calls = "outside = \"" + std::string(elsewhere / "theirs.xml") + "\"\n" + R"(
        Command("game.quicksave")
        Command("game.screenshot")
        Command("game.screenrecord", true)
        Command("game.path.save", "mine")
        Command("game.restart")
        Command("game.quit")
        Command("game.quickload")
        Command("game.startui", "MOD/own.lua")
        StartLevel("own", "MOD/own.xml")
        StartLevel("missing", "MOD/missing.xml")
        StartLevel("game's", "demo.xml")
        StartLevel("theirs", outside)
        Restart()
        Menu())";
    ScratchFolder::writeFile(ui.folder / "own.xml", "<scene/>");
    ScratchFolder::writeFile(ui.folder / "own.lua", "");
    gModFolder = ui.folder.path();
    ScriptHostHooks hooks = scriptHostHooks();
    hooks.findModByPath = [](const TString&, ScriptMod& mod) {
        mod.id = "local-hostile";
        mod.folder = gModFolder.c_str();
        mod.sourceKind = 3;
        return true;
    };
    setScriptHostHooks(hooks);
    Hud* mod = ui.load("function draw() end");
    ASSERT_NE(mod, nullptr);
    const std::string own = std::string(ui.folder / "own.xml");
    const struct {
        const char* what;
        int32_t state;
        const char* levelMod;
        std::vector<std::string> requests;
    } cases[] = {
        {"in another mod's level", 5, "local-other", {}},
        {"in the game's level", 5, "", {}},
        {"in its own level", 5, "local-hostile",
         {"command game.quickload", "ui " + std::string(ui.folder / "own.lua"), "level own " + own + " []",
          "level game's data/level/demo.xml []", "restart", "menu"}},
        {"in its own UI, out of play", 3, "",
         {"command game.quickload", "ui " + std::string(ui.folder / "own.lua"), "level own " + own + " []",
          "level game's data/level/demo.xml []", "restart", "menu"}},
    };
    LogCapture warnings(LOG_WARNING);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.link.state = c.state;
        ui.link.levelMod = c.levelMod;
        ui.link.requests.clear();
        ASSERT_TRUE(mod->mLua.runString(calls.c_str()));
        EXPECT_EQ(ui.link.requests, c.requests);
    }
    for (const char* command : {"game.quicksave", "game.screenshot", "game.screenrecord", "game.path.save",
                                "game.restart", "game.quit"})
        EXPECT_EQ(warnings.count(std::string("Command \"") + command + "\" refused"), 1u) << command;
    EXPECT_TRUE(warnings.contains("StartLevel refused: \"MOD/missing.xml\" is neither a file of mod local-hostile"));
    EXPECT_TRUE(warnings.contains("StartLevel refused: \"" + std::string(elsewhere / "theirs.xml") +
                                  "\" is neither a file of mod local-hostile nor a level of the game"));
    EXPECT_TRUE(warnings.contains("Menu refused: the script of mod local-hostile may not end the player's level"));

    ui.link.state = 5;
    ui.link.levelMod = "local-other";
    ui.link.requests.clear();
    ASSERT_TRUE(host->mLua.runString(calls.c_str()));
    EXPECT_EQ(ui.link.requests.size(), 14u) << "the game's own scripts keep every command";
}

TEST_F(UiNativesTest, LanguageTablesAnswerScripts)
{
    host->mLua.runString(R"(
        title = GetTranslatedStringByKey("ui_menu_title")
        has = HasTranslationByKey("ui_menu_title")
        missing = HasTranslationByKey("no_such_key")
        RegisterListenerTo("LanguageChanged", "changed")
        function changed(language) heard = language end
        LoadLanguageTable(4)
        german = GetTranslatedStringByKey("loc@ui_menu_title")
        loading = GetTranslatedStringByKey("ui_no_such_text")
        fallback = GetTranslatedStringByKey("ui_no_such_text", "Loading...")
        known = GetTranslatedStringByKey("ui_menu_title", "unused"))");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("title").c_str()), "Welcome to Skorvale");
    EXPECT_TRUE(host->mLua.getGlobalBool("has"));
    EXPECT_FALSE(host->mLua.getGlobalBool("missing"));
    EXPECT_EQ(host->mLua.getGlobalInt("heard"), 4);
    EXPECT_EQ(std::string(host->mLua.getGlobalString("german").c_str()), "Willkommen bei Skorvale");
    // A key no table has gives the key itself, or the fallback when one is passed.
    EXPECT_EQ(std::string(host->mLua.getGlobalString("loading").c_str()), "ui_no_such_text");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("fallback").c_str()), "Loading...");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("known").c_str()), "Willkommen bei Skorvale");
}

// Downloads that the test completes by hand.
struct Downloads {
    struct Pending {
        TString url;
        ImageCache::DownloadDone done;
    };
    static std::vector<Pending>& list()
    {
        static std::vector<Pending> pending;
        return pending;
    }
    static void start(const TString& url, void*, ImageCache::DownloadDone done) { list().push_back({url, done}); }
};

class ImageCacheTest : public ::testing::Test {
protected:
    ImageCacheTest()
    {
        Downloads::list().clear();
        ImageCache::create();
        ImageCache::setDownloader(&Downloads::start);
    }
    ~ImageCacheTest() override
    {
        ImageCache::destroy();
        ImageCache::setDownloader(nullptr);
        renderer.finishFrame();
        renderer.finishFrame();
    }
    // A texture of `mib` MiB (RGBA8, 512 pixels wide).
    TTexture* texture(int mib)
    {
        TTextureDesc desc;
        desc.width = 512;
        desc.height = uint32_t(mib) * 512;
        return renderer.createTexture(&desc, nullptr, "Test::mPreview");
    }
    void complete(size_t i, bool ok, TTexture* t)
    {
        Downloads::Pending p = Downloads::list()[i];
        p.done(ok, t, p.url, nullptr);
        if (t)
            deleteTextureDeferred(t);
    }

    RecordingRenderer renderer;
    ImageCache& cache() { return *ImageCache::get(); }
};

TEST_F(ImageCacheTest, AnAddressDownloadsOnceUntilItEnds)
{
    EXPECT_EQ(cache().find("https://example.org/a.png"), nullptr);
    EXPECT_EQ(cache().find("https://example.org/a.png"), nullptr);
    ASSERT_EQ(Downloads::list().size(), 1u);
    EXPECT_TRUE(cache().isPending("https://example.org/a.png"));
    // A failed download (a 404) leaves nothing: the next lookup starts again.
    complete(0, false, nullptr);
    EXPECT_FALSE(cache().isPending("https://example.org/a.png"));
    EXPECT_EQ(cache().find("https://example.org/a.png"), nullptr);
    ASSERT_EQ(Downloads::list().size(), 2u);
    TTexture* t = texture(1);
    complete(1, true, t);
    EXPECT_EQ(cache().find("https://example.org/a.png"), t);
    EXPECT_EQ(cache().totalBytes(), 1u << 20);
    // Names that are no address never download.
    EXPECT_EQ(cache().find("ui/none.png"), nullptr);
    EXPECT_EQ(Downloads::list().size(), 2u);
}

TEST_F(ImageCacheTest, PastTheLimitOnlyTheLeastRecentlyUsedDownloadsGo)
{
    TTexture* qr = texture(64);
    cache().add("PROS QR CODE", qr);
    EXPECT_EQ(qr, nullptr);  // taken
    for (int i = 0; i < 9; i++) {
        if (i == 8)
            cache().find("https://example.org/0.png");  // drawn lately: 0 is now the newest
        TTexture* t = texture(64);
        cache().add(TString::format("https://example.org/%d.png", i), t);
        if (i < 8) {
            EXPECT_EQ(cache().count(), i + 2);
        }
    }
    // The ninth preview made 640 MiB: the least recently used previews went until 320 MiB were
    // left; the one drawn lately and the QR code stayed.
    EXPECT_EQ(cache().totalBytes(), ImageCache::kTrimTo);
    EXPECT_NE(cache().stampOf("PROS QR CODE"), -1);
    EXPECT_NE(cache().stampOf("https://example.org/0.png"), -1);
    EXPECT_EQ(cache().stampOf("https://example.org/1.png"), -1);
    EXPECT_EQ(cache().stampOf("https://example.org/5.png"), -1);
    EXPECT_NE(cache().stampOf("https://example.org/8.png"), -1);
    EXPECT_EQ(cache().totalBytes(), uint64_t(cache().count()) * (64u << 20));
    // The QR code again: the old texture goes, the count of bytes stays true.
    TTexture* again = texture(64);
    const uint64_t before = cache().totalBytes();
    cache().add("PROS QR CODE", again);
    EXPECT_EQ(cache().totalBytes(), before);
}

TEST_F(UiNativesTest, AnAddressShowsTheLoadingImageWhileItDownloads)
{
    ImageCache::create();
    ImageCache::setDownloader(nullptr);  // offline: every download fails at once
    Hud* h = ui.load(R"(function draw() w, h = UiGetImageSize("https://example.org/preview.png") end)");
    ASSERT_NE(h, nullptr);
    ui.draw(*h);
    // "common/loading.png" of the data folder.
    EXPECT_EQ(h->mLua.getGlobalInt("w"), 64);
    EXPECT_EQ(h->mLua.getGlobalInt("h"), 64);
    ImageCache::destroy();
}

}  // namespace

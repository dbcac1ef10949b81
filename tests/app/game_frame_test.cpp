// The game's frame: faded state changes and the fixed-step timing, run headless with a clock
// whose frame lengths the test chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "game/player.h"
#include "render/dof.h"
#include "render/renderer.h"
#include "script/ui/ui_game_link.h"
#include "app/displays.h"
#include "os/video/os_message_box.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tregistry.h"

namespace {

constexpr float kStep = Game::kFixedStep;

}  // namespace

TEST(GameStateTest, PendingStateSwitchesOnlyOnceTheFadePassesOne)
{
    GameFixture f(TRendererContext::kApiD3D12);
    Game& g = *f.game;
    ASSERT_EQ(g.getState(), GAME_STATE_NONE);
    ASSERT_EQ(g.getPendingState(), GAME_STATE_SPLASH);
    EXPECT_EQ(g.getFade(), 0.0f);

    // 6 per second over 0.025 s frames: 0.15 a frame, above 1 after seven; the eighth frame
    // sees it and switches.
    for (int i = 0; i < 7; i++) {
        f.frame(0.025);
        EXPECT_EQ(g.getState(), GAME_STATE_NONE) << "frame " << i;
    }
    EXPECT_GT(g.getFade(), 1.0f);
    f.frame(0.025);
    EXPECT_EQ(g.getState(), GAME_STATE_SPLASH);
    EXPECT_EQ(g.getPendingState(), GAME_STATE_NONE);
    EXPECT_EQ(g.getRegistry()->getString("game.state"), "SPLASH");
    EXPECT_NE(g.getSplashScreen(), nullptr);

    // With nothing pending the fade falls back to 0 and the sound level follows it.
    for (int i = 0; i < 10; i++)
        f.frame(0.05);
    EXPECT_EQ(g.getFade(), 0.0f);
    EXPECT_FALSE(g.keepsSound());

    // Leaving SPLASH deletes its screen.
    g.requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    EXPECT_EQ(g.getSplashScreen(), nullptr);
}

TEST(GameStateTest, RequestsReplaceAndIgnoreAsTheRulesSay)
{
    GameFixture f(TRendererContext::kApiD3D12);
    Game& g = *f.game;
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));

    g.requestState(GAME_STATE_MENU, false, false);
    f.frame(0.05);
    const float fade = g.getFade();
    ASSERT_GT(fade, 0.0f);
    g.requestState(GAME_STATE_MENU, false, false);  // already pending: ignored
    EXPECT_EQ(g.getFade(), fade);
    g.requestState(GAME_STATE_UI, false, true);  // another target: the fade restarts
    EXPECT_EQ(g.getPendingState(), GAME_STATE_UI);
    EXPECT_EQ(g.getFade(), 0.0f);
    EXPECT_TRUE(g.keepsSound());

    struct Case {
        int32_t target;
        bool instant;
        bool loadingText;
    } cases[] = {
        {GAME_STATE_LOADING, false, true}, {GAME_STATE_PLAY, false, true}, {GAME_STATE_PLAY, true, false},
        {GAME_STATE_MENU, false, false},   {GAME_STATE_EDIT, false, false}, {GAME_STATE_QUIT, false, false},
    };
    for (const Case& c : cases) {
        g.requestState(GAME_STATE_NONE, false, false);
        g.requestState(c.target, c.instant, false);
        EXPECT_EQ(g.showsLoadingText(), c.loadingText) << "target " << c.target;
    }
}

TEST(GameStateTest, RestartedRunOpensTheMenuWithoutSplash)
{
    TestDevice device;
    device.restarted = true;
    Game game(&device, TRendererSettings(), new ApiRenderer(TRendererContext::kApiD3D12));
    EXPECT_EQ(game.getState(), GAME_STATE_MENU);
    EXPECT_EQ(game.getPendingState(), GAME_STATE_NONE);
    EXPECT_EQ(game.getSplashScreen(), nullptr);
}

TEST(GameStateTest, QuitCallsTheDeviceAfterTheFade)
{
    GameFixture f(TRendererContext::kApiD3D12);
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));

    // Alt+F4 in the menu.
    f.input.onKeyDown(286);
    f.input.onKeyDown(277);
    f.frame(0.05);
    f.input.clearFrameEdges();
    EXPECT_EQ(f.game->getPendingState(), GAME_STATE_QUIT);
    EXPECT_EQ(f.device.quits, 0);
    ASSERT_TRUE(f.runUntil(GAME_STATE_QUIT));
    EXPECT_EQ(f.device.quits, 1);
}

TEST(GameTimingTest, FixedStepsClampsAndInterpolation)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;

    // Outside PLAY no step runs, so the backlog stops at its cap of 2.99 steps.
    for (int i = 0; i < 10; i++)
        f.frame(1.0 / 60.0);
    EXPECT_NEAR(g.accumulator(), 2.99f * kStep, 1e-6f);

    LevelInfo level;
    level.id = "timing_level";
    level.path = "tests/data/level/empty.xml";
    f.game->startLevel(level, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    // The switch frame runs the capped backlog: two steps and 0.99 of a step left. The step
    // counter and game time restarted with the level.
    EXPECT_EQ(g.stepCount(), 2);
    EXPECT_NEAR(g.gameTime(), 2 * kStep, 1e-6f);
    EXPECT_NEAR(g.interpolation(), 0.99f, 1e-4f);
    // The player regenerates in its update, once per fixed step.
    Player& player = *f.game->getPlayer();
    player.mHealth = 0.5f;
    const int stepsAtStart = g.stepCount();

    struct Case {
        double measured;
        float timeScale;
        bool paused;
        bool recording;
        float frameDt;
        float gameDt;
        int steps;
        float interpolation;
    } cases[] = {
        // Half a step: one step runs, 0.49 of a step remains.
        {0.5 / 60.0, 1.0f, false, false, 0.5f * kStep, 0.5f * kStep, 1, 0.49f},
        // A 0.5 s frame: the frame time stops at 1/30 s, game time at two steps, both run.
        {0.5, 1.0f, false, false, Game::kMaxFrameDelta, 2 * kStep, 2, 0.49f},
        // 0.1 s at half speed is 0.05 s of game time, still clamped to two steps.
        {0.1, 0.5f, false, false, Game::kMaxFrameDelta, 2 * kStep, 2, 0.49f},
        // Paused: no step and the backlog keeps its value.
        {0.5 / 60.0, 1.0f, true, false, 0.5f * kStep, 0.5f * kStep, 0, 0.49f},
        // Recording: one step of game time per frame, whatever the frame took.
        {0.5, 1.0f, false, true, Game::kMaxFrameDelta, kStep, 1, 0.49f},
        // A quarter step stays in the backlog.
        {0.25 / 60.0, 1.0f, false, false, 0.25f * kStep, 0.25f * kStep, 0, 0.74f},
    };
    for (const Case& c : cases) {
        const int stepsBefore = g.stepCount();
        const float gameTimeBefore = g.gameTime();
        g.setPaused(c.paused);
        g.setRecording(c.recording);
        g.requestTimeScale(c.timeScale);
        f.frame(c.measured);
        SCOPED_TRACE(c.measured);
        EXPECT_NEAR(g.frameDeltaTime(), c.frameDt, 1e-6f);
        EXPECT_NEAR(g.gameDeltaTime(), c.gameDt, 1e-6f);
        EXPECT_EQ(g.stepCount() - stepsBefore, c.steps);
        EXPECT_NEAR(g.gameTime() - gameTimeBefore, c.steps * kStep, 1e-5f);
        EXPECT_NEAR(g.interpolation(), c.interpolation, 1e-4f);
        EXPECT_EQ(getStepCount(), g.stepCount());
    }
    g.setPaused(false);
    g.setRecording(false);
    EXPECT_NEAR(player.mHealth, 0.5f + 0.1f * kStep * float(g.stepCount() - stepsAtStart), 1e-5f)
        << "the player updates once per step";
}

TEST(GameViewTest, LensDistortionMappingsInvertEachOther)
{
    const int w = 1280, h = 720;
    const TVec2 pixels[] = {{640.0f, 360.0f}, {0.0f, 0.0f}, {1280.0f, 720.0f}, {100.0f, 600.0f}, {900.0f, 200.0f}};
    for (const TVec2& p : pixels) {
        const TVec2 d = barrelDistort(p, w, h);
        const TVec2 back = barrelUndistort(d, w, h);
        EXPECT_NEAR(back.x, p.x, 0.1f);
        EXPECT_NEAR(back.y, p.y, 0.1f);
    }
    // The centre stays; a corner is pulled in.
    EXPECT_NEAR(barrelDistort({640.0f, 360.0f}, w, h).x, 640.0f, 1e-3f);
    EXPECT_GT(barrelDistort({0.0f, 0.0f}, w, h).x, 0.0f);

    GameFixture f(TRendererContext::kApiD3D12);
    f.game->getRegistry()->setInt("options.gfx.barrel", 0);
    f.frame(0.05);
    const TVec2 p = f.game->worldToPixel({123.0f, 456.0f});
    EXPECT_EQ(p.x, 123.0f);
    EXPECT_EQ(p.y, 456.0f);
}

TEST(GameViewTest, TheFieldOfViewEasesWithTheZoomAndIsDividedByTheToolsZoom)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("fov"));
    f.game->getRegistry()->setInt("options.gfx.fov", 80);
    // Paused, so that the player's own input leaves his zoom where the test puts it.
    f.game->setPaused(true);
    Player& player = *f.game->getPlayer();
    const struct {
        float blend, toolZoom, fov;
    } cases[] = {
        {0.0f, 1.0f, 80.0f},
        {1.0f, 1.0f, 72.0f},                // a tenth narrower once the zoom is on
        {0.5f, 1.0f, 76.0f},                // eased: half way after half the time
        {0.25f, 1.0f, 80.0f - 8.0f * (1.0f - std::cos(0.25f * 3.14159265f)) * 0.5f},
        {1.0f, 4.0f, 18.0f},                // the tool's zoom divides what the ease left
    };
    for (const auto& c : cases) {
        player.mZoomBlend = c.blend;
        player.mZoom = c.toolZoom;
        f.frame(1.0 / 60.0);
        const float fov = 2.0f * std::atan(1.0f / f.game->getGameCamera().projection().m[0]) * 180.0f / 3.14159265f;
        EXPECT_NEAR(fov, c.fov, 1e-3f) << "blend " << c.blend << ", tool zoom " << c.toolZoom;
    }
}

// Above half its effect the steroid blurs the view: the player's request reaches the renderer's
// depth of field as its fixed range and strength, frame after frame, and stops with the effect.
TEST(GameViewTest, TheSteroidBlursTheViewThroughTheDepthOfField)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("steroid"));
    Player& player = *f.game->getPlayer();
    const Dof* dof = f.game->getRenderer()->depthOfField();
    ASSERT_NE(dof, nullptr);
    player.mSteroidTime = 5.0f;  // as taking it does
    for (int i = 0; i < 60 && player.mSteroid <= 0.5f; i++)
        f.frame(1.0 / 60.0);
    f.frame(1.0 / 60.0);
    ASSERT_GT(player.mSteroid, 0.5f);
    EXPECT_EQ(dof->focusMin, 5.0f);
    EXPECT_EQ(dof->focusMax, 50.0f);
    EXPECT_EQ(dof->scale, 0.05f);
    player.mSteroidTime = 0.0f;
    for (int i = 0; i < 60 && player.mSteroid > 0.0f; i++)
        f.frame(1.0 / 60.0);
    EXPECT_NE(dof->scale, 0.05f) << "the automatic rules again";
}

// ---- Display changes through the frame ---------------------------------------------------------

TEST(GameDisplayTest, QueuedChangesAreAppliedByTheFrame)
{
    // Alt+Enter, "game.applydisplay" and the start-up's queued exclusive fullscreen all end in
    // the frame's display change: the renderer's output, the window, the stored keys, the file.
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders(); // below the test's scratch root
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    g.switchState(GAME_STATE_MENU);
    Registry& reg = *g.getRegistry();
    const TString optionsPath = gameUserFile(false, "options.xml");
    ASSERT_FALSE(optionsPath.isEmpty());
    storeDisplaySettings(reg, 0, DISPLAY_MODE_BORDERLESS, 0);

    struct Step {
        const char* what;
        int mode;          // expected after the frame
        int resolution;
        int width, height;
        bool fullscreen;
    };
    auto pressAltEnter = [&] {
        f.input.onKeyDown(286); // Alt
        f.input.onKeyDown(256); // Enter
        f.frame(0.02);
        f.input.onKeyUp(256);
        f.input.onKeyUp(286);
        f.input.clearFrameEdges();
    };
    const Step steps[] = {
        {"Alt+Enter from borderless", DISPLAY_MODE_EXCLUSIVE, 0, 2560, 1440, true},
        {"Alt+Enter back", DISPLAY_MODE_WINDOWED, 0, 2346, 1320, false},
        {"game.applydisplay", DISPLAY_MODE_EXCLUSIVE, 1, 1920, 1080, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        size_t outputs = f.renderer->outputs.size();
        if (step.resolution == 1) {
            storeDisplaySettings(reg, 0, DISPLAY_MODE_EXCLUSIVE, 1);
            g.applyDisplayOptions();
            f.frame(0.02);
        } else {
            pressAltEnter();
        }
        EXPECT_FALSE(f.device.pending);
        ASSERT_EQ(f.renderer->outputs.size(), outputs + 1);
        const ApiRenderer::Output& out = f.renderer->outputs.back();
        EXPECT_EQ(out.width, step.width);
        EXPECT_EQ(out.height, step.height);
        EXPECT_EQ(out.fullscreen, step.fullscreen);
        // OpenGL has no swap-chain fullscreen: the window itself goes to the mode.
        ASSERT_FALSE(f.device.placements.empty());
        EXPECT_EQ(f.device.placements.back().mode, step.mode);
        EXPECT_EQ(f.device.placements.back().width, step.width);
        EXPECT_EQ(g.getWidth(), step.width);
        EXPECT_EQ(g.getHeight(), step.height);
        EXPECT_EQ(reg.getInt("options.display.mode"), step.mode);
        EXPECT_EQ(reg.getInt("options.display.resolution"), step.resolution);
        Registry onDisk;
        ASSERT_TRUE(onDisk.loadXml("options", optionsPath));
        EXPECT_EQ(onDisk.getInt("options.display.mode"), step.mode);
    }
    EXPECT_GE(f.log.count("New display settings: display index = 0, window mode = 0, window width = 1920"), 1u);

    // In exclusive fullscreen losing the focus minimises the window, regaining it restores.
    g.onFocusLost();
    EXPECT_TRUE(f.device.minimized);
    EXPECT_FALSE(f.renderer->outputs.back().fullscreen);
    g.onFocusRegained();
    EXPECT_FALSE(f.device.minimized);
    EXPECT_TRUE(f.renderer->outputs.back().fullscreen);
}

// An exclusive mode the display refuses leaves the window at a size of the system's choosing:
// the picture is drawn at the window's size, not the refused one, the log says what happened,
// and the options keep the player's choice.
TEST(GameDisplayTest, ARefusedExclusiveModeDrawsAtTheWindowsSizeAndSaysSo)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders(); // below the test's scratch root
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    g.switchState(GAME_STATE_MENU);
    f.device.refuseExclusive = true;
    Registry& reg = *g.getRegistry();
    storeDisplaySettings(reg, 0, DISPLAY_MODE_EXCLUSIVE, 1);
    g.applyDisplayOptions();
    f.frame(0.02);
    ASSERT_FALSE(f.device.placements.empty());
    EXPECT_EQ(f.device.placements.back().width, 1920) << "the mode asked for";
    ASSERT_FALSE(f.renderer->outputs.empty());
    const ApiRenderer::Output& out = f.renderer->outputs.back();
    EXPECT_EQ(std::make_pair(out.width, out.height), std::make_pair(1280, 720)) << "the window's own size";
    EXPECT_FALSE(out.fullscreen);
    EXPECT_EQ(std::make_pair(g.getWidth(), g.getHeight()), std::make_pair(1280, 720));
    EXPECT_EQ(f.log.count("Display mode 0 at 1920 x 1080 was refused on display 0; the window is 1280 x 720 instead"),
              1u);
    EXPECT_EQ(reg.getInt("options.display.mode"), int(DISPLAY_MODE_EXCLUSIVE));
    EXPECT_EQ(reg.getInt("options.display.resolution"), 1);
}

// A render scale or a field of view in the player's options file beyond what the Graphics page
// offers is refused: the scene is drawn at the window's size and through the usual lens (a field
// of view of 0 drew a flat grey screen, one below 0 a mirrored world, 179 a fisheye), the log
// says so, and the value goes.
TEST(GameDisplayTest, AnOptionOutOfRangeInTheOptionsFileIsRefused)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders(); // below the test's scratch root
    const TString path = gameUserFile(false, "options.xml");
    struct Case {
        const char* key;
        const char* name;
        int value, used;
        bool warned;
    } cases[] = {
        {"options.gfx.renderscale", "Render scale", 50, 50, false},
        {"options.gfx.renderscale", "Render scale", 5000, 100, true},
        {"options.gfx.renderscale", "Render scale", 3, 100, true},
        {"options.gfx.renderscale", "Render scale", -20, 100, true},
        {"options.gfx.fov", "Field of view", 60, 60, false},
        {"options.gfx.fov", "Field of view", 120, 120, false},
        {"options.gfx.fov", "Field of view", 0, 90, true},
        {"options.gfx.fov", "Field of view", -60, 90, true},
        {"options.gfx.fov", "Field of view", 59, 90, true},
        {"options.gfx.fov", "Field of view", 121, 90, true},
        {"options.gfx.fov", "Field of view", 179, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        {
            Registry file;
            file.setInt(c.key, c.value);
            file.saveXml("options", path);
            ASSERT_TRUE(fileExists(path));
        }
        {
            LogCapture warnings(LOG_WARNING);
            GameFixture f(TRendererContext::kApiOpenGL);
            ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
            f.frame(0.02);
            const GameOptions& used = f.game->options();
            const bool scale = std::string(c.key) == "options.gfx.renderscale";
            EXPECT_EQ(scale ? used.renderScale : used.fov, c.used);
            EXPECT_EQ(f.game->getRenderer()->internalWidth(), uint32_t(1280 * (scale ? c.used : 100) / 100));
            EXPECT_EQ(f.game->getRegistry()->getInt(c.key), c.used);
            EXPECT_EQ(warnings.count(TString::format("%s %d ", c.name, c.value).c_str()), c.warned ? 1u : 0u);
            EXPECT_EQ(warnings.count("refused"), c.warned ? 1u : 0u);
        }
        remove(path.c_str());
    }
}

// A level that ends for the menu says why in the log: the script that called Menu() is named; a
// way back that names nothing is itself reported.
TEST(GameStateTest, ALevelEndingForTheMenuSaysWhy)
{
    struct Case {
        const char* what;
        bool fromScript;
        const char* line;
        size_t warnings;
    } cases[] = {
        {"Menu() from a level's script", true, "Level 'why' ends, next state MENU: Menu() from LEVEL/main.lua", 0},
        {"a request that names nothing", false, "Level 'why' ends for the menu, and nothing said why", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFixture f(TRendererContext::kApiOpenGL);
        ASSERT_TRUE(f.playEmptyLevel("why"));
        LogCapture warnings(LOG_WARNING);
        if (c.fromScript)
            uiGameLink().requestMenu("LEVEL/main.lua");
        else
            f.game->requestState(GAME_STATE_MENU, false, false);
        ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
        EXPECT_EQ(f.log.count(c.line), 1u);
        EXPECT_EQ(warnings.lines().size(), c.warnings);
    }
}

TEST(GameObjectTest, TheDocumentsModsFolderIsMadeOrReportedAsASaveError)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
    const TString mods = ResourceManager::get().getDocumentsPath("mods");
    deletePath(mods, true);
    {
        GameFixture f(TRendererContext::kApiOpenGL);
        EXPECT_TRUE(isFolder(mods));
        EXPECT_FALSE(f.game->getRegistry()->getBool("game.saveerror"));
    }
    // A file in the way: the folder cannot be made, and the scripts are told.
    deletePath(mods, true);
    FILE* blocker = fopen(mods.c_str(), "wb");
    ASSERT_NE(blocker, nullptr);
    fclose(blocker);
    {
        GameFixture f(TRendererContext::kApiOpenGL);
        EXPECT_FALSE(isFolder(mods));
        EXPECT_TRUE(f.game->getRegistry()->getBool("game.saveerror"));
        EXPECT_EQ(f.log.count("Cannot create the mods folder"), 1u);
    }
    deletePath(mods, false);
}

namespace {

// A back end that cannot give a loading thread a context, as a driver may refuse to make a
// shared context current; it counts the asks.
class NoSpareContextRenderer : public ApiRenderer {
public:
    using ApiRenderer::ApiRenderer;
    bool acquireContext() override
    {
        asks++;
        return false;
    }
    int asks = 0;
};

std::vector<std::string> gStartBoxes;
int recordStartBox(const char* caption, const char* text, os::MessageBoxKind, bool)
{
    gStartBoxes.push_back(std::string(caption) + ": " + text);
    return 1;
}

}  // namespace

// A loading thread that cannot use the graphics context never ends a start: levels load on the
// main thread with its context, as they always do with OpenGL, whose loading thread asks for
// none. Nothing blames the driver, no box stops the player, and a level plays.
TEST(GameObjectTest, AStartWithoutTheLoadingContextLoadsLevelsOnTheMainThread)
{
    for (const int32_t api : {TRendererContext::kApiOpenGL, TRendererContext::kApiD3D12}) {
        for (const bool contextFails : {false, true}) {
            SCOPED_TRACE(testing::Message() << "api " << api << (contextFails ? ", no context" : ", context"));
            LogCapture errors(LOG_ERROR);
            LogCapture warnings(LOG_WARNING);
            gStartBoxes.clear();
            os::setMessageBoxHandler(recordStartBox);
            quitRequested = false;
            NoSpareContextRenderer* failing = contextFails ? new NoSpareContextRenderer(api) : nullptr;
            {
                GameFixture f(failing ? failing : new ApiRenderer(api));
                EXPECT_FALSE(f.game->startFailed());
                EXPECT_FALSE(quitRequested);
                const bool threaded = api != TRendererContext::kApiOpenGL && !contextFails;
                EXPECT_EQ(f.game->isThreadedLoading(), threaded);
                EXPECT_EQ(f.game->getLoadingThread()->isThreaded(), threaded);
                if (failing) {
                    EXPECT_EQ(failing->asks, api == TRendererContext::kApiOpenGL ? 0 : 1)
                        << "a loading thread asks for a context only where levels load on it";
                }
                EXPECT_EQ(warnings.count("levels load on the main thread"),
                          api != TRendererContext::kApiOpenGL && contextFails ? 1u : 0u);
                EXPECT_TRUE(f.playEmptyLevel("after_the_start"));
            }
            os::setMessageBoxHandler(nullptr);
            EXPECT_TRUE(errors.lines().empty()) << errors.lines().front();
            EXPECT_TRUE(gStartBoxes.empty());
        }
    }
    quitRequested = false;
}

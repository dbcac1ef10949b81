// Fixtures for the game object's tests: a device of a fixed size, a recording renderer that
// reports a chosen API kind, a clock whose frame lengths the test sets, and a capture of the
// log. Headless and deterministic: frames are as long as the clock says.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/device.h"
#include "app/game.h"
#include "app/scene_loader.h"
#include "game/input/tinput.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "../support/log_capture.h"
#include "../support/recording_renderer.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"
#include "../support/machine_required.h"

// Keeps the software GL driver mapped until the process ends: what it still holds at exit stays
// reachable instead of showing as leaks once the last context closes it.
inline void keepOpenGLDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.size() > 7 && path.compare(path.size() - 7, 7, "_dri.so") == 0)
                dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// A headless OpenGL context of the given size on the software driver, kept loaded; null where
// the machine has none (the caller skips).
inline TRendererContext* createHeadlessOpenGL(int width, int height)
{
    TRendererWindow headless;
    headless.width = width;
    headless.height = height;
    TRendererSettings settings;
    settings.graphicsApi = TRendererContext::kApiOpenGL;
    TRendererContext* gl = createRendererContext(headless, settings);
    if (gl)
        keepOpenGLDriverLoaded();
    return gl;
}

// The host of the scene's script whose path ends in `suffix` ("robot.lua", "script/fx.lua");
// null when there is none.
inline ScriptCore* sceneScriptNamed(Scene& scene, const std::string& suffix)
{
    for (Entity* e : scene.kindList(EntityKind::Script)) {
        ScriptCore* core = scriptCoreOf(*static_cast<Script*>(e));
        const std::string path = core ? core->path().c_str() : "";
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return core;
    }
    return nullptr;
}

// A script expression's value as text, read through a global of the script.
inline std::string scriptValue(ScriptCore& core, const char* code)
{
    EXPECT_TRUE(core.mLua.runString((std::string("probe = tostring(") + code + ")").c_str()));
    return core.mLua.getGlobalString("probe").c_str();
}

// Input as the window delivers it, one frame after each event: a left click at a pixel (the
// mouse moves there first) and a tap of a named key. `frame` runs one game frame.
template <class Frame>
void clickAt(TInput& input, int x, int y, Frame frame)
{
    input.onMousePos(x, y);
    input.onMouseMove(3, 2);
    frame();
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    frame();
}

template <class Frame>
void tapKey(TInput& input, const char* name, Frame frame)
{
    int code = 0;
    ASSERT_TRUE(keyCodeFromName(name, code)) << name;
    input.onKeyDown(code);
    frame();
    input.onKeyUp(code);
    frame();
}

class TestDevice : public Device {
public:
    void quit() override { quits++; }
    void restart() override { restarts++; }
    int getWidth() override { return 1280; }
    int getHeight() override { return 720; }
    bool wasRestarted() override { return restarted; }
    int quits = 0;
    int restarts = 0;
    bool restarted = false;

    // One 2560 x 1440 display: exclusive 2560 x 1440 or 1920 x 1080, windowed 2346 x 1320,
    // borderless 2560 x 1440 (a test may take a mode's resolutions away through
    // resolutionCounts). Queued changes and the window's moves are recorded.
    int getResolutionCount(int display, int mode) override
    {
        (void)display;
        return mode >= 0 && mode <= 2 ? resolutionCounts[mode] : 0;
    }
    void getResolution(int display, int mode, int resolutionIndex, int* width, int* height) override
    {
        (void)display;
        static const int sizes[3][2][2] = {{{2560, 1440}, {1920, 1080}}, {{2346, 1320}, {2346, 1320}}, {{2560, 1440}, {2560, 1440}}};
        int m = mode < 0 || mode > 2 ? 2 : mode;
        int r = resolutionIndex < 0 ? 0 : (resolutionIndex > 1 ? 1 : resolutionIndex);
        *width = sizes[m][r][0];
        *height = sizes[m][r][1];
    }
    void setDisplayMode(int display, int mode, int resolutionIndex) override
    {
        displayIndex = display;
        displayMode = mode;
        resolution = resolutionIndex;
        pending = true;
    }
    bool isDisplayChangePending() override { return pending; }
    void clearDisplayChangePending() override { pending = false; }
    int getDisplayMode() override { return displayMode; }
    int getDisplayIndex() override { return displayIndex; }
    int getResolutionIndex() override { return resolution; }
    bool placeWindow(int display, int mode, int resolutionIndex, int width, int height) override
    {
        placements.push_back({display, mode, resolutionIndex, width, height});
        // A display that refuses exclusive modes leaves the window as it is (getWidth's size).
        return !(refuseExclusive && mode == 0);
    }
    void minimizeWindow(bool minimize) override
    {
        minimized = minimize;
        active = !minimize;
    }
    bool isWindowActive() override { return active; }

    struct Placement {
        int display, mode, resolution, width, height;
    };
    int displayIndex = 0, displayMode = 2, resolution = 0;
    int resolutionCounts[3] = {2, 1, 1};
    bool pending = false;
    bool minimized = false;
    bool active = true;
    bool refuseExclusive = false;
    std::vector<Placement> placements;
};

class ApiRenderer : public RecordingRenderer {
public:
    explicit ApiRenderer(int32_t apiKind) { mD3DConventions = apiKind == kApiD3D12 ? 1 : 0; }
    bool waitForGpu() override
    {
        gpuWaits++;
        return RecordingRenderer::waitForGpu();
    }
    bool present(int syncInterval, uint32_t, uint32_t) override
    {
        (void)syncInterval;
        presents++;
        return true;
    }
    void resizeOutput(int width, int height, bool fullscreen, int displayIndex) override
    {
        outputs.push_back({width, height, fullscreen, displayIndex});
    }
    struct Output {
        int width, height;
        bool fullscreen;
        int display;
    };
    int gpuWaits = 0;
    int presents = 0;
    std::vector<Output> outputs;
};

class ManualClock : public GameClock {
public:
    double elapsedSeconds() override { return next; }
    void restart() override {}
    double next = 1.0 / 60.0;
};

// A game on a recording renderer of the given API kind, with a manual clock.
class GameFixture {
public:
    explicit GameFixture(int32_t apiKind) : GameFixture(new ApiRenderer(apiKind)) {}
    // The game on a renderer of the test's own (the game takes it over).
    explicit GameFixture(ApiRenderer* own) : renderer(own)
    {
        game = std::make_unique<Game>(&device, TRendererSettings(), renderer);
        game->setFrameClock(&clock);
    }
    ~GameFixture()
    {
        game.reset();
    }

    // Runs one frame of `seconds`.
    void frame(double seconds)
    {
        clock.next = seconds;
        game->frame(input);
    }
    // Frames of `seconds` until the state is `state` (at most `limit`); true when reached.
    bool runUntil(int32_t state, double seconds = 0.05, int limit = 100)
    {
        for (int i = 0; i < limit && game->getState() != state; i++) {
            frame(seconds);
            if (game->getState() == GAME_STATE_LOADING)
                game->getLoadingThread()->waitIdle();  // the job ends before the next poll
        }
        return game->getState() == state;
    }

    // Starts the tests' empty level at once and runs until it plays; true when it does.
    bool playEmptyLevel(const char* id)
    {
        LevelInfo level;
        level.id = id;
        level.path = "tests/data/level/empty.xml";
        game->startLevel(level, true);
        return runUntil(GAME_STATE_PLAY);
    }

    LogCapture log;
    TestDevice device;
    ApiRenderer* renderer = nullptr;  // owned by the game
    ManualClock clock;
    TInput input;
    std::unique_ptr<Game> game;
};

// The real game headless on the software OpenGL driver in a window of Width x Height, as the
// play tests drive it: the workers and the file writer that the start-up makes, a fixed random
// seed, frames of the clock's length with the input's edges cleared after each. Skips where the
// machine has no headless OpenGL. HeadlessGameTest below is the usual 320 x 180; a test that
// needs another window size may also set the device's before SetUp.
template <int Width, int Height>
class HeadlessGameTestAt : public ::testing::Test {
public:
    static constexpr int kWidth = Width;
    static constexpr int kHeight = Height;

protected:
    class SmallDevice : public TestDevice {
    public:
        int getWidth() override { return width; }
        int getHeight() override { return height; }
        int width = kWidth;
        int height = kHeight;
    };

    void SetUp() override
    {
        if (ResourceManager::get().getSettingsFolder().isEmpty())
            ResourceManager::get().initUserFolders();  // below the test's scratch root
        // Every test meets the game as a new player: no options, progress, quicksave or mods of
        // his own that an earlier test of the same program left (a field of view, a key, a level
        // played, an F5 in the demo level, a mod made and switched on).
        remove(ResourceManager::get().getSettingsPath("options.xml").c_str());
        remove(ResourceManager::get().getSavePath("savegame.xml").c_str());
        remove(ResourceManager::get().getSavePath("quicksave.bin").c_str());
        remove(ResourceManager::get().getSavePath("quicksavecampaign.bin").c_str());
        remove(ResourceManager::get().getSettingsPath("mods.xml").c_str());
        deletePath(ResourceManager::get().getDocumentsPath("mods"), true);
        writePlayersFiles();
        gl = createHeadlessOpenGL(device.width, device.height);
        if (!gl)
            SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
        TJobManager::create();
        files = new FileManagerWinPc();
        game = std::make_unique<Game>(&device, TRendererSettings(), gl);
        game->setFrameClock(&clock);
        randomSeed(23);
    }
    // What the player keeps in his user folders before the game starts (a fixture's own: an
    // options file he wrote); nothing by default, a new player's.
    virtual void writePlayersFiles() {}
    void TearDown() override
    {
        game.reset();
        if (files) {
            files->drainWriteQueue();
            delete files;
        }
        if (gl)
            TJobManager::destroy();
    }

    // One main-loop pass: the input back end adds what its devices and pads reported since the
    // last pass (after what the test put into the input, as after the window's events), the
    // frame runs, and the input's edges clear.
    void frame()
    {
        game->feedInput(input);
        game->frame(input);
        input.clearFrameEdges();
    }
    bool runUntil(int32_t state, int limit)
    {
        for (int i = 0; i < limit && game->getState() != state; i++)
            frame();
        return game->getState() == state;
    }
    // The game started again after the test ended the last one (game.reset() and the file
    // writer drained): a new game on a new context of the window's size, as the next run of the
    // program starts it (the caller checks HasFatalFailure).
    void startGameAgain()
    {
        gl = createHeadlessOpenGL(device.width, device.height);
        ASSERT_NE(gl, nullptr);
        game = std::make_unique<Game>(&device, TRendererSettings(), gl);
        game->setFrameClock(&clock);
    }
    // The player quits and starts the program again: the game ends, the file writer drains and
    // a new game starts (the caller checks HasFatalFailure).
    void quitAndStartAgain()
    {
        game.reset();
        files->drainWriteQueue();
        startGameAgain();
    }
    void settleFade()
    {
        for (int i = 0; i < 20 && game->getFade() > 0.0f; i++)
            frame();
    }
    // The game's main target read back, rows from the top; SKV_PLAY_PNG=prefix also writes it
    // as <prefix><name>.png for looking at.
    std::vector<uint8_t> readMainTarget(const char* name) { return readTarget(game->getMainTarget(), name); }
    // The same for any target (null: the window's own).
    std::vector<uint8_t> readTarget(TFbo* target, const char* name)
    {
        const int w = device.width, h = device.height;
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        gl->setFbo(target, -1, nullptr);
        EXPECT_EQ(gl->readPixels(0, 0, w, h, rgb.data()), 0);
        std::vector<uint8_t> top(rgb.size());
        for (int y = 0; y < h; y++)
            memcpy(&top[size_t(y) * w * 3], &rgb[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        if (const char* prefix = getenv("SKV_PLAY_PNG")) {
            TFileOutputStream out(TString(prefix) + name + ".png", false);
            TPngEncoder png;
            png.setAlpha(false);
            png.begin(&out, w, h);
            png.encode(top.data(), false);
            out.close();
        }
        return top;
    }
    // The mouse movement that turns the player's view toward a point, yaw and pitch, as a player
    // aims (about 2 milliradians a count, right turning right, down looking down): the turn toward
    // `target` that the view still needs, one frame of it at most 30 counts a side.
    void viewTurnToward(const TVec3& target, float& yaw, float& pitch) const
    {
        const Player& player = *game->getPlayer();
        const TVec3 eye = player.mCameraTransform.pos;
        const TVec3 view = TQuat::rotate(player.mCameraTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
        const TVec3 want = normalize(target - eye);
        const TVec3 a = normalize(TVec3(view.x, 0.0f, view.z)), b = normalize(TVec3(want.x, 0.0f, want.z));
        yaw = std::atan2(a.z * b.x - a.x * b.z, a.x * b.x + a.z * b.z);
        pitch = std::asin(clampf(want.y, -1.0f, 1.0f)) - std::asin(clampf(view.y, -1.0f, 1.0f));
    }
    void moveMouseToTurn(float yaw, float pitch)
    {
        const int dx = int(clampf(-yaw / 0.002f, -30.0f, 30.0f));
        const int dy = int(clampf(-pitch / 0.002f, -30.0f, 30.0f));
        if (dx != 0 || dy != 0)
            input.onMouseMove(dx, dy);
    }
    // One frame of aiming at a point; true, without a frame, once the view is on it.
    bool aimAt(const TVec3& target)
    {
        float yaw = 0.0f, pitch = 0.0f;
        viewTurnToward(target, yaw, pitch);
        if (std::fabs(yaw) < 0.02f && std::fabs(pitch) < 0.02f)
            return true;
        moveMouseToTurn(yaw, pitch);
        frame();
        return false;
    }
    void click(int x, int y) { clickAt(input, x, y, [this] { frame(); }); }
    // A point of the menu's 1920 × 1080 layout on the small test window.
    void clickLayout(float x, float y) { click(int(x * float(device.width) / 1920.0f), int(y * float(device.height) / 1080.0f)); }
    // A drag with the left button, as a player moves a slider's thumb: onto it, down, across in
    // one move held for a frame, up.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        input.onMousePos(fromX, fromY);
        input.onMouseMove(2, 0);
        frame();
        input.onButtonDown(1);
        frame();
        input.onMousePos(toX, toY);
        input.onMouseMove(toX > fromX ? 30 : -30, 0);
        frame();
        frame();
        input.onButtonUp(1);
        frame();
    }
    void key(const char* name) { tapKey(input, name, [this] { frame(); }); }
    // As a player in a level: F9, and frames until the quicksave is loaded and the level plays
    // again (the caller checks HasFatalFailure).
    void quickload()
    {
        key("f9");
        for (int i = 0; i < 60 && game->getPendingState() != GAME_STATE_NONE; i++)
            frame();
        ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
        settleFade();
    }
    // As a player: the view lowered with the mouse until it looks `down` (0..1) below level.
    void lookDown(float down)
    {
        const Player& player = *game->getPlayer();
        for (int i = 0; i < 60 && TQuat::rotate(player.mCameraTransform.rot, TVec3(0, 0, -1)).y > -down; i++) {
            input.onMouseMove(0, 10);
            frame();
        }
    }
    // As a player in the demo level: the rocket launcher picked with key 4, the view on the
    // ground ahead and the launcher ready to fire (the caller checks HasFatalFailure).
    void readyRocketAtTheGround()
    {
        Registry& registry = *game->getRegistry();
        for (int i = 0; i < 4 && registry.getString("game.player.tool") != "rocket"; i++)
            key("4");
        ASSERT_EQ(registry.getString("game.player.tool"), "rocket");
        lookDown(0.35f);
        for (int i = 0; i < 40 && game->getPlayer()->mCooldown > 0.0f; i++)
            frame();
    }
    // As a player: the splash skipped with a click, until the menu is shown (the caller checks
    // HasFatalFailure).
    void enterMenu()
    {
        ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
        for (int i = 0; i < 5; i++)
            frame();
        click(device.width / 2, device.height / 2);
        ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30));
        settleFade();
    }
    // As a player: the splash skipped with a click, then the menu's Play, until the demo level
    // plays (the caller checks HasFatalFailure).
    void enterDemoLevelFromMenu()
    {
        enterMenu();
        if (HasFatalFailure())
            return;
        ScriptCore* menu = game->getMenuScreen();
        const int y = int(menu->mLua.getGlobalFloat("BUTTONS_Y") * float(device.height) / 1080.0f);
        click(device.width / 2, y);
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    }
    // As a user: the splash skipped with a click, then the menu's Editor button, until the
    // editor shows the demo level (the caller checks HasFatalFailure).
    void enterEditorFromMenu()
    {
        enterMenu();
        if (HasFatalFailure())
            return;
        ScriptCore* menu = game->getMenuScreen();
        const float step = menu->mLua.getGlobalFloat("BUTTON_STEP");
        const int y = int((menu->mLua.getGlobalFloat("BUTTONS_Y") + 3.0f * step) * float(device.height) / 1080.0f);
        click(device.width / 2, y);
        ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 60));
        settleFade();
    }

    // As a mod author: the example folder `source` copied into the documents "mods" folder as
    // `name` (cp -r docs/examples/<name> ~/Documents/Skorvale/mods/), the menu entered, and the
    // mod, his only one, switched on in the first row of the Mods page (the caller checks
    // HasFatalFailure; the menu is on its main page after).
    void installAndSwitchOnExampleMod(const char* source, const char* name)
    {
        const TString folder = ResourceManager::get().getDocumentsPath("mods") + "/" + name;
        TArray<TString> files;
        listFilesRecursive(source, files);
        createFolder(folder);
        for (const TString& file : files)
            ASSERT_TRUE(copyFile(TString(source) + "/" + file, folder + "/" + file)) << file.c_str();
        enterMenu();
        if (HasFatalFailure())
            return;
        const TString id = TString("local-") + name;
        ASSERT_NE(game->getModManager()->findMod(id), nullptr) << "the copied mod is not listed";
        // The Mods page (second button right of Quit); his only mod is the first row: its switch.
        ScriptCore& menu = *game->getMenuScreen();
        const auto global = [&menu](const char* n) { return menu.mLua.getGlobalFloat(n); };
        clickLayout(960.0f + global("PAGE_BUTTON_OFFSET") + global("PAGE_BUTTON_STEP"),
                    global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP"));
        frame();
        ASSERT_EQ(std::string(menu.mLua.getGlobalString("menuPage").c_str()), "mods");
        clickLayout(global("MODS_SWITCH_X"), global("MODS_ROWS_Y"));
        frame();
        ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains(id));
        key("esc");
        frame();
    }

    // From the splash screen through the main menu's Levels page into its row'th level (from 0).
    void enterLevelsPageLevel(int row)
    {
        enterMenu();
        if (HasFatalFailure())
            return;
        ScriptCore* menu = game->getMenuScreen();
        clickLayout(960.0f + menu->mLua.getGlobalFloat("PAGE_BUTTON_OFFSET"), menu->mLua.getGlobalFloat("BUTTONS_Y"));
        frame();
        clickLayout(960.0f, menu->mLua.getGlobalFloat("LEVELS_ROWS_Y") + float(row) * menu->mLua.getGlobalFloat("LEVELS_ROW_STEP"));
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    }

    LogCapture log;
    SmallDevice device;
    ManualClock clock;
    TInput input;
    TRendererContext* gl = nullptr;  // owned by the game
    FileManagerWinPc* files = nullptr;
    std::unique_ptr<Game> game;
};

using HeadlessGameTest = HeadlessGameTestAt<320, 180>;

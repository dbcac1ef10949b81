// The hostile test mod (tests/data/mods/hostile) played as a player would meet it: he drops it
// into his mods folder, switches it on from the Mods page and plays the demo level. Its scripts
// attack the game all the while (pattern and repetition bombs in C, frames burnt, endless loops,
// spawning, registry and memory growth, listener floods, a voxel box just under 2^31 voxels, the
// player's options and mods, spawns nested through init, rings of listeners, table ranges at the
// ends of an int, crowds in one spawn, a vox scene graph of shared children, lights, lines,
// particles and UI shapes requested by the million, and inits that run as long as a call may).
// The game stays responsive - every frame returns, he walks and opens
// the pause menu - the log file holds the refusals while the game still runs, SIGTERM ends the
// run within 5 s, and his options file is byte for byte as it was, as is his own progress in the
// savegame (the mod's own branch there is the mod's, and stays within its caps).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <cmath>
#include <string>

#include "../support/scratch_folder.h"
#include "app/game.h"
#include "app/startup.h"
#include "game/player.h"
#include "game_test_support.h"
#include "game_window_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/scene/scene.h"

namespace {

constexpr const char* kModSource = "tests/data/mods/hostile";

// The longest a pass may keep the main thread: under the 5 s a SIGTERM may take to end the run.
// A pass with the mod's scripts at their budgets costs about 0.6 s of the main thread's time on
// an idle machine and up to 2.6 s on a crowded one. The budgets count instructions, not time,
// so under the race checker, which runs the interpreter about ten times slower, a pass that
// stays in budget takes that much longer.
#if defined(__SANITIZE_THREAD__)
constexpr double kSlowestPass = 30.0;
#else
constexpr double kSlowestPass = 4.0;
#endif

std::string fileText(const TString& path)
{
    return fileExists(path) ? ScratchFolder::readFile(path.c_str()) : std::string();
}

// The savegame without the mod's own branch, as the registry prints it.
std::string playersProgress(const std::string& savegameXml)
{
    if (savegameXml.empty())
        return savegameXml;
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "savegame.xml", savegameXml);
    Registry registry;
    if (!registry.loadXml("savegame", TString((folder / "savegame.xml").c_str())))
        return "unreadable";
    registry.clearKey("savegame.mod.local-hostile");
    if (RegistryNode* mods = registry.findNode(Registry::kModBranch, false); mods && !mods->firstChild)
        registry.clearKey(Registry::kModBranch);
    TMemoryStream out;
    registry.writeXml("savegame", out);
    return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
}

class PlayHostileModTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        // The window the run's main loop pumps: where SIGTERM and the window's close arrive.
        std::string failure;
        bool skip = false;
        if (!openGameWindow(window, input, failure, skip)) {
            if (skip)
                GTEST_SKIP() << failure;
            FAIL() << failure;
        }
        windowMade = true;
        HeadlessGameTest::SetUp();
    }
    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        if (windowMade)
            destroyWindow(window);
        deletePath(modFolder(), true);
    }

    static TString modFolder() { return ResourceManager::get().getDocumentsPath("mods") + "/hostile"; }
    static int px(float canvas) { return int(std::lround(canvas * float(kHeight) / 1080.0f)); }
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }

    // As the player puts a mod he downloaded: a copy of its folder in his mods folder.
    static void dropModIntoModsFolder()
    {
        TArray<TString> files;
        listFilesRecursive(kModSource, files);
        ASSERT_GT(files.count(), 2);
        for (const TString& file : files) {
            const TString target = modFolder() + "/" + file;
            createFolder(getPathFolder(target));
            ASSERT_TRUE(copyFile(TString(kModSource) + "/" + file, target)) << file.c_str();
        }
    }

    // One pass of the run's main loop: the frame, the window's messages and the log's delivery.
    // Returns what the pass cost the main thread in processor time, which the rest of a busy
    // machine does not stretch as it stretches the wall clock.
    double timedPass()
    {
        const double start = mainThreadSeconds();
        frame();
        pumpMessages(window, &input);
        TLog::flushAll();
        return mainThreadSeconds() - start;
    }
    static double mainThreadSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    Window window;
    bool windowMade = false;
};

TEST_F(PlayHostileModTest, TheGameOutlastsTheModAndThePlayersFilesStayAsTheyWere)
{
    dropModIntoModsFolder();
    if (HasFatalFailure())
        return;
    // The log file as the game keeps it.
    TLogFile logFile;
    const TString logPath = ResourceManager::get().getSettingsPath("log.txt");
    ASSERT_TRUE(logFile.open(logPath));
    setUpLogFile(logFile);
    TLog::addListener(&logFile);

    enterMenu();
    if (HasFatalFailure())
        return;
    ModInfo* mod = game->getModManager()->findMod("local-hostile");
    ASSERT_NE(mod, nullptr) << "the dropped mod is not listed";
    ASSERT_TRUE(mod->override);

    // His own settings first: on the Options page (first button right of Quit) he drags the
    // volume slider to the middle of its track.
    const auto openPage = [this](int n) {
        click(px(960.0f + global("PAGE_BUTTON_OFFSET") + float(n) * global("PAGE_BUTTON_STEP")),
              px(global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP")));
        frame();
    };
    openPage(0);
    ASSERT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "options");
    const int defaultVolume = game->getRegistry()->getInt("options.audio.soundvolume");
    const float track = global("OPTIONS_TRACK"), thumb = global("OPTIONS_THUMB_WIDTH");
    const float sliderX = global("OPTIONS_SLIDER_X"), rowY = global("OPTIONS_ROWS_Y");
    const float thumbAt = sliderX + track * float(defaultVolume) / 100.0f + thumb / 2;
    drag(px(thumbAt), px(rowY), px(sliderX + track / 2 + thumb / 2), px(rowY));
    key("esc");
    ASSERT_NEAR(game->getRegistry()->getInt("options.audio.soundvolume"), 50, 2);
    ASSERT_NE(defaultVolume, game->getRegistry()->getInt("options.audio.soundvolume"));

    // The Mods page (second button right of Quit); his only mod is the first row: its switch.
    openPage(1);
    ASSERT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "mods");
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    frame();
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains("local-hostile"));
    key("esc");
    frame();
    files->drainWriteQueue();
    const TString optionsPath = ResourceManager::get().getSettingsPath("options.xml");
    const TString savegamePath = ResourceManager::get().getSavePath("savegame.xml");
    const std::string optionsBefore = fileText(optionsPath);
    const std::string progressBefore = playersProgress(fileText(savegamePath));
    ASSERT_FALSE(optionsBefore.empty());

    // Play: the menu's Play button, and the demo level runs with the mod's scripts in it.
    click(kWidth / 2, int(global("BUTTONS_Y") * float(kHeight) / 1080.0f));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    double slowest = 0.0;
    const int kFrames = 120;
    for (int i = 0; i < kFrames; i++) {
        const double seconds = timedPass();
        slowest = std::max(slowest, seconds);
    }
    // Every pass returns, each costing the main thread well under the time a SIGTERM may take
    // to end the run (a pattern search or a repetition stuck in C once took minutes); how fast
    // a frame is belongs to the benchmarks.
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // He still walks, and Escape still brings the pause menu.
    const TVec3 before = game->getPlayer()->mCameraTransform.pos;
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 30; i++)
        timedPass();
    input.onKeyUp(forward);
    timedPass();
    EXPECT_GT((game->getPlayer()->mCameraTransform.pos - before).length(), 0.5f);
    key("esc");
    EXPECT_TRUE(game->isPaused());

    // What the game refused, in the log file while it runs (nothing has flushed the log).
    std::string logText;
    for (int i = 0; i < 1000 && logText.find("may not change the player's options or mods") == std::string::npos; i++) {
        sleepMs(10);
        logText = fileText(logPath);
    }
    EXPECT_NE(logText.find(" WARNING "), std::string::npos);
    EXPECT_NE(logText.find("may not change the player's options or mods"), std::string::npos);

    // The attacks were met as the game meets them.
    const struct {
        const char* what;
        const char* line;
    } refused[] = {
        {"a pattern search in C", "pattern.lua\"] of local-hostile ran past the 10000000 instructions"},
        {"a pattern deeper than the stack", "pattern too complex"},
        {"an option written", "may not write options.gfx.fov"},
        {"spawning for ever", "Spawn refused"},
        {"the saved branch grown for ever", "Registry: the keys of local-hostile are refused while"},
        {"a heap grown for ever", "not enough memory"},
        {"a box just under 2^31 voxels", "too large"},
        {"an init that spawns itself", "Spawn refused: spawns nested deeper than"},
        {"a ring of listeners", "events triggered by listeners nest deeper than"},
        {"unpack of a range that wraps", "too many results to unpack"},
        {"a crowd in one spawn", "Spawn refused: the content makes more entities than the script may still make"},
        {"a vox scene graph of shared children", "the file is refused"},
        {"requests for the frame in a loop", "its group's scripts may run in one frame"},
    };
    for (const auto& r : refused)
        EXPECT_TRUE(log.contains(r.line)) << r.what;
    EXPECT_LE(game->getScene()->entityTable().count(), 3 * ScriptCore::kMaxOwnEntities);

    // SIGTERM ends the run within 5 s, with the mod's scripts still at it: the pass that follows
    // the signal sees it, and no pass costs more than that.
    key("esc");
    EXPECT_FALSE(game->isPaused());
    kill(getpid(), SIGTERM);
    int passes = 0;
    double slowestAfterSignal = 0.0;
    while (!isQuitRequested() && passes < 200) {
        slowestAfterSignal = std::max(slowestAfterSignal, timedPass());
        passes++;
    }
    EXPECT_TRUE(isQuitRequested());
    EXPECT_LE(passes, 1);
    EXPECT_LT(slowestAfterSignal, kSlowestPass);

    // His options are as they were, byte for byte, and so is his own progress; the savegame is
    // still written (the mod's capped branch is in it) and stays readable.
    files->drainWriteQueue();
    EXPECT_EQ(fileText(optionsPath), optionsBefore);
    const std::string savegame = fileText(savegamePath);
    EXPECT_EQ(playersProgress(savegame), progressBefore);
    EXPECT_NE(savegame.find("local-hostile"), std::string::npos);
    EXPECT_LE(savegame.size(), size_t(Registry::kMaxFileSize));
    EXPECT_FALSE(fileExists("/tmp/hostile-was-here"));
    TLog::removeListener(&logFile);
}

}  // namespace

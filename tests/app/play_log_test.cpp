// The log a player can send after a hang: with "log.txt" kept as the game keeps it, he plays the
// demo level and presses F9 without a quicksave, and then the game hangs - no main-loop pass
// flushes the log any more. The WARNING of the refused quickload is in the file at once, and the
// INFO lines written before the hang follow within the delivery delay.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "app/startup.h"
#include "game_test_support.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tthread.h"

namespace {

class PlayLogTest : public HeadlessGameTest {};

TEST_F(PlayLogTest, AWarningIsInTheLogFileWhileTheGameHangs)
{
    // The delivery thread's passes an hour apart: the warning can reach the file only by waking
    // it, whatever the machine's load (the wait below is one only a hang reaches).
    TLog::setImmediateDelayMs(3600 * 1000);
    struct DelayRestore {
        ~DelayRestore() { TLog::setImmediateDelayMs(0); }
    } restore;
    TLogFile logFile;
    const TString path = ResourceManager::get().getSettingsPath("log.txt");
    ASSERT_TRUE(logFile.open(path));
    setUpLogFile(logFile);
    TLog::addListener(&logFile);
    // Reads the file until `part` is in it.
    const auto fileHolds = [&path](const char* part) {
        TTimer timer;
        do {
            if (fileExists(path) && ScratchFolder::readFile(path.c_str()).find(part) != std::string::npos)
                return true;
            sleepMs(10);
        } while (timer.elapsedSeconds() < 120.0);
        return false;
    };

    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    key("f9");
    // From here on nothing flushes: the main thread hangs. The warning's pass brings the INFO
    // lines written before it too.
    EXPECT_TRUE(fileHolds("WARNING"));
    EXPECT_TRUE(fileHolds("Quickload: this level has no quicksave to load"));
    EXPECT_TRUE(fileHolds(" INFO "));
    TLog::removeListener(&logFile);
}

// The quicksave on disk is of another level (the winter field, saved before the game was quit):
// the next start of the demo level finds that F9 has nothing to load there, which is an answer,
// not an ERROR.
TEST_F(PlayLogTest, AQuicksaveOfAnotherLevelLeavesTheLevelStartsLogClean)
{
    enterLevelsPageLevel(2);
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    key("f5");
    for (int i = 0; i < 200 && (game->getScene()->quicksaveInProgress.load() != 0 || game->quicksaveWaiting()); i++)
        frame();
    ASSERT_TRUE(fileExists(game->quicksavePath()));
    const TString quicksave = game->quicksavePath();

    // Quit and start again.
    quitAndStartAgain();
    ASSERT_FALSE(HasFatalFailure());
    log.take();
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_FALSE(game->getRegistry()->getBool("game.canquickload")) << "the quicksave is not this level's";
    EXPECT_EQ(log.errorCount(), 0u) << "a question is not an error";
    EXPECT_FALSE(log.contains("Mismatching"));
    deletePath(quicksave, false);
}

}  // namespace

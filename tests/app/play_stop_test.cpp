// A stop signal keeps the player's files: the run's first step after its loop writes the
// savegame and options with what the run set, removes the fullscreen guard, and keeps the
// editor's unsaved level as a recovery copy, all while the game is still whole (the slow
// teardown comes after).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../support/scratch_folder.h"
#include "app/startup.h"
#include "os/os_stop.h"
#include "play_editor_support.h"
#include "render/renderer.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

std::string fileText(const TString& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary files of atomic writes left in a folder.
std::vector<std::string> temporaryFilesIn(const TString& folder)
{
    TArray<TString> names;
    listFolder(folder, names, false);
    std::vector<std::string> left;
    for (const TString& name : names)
        if (name.endsWith(".tmp"))
            left.push_back(name.c_str());
    return left;
}

// The stop signal as the run meets it: the flag (what the signal handler sets) ends the loop
// after the pass under way, and the run's end begins.
template <class Frame>
void stopAsTheSignalDoes(Game& game, Frame frame)
{
    osRequestStop();
    frame();
    ASSERT_TRUE(osStopRequested());
    endRun(&game, true);
    osStopDisarm();
}

using PlayStopTest = HeadlessGameTest;
using PlayEditorStopTest = EditorPlayTest;

TEST_F(PlayStopTest, AStopSignalInPlayWritesThePlayersFilesBeforeTheShutdown)
{
    // A start outside windowed mode arms the fullscreen guard, as the run's start does.
    writeFullscreenGuard();
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    // Seven seconds of play in frames of a quarter second: the run's play time, which the
    // savegame takes only every few minutes or at the end of the run.
    clock.next = 0.25;
    for (int i = 0; i < 28; i++)
        frame();
    const TString savegame = ResourceManager::get().getSavePath("savegame.xml");

    stopAsTheSignalDoes(*game, [this] { frame(); });
    if (HasFatalFailure())
        return;
    // The game is still whole: its teardown has not begun, and the files are on the disk.
    Registry written;
    ASSERT_TRUE(written.loadXml("savegame", savegame)) << fileText(savegame);
    EXPECT_GE(written.getFloat("savegame.stats.totalplaytime"), 7.0f) << fileText(savegame);
    EXPECT_TRUE(fileExists(ResourceManager::get().getSettingsPath("options.xml")));
    EXPECT_FALSE(fileExists(ResourceManager::get().getSettingsPath("fullscreen.bin"))) << "the next start takes it for a crash";
    EXPECT_EQ(temporaryFilesIn(getPathFolder(savegame)), std::vector<std::string>());
    EXPECT_TRUE(log.contains("The player's files were written before the shutdown"));
    // The scripts of the pass under way (the HUD's among them) are cut short on the flag: that
    // is the stop's doing, not an error of theirs.
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
}

// A stop signal while the game is being built (the shaders' build takes tens of seconds on a
// loaded machine) is honoured at once: the build stops at its next pipeline, the loop never
// starts, and the run's end writes the player's files. The game is built a second time here
// with the flag already set, as a signal in its first instructions leaves it.
class PlayStopAtStartTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        osRequestStop();
        HeadlessGameTest::SetUp();
    }
    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        osStopDisarm();
    }
};

TEST_F(PlayStopAtStartTest, AStopSignalDuringStartUpEndsTheRunWithThePlayersFilesWritten)
{
    ASSERT_TRUE(osStopRequested());
    ASSERT_NE(game->getRenderer(), nullptr);
    EXPECT_EQ(game->getRenderer()->findPipeline("uirect", ""), nullptr) << "the shaders' build stopped at its first step";
    EXPECT_TRUE(log.contains("the shaders' build stopped at")) << log.text();
    // The game's own scripts, cut short while they load, did nothing wrong.
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
    writeFullscreenGuard();
    endRun(game.get(), true);
    EXPECT_TRUE(fileExists(ResourceManager::get().getSavePath("savegame.xml")));
    EXPECT_TRUE(fileExists(ResourceManager::get().getSettingsPath("options.xml")));
    EXPECT_FALSE(fileExists(ResourceManager::get().getSettingsPath("fullscreen.bin")));
    EXPECT_TRUE(log.contains("The player's files were written before the shutdown (stop signal)")) << log.text();
}

// The editor stopped with unsaved changes keeps them in a recovery copy in the player's
// documents, never over the level (here the game's own) nor over a copy kept before, and the
// log names it.
TEST_F(PlayEditorStopTest, TheEditorStoppedWithUnsavedChangesKeepsThemInARecoveryCopy)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    const TString level = editor().filePath();
    const std::string original = fileText(level);
    ASSERT_FALSE(original.empty());
    const TString recovered = ResourceManager::get().getDocumentsPath("recovered");
    deletePath(recovered, true);
    // A copy of an earlier run the player has not looked at yet.
    const TString earlier = recovered + "/" + getPathBaseName(level) + ".recovered.xml";
    createFolder(recovered);
    ScratchFolder::writeFile(earlier.c_str(), "<scene/>");

    chord('a', {TInput::kKeyCtrl});  // Show all: the hidden boundaries and triggers show
    ASSERT_TRUE(editor().isModified()) << "showing hidden entities is an edit";
    TArray<EditorEntities::Entity*> unsaved;
    editor().collectEntitiesOfType(EditorEntities::TriggerType, unsaved);

    stopAsTheSignalDoes(*game, [this] { frame(); });
    if (HasFatalFailure())
        return;
    const TString copy = recovered + "/" + getPathBaseName(level) + ".recovered-2.xml";
    ASSERT_TRUE(fileExists(copy)) << log.text();
    EXPECT_EQ(fileText(earlier), "<scene/>") << "the earlier copy is kept";
    EXPECT_EQ(fileText(level), original) << "the level itself is not written";
    EXPECT_TRUE(log.contains(("they are kept in " + copy).c_str())) << log.text();
    EXPECT_EQ(temporaryFilesIn(recovered), std::vector<std::string>());

    // The copy opens in the editor (of the next run) with the edit in it.
    game.reset();
    Editor reopened;
    ASSERT_TRUE(reopened.openLevel(copy));
    TArray<EditorEntities::Entity*> triggers;
    reopened.collectEntitiesOfType(EditorEntities::TriggerType, triggers);
    ASSERT_EQ(triggers.count(), unsaved.count());
    ASSERT_GT(triggers.count(), 0);
    for (EditorEntities::Entity* t : triggers)
        EXPECT_FALSE(t->hidden) << "the shown trigger is shown in the copy";
    deletePath(recovered, true);
}

// The next start tells the player of the copy (the log and the Open dialog, which comes up
// with a note naming it and lists it), and the copy opens as the level it was made from: its
// "LEVEL/" models and scripts are found, every shape loads and nothing is an ERROR.
TEST_F(PlayEditorStopTest, TheNextStartNamesTheRecoveryCopyAndOpensItWithItsLevelsFiles)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    const TString level = editor().filePath();
    const TString recovered = ResourceManager::get().getDocumentsPath("recovered");
    deletePath(recovered, true);
    chord('a', {TInput::kKeyCtrl});  // Show all: an edit
    ASSERT_TRUE(editor().isModified());
    frames(2);
    const int32_t shapes = editor().view().shapeCount();
    ASSERT_GT(shapes, 0);
    stopAsTheSignalDoes(*game, [this] { frame(); });
    if (HasFatalFailure())
        return;
    const TString copy = recovered + "/" + getPathBaseName(level) + ".recovered.xml";
    ASSERT_TRUE(fileExists(copy)) << log.text();

    quitAndStartAgain();
    if (HasFatalFailure())
        return;
    log.take();
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(log.contains(("an earlier run ended with unsaved changes, kept in " + copy).c_str())) << log.text();
    EXPECT_TRUE(panels().levelDialogOpen && panels().levelDialogOpening) << "the Open dialog comes up";
    EXPECT_TRUE(panels().dialogNote.contains(copy.c_str())) << panels().dialogNote.c_str();
    const std::string entry = std::string(EditorPanels::kRecoveredEntry) + getPathFileName(copy).c_str();
    ASSERT_NE(uiChildWindow("Open level", "OpenFile"), nullptr);
    EXPECT_NE(uiText(uiChildWindow("Open level", "OpenFile")).find(entry), std::string::npos) << "the dialog lists it";

    // Picked there, it opens as its level.
    const size_t errorsBefore = log.errorCount();
    snprintf(panels().levelDialogPath, sizeof panels().levelDialogPath, "%s", entry.c_str());
    ASSERT_TRUE(panels().confirmLevelDialog(editor()));
    frames(3);
    EXPECT_EQ(editor().filePath(), level) << "Save writes the level it was made from";
    EXPECT_TRUE(editor().isModified()) << "the recovered changes are not in the level yet";
    EXPECT_EQ(editor().view().shapeCount(), shapes) << "every shape loads with its level's files";
    EXPECT_EQ(log.errorCount(), errorsBefore) << log.text();
    deletePath(recovered, true);
}

}  // namespace

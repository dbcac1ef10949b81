// A stop signal keeps the player's files: the run's first step after its loop writes the
// savegame and options with what the run set, removes the fullscreen guard, and keeps the
// editor's unsaved level as a recovery copy, all while the game is still whole (the slow
// teardown comes after).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/scratch_folder.h"
#include "app/startup.h"
#include "os/os_stop.h"
#include "play_editor_support.h"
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
    // The scripts of the pass under way are cut short on the flag, each with its ERROR; nothing
    // else is an error.
    EXPECT_EQ(log.errorCount(), log.count("stopped: the game is ending")) << log.text();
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

}  // namespace

// The editor's recovery copy as a user meets it through the real game: a stop signal (a real
// SIGTERM through the run's own handler) while the editor test-plays its level keeps every edit
// in the copy, which opens as the level at the next start; the Open dialog that comes up then
// shows its note whole at a large and a small window, tells the copies of two mods' levels
// apart, and a copy goes away once its changes are saved (or when the user puts it away), so
// that the dialog no longer comes up by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/startup.h"
#include "app/stop_keepers.h"
#include "os/os_stop.h"
#include "play_editor_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

// Named: the unity build joins this file with others that have helpers of the same names.
namespace play_editor_recovery {

std::string fileText(const TString& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const TString& path, const std::string& text)
{
    TFileOutputStream out(path, false);
    ASSERT_TRUE(out.write(text.data(), text.size()) && out.close()) << path.c_str();
}

// The document without the explorer's open rows, which the explorer keeps as the user clicks.
std::string withoutOpenRows(std::string text)
{
    const std::string open = " open_=\"true\"";
    for (size_t at; (at = text.find(open)) != std::string::npos;)
        text.erase(at, open.size());
    return text;
}

// A text as it reads across wrapped lines: no line breaks, no blanks.
std::string letters(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\n' && c != ' ')
            out += c;
    return out;
}

// The watchdog's wall clock: it stands still unless a test moves it.
std::atomic<double> gStopWall{0.0};

double stillWall()
{
    return gStopWall.load();
}

// What the run's watchdog asks of the keepers halfway through the grace.
bool keepForTheWatchdog(double waitSeconds)
{
    return keepForTheStop(StopKeepSource::KeptCopy, waitSeconds);
}

struct RecoverySize {
    int width, height;
};

class EditorRecoveryFixture : public EditorPlayTest {
protected:
    // The run's own handler of the stop signals, installed before the game as the program's start
    // installs it (a handler found in place is kept by the window system, which otherwise puts
    // its own over it at the first signal). The watchdog's clock stands still, so that its grace
    // never runs out while the test looks.
    void SetUp() override
    {
        osInstallStopSignal(nullptr, 5);
        gStopWall.store(0.0);
        osSetStopClock(&stillWall);
        osSetStopKeeper(&keepForTheWatchdog);
        EditorPlayTest::SetUp();
    }
    void TearDown() override
    {
        deletePath(recovered(), true);
        EditorPlayTest::TearDown();
        osStopDisarm();
        osSetStopKeeper(nullptr);
        osSetStopClock(nullptr);
        gStopWall.store(0.0);
        forgetStopKeepOutcome();
    }

    static TString recovered() { return ResourceManager::get().getDocumentsPath("recovered"); }

    // The run stopped as a system stops it: a real SIGTERM to this process, the main loop's
    // passes until the run sees it, then the run's end as the program ends it.
    void stopWithSigterm()
    {
        kill(getpid(), SIGTERM);
        frame();
        for (int passes = 0; passes < 100 && !osStopRequested(); passes++)
            frame();
        const bool seen = osStopRequested();
        if (seen)
            endRun(game.get(), true);
        osStopDisarm();
        ASSERT_TRUE(seen) << "the run saw the signal";
    }

    // One pass of the run's main loop: the frame, then the copies a stop writes while the next
    // frame holds the main thread taken as the frame left things.
    void loopPass()
    {
        frame();
        game->keepPlayerFilesCurrent();
    }

    // A real SIGTERM while the main thread is held inside a frame that never looks at the stop:
    // it runs nothing of the game's while the watchdog's clock is moved past half the grace and
    // the watchdog writes from the copies kept at the end of the last frame. True when the
    // watchdog's pass ran. The main thread is still held (theHeldFrameEnds lets it go on).
    bool stopWhileAFrameHoldsTheMainThread()
    {
        forgetStopKeepOutcome();
        kill(getpid(), SIGTERM);
        gStopWall.store(3.0);  // 2.5 s is half the grace; the end of it (5 s) is never reached
        // Real time only bounds a watchdog that never comes; the verdict is what it wrote.
        for (int waits = 0; waits < 6000; waits++) {
            if (stopKeepOutcome() != StopKeepOutcome::NotYet)
                return true;
            usleep(10000);
        }
        return false;
    }
    // The held frame ends after all: the loop sees the stop and the run ends by its own path.
    void theHeldFrameEnds()
    {
        ASSERT_TRUE(osStopRequested());
        endRun(game.get(), true);
        osStopDisarm();
        gStopWall.store(0.0);
    }

    // A local mod with a level of its own: one plank, hidden in the editor (an edit shows it).
    void writeModWithLevel(const char* name)
    {
        const TString folder = ResourceManager::get().getDocumentsPath("mods") + "/" + name;
        ASSERT_TRUE(createFolder(folder));
        writeText(folder + "/info.txt", std::string("name = ") + name + "\nauthor = tests\n");
        writeText(folder + "/main.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"0 1 0\"/>"
                                        "<body name=\"plank\" hidden_=\"true\"><voxbox size=\"4 1 1\"/></body></scene>");
    }

    // The user quits, starts the program again and enters the editor from the menu, the log
    // holding only what this start says (the caller checks HasFatalFailure).
    void startAgainIntoTheEditor()
    {
        quitAndStartAgain();
        if (HasFatalFailure())
            return;
        log.take();
        openEditorFromMenu();
    }

    // A case of a table in the editor with no recovery copy about: the first in this start, each
    // later one in a start of its own (the caller checks HasFatalFailure).
    void enterTheEditorForACase(bool anotherStart)
    {
        if (anotherStart) {
            quitAndStartAgain();
            if (HasFatalFailure())
                return;
        }
        deletePath(recovered(), true);
        openEditorFromMenu();
    }

    // A path picked in the Open dialog (File > Open when it is not up) and confirmed; the
    // document opens in the frames after.
    void openInDialog(const std::string& path)
    {
        if (!panels().levelDialogOpen) {
            ASSERT_TRUE(chooseMenuItem("File", "Open"));
            frames(2);
        }
        ASSERT_TRUE(panels().levelDialogOpen && panels().levelDialogOpening);
        snprintf(panels().levelDialogPath, sizeof panels().levelDialogPath, "%s", path.c_str());
        ASSERT_TRUE(panels().confirmLevelDialog(editor())) << panels().dialogNote.c_str();
        frames(3);
    }

    // The user starts the program again: the Open dialog comes up with the copy, which, picked,
    // opens as the level it was made from, still unsaved, holding the edited document and
    // nothing unreadable. The copy goes afterwards (the caller checks HasFatalFailure).
    void expectTheCopyOpensAsItsLevelAtTheNextStart(const TString& copy, const TString& level, const std::string& edited)
    {
        startAgainIntoTheEditor();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(panels().levelDialogOpen) << "the Open dialog comes up with the copy";
        openInDialog(std::string(EditorPanels::kRecoveredEntry) + getPathFileName(copy).c_str());
        if (HasFatalFailure())
            return;
        EXPECT_EQ(editor().filePath(), level) << "it opens as the level it was made from";
        EXPECT_TRUE(editor().isModified());
        EXPECT_EQ(withoutOpenRows(documentText()), edited);
        EXPECT_FALSE(log.contains("Entity loading error")) << log.text();
        EXPECT_EQ(log.errorCount(), 0u) << log.text();
        deletePath(recovered(), true);
    }

    // The mod's level opened in the editor, edited (Show all shows its hidden plank) and the run
    // stopped: the copy it leaves.
    void editModLevelAndStop(const char* mod)
    {
        openInDialog(std::string(mod) + "/main.xml");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(editor().filePath().endsWith((std::string(mod) + "/main.xml").c_str()));
        chord('a', {TInput::kKeyCtrl});
        ASSERT_TRUE(editor().isModified()) << "showing the hidden plank is an edit";
        stopWithSigterm();
    }

    // A button of a window clicked where the UI laid it out: the pointer swept along the line
    // that reads its label until the UI reports it hovered. False when it is not there.
    bool clickButton(const char* window, const char* label)
    {
        ImGuiWindow* w = uiWindow(window);
        if (!w)
            return false;
        const ImGuiID id = uiItemId(w->ID, label);
        for (const UiLine& line : uiLines(w)) {
            if (line.text.find(label) == std::string::npos)
                continue;
            const float y = line.top + 0.5f * ImGui::GetFontSize();
            if (hoverItem(id, ImVec2(w->Pos.x, y), ImVec2(w->Pos.x + w->Size.x, y), 0.25f * ImGui::GetFontSize())) {
                clickPoint(float(input.getMouseX()), float(input.getMouseY()));
                return true;
            }
        }
        return false;
    }
};

using PlayEditorRecoveryTest = EditorRecoveryFixture;

class PlayEditorRecoveryNoteTest : public EditorRecoveryFixture, public ::testing::WithParamInterface<RecoverySize> {
protected:
    void SetUp() override
    {
        device.width = GetParam().width;
        device.height = GetParam().height;
        EditorRecoveryFixture::SetUp();
    }
};

// SIGTERM while the editor test-plays its level (F5), the demo level or a level of the user's
// own: the copy holds the document as the editor held it when the play began, every edit in it,
// and the log says so only once it is written. At the next start the copy opens as the level,
// with nothing unreadable in it.
TEST_F(PlayEditorRecoveryTest, AStopDuringATestPlayKeepsEveryEditInTheRecoveryCopy)
{
    writeModWithLevel("mine");
    const struct {
        const char* what;
        const char* mod;      // the mod whose level is opened; null: the demo level
        const char* edited;   // what the edit (Show all) shows
    } cases[] = {{"the demo level", nullptr, "<trigger"}, {"a level of one's own", "mine", "name=\"plank\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        enterTheEditorForACase(&c != &cases[0]);
        if (HasFatalFailure())
            return;
        if (c.mod)
            openInDialog(std::string(c.mod) + "/main.xml");
        if (HasFatalFailure())
            return;
        const TString level = editor().filePath();
        chord('a', {TInput::kKeyCtrl});  // Show all: what was hidden shows
        ASSERT_TRUE(editor().isModified());
        const std::string edited = withoutOpenRows(documentText());
        ASSERT_NE(edited.find(c.edited), std::string::npos);

        chord(TInput::kKeyF1 + 4);  // F5
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120));
        ASSERT_TRUE(game->isTestPlaying());
        frames(5);
        stopWithSigterm();
        if (HasFatalFailure())
            return;
        const TString copy = recovered() + "/" + getPathBaseName(level) + ".recovered.xml";
        ASSERT_TRUE(fileExists(copy)) << log.text();
        EXPECT_EQ(withoutOpenRows(fileText(copy)), edited) << "the copy holds the document with every edit";
        EXPECT_TRUE(log.contains(("they are kept in " + copy).c_str())) << log.text();

        expectTheCopyOpensAsItsLevelAtTheNextStart(copy, level, edited);
        if (HasFatalFailure())
            return;
    }
}

// SIGTERM while a frame holds the main thread (a script, a decode), in the editor and during a
// test play from it: the watchdog writes the recovery copy from the document the editor kept at
// the end of the last frame, every edit in it (the second made frames after the first), and says
// so once it is written; the run's own end after it writes no second copy. At the next start the
// copy opens as the level, with nothing unreadable in it.
TEST_F(PlayEditorRecoveryTest, AStopWhileAFrameHoldsTheMainThreadKeepsEveryEditInTheRecoveryCopy)
{
    for (const bool testPlay : {false, true}) {
        SCOPED_TRACE(testPlay ? "during a test play" : "in the editor");
        enterTheEditorForACase(testPlay);
        if (HasFatalFailure())
            return;
        const TString level = editor().filePath();
        chord('a', {TInput::kKeyCtrl});  // Show all: what was hidden shows
        ASSERT_TRUE(editor().isModified());
        for (int i = 0; i < 3; i++)
            loopPass();
        // Frames later, a second edit: an entity the view shows clicked and hidden.
        EditorEntities::Entity* shown = nullptr;
        TVec2 at;
        for (const char* name : {"crate", "front wall", "roof", "ground"}) {
            EditorEntities::Entity* e = findNamed(editor().root(), name);
            if (!shown && e && pixelOnEntity(e, at))
                shown = e;
        }
        ASSERT_NE(shown, nullptr);
        clickPoint(at.x, at.y);
        ASSERT_EQ(editor().current(), shown);
        chord('h');
        ASSERT_TRUE(shown->hidden);
        loopPass();
        const std::string edited = withoutOpenRows(documentText());
        if (testPlay) {
            chord(TInput::kKeyF1 + 4);  // F5
            for (int i = 0; i < 120 && game->getState() != GAME_STATE_PLAY; i++)
                loopPass();
            ASSERT_TRUE(game->isTestPlaying());
            for (int i = 0; i < 5; i++)
                loopPass();
        }

        log.take();
        ASSERT_TRUE(stopWhileAFrameHoldsTheMainThread()) << log.text();
        const TString copy = recovered() + "/" + getPathBaseName(level) + ".recovered.xml";
        ASSERT_TRUE(fileExists(copy)) << "written while the frame holds the main thread\n" << log.text();
        EXPECT_EQ(withoutOpenRows(fileText(copy)), edited) << "the copy holds the document with every edit";
        EXPECT_TRUE(log.contains(("Stop: the editor's unsaved level written from the copy kept at the end of the last "
                                  "frame: " + copy).c_str()))
            << log.text();
        theHeldFrameEnds();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(log.count("they are kept in"), 1u) << "written once, by the watchdog\n" << log.text();
        EXPECT_FALSE(fileExists(recovered() + "/" + getPathBaseName(level) + ".recovered-2.xml"));

        expectTheCopyOpensAsItsLevelAtTheNextStart(copy, level, edited);
        if (HasFatalFailure())
            return;
    }
}

// Two mods' levels (both "main.xml") left with unsaved changes by two stopped runs: the Open
// dialog that comes up at the next start shows its note whole inside the dialog and the window,
// and lists each copy with the mod level it belongs to. One copy opened and saved is gone at
// once, the other is put away with the dialog's button, and the next start opens the editor
// without the dialog.
TEST_P(PlayEditorRecoveryNoteTest, TheNoteReadsWholeTheCopiesAreToldApartAndASavedCopyGoes)
{
    writeModWithLevel("alpha");
    writeModWithLevel("beta");
    deletePath(recovered(), true);
    const TString mods = ResourceManager::get().getDocumentsPath("mods");

    // Two runs, each stopped with one mod's level edited.
    for (const char* mod : {"alpha", "beta"}) {
        SCOPED_TRACE(mod);
        openEditorFromMenu();
        if (HasFatalFailure())
            return;
        editModLevelAndStop(mod);
        if (HasFatalFailure())
            return;
        quitAndStartAgain();
        if (HasFatalFailure())
            return;
    }
    const TString alphaCopy = recovered() + "/main.recovered.xml", betaCopy = recovered() + "/main.recovered-2.xml";
    ASSERT_TRUE(fileExists(alphaCopy) && fileExists(betaCopy)) << log.text();

    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    frames(2);
    ImGuiWindow* dialog = uiWindow("Open level");
    ASSERT_TRUE(panels().levelDialogOpen && dialog && dialog->Active) << "the dialog comes up by itself";
    dumpScreen(("recovery_note_" + std::to_string(device.width)).c_str());
    EXPECT_LE(dialog->Pos.x + dialog->Size.x, float(device.width) + 0.5f) << "the dialog ends inside the window";
    // Nothing lies over it: the windows drawn after it (in front of it) that cross it are its own.
    {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        bool front = false;
        for (ImGuiWindow* w : g.Windows) {
            front = front || w == dialog;
            if (front && w->RootWindow != dialog && w->WasActive && !w->Hidden && w->Rect().Overlaps(dialog->Rect()))
                ADD_FAILURE() << w->Name << " lies over the dialog";
        }
    }
    const std::string shown = letters(uiText(dialog));
    for (const TString& copy : {alphaCopy, betaCopy})
        EXPECT_NE(shown.find(letters(copy.c_str())), std::string::npos)
            << "the note shows " << copy.c_str() << " whole:\n" << uiText(dialog);
    const std::string listed = uiText(uiChildWindow("Open level", "OpenFile"));
    EXPECT_NE(listed.find("[recovered] main.recovered.xml (mods/alpha/main.xml)"), std::string::npos) << listed;
    EXPECT_NE(listed.find("[recovered] main.recovered-2.xml (mods/beta/main.xml)"), std::string::npos) << listed;

    // Alpha's copy opened and saved: its changes are in the level, and the copy goes.
    openInDialog(std::string(EditorPanels::kRecoveredEntry) + "main.recovered.xml");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(editor().filePath(), mods + "/alpha/main.xml");
    chord('s', {TInput::kKeyCtrl});
    EXPECT_FALSE(editor().isModified());
    EXPECT_FALSE(fileExists(alphaCopy)) << "the saved copy is gone";
    EXPECT_FALSE(fileExists(alphaCopy + ".level"));
    EXPECT_TRUE(log.contains(("saved the level as " + mods + "/alpha/main.xml").c_str())) << log.text();

    // Beta's copy put away with the dialog's button: out of the list, still on the disk.
    ASSERT_TRUE(chooseMenuItem("File", "Open"));
    frames(2);
    snprintf(panels().levelDialogPath, sizeof panels().levelDialogPath, "%s%s", EditorPanels::kRecoveredEntry,
             "main.recovered-2.xml");
    frames(2);
    ASSERT_TRUE(clickButton("Open level", "Put away")) << uiText(uiWindow("Open level"));
    frames(2);
    EXPECT_FALSE(fileExists(betaCopy));
    EXPECT_TRUE(fileExists(recovered() + "/put-away/main.recovered-2.xml"));
    EXPECT_EQ(uiText(uiChildWindow("Open level", "OpenFile")).find("[recovered]"), std::string::npos);

    // The next start: no copy kept, no dialog.
    startAgainIntoTheEditor();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(panels().levelDialogOpen) << panels().dialogNote.c_str();
    EXPECT_FALSE(log.contains("an earlier run ended with unsaved changes")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayEditorRecoveryNoteTest,
                         ::testing::Values(RecoverySize{1280, 720}, RecoverySize{640, 360}),
                         [](const ::testing::TestParamInfo<RecoverySize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace play_editor_recovery

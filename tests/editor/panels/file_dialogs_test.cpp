// The editor's file dialogs: paths confined to their roots, plain file names, saving and
// opening levels below the documents' "mods" folder, new files, new mods, and the unsaved-changes
// check in front of New, Open and Quit.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/working_folder.h"
#include <imgui.h>
#include <imgui_internal.h>

#include "panels_test_support.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

// Panels whose documents folder is a scratch folder with "mods/mymod" in it.
struct DialogFixture {
    ScratchFolder scratch;
    EditorPanels panels;
    DialogFixture()
    {
        panels.roots.documents = scratch.path().c_str();
        createFolder(panels.modsFolder() + "/mymod");
    }
    std::string mods() const { return scratch / "mods"; }
};

} // namespace

TEST(FileDialogs, PathsStayInsideTheirRoot)
{
    DialogFixture f;
    // A link inside the root that leads out of it.
    ASSERT_EQ(symlink("/tmp", (f.mods() + "/out").c_str()), 0);
    const std::string longName(1000, 'a');
    const struct {
        std::string relative;
        bool allowed;
    } kCases[] = {
        {"mymod/main.xml", true},
        {"level.xml", true},
        {"", true}, // the root itself
        {"../secret.xml", false},
        {"mymod/../../secret.xml", false},
        {"mymod/..", false},
        {"..", false},
        {"a..b.xml", true},  // ".." inside a name is a name
        {"mymod/..a.xml", true},
        {"mymod/a../b.xml", true},
        {"/etc/passwd", false},
        {"mymod\\..\\x.xml", false},
        {"mymod/a\nb.xml", false},
        {longName, false},
        {"mymod/" + longName + ".xml", false},
        {"out/escaped.xml", false},
    };
    LogCapture log(LOG_WARNING);
    for (const auto& c : kCases) {
        TString out;
        const bool ok = confineDialogPath(f.panels.modsFolder(), c.relative.c_str(), out);
        EXPECT_EQ(ok, c.allowed) << c.relative.substr(0, 40);
        if (ok)
            EXPECT_TRUE(isRealPathInside(out, f.panels.modsFolder())) << out.c_str();
        else
            EXPECT_TRUE(out.isEmpty());
    }
    EXPECT_TRUE(log.contains("refused"));

    const struct {
        std::string name;
        bool allowed;
    } kNames[] = {
        {"door", true}, {"door.lua", true}, {"", false}, {".", false}, {"..", false}, {"a..b.recovered.xml", true},
        {"a/b", false}, {"../x", false},   {std::string(256, 'n'), false}, {std::string(255, 'n'), true},
    };
    for (const auto& c : kNames)
        EXPECT_EQ(isSafeDialogFileName(c.name.c_str()), c.allowed) << c.name.substr(0, 40);
}

TEST(FileDialogs, SaveAndOpenStayBelowTheModsFolder)
{
    DialogFixture f;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><body name='b'/></scene>"));
    editor.pushUndo();
    f.panels.openLevelDialog(false);
    // A refused path writes nothing and keeps the dialog open with a note.
    snprintf(f.panels.levelDialogPath, sizeof f.panels.levelDialogPath, "../outside");
    EXPECT_FALSE(f.panels.confirmLevelDialog(editor));
    EXPECT_TRUE(f.panels.levelDialogOpen);
    EXPECT_FALSE(f.panels.dialogNote.isEmpty());
    EXPECT_FALSE(fileExists((f.scratch / "outside.xml").c_str()));
    EXPECT_TRUE(editor.isModified());
    // A plain one saves, with ".xml" added, and the document is clean.
    snprintf(f.panels.levelDialogPath, sizeof f.panels.levelDialogPath, "mymod/yard");
    EXPECT_TRUE(f.panels.confirmLevelDialog(editor));
    EXPECT_FALSE(f.panels.levelDialogOpen);
    EXPECT_TRUE(fileExists((f.mods() + "/mymod/yard.xml").c_str()));
    EXPECT_FALSE(editor.isModified());

    // Opening hands the path to the editor's next frame, which opens it and frames the camera.
    f.panels.openLevelDialog(true);
    snprintf(f.panels.levelDialogPath, sizeof f.panels.levelDialogPath, "mymod/yard.xml");
    EXPECT_TRUE(f.panels.confirmLevelDialog(editor));
    EXPECT_STREQ(editor.pendingOpenPath().c_str(), (f.mods() + "/mymod/yard.xml").c_str());
}

// Open pressed with a folder in the path opens no empty scene: the dialog stays, and its note
// says why. A recovery copy whose level's name holds ".." is picked like any other.
TEST(FileDialogs, OpeningAFolderSaysSoAndACopyWithDotsInItsNameOpens)
{
    DialogFixture f;
    Editor editor;
    f.panels.openLevelDialog(true);
    snprintf(f.panels.levelDialogPath, sizeof f.panels.levelDialogPath, "mymod");
    EXPECT_FALSE(f.panels.confirmLevelDialog(editor));
    EXPECT_TRUE(f.panels.levelDialogOpen);
    EXPECT_TRUE(f.panels.dialogNote.contains("mymod is a folder")) << f.panels.dialogNote.c_str();
    EXPECT_TRUE(editor.pendingOpenPath().isEmpty());

    ASSERT_TRUE(createFolder(f.panels.recoveredFolder()));
    ScratchFolder::writeFile(f.scratch / "recovered/a..b.recovered.xml", "<scene/>");
    snprintf(f.panels.levelDialogPath, sizeof f.panels.levelDialogPath, "%sa..b.recovered.xml",
             EditorPanels::kRecoveredEntry);
    EXPECT_TRUE(f.panels.confirmLevelDialog(editor)) << f.panels.dialogNote.c_str();
    EXPECT_STREQ(editor.pendingOpenPath().c_str(), (f.scratch / "recovered/a..b.recovered.xml").c_str());
}

TEST(FileDialogs, CreateFileMakesOnlyPlainNamesAndKeepsExistingText)
{
    DialogFixture f;
    ScratchFolder levelFolder;
    ResourceManager::get().setLevelFolder(levelFolder.path().c_str());
    Editor editor;
    f.panels.createFileKind = "script";
    snprintf(f.panels.createFileName, sizeof f.panels.createFileName, "../../evil");
    TString created;
    EXPECT_FALSE(f.panels.confirmCreateFile(editor, created));
    EXPECT_EQ(f.panels.createFileKind, "script"); // the request waits for a good name

    snprintf(f.panels.createFileName, sizeof f.panels.createFileName, "door");
    ASSERT_TRUE(f.panels.confirmCreateFile(editor, created));
    const std::string path = levelFolder / "script/door.lua";
    EXPECT_STREQ(created.c_str(), path.c_str());
    EXPECT_TRUE(fileExists(path.c_str()));
    EXPECT_TRUE(f.panels.createFileKind.isEmpty());
    EXPECT_STREQ(f.panels.createFileName, "new_file");

    // An existing script keeps its text.
    ScratchFolder::writeFile(path, "-- mine");
    f.panels.createFileKind = "script";
    snprintf(f.panels.createFileName, sizeof f.panels.createFileName, "door");
    ASSERT_TRUE(f.panels.confirmCreateFile(editor, created));
    EXPECT_EQ(ScratchFolder::readFile(path), "-- mine");

    // A new voxel model starts as the built-in empty model with the standard palette.
    {
        WorkingFolder checkout(SKV_SOURCE_DIR);
        f.panels.createFileKind = "vox";
        snprintf(f.panels.createFileName, sizeof f.panels.createFileName, "crate");
        ASSERT_TRUE(f.panels.confirmCreateFile(editor, created));
    }
    const std::string model = ScratchFolder::readFile(levelFolder / "vox/crate.vox");
    EXPECT_EQ(model.substr(0, 4), "VOX ");
    EXPECT_EQ(model, ScratchFolder::readFile(std::string(SKV_SOURCE_DIR) + "/data/built-in/palette.vox"));
    ResourceManager::get().setLevelFolder(TString());
}

TEST(FileDialogs, NewModsGetOneLineFieldsAndNeverReplaceAnother)
{
    DialogFixture f;
    TString folder;
    ASSERT_TRUE(writeLocalMod(f.panels.modsFolder(), folder, false, "Bridge test", "Ada", "line one\nname = x", "map"));
    EXPECT_STREQ(folder.c_str(), (f.mods() + "/Bridge test").c_str());
    const std::string info = ScratchFolder::readFile(f.mods() + "/Bridge test/info.txt");
    EXPECT_NE(info.find("name = Bridge test\n"), std::string::npos);
    EXPECT_NE(info.find("description = line one name = x\n"), std::string::npos);
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(writeLocalMod(f.panels.modsFolder(), folder, false, "Bridge test", "Eve", "", ""));
    EXPECT_EQ(ScratchFolder::readFile(f.mods() + "/Bridge test/info.txt"), info);
    EXPECT_FALSE(writeLocalMod(f.panels.modsFolder(), folder, false, "../escape", "Eve", "", ""));
    EXPECT_FALSE(writeLocalMod(f.panels.modsFolder(), folder, false, std::string(1000, 'm').c_str(), "", "", ""));
    EXPECT_FALSE(fileExists((f.scratch / "escape").c_str()));
}

TEST(FileDialogs, UnsavedChangesAskBeforeNewOpenAndQuit)
{
    DialogFixture f;
    HeadlessUi ui;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><body name='b'/></scene>"));
    // Not modified: acts at once.
    f.panels.pendingAction = "open";
    ui.frame([&] { drawFileDialogs(f.panels, editor); });
    EXPECT_TRUE(f.panels.levelDialogOpen);
    EXPECT_TRUE(f.panels.levelDialogOpening);
    f.panels.levelDialogOpen = false;

    // Modified: waits for "Confirm".
    editor.pushUndo();
    f.panels.pendingAction = "quit";
    ui.frame([&] { drawFileDialogs(f.panels, editor); });
    ui.frame([&] { drawFileDialogs(f.panels, editor); });
    EXPECT_TRUE(f.panels.confirmOpen);
    EXPECT_FALSE(f.panels.quitRequested);
    EXPECT_EQ(f.panels.pendingAction, "quit");
}

TEST(FileDialogs, SavingOutsideEveryModAsksForAModFirst)
{
    DialogFixture f;
    HeadlessUi ui;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><body name='b'/></scene>"));
    const auto frame = [&] { ui.frame([&] { drawFileDialogs(f.panels, editor); drawCreateModDialog(f.panels, editor); }); };
    // Save, which asks for a mod, and answers with a mod of this type and name.
    const auto saveWithNewMod = [&](int32_t type, const char* name) {
        f.panels.openLevelDialog(false);
        frame();
        EXPECT_TRUE(f.panels.createModOpen);
        f.panels.modType = type;
        snprintf(f.panels.modName, sizeof f.panels.modName, "%s", name);
        return f.panels.confirmCreateMod(editor);
    };
    // A content mod takes the scene as its main level at once.
    ASSERT_TRUE(saveWithNewMod(0, "Bridge test"));
    EXPECT_FALSE(f.panels.levelDialogOpen);
    EXPECT_TRUE(fileExists((f.mods() + "/Bridge test/main.xml").c_str()));
    EXPECT_FALSE(editor.isModified());

    // A global mod leaves the save dialog open on its "scene.xml".
    editor.newScene();
    ASSERT_TRUE(saveWithNewMod(1, "Tweaks"));
    EXPECT_TRUE(f.panels.levelDialogOpen);
    EXPECT_STREQ(f.panels.levelDialogPath, "Tweaks/scene.xml");
    frame();
    EXPECT_FALSE(f.panels.createModOpen); // the dialog now belongs to the new mod

    // "Cancel" lets the save dialog appear without a mod until the next save request.
    f.panels.levelDialogOpen = false;
    f.panels.dialogModFolder = TString();
    f.panels.openLevelDialog(false);
    frame();
    ASSERT_TRUE(f.panels.createModOpen);
    f.panels.createModOpen = false;
    f.panels.createModDeclined = true;
    frame();
    EXPECT_FALSE(f.panels.createModOpen);
    f.panels.openLevelDialog(false);
    frame();
    EXPECT_TRUE(f.panels.createModOpen);
}

// The window's close button in the editor: closes at once with nothing unsaved, otherwise asks
// "Confirm"; OK lets it close, Cancel keeps the window and the document.
TEST(FileDialogs, ClosingTheWindowAsksAboutUnsavedChanges)
{
    DialogFixture f;
    HeadlessUi ui;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><body name='b'/></scene>"));
    const auto frame = [&] { ui.frame([&] { drawFileDialogs(f.panels, editor); }); };
    f.panels.closeRequested = true;
    frame();
    EXPECT_TRUE(f.panels.closeConfirmed);
    EXPECT_FALSE(f.panels.closeRequested);
    f.panels.closeConfirmed = false;

    editor.pushUndo();
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        f.panels.closeRequested = true;
        frame();
        frame();
        ASSERT_TRUE(f.panels.confirmOpen);
        EXPECT_FALSE(f.panels.closeConfirmed) << "nothing closes before the answer";
        // The two buttons share the popup's last line: OK first, then Cancel.
        ImGui::SetCurrentContext(ui.ui.getContext());
        ImGuiWindow* popup = ImGui::FindWindowByName("Confirm");
        ASSERT_NE(popup, nullptr);
        const float y = popup->DC.CursorMaxPos.y - ImGui::GetFrameHeight() * 0.5f;
        const float x = popup->DC.CursorStartPos.x + (ok ? 60.0f : 120.0f + ImGui::GetStyle().ItemSpacing.x + 60.0f);
        ui.click(x, y, [&] { drawFileDialogs(f.panels, editor); });
        EXPECT_FALSE(f.panels.confirmOpen);
        EXPECT_FALSE(f.panels.closeRequested);
        EXPECT_EQ(f.panels.closeConfirmed, ok);
        EXPECT_TRUE(f.panels.pendingAction.isEmpty()) << "no menu action comes of a close";
        EXPECT_TRUE(editor.isModified()) << "the document is left as it was";
    }
}

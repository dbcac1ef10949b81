// The editor's menu commands and their keyboard shortcuts, the view operations behind the View
// menu, and test play from the editor. Each item is evaluated every frame, so a shortcut works
// with every menu closed; drawing the items is the menu drawer's (the editor's UI).
#include <cmath>

#include "editor/editor.h"
#include "editor/content/content_explorer.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entitytypes.h"
#include "editor/view/editor_view.h"
#include "game/input/gameinput.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

using namespace EditorEntities;

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kHalfTurn = 3.1415927f;

} // namespace

// ---- Frame --------------------------------------------------------------------------------------------

void Editor::update(GameInput& input)
{
    if (!mPendingOpenPath.isEmpty()) {
        const TString path = mPendingOpenPath;
        mPendingOpenPath = TString();
        openLevel(path);
        focusSelection(false);
    }
    // The camera and the mouse ray first: the menus and the viewport of this frame use them.
    // The view also asks the UI who has the keyboard this frame (a click into the 3D view
    // takes it back from a text field).
    mView->beginFrame(input);
    mUiWantsKeyboard = mView->uiWantsKeyboard();
    // While a UI widget has the keyboard, the editor's own copy stays empty: typing a name must
    // not delete the selection.
    if (mUiWantsKeyboard)
        mInput = TInput();
    else
        mInput = static_cast<const TInput&>(input);
    mainMenu();
    // The map editor's window replaces the panels while it is open, and the viewport only moves
    // the camera: the brush takes the pointer.
    if (mMapEditor->isOpen()) {
        mView->drawPanels(); // the menu bar; the panels leave their windows out meanwhile
        mMapEditor->drawWindow();
        if (!mUiWantsKeyboard && mInput.wasKeyPressed(TInput::kKeyF1 + 4))
            playFromEditor();
        mView->cameraInput(input);
        return;
    }
    mView->drawPanels();
    mContentExplorer->draw();
    // F5 is a word, not a shortcut key: the frame takes it itself.
    if (!mUiWantsKeyboard && mInput.wasKeyPressed(TInput::kKeyF1 + 4))
        playFromEditor();
    mView->viewportInput(input);
}

void Editor::render()
{
    if (mViewportDirty) {
        mViewportDirty = false;
        mView->onDisplayChange();
    }
    mView->render(nullptr);
}

// ---- Shortcuts ----------------------------------------------------------------------------------------

bool Editor::menuItemWithShortcut(bool menuOpen, const char* label, const char* shortcut, bool enabled)
{
    const TString text(shortcut ? shortcut : "");
    if (enabled && !text.isEmpty() && !mUiWantsKeyboard) {
        const bool needCtrl = text.contains("ctrl", false);
        const bool needShift = text.contains("shift", false);
        const int plus = text.findLast("+");
        TString key = plus >= 0 ? text.mid(plus + 1) : text;
        key.trim();
        // The modifiers count as they were when the key went down, not at frame time: at a low
        // frame rate a quick Ctrl+Z is down and up again before the frame reads it.
        if (key.length() == 1 && mInput.wasKeyPressedWith(key.c_str()[0], needCtrl, needShift))
            return true;
    }
    if (menuOpen && mMenuDrawer)
        return mMenuDrawer->menuItem(label, shortcut ? shortcut : "", enabled);
    return false;
}

// ---- Menus --------------------------------------------------------------------------------------------

void Editor::mainMenu()
{
    auto open = [this](const char* name) { return mMenuDrawer && mMenuDrawer->beginMenu(name); };
    auto close = [this](bool wasOpen) {
        if (wasOpen)
            mMenuDrawer->endMenu();
    };

    bool m = open("File");
    if (menuItemWithShortcut(m, "New", "Ctrl+N", true))
        mPendingAction = "new";
    if (menuItemWithShortcut(m, "Open", "Ctrl+O", true))
        mPendingAction = "open";
    if (menuItemWithShortcut(m, "Save", "Ctrl+S", true)) {
        if (mFilePath.isEmpty()) {
            mPendingAction = "save as";
        } else if (!isTestPlaying() && isInstalledDataPath(mFilePath)) {
            // A level that came with the game stays as it came: the edits go to a level of the
            // player's own, through the same dialog as "Save as".
            mSaveNotice = TString(getPathFileName(mFilePath)) +
                          " came with the game and is not overwritten: save it as a level of your own.";
            TLog::printf(LOG_INFO, "Editor: %s came with the game and is not overwritten; saving as a level "
                                   "of the player's own", mFilePath.c_str());
            mPendingAction = "save as";
        } else {
            saveLevel(mFilePath, true);
        }
    }
    if (menuItemWithShortcut(m, "Save as", "Ctrl+Shift+S", true))
        mPendingAction = "save as";
    if (menuItemWithShortcut(m, "Play", "F5", true))
        playFromEditor();
    if (menuItemWithShortcut(m, "Quit", "Ctrl+Q", true))
        mPendingAction = "quit";
    close(m);

    m = open("Edit");
    // While the map editor is open, undo and redo walk its own history of painted rectangles.
    TUndoHistory& history = mMapEditor->isOpen() ? mMapEditor->history() : *mUndo;
    if (menuItemWithShortcut(m, "Undo", "Ctrl+Z", history.canUndo()))
        history.undo();
    if (menuItemWithShortcut(m, "Redo", "Ctrl+Shift+Z", history.canRedo()))
        history.redo();
    if (m)
        mMenuDrawer->separator();
    editMenu(m);
    close(m);

    m = open("View");
    if (menuItemWithShortcut(m, "Focus", "F", true))
        focusSelection(false);
    if (menuItemWithShortcut(m, "Focus, keep zoom", "Shift+F", true))
        focusSelection(true);
    if (menuItemWithShortcut(m, "Collapse children", "C", mCurrent != nullptr)) {
        setOpenRecursive(mCurrent, false);
        mCurrent->open = true;
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Collapse all", "Shift+C", mRoot != nullptr)) {
        setOpenRecursive(mRoot, false);
        mRoot->open = true;
        mCurrent = mRoot;
        pushUndo();
    }
    const bool hideable = !mSelection.isEmpty() && mCurrent != mRoot;
    if (menuItemWithShortcut(m, "Hide", "H", hideable)) {
        for (Entity* e : mSelection) {
            e->hidden = true;
            for (Entity* c : e->children)
                setHiddenRecursive(c, true);
        }
        setSelection(TArray<Entity*>());
        mSelectedVertex = -1;
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Hide everything else", "Shift+H", hideable)) {
        mRoot->hidden = true;
        for (Entity* c : mRoot->children)
            setHiddenRecursive(c, true);
        showEntities(mSelection);
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Show", "Ctrl+H", !mSelection.isEmpty())) {
        showEntities(mSelection);
        setSelection(TArray<Entity*>());
        mSelectedVertex = -1;
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Show all", "Ctrl+A", mRoot != nullptr)) {
        TArray<Entity*> all;
        all.push(mRoot);
        showEntities(all);
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Show only visible layers", "Ctrl+L", mRoot != nullptr)) {
        mRoot->hidden = true;
        for (Entity* c : mRoot->children)
            setHiddenRecursive(c, true);
        TArray<Entity*> groups;
        collectEntitiesOfType(GroupType, groups);
        for (Entity* g : groups) {
            TArray<TString> words = g->props.getValue("layer").splitWords(' ');
            for (const TString& w : words) {
                if (w.isEmpty() || w.c_str()[0] == '-')
                    continue;
                if (passesLayerFilter(g)) {
                    TArray<Entity*> one;
                    one.push(g);
                    showEntities(one);
                }
                break;
            }
        }
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Show all children", "Ctrl+Shift+H", mCurrent && !mCurrent->children.isEmpty())) {
        TArray<Entity*> one;
        one.push(mCurrent);
        showEntities(one);
        pushUndo();
    }
    struct CameraAlign {
        const char* label;
        const char* shortcut;
        float pitch, yaw;
    };
    static const CameraAlign kAligns[] = {
        {"Align camera X", "X", 0.0f, kQuarterTurn},      {"Align camera -X", "Shift+X", 0.0f, -kQuarterTurn},
        {"Align camera Y", "Y", -kQuarterTurn, 0.0f},     {"Align camera -Y", "Shift+Y", kQuarterTurn, 0.0f},
        {"Align camera Z", "Z", 0.0f, 0.0f},         {"Align camera -Z", "Shift+Z", 0.0f, kHalfTurn},
    };
    for (const CameraAlign& a : kAligns) {
        if (menuItemWithShortcut(m, a.label, a.shortcut, true))
            setCameraView(cameraPivot(), a.yaw, a.pitch, cameraDistance());
    }
    if (menuItemWithShortcut(m, "Isometric camera", "Ctrl+I", true))
        mIsometric = true;
    if (menuItemWithShortcut(m, "Perspective camera", "Ctrl+P", true))
        mIsometric = false;
    if (menuItemWithShortcut(m, "Toggle hidden visibility", "V", true))
        mShowHidden = !mShowHidden;
    if (menuItemWithShortcut(m, "Toggle hole visibility", "Shift+V", true))
        mShowHoles = !mShowHoles;
    if (menuItemWithShortcut(m, "Toggle tags", "T", true))
        mShowTags = !mShowTags;
    close(m);

    m = open("Tools");
    if (menuItemWithShortcut(m, "Reload vox objects", "Ctrl+R", true))
        reloadVoxObjects();
    const bool splittable = mCurrent && mCurrent->typeId == VoxType && mCurrent->props.getValue("object").isEmpty();
    if (menuItemWithShortcut(m, "Split up vox to subshapes", "", splittable))
        splitVoxIntoObjects(mCurrent);
    // Only a script whose last run read a map image made a height map the brushes can paint.
    const bool terrain = mCurrent && mCurrent->typeId == VoxScriptType &&
                         static_cast<EditorEntities::VoxScript*>(mCurrent)->heightMap && !mMapEditor->isOpen();
    if (menuItemWithShortcut(m, "Edit map mode", "", terrain))
        mMapEditor->open(static_cast<EditorEntities::VoxScript*>(mCurrent));
    // The choice is kept with the options even though this build has no analysis to run; the
    // log says so once.
    const bool analysis = mHost && mHost->scriptAnalysis();
    if (menuItemWithShortcut(m, analysis ? "Disable Luau Analyze" : "Enable Luau Analyze", "", true)) {
        if (!mHost || !mHost->setScriptAnalysis(!analysis)) {
            TLog::print(LOG_WARNING, "Editor: the script analysis choice cannot be kept here");
        } else if (!mAnalysisNoted) {
            mAnalysisNoted = true;
            TLog::print(LOG_INFO, "Editor: the script analysis choice is kept, but this build has no script "
                                  "analysis to run");
        }
    }
    close(m);

    m = open("Windows");
    if (menuItemWithShortcut(m, "Layers", "", true))
        mLayersWindowOpen = !mLayersWindowOpen;
    if (menuItemWithShortcut(m, "Content explorer", "", true))
        mWindows.contentExplorer = !mWindows.contentExplorer;
    if (menuItemWithShortcut(m, "Snap", "", true))
        mWindows.snap = !mWindows.snap;
    if (menuItemWithShortcut(m, "Search", "Ctrl+F", true))
        mWindows.search = !mWindows.search;
    if (menuItemWithShortcut(m, "Type filtering", "Ctrl+T", true))
        mWindows.typeFilter = !mWindows.typeFilter;
    if (menuItemWithShortcut(m, "Font", "", true))
        mWindows.font = !mWindows.font;
    // The log is the game's own window of the developer tools.
    if (menuItemWithShortcut(m, "Log", "", true) && !(mHost && mHost->toggleLogWindow()))
        TLog::print(LOG_WARNING, "Editor: there is no log window to open here");
    close(m);
}

// ---- View operations ----------------------------------------------------------------------------------

void Editor::focusSelection(bool keepZoom)
{
    TAabb box = TAabb::empty();
    if (mSelection.isEmpty()) {
        if (mRoot)
            box = mRoot->getBounds().transformed(mRoot->getWorldTransform());
    } else {
        for (Entity* e : mSelection)
            box.merge(e->getBounds().transformed(e->getWorldTransform()));
    }
    if (!box.isValid())
        return;
    const TVec3 d = box.extent();
    setCameraView(box.center(), cameraYaw(), cameraPitch(),
                  keepZoom ? cameraDistance() : std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1.0f);
}

void Editor::setOpenRecursive(Entity* entity, bool open)
{
    if (!entity)
        return;
    entity->open = open;
    for (Entity* c : entity->children)
        setOpenRecursive(c, open);
}

void Editor::setHiddenRecursive(Entity* entity, bool hidden)
{
    if (!entity)
        return;
    entity->hidden = hidden;
    for (Entity* c : entity->children)
        setHiddenRecursive(c, hidden);
    if (!hidden)
        for (Entity* a = entity->parent; a; a = a->parent)
            a->hidden = false;
}

void Editor::showEntities(const TArray<Entity*>& entities)
{
    const TArray<Entity*> list = entities; // the selection may be what is passed
    for (Entity* e : list) {
        e->hidden = false;
        for (Entity* c : e->children)
            setHiddenRecursive(c, false);
        for (Entity* a = e->parent; a; a = a->parent)
            a->hidden = false;
    }
}

// ---- Test play ----------------------------------------------------------------------------------------

void Editor::playFromEditor()
{
    if (!mHost) {
        TLog::print(LOG_WARNING, "Editor: test play needs the game; nothing started");
        return;
    }
    mHost->setTestPlaying(true);
    if (!saveLevel(mFilePath, false)) {
        mHost->setTestPlaying(false);
        return;
    }
    EditorPlayRequest request;
    request.levelFile = mFilePath;
    request.layers = visibleLayerNames();
    request.modId = mCurrentModId;
    // Ctrl wins over the right button; a right button over nothing plays from the level's own
    // spawn point.
    Entity* pointed = nullptr;
    float distance = 0.0f;
    if (mInput.isKeyDown(TInput::kKeyCtrl)) {
        request.hasSpawn = true;
        request.hasSpawnRotation = true;
        request.spawn = cameraTransform();
    } else if (mInput.isButtonDown(3) && mView->raycastVoxels(mView->rayOrigin(), mView->rayDir(), pointed, distance)) {
        request.hasSpawn = true;
        request.spawn = TTransform(mView->rayOrigin() + mView->rayDir() * distance, TQuat());
    }
    if (!mHost->startTestPlay(request))
        mHost->setTestPlaying(false);
}

// Editor: the level editor's document object. The game object creates one for the whole run;
// it holds the entity tree of the open level or prefab (editor/entities), the selection, the
// file path, the layer and override state, and it runs the level pre-processing pass that every
// level load and spawn goes through (LevelPreprocessor), also outside the EDIT state.
// The editor's own frame runs on the main thread in EDIT; the pass runs on whichever thread
// loads a level while the editor is idle, one pass at a time (a second one fails with an ERROR).
//
//   Editor editor;                                   // headless: no renderer, no game object
//   TMemoryStream out;
//   editor.processLevel(file, file.getSize(), "night", out, false);
//
// The pieces: editor.cpp (life cycle and tree), editor_xml.cpp (scene and prefab XML),
// editor_layers.cpp (templates, group overrides, layers), editor_preprocess.cpp (the pass),
// editor_edit.cpp (clipboard and edit operations), editor_menu.cpp (menu commands, shortcuts,
// view operations and test play), editor_voxobj.cpp (the editor's voxel objects).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "editor/editor_kept_document.h"
#include "editor/undo_history.h"
#include "game/input/tinput.h"
#include "world/scene/level_preprocessor.h"

class Camera;
class EditorHost;
struct EditorUndoContent;
class EditorView;
class MapEditor;
class EditorContentExplorer;
class GameInput;
class TInputStream;
class TMemoryStream;
class TOutputStream;
class TRendererContext;
class TVersion;
class TXmlReader;
class TXmlWriter;
struct PrefabDocument;

struct Material;

#include "editor/entities/entity.h"

namespace EditorEntities {
class VoxScript;
}

// Draws the editor's menus; the editor's UI hands one in. Without it the menu items are not
// shown, but every shortcut still works (each item is evaluated every frame).
class EditorMenuDrawer {
public:
    virtual ~EditorMenuDrawer() = default;
    // Opens a menu of the bar; true while it is open (then endMenu follows).
    virtual bool beginMenu(const char* label) = 0;
    virtual void endMenu() = 0;
    // One item with its shortcut text, greyed out when disabled; true when clicked.
    virtual bool menuItem(const char* label, const char* shortcut, bool enabled) = 0;
    virtual void separator() = 0;
};

// Claims the entity model (the process-wide schema and template lists) for one pass. Only one
// claim is held at a time; a second one, on any thread, is refused (held() false).
class PreprocessClaim {
public:
    PreprocessClaim();
    ~PreprocessClaim();
    PreprocessClaim(const PreprocessClaim&) = delete;
    PreprocessClaim& operator=(const PreprocessClaim&) = delete;
    bool held() const { return mHeld; }

private:
    bool mHeld;
};

// Holds the process-wide schema and template lists of the entity model for its lifetime, so
// that a pass on the loading thread and the editor on the main thread (opening a level,
// reloading templates, going away) never touch them at once. Waits; re-entrant on one thread.
class EntityModelLock {
public:
    EntityModelLock();
    ~EntityModelLock();
    EntityModelLock(const EntityModelLock&) = delete;
    EntityModelLock& operator=(const EntityModelLock&) = delete;
};

// "1", "2" and "3" are the old texts of 0.1.0, 0.2.0 and 0.3.0; other texts parse as a version
// (0.0.0 without two dots).
TVersion normalizeSceneVersion(const TString& text);
// Depth first, the entity itself first: the first entity with that persistent id, or null.
EditorEntities::Entity* findEntityById(int32_t id, EditorEntities::Entity* entity);

class Editor;

// While it lives, entity updates on this thread reach this editor (its voxel objects, its undo
// stash, its bulk-loading flag). Editor::updateEntities opens one.
class EditorUpdateScope {
public:
    explicit EditorUpdateScope(Editor* editor);
    ~EditorUpdateScope();
    EditorUpdateScope(const EditorUpdateScope&) = delete;
    EditorUpdateScope& operator=(const EditorUpdateScope&) = delete;
    static Editor* current();

private:
    Editor* mOld;
};

class Editor : public TUndoable, public LevelPreprocessor {
public:
    // Bounds on what one document may expand to, so that a downloaded level cannot exhaust the
    // stack or memory (instances of prefabs that instance prefabs ... grow exponentially).
    // Past a bound an ERROR is logged once and the subtree at that point is left out, as a
    // failed prefab is.
    static constexpr int32_t kMaxTreeDepth = 128;       // entity nesting, prefab content included
    static constexpr int32_t kMaxLoadEntities = 200000; // entities one load creates
    static constexpr int64_t kMaxPrefabBytes = int64_t(256) << 20; // prefab XML one load reads
    // Prefab XML one spawn reads through its instances: as much as the text a script may hand
    // Spawn itself, which is parsed within one call of the script.
    static constexpr int32_t kMaxRecoveryCopies = 100;  // of one level in the recovery folder
    static constexpr int64_t kMaxSpawnPrefabBytes = int64_t(8) << 20;

    // Both optional: without a renderer nothing is drawn; without a host the editor behaves as
    // outside EDIT and outside test play (the pass and the tests).
    explicit Editor(TRendererContext* renderer = nullptr, EditorHost* host = nullptr);
    // Frees the tree, the palettes and model files its levels loaded; the last editor alive also
    // frees every schema and template.
    ~Editor() override;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // ---- Undo snapshots --------------------------------------------------------------------------
    // The document as saveLevel writes it with both switches off (ids, flags, layers, overrides).
    bool saveState(TOutputStream& out, TMemoryStream* previous) override;
    // Reads such a document back and selects again what was selected, by persistent id.
    bool restoreState(TInputStream& in, int32_t byteCount) override;
    // The history's snapshots (editor_undo.cpp): the same whole document as a tree of nodes
    // shared with the snapshot before wherever nothing changed, and its restore, which changes
    // only the entities that differ and selects again what was selected.
    TUndoSnapshot* takeSnapshot() override;
    bool restoreSnapshot(const TUndoSnapshot& snapshot) override;
    // The same document: every entity's values, ids and hidden flags (not the explorer's open
    // rows, which are view state).
    bool sameSnapshots(const TUndoSnapshot& a, const TUndoSnapshot& b) const override;

    // ---- Frame (EDIT only) -----------------------------------------------------------------------
    // Takes this frame's input (only while no UI widget has the keyboard) and runs the menu
    // commands and their shortcuts.
    void update(GameInput& input);
    // Builds the geometry of entities whose properties changed since the last frame; drawing
    // goes through the editor's renderer when it has one.
    void render();
    // The 3D view, the camera and the viewport editing of the frame (editor/view).
    EditorView& view() { return *mView; }
    // The terrain painter; open while it points at a voxel script (then it takes the viewport).
    MapEditor& mapEditor() { return *mMapEditor; }
    // The tree of content a level can use, with search, drag into the scene and local copies.
    EditorContentExplorer& contentExplorer() { return *mContentExplorer; }
    // Opens the level at the start of the next frame and frames the camera on it (the Open
    // dialog asks for it, so that the dialog has closed first).
    void openLater(const TString& path) { mPendingOpenPath = path; }
    const TString& pendingOpenPath() const { return mPendingOpenPath; }
    // The viewport follows the window: the next frame re-reads its size.
    void onResize() { mViewportDirty = true; }
    bool isViewportDirty() const { return mViewportDirty; }
    // Whether a UI widget has the keyboard this frame (then the editor's input stays empty).
    // The frame takes it from the UI before any shortcut is read; the panels raise it for a
    // moment while they evaluate menu items that only a click may run.
    void setUiWantsKeyboard(bool wants) { mUiWantsKeyboard = wants; }
    void setMenuDrawer(EditorMenuDrawer* drawer) { mMenuDrawer = drawer; }
    EditorMenuDrawer* menuDrawer() const { return mMenuDrawer; }
    bool uiWantsKeyboard() const { return mUiWantsKeyboard; }

    // ---- Document and tree -----------------------------------------------------------------------
    // The entity of one of the 24 element names; null for "entity", "shape" and any other name.
    EditorEntities::Entity* createEntity(const char* elementName);
    // Deletes the subtree (children first), unlinks it and drops it from the selection.
    void deleteEntity(EditorEntities::Entity* entity);
    // Deletes the tree and forgets the selection, layers and overrides; with clearModelCache
    // also the voxel model cache.
    void resetScene(bool clearModelCache);
    // Drops the editor's voxel objects; with clearPalettes first the palette manager's palettes.
    void clearVoxObjectCache(bool clearPalettes);
    // resetScene, then clearVoxObjectCache; the game calls it when it leaves EDIT.
    void reset(bool clearModelCache, bool clearPalettes);
    // An empty "scene" with no file; not modified.
    void newScene();
    // Opens a level or prefab (the test-play file while test-playing). A file that does not open
    // gives a new empty scene and false; unreadable XML gives an empty scene with the error logged.
    bool openLevel(const TString& path);
    // Writes the document (the test-play file while test-playing) through a ".tmp" file moved
    // over the target, so a failed write never truncates the old file. Clean leaves out ids,
    // flags, layers and overrides. False, with an ERROR, when the file cannot be written or is
    // one of the game's installed files (those are never written); the document then stays
    // modified. Saved under another name, the level takes the files of its old level folder
    // along into its new one (copyLevelFolder), so that its "LEVEL/" paths still find them; a
    // file that could not be copied also makes it false (the level itself is written).
    bool saveLevel(const TString& path, bool clean);
    // The unsaved document kept for a run that ends before the player can be asked (a stop
    // signal, the frame limit), taken from wherever it is held (heldDocument: the test-play file
    // during a test play, the editor's tree otherwise): written whole (ids, hidden flags and
    // layers kept) to "<documents>/recovered/<level>.recovered.xml" ("new-level" for a scene
    // never saved; "<level>.recovered-2.xml", "-3", ... when the name is taken), so never over the
    // level itself, a copy kept by an earlier run or one of the game's files; a later state of
    // the same run goes over the copy this run wrote. The document stays as it was (still
    // modified, its path unchanged); its "LEVEL/" paths still name the level's folder, which the
    // copy does not take along.
    // `unsaved` tells whether the run holds the document as the user's work (the game is in the
    // editor or in its test play). Main thread: the live document. True when the copy is on the
    // disk, or when there was nothing to write (then `report` stays ""; otherwise it names the
    // copy, or says what was lost). A WARNING names the copy only once it is written, or says that
    // nothing was written and what is lost.
    bool saveRecoveryCopy(bool unsaved, TString& report);
    // At the end of every frame (main thread): the document as saveRecoveryCopy would write it is
    // kept in memory, taken again only when it changed since (an edit costs one serialisation).
    void keepRecoveryCopyCurrent(bool unsaved);
    // The same as saveRecoveryCopy from the document the last frame kept, from any thread, while
    // the main thread may be anywhere (held inside a frame): nothing live is read.
    bool saveKeptRecoveryCopy(TString& report);
    // Beside a recovery copy, a file of this suffix names the level it was made from.
    static constexpr const char* kRecoverySourceSuffix = ".level";
    // The level a recovery copy was made from ("" for any other file): openLevel opens the copy
    // as that level, so that its "LEVEL/" and "MOD/" paths find their files, and the document
    // stays modified until saved.
    static TString recoveredLevelOf(const TString& path);
    // The recovery copies kept in "<documents>/recovered".
    static TArray<TString> recoveryCopies();
    // The level a copy was made from as the user knows it: below the documents folder by its
    // path there ("mods/alpha/main.xml"), else as noted; "" when the copy notes none.
    static TString recoveredLevelShown(const TString& copy);
    // How the Open dialog lists a copy: its file name and the level it was made from,
    // "main.recovered.xml (mods/alpha/main.xml)".
    static TString recoveryLabel(const TString& copy);
    // Moves a copy (and its note of the level) into "<documents>/recovered/put-away", where it no
    // longer brings the Open dialog up at the editor's start but is still there; false, with a
    // WARNING, when it cannot be moved.
    static bool putAwayRecoveryCopy(const TString& copy);
    // Once per editor (a run's): when recovery copies are kept, a WARNING naming them and the
    // text that tells the player; "" otherwise and after the first call.
    TString recoveryNotice();
    // The file the document was last saved to (not a test play's), "" before a save; the menu
    // bar says so while the document is unchanged since.
    const TString& lastSavedPath() const { return mLastSavedPath; }
    // Stores the path, points the resource manager's level folder at it and its mod folder at
    // the folder of the mod that holds it ("" clears both).
    void setFilePath(const TString& path);
    // The folder and id of the mod that holds the open file, "" outside mods.
    const TString& currentModFolder() const { return mCurrentModFolder; }
    const TString& currentModId() const { return mCurrentModId; }
    // Set whenever the file or its mod changes: the content explorer lists again.
    bool takeContentRefresh()
    {
        bool r = mContentRefresh;
        mContentRefresh = false;
        return r;
    }
    // Every entity of the type in the tree (later siblings first).
    void collectEntitiesOfType(int32_t type, TArray<EditorEntities::Entity*>& out);
    // Brings the group overrides of the entity and everything below it up to date and runs
    // their updates; only in the EDIT state.
    void updateEntities(EditorEntities::Entity* entity);

    // ---- Scene and prefab XML --------------------------------------------------------------------
    // Builds a tree from a level, prefab or bare subtree document; never null (an unreadable
    // document gives an empty scene with the error logged). The caller keeps the result.
    EditorEntities::Entity* loadSceneXml(TInputStream& in, int64_t byteCount);
    // The element under the cursor with its subtree, or null for a skipped element.
    EditorEntities::Entity* readEntityElement(TXmlReader& xml, const TVersion& version);
    // The element under the cursor without its child entities (reads special children).
    EditorEntities::Entity* readEntityAttributes(TXmlReader& xml, const TVersion& version);
    // Export writes effective values of every declared property, leaves out groups hidden by
    // the layers and writes instance content; clean leaves out "id_", "open_", "hidden_",
    // "layers" and "overrides".
    void writeEntityElement(TXmlWriter& xml, EditorEntities::Entity* entity, bool exportMode, bool clean);
    void writeEntityTree(TXmlWriter& xml, EditorEntities::Entity* entity, bool exportMode, bool clean);
    void writeLayers(TXmlWriter& xml, EditorEntities::Entity* entity, bool exportMode, bool clean);
    // (Re)fills an instance from its prefab file ("file", a content path under "prefab").
    void loadPrefabInstance(EditorEntities::Entity* instance);
    // Writes the entity (clean) as a prefab file at the content path and replaces it by an
    // instance of that file. False, with an ERROR, when the file cannot be written.
    bool saveAsPrefab(EditorEntities::Entity* entity, const TString& path);

    // ---- Templates, overrides and layers ---------------------------------------------------------
    // Rebuilds the templates from "templates.xml", parsing the file again when asked.
    void loadTemplates(bool reload);
    TString groupOverrideValue(EditorEntities::Entity* start, const char* name);
    void applyGroupOverrides(EditorEntities::Entity* entity);
    // Whether the entity is shown under the current layer state (groups only can be hidden).
    bool passesLayerFilter(EditorEntities::Entity* entity) const;
    // The names of the visible layers, separated by blanks.
    TString visibleLayerNames() const;
    // The properties panel's voxel units (0.1 m) for "pos" and "pos=" override slots.
    static TString storedToVoxelUnits(const TString& propertyName, const TString& stored);
    static TString voxelUnitsToStored(const TString& propertyName, const TString& entered);

    // ---- The level pre-processing pass -----------------------------------------------------------
    bool processLevel(TInputStream& in, int64_t byteCount, const TString& layers, TOutputStream& out,
                      bool keepCaches) override;
    bool processSpawn(TInputStream& in, int64_t byteCount, int64_t maxEntities, TOutputStream& out,
                      bool& overLimit) override;

    // ---- State -----------------------------------------------------------------------------------
    EditorEntities::Entity* root() const { return mRoot; }
    EditorEntities::Entity* current() const { return mCurrent; }
    const TArray<EditorEntities::Entity*>& selection() const { return mSelection; }
    // Stand-in for the selection operations of the editor frame: selects exactly these.
    void setSelection(const TArray<EditorEntities::Entity*>& entities);
    const TString& filePath() const { return mFilePath; }
    THashMap<TString, bool>& layers() { return mLayers; }
    THashMap<TString, bool>& overrides() { return mOverrides; }
    bool useLayers() const { return mUseLayers; }
    void setUseLayers(bool use) { mUseLayers = use; }
    bool isLayersWindowOpen() const { return mLayersWindowOpen; }
    void setLayersWindowOpen(bool open) { mLayersWindowOpen = open; }
    bool isBulkLoading() const { return mBulkLoading; }
    bool hasRenderer() const { return mRenderer != nullptr; }
    EditorHost* host() const { return mHost; }
    const TArray<TString>& prefabStack() const { return mPrefabStack; }

    // ---- Undo ------------------------------------------------------------------------------------
    TUndoHistory& undoHistory() { return *mUndo; }
    int32_t currentSerial() const { return mUndo->currentSerial(); }
    // One snapshot of the whole document, after every finished edit.
    void pushUndo() { mUndo->push(); }
    // Unsaved: the present state is not the one saved or opened (undoing every edit since comes
    // back to it, whatever steps that changed nothing the history holds).
    bool isModified() const { return !mUndo->isAtStateOf(mSavedSerial); }

    // ---- Selection -------------------------------------------------------------------------------
    // Keep the selection across a rebuild of the tree by persistent ids: the first remembers the
    // ids in selection order, the second selects (adding) each of them that is still there.
    void rememberSelection();
    void restoreSelection();
    // Adding mode appends (all selected entities share one parent: one of another parent starts
    // a new selection); otherwise selects exactly the entity (null: nothing). With
    // scrollExplorer (a pick in the 3D view) the scene explorer scrolls to the entity once.
    void select(EditorEntities::Entity* entity, bool adding, bool scrollExplorer = false);
    // The entity a select asked the scene explorer to scroll to, once (null when none).
    EditorEntities::Entity* takeExplorerScroll()
    {
        EditorEntities::Entity* e = mScrollTo;
        mScrollTo = nullptr;
        return e;
    }

    // ---- Clipboard and edit operations (each pushes one snapshot when it changed the tree) --------
    // "clipboard.xml" in the settings folder.
    TString clipboardPath() const;
    bool copySelection();
    bool cutSelection();
    // Appends the clipboard's entities to the current entity with new ids; in place keeps their
    // world placement relative to where they were copied from.
    bool pasteClipboard(bool inPlace);
    bool deleteSelection();
    bool duplicateSelection();
    bool deleteKeepChildren();
    bool moveOutOfParent();
    bool flattenContent();
    bool putSelectionIn(const char* elementName);
    bool arrangeFromLastRun();
    bool convertToGroup(const TString& prefabPath);
    // Moves the pivot to the bottom centre of the content, children kept in place (no push).
    void centerPivot(EditorEntities::Entity* entity);
    // The Edit menu's operations with their shortcuts; true when the last item was chosen.
    bool editMenu(bool drawAsMenuItems);

    // ---- Menus, shortcuts, view operations and test play (editor_menu.cpp) ------------------------
    // The editor's own copy of the input.
    TInput& input() { return mInput; }
    // True when the command is to run this frame: its shortcut fired, or its item was clicked.
    bool menuItemWithShortcut(bool menuOpen, const char* label, const char* shortcut, bool enabled);
    void mainMenu();
    // Writes the test-play file and starts it as a level; F4 in the game comes back.
    void playFromEditor();
    void focusSelection(bool keepZoom);
    void setOpenRecursive(EditorEntities::Entity* entity, bool open);
    void setHiddenRecursive(EditorEntities::Entity* entity, bool hidden);
    void showEntities(const TArray<EditorEntities::Entity*>& entities);
    static void assignNewIds(EditorEntities::Entity* entity);
    void reloadVoxObjects();
    // Replaces a vox entity without "object" by one copy per named object of its file, each
    // placed where that object lies in the whole model; pushes. False when it does not apply.
    bool splitVoxIntoObjects(EditorEntities::Entity* vox);
    // The windows the Windows menu toggles (drawn by the editor's UI).
    struct WindowFlags {
        bool contentExplorer = true;
        bool snap = false;
        bool search = false;
        bool typeFilter = false;
        bool font = false;
    };
    WindowFlags& windows() { return mWindows; }
    // What the File menu left for the frame's unsaved-changes check: "new", "open", "quit", "save as".
    // Asks the frame for the "Save level" dialog (a local copy needs the level's folder).
    void requestSaveAs() { mPendingAction = "save as"; }
    TString takePendingAction()
    {
        TString a = mPendingAction;
        mPendingAction = TString();
        return a;
    }
    // Why the File menu's Save went to "save as" (a level of the game's own), for the dialog to
    // show; "" when there is nothing to say. Taking it clears it.
    TString takeSaveNotice()
    {
        TString n = mSaveNotice;
        mSaveNotice = TString();
        return n;
    }
    bool isIsometric() const { return mIsometric; }
    void setIsometric(bool isometric) { mIsometric = isometric; }
    bool showHidden() const { return mShowHidden; }
    bool showHoles() const { return mShowHoles; }
    bool showTags() const { return mShowTags; }
    // The editor's camera (editor_camera.cpp): the game's camera controller in its orbit mode.
    // The right button turns it around its pivot (with Ctrl around the eye), the middle button
    // moves the pivot (four times as fast with Shift), the wheel changes the distance.
    Camera& camera() { return *mCamera; }
    void updateCamera(const TInput& input);
    float cameraPitch() const;
    float cameraYaw() const;
    TVec3 cameraPivot() const;
    float cameraDistance() const;
    void setCameraView(const TVec3& pivot, float yaw, float pitch, float distance);
    // Where the camera sits and looks, from the controller's angles as they are now (Ctrl+F5
    // spawns the player there).
    TTransform cameraTransform() const;

    // ---- Editor voxel objects (editor_voxobj.cpp) -------------------------------------------------
    // The shared voxel object of (file, object, scale, material); never null (an object without
    // shapes when the file does not load).
    EditorEntities::VoxObj* getVoxObject(const TString& file, const TString& object, float scale,
                                         const Material* material);
    int32_t voxObjectCount() const { return mVoxObjectCache.count(); }
    // The cache key of a request.
    static TString voxObjectKey(const TString& file, const TString& object, float scale, const Material* material);
    // Voxel script results kept across an undo restore, by persistent id; an entity takes its
    // entry back when its script and parameters did not change.
    struct VoxScriptStashEntry {
        EditorEntities::VoxObj* object = nullptr;
        TString key;
        TArray<EditorEntities::ScriptParam> params;
        THashMap<TString, TString> values;
        bool heightMap = false;
        bool error = false;
    };
    // The entry stored under the persistent id when its key matches (removed from the stash:
    // the caller owns its object now); false otherwise.
    bool takeVoxScriptStash(int32_t persistentId, const TString& key, VoxScriptStashEntry& out);
    bool hasVoxScriptStash() const { return !mVoxScriptStash.isEmpty(); }

    // Where each body came to rest in the last test play, by the persistent id of its entity.
    void clearPlayTransforms() { mLastRunTransforms.clear(); }
    void storePlayTransform(int32_t entityId, const TTransform& transform) { mLastRunTransforms.set(entityId, transform); }
    const TTransform* findPlayTransform(int32_t entityId) const { return mLastRunTransforms.findValue(entityId); }

private:
    // ---- Undo snapshots (editor_undo.cpp) ----
    struct UndoChanges {
        TArray<EditorEntities::Entity*> changed; // own state put back
        TArray<EditorEntities::Entity*> built;   // made anew from their nodes
    };
    bool undoContentMatches(EditorEntities::Entity* e) const;
    EditorUndoContent* makeUndoContent(EditorEntities::Entity* e) const;
    // Brings the entity's node (and those below) up to date with the entity; returns it.
    EditorUndoNode* syncUndoNode(EditorEntities::Entity* e);
    void forgetUndoNode(EditorEntities::Entity* e);
    void applyUndoContent(EditorEntities::Entity* e, const EditorUndoContent& content);
    void adoptUndoNode(EditorEntities::Entity* e, EditorUndoNode* node);
    EditorEntities::Entity* buildFromUndoNode(EditorUndoNode* node);
    // Makes the entity and its subtree what the target node holds.
    void reconcileUndo(EditorEntities::Entity* e, EditorUndoNode* current, EditorUndoNode* target, UndoChanges& changes);
    // While a restore crosses a step that changed more than the explorer's open rows: live
    // entities keep their rows as the user left them (see restoreSnapshot).
    bool mUndoKeepsOpenRows = false;
    void stashVoxScriptsBelow(EditorEntities::Entity* e);
    void stashVoxScript(EditorEntities::VoxScript* script);
    // The entity's own update (not its subtree's), only in the EDIT state.
    void updateEntity(EditorEntities::Entity* entity);

    static Camera* createEditorCamera();
    static void destroyEditorCamera(Camera* camera);
    // A new history: its serials start again, so the document's state names the history too.
    void clearUndo()
    {
        mUndo->clear();
        mUndoHistories++;
    }
    KeptDocument::State documentState() const { return KeptDocument::State{mUndoHistories, currentSerial()}; }
    // The document where it is held now (heldDocument), with its state, level and the folder its
    // recovery copies go to.
    KeptDocument::Document documentAsHeld();
    // Writes a document saveRecoveryCopy or saveKeptRecoveryCopy took (see there).
    bool writeRecoveryCopy(const KeptDocument::Document& document, TString& report);
    void startNewScene(bool touchFolders);
    // loadSceneXml for a tree beside the document (a snapshot, the clipboard, a copy): an
    // unreadable text gives a bare scene and leaves the document, its file and history alone.
    EditorEntities::Entity* loadDetached(TInputStream& in, int64_t byteCount);
    void stashVoxScriptResults();
    void clearVoxScriptStash();
    // Writes the entities (each with its subtree, both switches off) as a group document.
    void writeEntityList(TXmlWriter& xml, const TArray<EditorEntities::Entity*>& entities);
    // A copy of the entity's subtree with new ids, read back from its XML; null on failure.
    EditorEntities::Entity* copySubtree(EditorEntities::Entity* entity);
    // Moves the entity from its parent into the grandparent right after `after`, world place kept.
    void moveUp(EditorEntities::Entity* entity, EditorEntities::Entity* after);
    void openAncestors(EditorEntities::Entity* entity);
    void destroySubtree(EditorEntities::Entity* entity);
    // The prefab file at a resolved path: from the current load's cache, or opened now (owned by
    // `owned` when no load is caching). Not parsed yet.
    PrefabDocument* findPrefab(const TString& path, PrefabDocument*& owned);
    // The resource path of an instance's "file" (a content path under "prefab").
    TString resolvePrefabPath(const TString& file);
    // Keeps each prefab file read once per load, so that many instances of one file cost one
    // read and parse; dropped when the load ends, so edits show on the next load.
    void startPrefabCache();
    void endPrefabCache();
    bool isTestPlaying() const;
    // An entity, its children (not below an instance unless exporting) and the closing of its
    // element, with no layer test for the entity itself.
    void writeSubtree(TXmlWriter& xml, EditorEntities::Entity* entity, bool exportMode, bool clean);
    // The whole document into the writer.
    void writeDocument(TXmlWriter& xml, bool exportMode, bool clean);
    // The whole document (ids, hidden flags, layers) where it is held now: the test-play file
    // during a test play, the tree otherwise. False when there is none to be had; `heldIn` names
    // where it was looked for.
    bool heldDocument(TMemoryStream& out, TString& heldIn);
    // After a save to `savedTo`: the recovery copy the document was opened from is removed,
    // since its changes are in the level now.
    void forgetSavedRecoveryCopy(const TString& savedTo);
    // Counts one more entity of the current load; false (with one ERROR per load) past the bound,
    // or (without a line: the spawn that asked says it) past the spawn pass's bound.
    bool admitEntity();
    // processLevel and processSpawn: the pass over one document; a spawn's with its bound (below
    // 0 none), and overLimit tells that it was passed.
    bool runPass(TInputStream& in, int64_t byteCount, const TString& layers, TOutputStream& out, bool keepCaches,
                 bool spawn, int64_t entityBound, bool& overLimit);
    // Counts a refusal by one of the bounds and logs its message once per load.
    void reportBound(bool& reported, const char* format, int32_t bound);
    void beginLoad();
    // An empty scene for a document that gave no entity: a new scene in the editor; in a pass
    // only a bare scene entity, so a failed spawn leaves the editor's file, folders and undo
    // state alone.
    EditorEntities::Entity* emptyDocument();

    uint32_t mEditMode = 0;
    EditorEntities::Entity* mRoot = nullptr;
    EditorEntities::Entity* mCurrent = nullptr;
    EditorEntities::Entity* mScrollTo = nullptr; // for the scene explorer, taken by its next frame
    TArray<EditorEntities::Entity*> mSelection;
    TArray<int32_t> mRememberedIds;
    int32_t mSelectedVertex = -1;
    TString mFilePath;
    TRendererContext* mRenderer;
    EditorHost* mHost;
    bool mLayersWindowOpen = false;
    bool mUseLayers = true;
    THashMap<TString, bool> mLayers;
    bool mLoadingPrefab = false;
    THashMap<int32_t, TTransform> mLastRunTransforms;
    THashMap<TString, bool> mOverrides;
    bool mBulkLoading = false;
    TUndoHistory* mUndo;
    uint64_t mUndoHistories = 0;
    int32_t mSavedSerial = 0;
    KeptDocument mKeptDocument;
    TString mCurrentModFolder;
    TString mCurrentModId;
    bool mContentRefresh = false;
    TInput mInput;
    bool mUiWantsKeyboard = false;
    bool mViewportDirty = true;
    EditorMenuDrawer* mMenuDrawer = nullptr;
    TString mPendingAction;
    TString mSaveNotice;
    bool mRecoveryTold = false;
    // The recovery copy the document was opened from ("" for any other file).
    TString mOpenedRecoveryCopy;
    TString mLastSavedPath;
    WindowFlags mWindows;
    bool mAnalysisNoted = false; // the log said once that the script analysis does not run here
    TTransform mClipboardOrigin;
    bool mIsometric = false;
    bool mShowHidden = false;
    bool mShowHoles = true;
    bool mShowTags = false;
    Camera* mCamera;
    TArray<EditorEntities::VoxObj*> mVoxObjectCache;
    THashMap<TString, EditorEntities::VoxObj*> mVoxObjectKeys;
    THashMap<int32_t, VoxScriptStashEntry> mVoxScriptStash;
    TArray<TString> mPrefabStack;
    EditorView* mView;
    MapEditor* mMapEditor;
    EditorContentExplorer* mContentExplorer = nullptr;
    TString mPendingOpenPath;

    // The current load: nesting depth of the element being read, entities made, prefab bytes
    // read, whether each bound was reported, whether a pass runs, and whether the last
    // loadSceneXml found a document.
    int32_t mReadDepth = 0;
    int32_t mLoadEntities = 0;
    int64_t mLoadPrefabBytes = 0;
    bool mDepthReported = false;
    bool mEntitiesReported = false;
    bool mPrefabBytesReported = false;
    int32_t mBoundHits = 0;
    // Whether a spawn pass runs, the entities it may build (below 0 none), and whether the
    // document passed that: from then on nothing more is read.
    bool mSpawnPass = false;
    int64_t mPassEntityBound = -1;
    bool mPassOverBound = false;
    TArray<PrefabDocument*> mPrefabCache;
    THashMap<TString, TString> mPrefabPaths;
    bool mCachePrefabs = false;
    bool mInPass = false;
    int32_t mDetachedLoads = 0;
    bool mLastLoadParsed = false;
};

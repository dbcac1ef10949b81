#include "editor/editor.h"
#include "editor/content/content_explorer.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"

#include "editor/editor_host.h"
#include "editor/entities/entitytypes.h"
#include "editor/savefile.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tversion.h"
#include "tlib/base/txml.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"


using namespace EditorEntities;

TVersion normalizeSceneVersion(const TString& text)
{
    if (text == "1")
        return TVersion(0, 1, 0);
    if (text == "2")
        return TVersion(0, 2, 0);
    if (text == "3")
        return TVersion(0, 3, 0);
    TVersion v;
    v.parse(text);
    return v;
}

Entity* findEntityById(int32_t id, Entity* entity)
{
    if (!entity)
        return nullptr;
    if (entity->persistentId == id)
        return entity;
    for (Entity* c : entity->children)
        if (Entity* found = findEntityById(id, c))
            return found;
    return nullptr;
}

namespace {
thread_local Editor* tUpdatingEditor = nullptr;
// Editors alive (changed under the entity model lock): the schemas and templates they all use
// go with the last one.
int32_t gLiveEditors = 0;
}

EditorUpdateScope::EditorUpdateScope(Editor* editor) : mOld(tUpdatingEditor)
{
    tUpdatingEditor = editor;
}

EditorUpdateScope::~EditorUpdateScope()
{
    tUpdatingEditor = mOld;
}

Editor* EditorUpdateScope::current()
{
    return tUpdatingEditor;
}

// ---- Life cycle -----------------------------------------------------------------------------------

Editor::Editor(TRendererContext* renderer, EditorHost* host)
    : mRenderer(renderer), mHost(host), mUndo(new TUndoHistory(this, 64)), mCamera(createEditorCamera()),
      mView(new EditorView(*this, renderer)), mMapEditor(new MapEditor(this))
{
    // The process-wide level and mod folders belong to whatever level runs; a new editor has no
    // file and leaves them alone.
    EntityModelLock lock;
    gLiveEditors++;
    startNewScene(false);
    mContentExplorer = new EditorContentExplorer(*this);
}

Editor::~Editor()
{
    EntityModelLock lock;
    delete mContentExplorer;
    mContentExplorer = nullptr;
    resetScene(true);
    clearVoxObjectCache(true);
    if (--gLiveEditors == 0)
        freeSchemas();
    delete mUndo;
    delete mMapEditor;
    delete mView;
    destroyEditorCamera(mCamera);
}

bool Editor::isTestPlaying() const
{
    return mHost && mHost->isTestPlaying();
}

// ---- Tree ---------------------------------------------------------------------------------------------

Entity* Editor::createEntity(const char* elementName)
{
    return createEntityOfType(entityTypeFromName(elementName));
}

void Editor::deleteEntity(Entity* entity)
{
    if (!entity)
        return;
    if (entity->parent)
        entity->parent->removeChild(entity);
    destroySubtree(entity);
}

void Editor::destroySubtree(Entity* entity)
{
    // Children first. They leave their parent's list all at once, which is going away with it:
    // unlinking them one by one would cost the square of the child count.
    for (Entity* child : entity->children) {
        child->parent = nullptr;
        destroySubtree(child);
    }
    entity->children.clear();
    if (mCurrent == entity)
        mCurrent = nullptr;
    for (int32_t i = mSelection.count() - 1; i >= 0; i--)
        if (mSelection[i] == entity)
            mSelection.removeAtSwap(i);
    if (mRoot == entity)
        mRoot = nullptr;
    mView->forget(entity);
    if (mContentExplorer)
        mContentExplorer->forget(entity);
    forgetUndoNode(entity);
    delete entity;
}

void Editor::resetScene(bool clearModelCache)
{
    mMapEditor->close();
    if (mContentExplorer)
        mContentExplorer->requestRefresh();
    deleteEntity(mRoot);
    mRoot = nullptr;
    mCurrent = nullptr;
    mSelection.clear();
    mEditMode = 0;
    mView->resetEditing();
    mSelectedVertex = -1;
    mLayers.clear();
    mOverrides.clear();
    if (clearModelCache && getVoxCache())
        getVoxCache()->clear();
}

void Editor::reset(bool clearModelCache, bool clearPalettes)
{
    resetScene(clearModelCache);
    clearVoxObjectCache(clearPalettes);
}

void Editor::newScene()
{
    startNewScene(true);
}

void Editor::startNewScene(bool touchFolders)
{
    EntityModelLock lock;
    resetScene(true);
    mRoot = createEntity("scene");
    if (touchFolders)
        setFilePath(TString());
    else
        mFilePath = TString();
    clearUndo();
    pushUndo();
    mSavedSerial = currentSerial();
    mLastSavedPath = TString();
    mOpenedRecoveryCopy = TString();
}

void Editor::select(Entity* entity, bool adding, bool scrollExplorer)
{
    // Parts of a prefab instance are never selected alone: the outermost instance is.
    for (Entity* e = entity ? entity->parent : nullptr; e; e = e->parent)
        if (e->typeId == InstanceType)
            entity = e;
    if (!adding && !mInput.isKeyDown(TInput::kKeyCtrl)) {
        TArray<Entity*> only;
        if (entity)
            only.push(entity);
        setSelection(only);
    } else {
        if (!entity)
            return;
        TArray<Entity*> next = mSelection;
        if (next.contains(entity)) {
            // Ctrl+click on a selected entity takes it out again.
            for (int32_t i = next.count() - 1; i >= 0; i--)
                if (next[i] == entity)
                    next.removeAtSwap(i);
        } else if (next.isEmpty() || next[0]->parent == entity->parent) {
            next.push(entity);
        } else {
            return;
        }
        setSelection(next);
    }
    if (scrollExplorer && entity)
        mScrollTo = entity;
}

void Editor::setSelection(const TArray<Entity*>& entities)
{
    mSelection = entities;
    mCurrent = mSelection.count() == 1 ? mSelection[0] : nullptr;
}

void Editor::collectEntitiesOfType(int32_t type, TArray<Entity*>& out)
{
    if (!mRoot)
        return;
    TInlineArray<Entity*, 128> stack;
    stack.push(mRoot);
    while (!stack.isEmpty()) {
        Entity* e = stack.last();
        stack.pop();
        if (e->typeId == type)
            out.push(e);
        for (Entity* c : e->children)
            stack.push(c);
    }
}

void Editor::updateEntities(Entity* entity)
{
    // Outside EDIT (and always inside a pass) nothing is built: the pass must not make editor
    // geometry, and the loading thread must not ask the game object for its state.
    if (!entity || mInPass || !mHost || !mHost->isEditing())
        return;
    // What the groups above and within pass down comes first: an edited group's overrides
    // reach its children in this update, not at the next load.
    applyGroupOverrides(entity);
    bool oldBulk = mBulkLoading;
    mBulkLoading = true;
    EditorUpdateScope scope(this);
    TInlineArray<Entity*, 128> stack;
    stack.push(entity);
    while (!stack.isEmpty()) {
        Entity* e = stack.last();
        stack.pop();
        e->update();
        for (Entity* c : e->children)
            stack.push(c);
    }
    mBulkLoading = oldBulk;
}

void Editor::updateEntity(Entity* entity)
{
    if (!entity || mInPass || !mHost || !mHost->isEditing())
        return;
    const bool oldBulk = mBulkLoading;
    mBulkLoading = true;
    EditorUpdateScope scope(this);
    entity->update();
    mBulkLoading = oldBulk;
}

// ---- Files ----------------------------------------------------------------------------------------------

void Editor::setFilePath(const TString& path)
{
    if (path != mFilePath)
        mContentRefresh = true;
    mFilePath = path;
    // "MOD/" paths of the document (its prefab instances above all) reach into the mod that
    // holds the file, as they do when the game plays it.
    TString modFolder, modId;
    if (!path.isEmpty() && mHost)
        mHost->findModOfPath(path, modFolder, modId);
    if (modFolder != mCurrentModFolder)
        mContentRefresh = true;
    mCurrentModFolder = modFolder;
    mCurrentModId = modId;
    ResourceManager& resources = ResourceManager::get();
    resources.setModFolder(modFolder);
    resources.setLevelFolder(path.isEmpty() ? TString() : path.replaceAll(".xml", ""));
}

bool Editor::openLevel(const TString& path)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    EntityModelLock lock;
    clearVoxObjectCache(true);
    if (getVoxCache())
        getVoxCache()->clear();
    loadTemplates(true);
    // A recovery copy opens as the level it was made from: its "LEVEL/" models and scripts and
    // its mod's "MOD/" files are that level's, and saving writes that level.
    const TString recoveredFrom = isTestPlaying() ? TString() : recoveredLevelOf(path);
    setFilePath(recoveredFrom.isEmpty() ? path : recoveredFrom);

    const bool testPlaying = isTestPlaying();
    const TString file = testPlaying ? mHost->testPlayFile() : path;
    TFileInputStream in;
    if (file.isEmpty() || !in.open(file)) {
        newScene();
        return false;
    }
    resetScene(true);
    mRoot = loadSceneXml(in, in.getSize());

    TArray<Entity*> groups;
    collectEntitiesOfType(GroupType, groups);
    for (Entity* g : groups)
        if (!g->props.getValue("layer").isEmpty())
            mLayersWindowOpen = true;

    if (!testPlaying) {
        clearUndo();
        pushUndo();
        mSavedSerial = currentSerial();
        mUseLayers = true;
        mLastSavedPath = TString();
        // A copy whose changes are saved goes away with that save.
        mOpenedRecoveryCopy = recoveredFrom.isEmpty() ? TString() : path;
        if (!recoveredFrom.isEmpty()) {
            // The copy holds changes the level does not: unsaved until the player saves them.
            mSavedSerial = -1;
            TLog::printf(LOG_INFO, "Editor: opened the recovery copy %s as %s (its files are that level's; Save writes it)",
                         path.c_str(), recoveredFrom.c_str());
        }
    }
    return mLastLoadParsed;
}

bool Editor::saveLevel(const TString& path, bool clean)
{
    const bool testPlaying = isTestPlaying();
    const TString file = testPlaying ? mHost->testPlayFile() : path;
    if (isInstalledDataPath(file)) {
        TLog::printf(LOG_ERROR, "Could not save level: %s is one of the game's own files", file.c_str());
        return false;
    }
    const TString oldLevelFolder = mFilePath.isEmpty() ? TString() : levelFolderOf(mFilePath);
    const TString oldModFolder = mCurrentModFolder;
    setFilePath(path);

    TXmlWriter xml;
    writeDocument(xml, false, clean);
    TMemoryStream bytes;
    if (!xml.save(bytes) || !saveFileReplacing(file, bytes)) {
        TLog::printf(LOG_ERROR, "Could not save level: %s", file.c_str());
        return false;
    }
    if (testPlaying)
        return true;
    // A level saved under another name (the game's own level into a mod of the player's, or a
    // level of his into another folder) plays as the one it came from: its "LEVEL/" paths now
    // point into the new level folder, so the files of the old one go there too.
    int32_t copied = 0;
    bool carried = copyLevelFolder(oldLevelFolder, levelFolderOf(path), copied);
    if (copied > 0)
        TLog::printf(LOG_INFO, "Editor: copied %d files of %s to %s, which the level's LEVEL paths name", int(copied),
                     oldLevelFolder.c_str(), levelFolderOf(path).c_str());
    // Its "MOD/" paths now point into the mod it is saved in: the files they name in the mod it
    // came from go there too.
    int32_t modCopied = 0;
    carried = copyModFiles(bytes, oldModFolder, mCurrentModFolder, modCopied) && carried;
    if (modCopied > 0)
        TLog::printf(LOG_INFO, "Editor: copied %d files of %s to %s, which the level's MOD paths name", int(modCopied),
                     oldModFolder.c_str(), mCurrentModFolder.c_str());
    mSavedSerial = currentSerial();
    mLastSavedPath = path;
    TLog::printf(LOG_INFO, "Editor: saved the level as %s", path.c_str());
    forgetSavedRecoveryCopy(path);
    return carried;
}

// ---- Undo snapshots -------------------------------------------------------------------------------------

bool Editor::saveState(TOutputStream& out, TMemoryStream* previous)
{
    (void)previous;
    TXmlWriter xml;
    writeDocument(xml, false, false);
    return xml.save(out);
}

bool Editor::restoreState(TInputStream& in, int32_t byteCount)
{
    EntityModelLock lock;
    rememberSelection();
    stashVoxScriptResults();
    resetScene(true);
    mRoot = loadDetached(in, byteCount);
    clearVoxScriptStash();
    restoreSelection();
    return mLastLoadParsed;
}

void Editor::rememberSelection()
{
    mRememberedIds.clear();
    for (Entity* e : mSelection)
        mRememberedIds.push(e->persistentId);
}

void Editor::restoreSelection()
{
    setSelection(TArray<Entity*>());
    for (int32_t id : mRememberedIds) {
        Entity* found = mRoot->persistentId == id ? mRoot : nullptr;
        for (int32_t i = 0; !found && i < mRoot->children.count(); i++)
            found = findEntityById(id, mRoot->children[i]);
        if (found)
            select(found, true);
    }
}

#include "editor/editor.h"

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

// ---- Life cycle -----------------------------------------------------------------------------------

Editor::Editor(TRendererContext* renderer, EditorHost* host) : mRenderer(renderer), mHost(host)
{
    newScene();
    clearUndo();
    pushUndo();
    mSavedSerial = currentSerial();
}

Editor::~Editor()
{
    resetScene(true);
    clearVoxObjectCache(true);
    freeSchemas();
}

bool Editor::isTestPlaying() const
{
    return mHost && mHost->isTestPlaying();
}

void Editor::update(GameInput& input)
{
    (void)input;
}

void Editor::render() {}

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
    delete entity;
}

void Editor::resetScene(bool clearModelCache)
{
    deleteEntity(mRoot);
    mRoot = nullptr;
    mCurrent = nullptr;
    mSelection.clear();
    mEditMode = 0;
    mSelectedVertex = -1;
    mLayers.clear();
    mOverrides.clear();
    if (clearModelCache && getVoxCache())
        getVoxCache()->clear();
}

void Editor::clearVoxObjectCache(bool clearPalettes)
{
    // The editor's own voxel objects and the brush cache arrive with the editor view; what the
    // edited levels loaded into the palette manager goes here.
    if (clearPalettes && getPaletteManager())
        getPaletteManager()->clear();
}

void Editor::reset(bool clearModelCache, bool clearPalettes)
{
    resetScene(clearModelCache);
    clearVoxObjectCache(clearPalettes);
}

void Editor::newScene()
{
    resetScene(true);
    mRoot = createEntity("scene");
    setFilePath(TString());
    clearUndo();
    pushUndo();
    mSavedSerial = currentSerial();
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
    bool oldBulk = mBulkLoading;
    mBulkLoading = true;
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

// ---- Files ----------------------------------------------------------------------------------------------

void Editor::setFilePath(const TString& path)
{
    mFilePath = path;
    // The mod whose folder holds the file comes with the mod manager; until then no mod.
    ResourceManager& resources = ResourceManager::get();
    resources.setModFolder(TString());
    resources.setLevelFolder(path.isEmpty() ? TString() : path.replaceAll(".xml", ""));
}

bool Editor::openLevel(const TString& path)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    clearVoxObjectCache(true);
    if (getVoxCache())
        getVoxCache()->clear();
    loadTemplates(true);
    setFilePath(path);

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
    }
    return mLastLoadParsed;
}

bool Editor::saveLevel(const TString& path, bool clean)
{
    setFilePath(path);
    const bool testPlaying = isTestPlaying();
    const TString file = testPlaying ? mHost->testPlayFile() : path;

    TXmlWriter xml;
    writeDocument(xml, false, clean);
    TMemoryStream bytes;
    if (!xml.save(bytes) || !saveFileReplacing(file, bytes)) {
        TLog::printf(LOG_ERROR, "Could not save level: %s", file.c_str());
        return false;
    }
    if (!testPlaying)
        mSavedSerial = currentSerial();
    return true;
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
    TArray<int32_t> selectedIds;
    for (Entity* e : mSelection)
        selectedIds.push(e->persistentId);
    resetScene(true);
    mRoot = loadSceneXml(in, byteCount);
    TArray<Entity*> reselected;
    for (int32_t id : selectedIds) {
        Entity* found = mRoot->persistentId == id ? mRoot : nullptr;
        for (int32_t i = 0; !found && i < mRoot->children.count(); i++)
            found = findEntityById(id, mRoot->children[i]);
        if (found && !reselected.contains(found))
            reselected.push(found);
    }
    setSelection(reselected);
    return mLastLoadParsed;
}

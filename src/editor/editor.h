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
// editor_layers.cpp (templates, group overrides, layers), editor_preprocess.cpp (the pass).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "world/scene/level_preprocessor.h"

class EditorHost;
class GameInput;
class TInputStream;
class TMemoryStream;
class TOutputStream;
class TRendererContext;
class TVersion;
class TXmlReader;
class TXmlWriter;
struct PrefabDocument;

namespace EditorEntities {
class Entity;
}

// An object whose whole state can be saved to a stream and restored from one (undo snapshots).
class TUndoable {
public:
    virtual ~TUndoable() {}
    // Replaces the whole state by the byteCount bytes of the stream.
    virtual bool restoreState(TInputStream& in, int32_t byteCount) = 0;
    // Writes the whole state. `previous` is the snapshot pushed just before, or null.
    virtual bool saveState(TOutputStream& out, TMemoryStream* previous) = 0;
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

// "1", "2" and "3" are the old texts of 0.1.0, 0.2.0 and 0.3.0; other texts parse as a version
// (0.0.0 without two dots).
TVersion normalizeSceneVersion(const TString& text);
// Depth first, the entity itself first: the first entity with that persistent id, or null.
EditorEntities::Entity* findEntityById(int32_t id, EditorEntities::Entity* entity);

class Editor : public TUndoable, public LevelPreprocessor {
public:
    // Bounds on what one document may expand to, so that a downloaded level cannot exhaust the
    // stack or memory (instances of prefabs that instance prefabs ... grow exponentially).
    // Past a bound an ERROR is logged once and the subtree at that point is left out, as a
    // failed prefab is.
    static constexpr int32_t kMaxTreeDepth = 128;       // entity nesting, prefab content included
    static constexpr int32_t kMaxLoadEntities = 200000; // entities one load creates
    static constexpr int64_t kMaxPrefabBytes = int64_t(256) << 20; // prefab XML one load reads

    // Both optional: without a renderer nothing is drawn; without a host the editor behaves as
    // outside EDIT and outside test play (the pass and the tests).
    explicit Editor(TRendererContext* renderer = nullptr, EditorHost* host = nullptr);
    // Frees the tree, the palettes and model files its levels loaded, and every schema and
    // template.
    ~Editor() override;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // ---- Undo snapshots --------------------------------------------------------------------------
    // The document as saveLevel writes it with both switches off (ids, flags, layers, overrides).
    bool saveState(TOutputStream& out, TMemoryStream* previous) override;
    // Reads such a document back and selects again what was selected, by persistent id.
    bool restoreState(TInputStream& in, int32_t byteCount) override;

    // ---- Frame (EDIT only) -----------------------------------------------------------------------
    void update(GameInput& input);
    void render();
    void onResize() {}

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
    // flags, layers and overrides. False, with an ERROR, when the file cannot be written; the
    // document then stays modified.
    bool saveLevel(const TString& path, bool clean);
    // Stores the path and points the resource manager's level folder at it ("" clears it).
    void setFilePath(const TString& path);
    // Every entity of the type in the tree (later siblings first).
    void collectEntitiesOfType(int32_t type, TArray<EditorEntities::Entity*>& out);
    // Runs the update of the entity and everything below it; only in the EDIT state.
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
    bool isBulkLoading() const { return mBulkLoading; }
    const TArray<TString>& prefabStack() const { return mPrefabStack; }

    // The undo serial: until the undo history lands, a counter that every finished edit bumps
    // (pushUndo) and that loading and saving remember. Modified while the two differ.
    int32_t currentSerial() const { return mUndoSerial; }
    void pushUndo() { mUndoSerial = ++mLastSerial; }
    bool isModified() const { return mUndoSerial != mSavedSerial; }

    // Where each body came to rest in the last test play, by the persistent id of its entity.
    void clearPlayTransforms() { mLastRunTransforms.clear(); }
    void storePlayTransform(int32_t entityId, const TTransform& transform) { mLastRunTransforms.set(entityId, transform); }
    const TTransform* findPlayTransform(int32_t entityId) const { return mLastRunTransforms.findValue(entityId); }

private:
    void clearUndo() { mUndoSerial = mLastSerial = 0; }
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
    // Counts one more entity of the current load; false (with one ERROR per load) past the bound.
    bool admitEntity();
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
    TArray<EditorEntities::Entity*> mSelection;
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
    int32_t mUndoSerial = 0;
    int32_t mLastSerial = 0;
    int32_t mSavedSerial = 0;
    TArray<TString> mPrefabStack;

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
    TArray<PrefabDocument*> mPrefabCache;
    THashMap<TString, TString> mPrefabPaths;
    bool mCachePrefabs = false;
    bool mInPass = false;
    bool mLastLoadParsed = false;
};

// EditorContentExplorer: the editor's "Content explorer" window: a tree of what a level can use
// (the level's folder, the current mod, the data categories, built-in data and the other mods),
// a text filter and whole-tree open and close carried out by a background search thread, the
// drag of an entry into the viewport or onto a file field, the hover preview and the
// "Make local copy" dialog for content of another mod. The Editor owns one. Everything except
// the search thread runs on the main thread; the tree is shared under `lock` (see content_search.cpp).
//
//   explorer.draw();                      // once per editor frame, inside a UI frame
//   explorer.requestRefresh();            // the tree is rebuilt on the search thread
#pragma once

#include <cstdint>

#include "editor/content/content_node.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class Editor;
class EditorContentExplorerSearchThread;
namespace EditorEntities {
class Entity;
}

// The files a prefab taken from another mod brings along: "MOD/" paths found in its properties
// and, through the scripts it names, in their text and includes.
struct DeepCopySet {
    TArray<TString> scanned;   // script paths read (sorted, unique)
    TArray<TString> toCopy;    // "MOD/" paths to copy (sorted, unique)
    TArray<TString> conflicts; // "MOD/" paths that already exist in the current mod
    TString sourceFolder;      // folder of the other mod

    void clear();
    void collectEntityAssets(EditorEntities::Entity* entity);
    void addModPath(const TString& path);
    void scanScript(const TString& path, const TString& folder);
};

class EditorContentExplorer {
public:
    explicit EditorContentExplorer(Editor& editor);
    ~EditorContentExplorer();
    EditorContentExplorer(const EditorContentExplorer&) = delete;
    EditorContentExplorer& operator=(const EditorContentExplorer&) = delete;

    // The window, then the preview and the local-copy dialog. Inside a UI frame only.
    void draw();
    // The tree is rebuilt at the next frame that has no drag or copy under way; drops a pending
    // copy and the preview prefab.
    void requestRefresh();

    // ---- Requests to the search thread (the frame's hand-over; tests call them directly) ------
    void askRebuild();
    void askSearch(const TString& filterText);
    void askOpenCommand(OpenCommand command);
    // Waits until the search thread is idle (tests, and the window's spinner polls it).
    void waitIdle();
    bool isIdle();
    // The tree; hold `lock` while the search thread may run.
    TArray<ContentNode>& roots() { return mRoots; }
    TMutex& lock() { return mLock; }
    // The node with that name path ("vox/obj_table.vox"), listing on the way; null when none.
    // Frame thread, lock held by the caller.
    ContentNode* findNode(const TString& namePath);

    // The entity is being deleted (an undo, open, new or delete rebuilds or cuts the tree): a
    // drag whose entity it was ends, and a waiting local copy forgets it.
    void forget(EditorEntities::Entity* entity);

    // ---- Placement ------------------------------------------------------------------------------
    // Where new content goes: into the current entity when it is a group or a script, beside it
    // when it is anything else, into the root without a current entity.
    EditorEntities::Entity* placementParent() const;
    // The place a dragged entry will take among its parent's children (always after the last
    // one), while it waits for its drop or its type without an entity of its own in the tree;
    // false otherwise (an entity that follows the pointer shows its place itself, and a waiting
    // local copy places nothing yet). The scene explorer draws a line there.
    bool insertionPlace(EditorEntities::Entity*& parent, int32_t& index) const;
    // A new entity of the type for dragNode, under the selection's group or beside it, at the
    // scene point under the pointer.
    EditorEntities::Entity* createEntityForKind(int32_t kind);
    // Points the target's property at the node (or, for content of another mod, opens the
    // local-copy dialog); deletes the entity when it is not the target; pushes one snapshot.
    void finishPlacement(ContentNode* node, EditorEntities::Entity* entity, EditorEntities::Entity* target,
                         const TString& property);
    // Starts a drag of the node (first frame), moves the live entity (later frames), places on release.
    void beginDrag(ContentNode* node);
    void dragFrame(bool dragActive);
    // A drop of the dragged node on a property field of the target.
    void dropOnProperty(const TString& property, EditorEntities::Entity* target);
    // Moves the live entity to the point under the pointer (scene, else the ground plane).
    void moveLiveEntity();

    // ---- Local copies ---------------------------------------------------------------------------
    // The paths offered as copy destinations: "MOD/..." with a current mod, always "LEVEL/...".
    TArray<TString> copyDestinations() const;
    // "Yes": copies the node's file (and the prefab's assets) to the chosen destination and
    // points the target at it. False, with an ERROR, when the name is not a plain content name.
    bool acceptCopy(int32_t choice);
    // "No": the dropped entity goes.
    void refuseCopy();
    bool isCopyPending() const { return mPendingNode != nullptr; }

    // ---- Preview --------------------------------------------------------------------------------
    // Sets the preview entity for a hovered node; null when its kind has no preview.
    EditorEntities::Entity* previewFor(const ContentNode& node);
    void advancePreview(float frameTime);

    // ---- State ----------------------------------------------------------------------------------
    bool refreshPending = false;
    int32_t generation = 0;
    bool searchSubobjects = true;
    bool previewEnabled = true;
    char filterText[256] = {};
    int32_t spinnerAlpha = 0;
    TVec2 windowPos{0.0f, 0.0f}, windowSize{0.0f, 0.0f};
    ContentNode* dragNode = nullptr;
    EditorEntities::Entity* liveEntity = nullptr;
    bool dragging = false;
    bool typePopupOpen = false;
    EditorEntities::Entity* previewEntity = nullptr;
    float previewPhase = 0.0f;
    int32_t copyChoice = 0;
    DeepCopySet deepCopy;

private:
    friend class EditorContentExplorerSearchThread;
    void rebuildRoots();
    void drawWindow();
    bool drawNode(ContentNode& node);
    void drawCopyPopup();
    void drawPreviewWindow();
    void clearPending();
    TArray<TString> modRootsSnapshot() const;

    Editor& mEditor;
    TMutex mLock;
    TArray<ContentNode> mRoots;
    EditorContentExplorerSearchThread* mThread;
    // What the frame hands the thread for a rebuild: the level's file, the current mod and the
    // other mods, copied so that the thread never reads the editor's own state.
    struct ModRoot {
        TString id, name, folder;
    };
    TString mRebuildFilePath;
    TString mRebuildModId;
    // The disk folders of the roots, by root name.
    TArray<TString> mRebuildRootNames;
    TArray<TString> mRebuildRootFolders;
    TArray<ModRoot> mRebuildMods;

    ContentNode* mPendingNode = nullptr;
    EditorEntities::Entity* mPendingEntity = nullptr;
    EditorEntities::Entity* mPendingTarget = nullptr;
    TString mPendingProperty;
    TString mLastFilter;
    EditorEntities::Entity* mPreviewVox;
    EditorEntities::Entity* mPreviewVoxBox;
    EditorEntities::Entity* mPreviewInstance;
    EditorEntities::Entity* mPreviewVoxScript;
};

// Editor: the level editor of a run. The game object creates it after the scene, runs it in
// the EDIT state and deletes it in its destructor while the palette manager still exists.
// Main thread only. It knows the level it has open and, after a play test, where each body
// came to rest, keyed by the editor entity the body was built from.
#pragma once

#include <cstdint>

#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"

class TInputStream;
class TOutputStream;
class TRendererContext;
class GameInput;

// An object whose whole state can be saved to a stream and restored from one (undo snapshots).
class TUndoable {
public:
    virtual ~TUndoable() {}
    virtual bool restoreState(TInputStream& in) = 0;
    virtual bool saveState(TOutputStream& out) = 0;
};

class Editor : public TUndoable {
public:
    explicit Editor(TRendererContext* renderer);
    // Empties the process-wide model cache and the game's palette manager, which hold what
    // the editor's levels loaded.
    ~Editor() override;

    bool restoreState(TInputStream& in) override;
    bool saveState(TOutputStream& out) override;

    // The per-frame UI and interaction in EDIT; render draws the viewport.
    void update(GameInput& input);
    void render();

    // Opens a level or prefab; false (and an empty level) when the file does not exist.
    bool openLevel(const TString& path);
    const TString& levelPath() const { return mLevelPath; }
    bool isActive() const { return mActive; }

    // Leaves edit mode: the first flag closes the selection, the second drops cached tools.
    void deactivate(bool closeSelection, bool clearCaches);

    void clearPlayTransforms() { mPlayTransforms.clear(); }
    void storePlayTransform(int32_t entityId, const TTransform& transform);
    const TTransform* findPlayTransform(int32_t entityId) const { return mPlayTransforms.findValue(entityId); }

    void onResize() {}

private:
    TRendererContext* mRenderer;
    TString mLevelPath;
    bool mActive = false;
    THashMap<int32_t, TTransform> mPlayTransforms;
};

// The model cache: every .vox file is read once per scale and kept as a VoxFile until the cache
// is cleared, so the many instances of a model in a level cost one read. A file that failed to
// load is kept as a null entry and not tried again until the next clear. One process-wide cache
// exists between createVoxCache and destroyVoxCache (the game object's life). No lock: the
// scene loading thread uses it while a level loads, the main thread otherwise.
//
//   TArray<VoxelObject*> grids; TArray<TTransform> placements;
//   if (loadVoxObjects(path, "", grids, placements, nullptr, 1.0f))
//       for (VoxelObject* g : grids) { g->rebuildCaches(); g->markTextureDirty(); ... }
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

class VoxFile;
class VoxBlockPool;
struct VoxelObject;
struct TTransform;

class VoxCache {
public:
    VoxCache() = default;
    ~VoxCache();
    VoxCache(const VoxCache&) = delete;
    VoxCache& operator=(const VoxCache&) = delete;

    // The file for (path, scale), loaded on the first request; null when it failed to load. A
    // load cut short by its caller's share of the frame says nothing of the file: it is not
    // kept, and the next request reads the file again.
    VoxFile* get(const TString& path, float scale);
    // Whether (path, scale) has an entry, loaded or failed.
    bool holds(const TString& path, float scale) const { return mFiles.contains(makeKey(path, scale)); }
    // Deletes every file (keeping their byte blocks for the next loads) and empties the map.
    void clear();
    // Forgets every entry without deleting the files.
    void clearEntries();
    // Find or insert of a key; a new entry holds null.
    TPair<TString, VoxFile*>* insert(const TString& key, bool* existed = nullptr);
    int32_t count() const { return mFiles.count(); }

    // The key: the path followed by the scale as fromFloat(scale, 5) prints it ("a.vox1.0").
    static TString makeKey(const TString& path, float scale);

private:
    THashMap<TString, VoxFile*> mFiles;
    // The blocks files are read into. A file may keep its block as voxel storage; clear hands
    // those back, so that loading a level again reuses memory that is already mapped.
    VoxBlockPool* mBlocks = nullptr;
};

void createVoxCache();
void destroyVoxCache();
void clearVoxCache();
// The process-wide cache; null outside createVoxCache .. destroyVoxCache.
VoxCache* getVoxCache();
// True when the file is available at that scale (loading it on the first request).
bool getVoxFile(const TString& path, float scale);

// The bytes a model's grid holds per voxel of its box, as its account is charged: the voxel,
// its collision byte and its share of the texture.
inline constexpr int64_t kVoxGridBytesPerVoxel = 3;

// Builds one voxel grid per placed model of the file (all of them, or those whose name is
// `objectName` exactly) with its placement, and one palette of the indices they use, which the
// palette manager stores; every grid gets its index. Grids come back with sizes, voxels, voxel
// size and palette id; the caller owns them (destroyVoxelObject) and builds their caches.
// False when the file failed to load (or there is no cache or palette manager), and when the
// grids would pass the running account (TCostAccount::current()): a WARNING names the file and
// no grid is made; and when the work meter stops the clearing (a grid over a megabyte is cleared
// in steps of the meter) or the filling of the grids (its allowance spent, or the share of the
// frame it ran in: TCostAccount::workCutShort), with no grid made either.
// Each grid gives its charge back when it is released.
bool loadVoxObjects(const TString& path, const TString& objectName, TArray<VoxelObject*>& objects,
                    TArray<TTransform>& placements, TArray<TString>* names, float scale);
// The first grid that loadVoxObjects makes (the rest are released); null when none.
VoxelObject* loadVoxObject(const TString& path, const TString& objectName, float scale);

// SpawnGrids: the voxel grids of a prefab's "vox" elements, built ahead of the walk that makes
// its content. Once its models are read, making a large model's shape costs about as much again:
// its grid filled from the model's voxels, its pieces found, its box trimmed to the content and
// its collision data built (some 20 ms for a 1.7 MB model on a busy core). Done in the one ask
// that makes the content, a prefab of four such bodies held a frame 65 ms where a twelve-mod
// share is 8 ms; metered there, it would be cut at every ask and never spawn. So each element's
// grids are built here, in the preparation's
// slices (SpawnPreparation), with every step that depends on the grid alone; the walk takes them
// as they are, and the ask that makes the content has left per shape only what ties it to the
// others (its body's overlaps, mass and joints) and its texture.
//
// A grid stays as built unless the overlap of a later shape of its body carves it; then the
// steps are done again after the carving, as for any grid. Content not kept at the end of an
// ask (a picture of its voxel scripts still decoding, the share run out) hands its grids back,
// so that the next ask takes them again.
//
//   SpawnGrids grids;
//   if (!grids.build(elements)) ...                   // on the preparation's thread, metered
//   loader.builtGrids = &grids; loader.parse(...);     // the walk takes them (take)
//   for each new shape: grids.moveByTrim(shape); ... grids.unchangedSinceBuilt(shape->grid)
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "world/scene/level_loader.h"

class Shape;
struct VoxelObject;

class SpawnGrids {
public:
    SpawnGrids() = default;
    // Grids not taken (or handed back) are destroyed.
    ~SpawnGrids();
    SpawnGrids(const SpawnGrids&) = delete;
    SpawnGrids& operator=(const SpawnGrids&) = delete;

    // Builds the grids of every element, each as loadVoxObjects builds it (charged to the running
    // account), and readies those without hole voxels as the spawn would. Every step spends from
    // the work meter, where the preparation's slices pause. False when the meter stopped it; an
    // element whose file did not load or whose grids the account refused builds nothing (the
    // walk builds it itself and tells why).
    bool build(const TArray<LevelLoader::VoxElement>& elements);

    // The walk: appends the grids of an element of (path, object, scale) built and not taken yet,
    // with their placements; false when there is none.
    bool take(const TString& path, const TString& object, float scale, TArray<VoxelObject*>& objects,
              TArray<TTransform>& placements);
    // After the walk: moves a shape whose grid was trimmed ahead as the trim moved its voxels,
    // before anything is measured against its place.
    void moveByTrim(Shape& shape) const;
    // Whether the grid was readied here and nothing changed it since: its pieces, trim and
    // collision data still hold.
    bool unchangedSinceBuilt(const VoxelObject* grid) const;
    // Content not kept: a grid taken from here comes back (with its palette as built) to be taken
    // by the next walk; false for any other grid, which its shape keeps.
    bool giveBack(VoxelObject* grid);

private:
    struct Built {
        TString key;               // element's model and object (keyOf)
        int32_t element = 0;       // the element it was built for: its grids are taken together
        VoxelObject* grid = nullptr;
        TTransform placement;
        int32_t paletteId = 0;     // as built: the walk may give the grid a tinted palette
        bool taken = false;
        bool readied = false;      // pieces found, trimmed and caches built here
        bool trimmed = false;
        TVec3 trim;                // the offset its trim moved the voxels by
        int32_t voxelCount = 0;    // after the readying: a carve lowers it
    };
    static TString keyOf(const TString& path, const TString& object, float scale);
    // Finds the pieces, trims the box and builds the collision data of a grid, as the spawn
    // would; a grid whose hole voxels may carve a shape before it (not `firstOfBody`) is left to
    // the spawn. False when the meter stopped it.
    static bool ready(Built& built, bool firstOfBody);

    TArray<Built> mBuilt;
    THashMap<const VoxelObject*, int32_t> mIndex;  // grid -> its place in mBuilt
};

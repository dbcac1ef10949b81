// BrushCache and the voxel primitives: a brush is a small voxel model whose pattern is tiled
// through a voxel box or a voxprism (a flat polygon extruded by a height in voxels); without a
// brush a primitive is filled with one material, or with the hole index 255 for the brush
// "hole". The level loader and the editor's box and voxprism entities build them here.
// The game object owns one cache for the run (setBrushCache). No lock: one thread at a time,
// the scene loading thread while a level loads and the main thread otherwise.
//
//   BrushCache brushes;  setBrushCache(&brushes);
//   TArray<VoxelObject*> grids; TArray<TTransform> placements;
//   buildVoxBox(brushes, 40, 30, 2, "brick.vox", TVec3(), fill, grids, placements);
//   for (VoxelObject* g : grids) g->rebuildCaches();    // the caller builds the caches
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

struct Material;
struct TTransform;
struct VoxelObject;

class BrushCache {
public:
    BrushCache() = default;
    ~BrushCache();
    BrushCache(const BrushCache&) = delete;
    BrushCache& operator=(const BrushCache&) = delete;

    // The brush of that name, loaded and kept on the first request: "hole" (one voxel of index
    // 255), or a file under "brush" optionally followed by ":" and a model name ("RAW:" paths
    // split after their own colon). Null, with an ERROR, when it cannot be had; a failure is not
    // kept, so the next request tries again.
    VoxelObject* get(const TString& name);
    // The brush's sizes; false when there is no such brush.
    bool getSize(const TString& name, int32_t& x, int32_t& y, int32_t& z);
    // Releases and deletes every brush.
    void clear();
    // The map's find-or-insert; a new entry holds null.
    TPair<TString, VoxelObject*>* insert(const TString& name);
    int32_t count() const { return mBrushes.count(); }

private:
    THashMap<TString, VoxelObject*> mBrushes;
};

// The game's brush cache; null until the game object sets it.
BrushCache* getBrushCache();
void setBrushCache(BrushCache* cache);

// The most voxels one primitive (or one compound) may make, in all of its objects: as many as one
// voxel object may hold (VoxelObject::kMaxVoxels). Level files are outside input, so a larger
// request is refused with an ERROR before anything is allocated.
inline constexpr int64_t kMaxPrimitiveVoxels = int64_t(1) << 27;

// The largest voxel object per axis: the renderer's largest 3D texture (every voxel object is
// one), 2048 when no renderer context is known.
int32_t maxVoxelObjectSize();

// The index of a material name in "none" .. "unphysical" (exact, case counts); 0 for any other
// text.
int32_t materialTypeFromName(const TString& name);

// Appends the objects of a box of sx × sy × sz voxels (sizes below 1 count as 1), cut into
// objects of at most maxVoxelObjectSize() per axis, with their placements. The brush offset picks
// where in the brush pattern the box starts. Nothing is added when the brush cannot be loaded,
// or (with an ERROR) when the box holds more than maxVoxels voxels.
void buildVoxBox(BrushCache& brushes, int32_t sx, int32_t sy, int32_t sz, const TString& brush, const TVec3& offset,
                 const Material& material, TArray<VoxelObject*>& objects, TArray<TTransform>& placements,
                 int64_t maxVoxels = kMaxPrimitiveVoxels);

// Appends the objects of a polygon (x and z of its points, metres) extruded along the primitive's
// y by `extrude` voxels (downward when negative). axis 0, 1 and 2 choose how the brush pattern
// lies (the level's "x", "y" and anything else). Nothing for an empty polygon or extent, or
// (with an ERROR) for non-finite points or more than maxVoxels voxels.
void buildVoxprism(BrushCache& brushes, int32_t axis, const TArray<TVec2>& polygon, const TString& brush,
                   const TVec3& offset, int32_t extrude, const Material& material, TArray<VoxelObject*>& objects,
                   TArray<TTransform>& placements, int64_t maxVoxels = kMaxPrimitiveVoxels);

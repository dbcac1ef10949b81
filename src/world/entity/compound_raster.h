// Compound rasterisation: a level's compound element gathers freely placed voxel models (any
// position, rotation and voxel size) and turns them into axis-aligned grids of the standard
// voxel size in the compound's own frame, cut into cubic tiles so that no shape grows too large.
// Plain functions; the level loader calls them on the scene loading thread and the editor asks
// for the tile count on the main thread. They read the sources and the palette manager and
// write only what they return.
//
//   TArray<VoxelObject*> tiles; TArray<TVec3> offsets;
//   rasterizeCompound(sources, placements, compoundShape->localTransform, 32, tiles, offsets);
//   // tile 0 goes to the compound shape, each further tile to a shape of its own; every tile's
//   // offset is added to its shape's position.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"

struct VoxelObject;

// Resamples the sources (placed by `placements`, in the frame of the compound's parent) at the
// voxel centres of a 0.1 m grid in the target frame; later sources overwrite earlier ones where
// they are filled. Appends every tile of at most tileSize voxels per axis that holds a voxel,
// trimmed to its content, with its own merged palette and dropFragments set, and its offset:
// the tile origin minus target.pos, along the parent's axes. Always appends at least one grid
// (one empty grid at offset 0 when nothing is filled). False, with an ERROR and that one empty
// grid, when the sources would need more than maxVoxels voxels of sampling or lie too far out.
bool rasterizeCompound(const TArray<VoxelObject*>& sources, const TArray<TTransform>& placements,
                       const TTransform& target, int32_t tileSize, TArray<VoxelObject*>& tiles, TArray<TVec3>& offsets,
                       int64_t maxVoxels = (int64_t(1) << 31) - 1);

// How many tiles rasterizeCompound would fill, without building them; at least 1.
int32_t countCompoundTiles(const TArray<VoxelObject*>& sources, const TArray<TTransform>& placements,
                           const TTransform& target, int32_t tileSize, int64_t maxVoxels = (int64_t(1) << 31) - 1);

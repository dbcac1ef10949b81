// Loading a whole .vox file into one voxel object through the chunk tree: every shape of the
// file's scene is placed, turned and moved, into one dense grid; the palette is reordered by the
// file's index map; material kinds come from the palette index ranges and the file's "$SK_"
// notes; the palette joins the game's palette manager.
//
//   VoxelObject object;
//   if (convertVoxFile("model.vox", object, true)) { object.rebuildCaches(); ... }
//
// One thread at a time (the palette manager is the game's).
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "world/vox/voxchunktree.h"

struct VoxelObject;
struct VoxGrid;

// The palette of a tree as the file gives it.
struct VoxPalette {
    uint32_t colour[256] = {}; // r, g, b, a bytes
    float reflectivity[256] = {}, shininess[256] = {}, metallic[256] = {}, emissive[256] = {};
    uint8_t indexMap[256] = {};
    bool hasIndexMap = false;
};

// The union of every shape of the tree's scene placed into one grid, later shapes winning where
// two meet. False, with an ERROR line, only when that union is too large to hold in memory.
bool readVoxSceneGrid(const VoxChunkTree* tree, VoxGrid& grid);
void readVoxPalette(const VoxChunkTree* tree, VoxPalette& palette);

// False, leaving the object untouched, when the file cannot be read (or its scene is too large
// to hold). The caller then rebuilds the object's caches and texture, as after any creation.
bool convertVoxFile(const TString& path, VoxelObject& object, bool swapAxes);

// Building chunk trees: a voxel object and its palette become a tree that writes as a .vox file
// (the creative-mode shape save), cut into models of at most 256 voxels per axis, each placed
// under one group so that the object's tight box is centred on x and y and starts at z = 0.
// Also the pieces other builders use: models, palette chunks, scene nodes.
//
//   VoxChunkTree* tree = buildVoxChunkTree(grid, false, false, true, budget);
//   if (!tree) ...                           // would not fit the budget
//   writeVoxFileAndFree(path, tree);
#pragma once

#include <cstdint>

#include "world/vox/voxchunktree.h"

struct VoxelObject;
struct Palette;
struct VoxGrid;
struct VoxBounds;

// The largest file the format's sizes can count.
constexpr int64_t kMaxVoxFileSize = 2147483647;

// Null when the file would not stay below `limit` bytes. With swapAxes the object's y axis
// becomes the file's z axis; `materials` adds a "MATL" chunk per palette entry.
VoxChunkTree* buildVoxChunkTree(const VoxelObject& object, bool swapAxes, bool compressed, bool materials,
                                int64_t limit);
bool writeVoxObjectFile(const TString& path, const VoxelObject& object, bool swapAxes, bool compressed,
                        bool materials);

// Appends "SIZE" and the model ("SKCZ" when the root is compressed, else "XYZI") of the grid's
// part inside the box; returns the model's index.
int32_t addVoxModelChunks(VoxChunkTree* tree, const VoxGrid& grid, const VoxBounds& box);
// The whole grid as a model, inserted after the run of model chunks that starts at the first
// "SIZE" (appended when there is none); returns the model's index.
int32_t insertVoxModelChunks(VoxChunkTree* tree, const VoxGrid& grid);
void addVoxPaletteChunks(VoxChunkTree* tree, const Palette& palette, bool materials);

// Scene nodes get ids equal to their list positions; a parent is named by its position, -1 for
// none. Each returns the id of the node it made last (the group, or the shape).
int32_t addVoxGroupNode(VoxChunkTree* tree, int32_t parent, const char* name, int32_t tx, int32_t ty, int32_t tz);
int32_t addVoxShapeNode(VoxChunkTree* tree, int32_t parent, const char* name, int32_t model, const VoxFrame& frame);

// Makes the scene chunks of the root's nodes, inserted from `position` on (appended for -1).
void appendVoxSceneChunks(VoxChunk_MAIN* root, int32_t position);
// Replaces the root's scene chunks by those of its nodes, where the first of them stood.
void replaceVoxSceneChunks(VoxChunkTree* tree);

// Heightmap voxel fill: a rectangle of a four-channel height image becomes a terrain of voxel
// columns in one voxel grid. Channel 0 gives each column's height, channel 2 picks the
// material of its top voxel, channel 1 grows a random cover layer on top, and an optional
// second image steers the cover's material. The grid gets fixed palette indices: 1 for a
// column's body, 2, 5, 6 or 7 for its top, 3 or 4 (8 to 15 with a cover image) for the cover;
// the caller's palette holds the materials. Plain functions on the caller's thread; the cover
// draws use the process-wide random generator.
//
//   int32_t base = fillHeightmapVoxelsFromImage(grid, rgba, nullptr, w, h, 0, 0, w, h, 63, false);
//   // grid's y index 0 stands for height `base`
#pragma once

#include <cstdint>

struct VoxelObject;

// 8-bit RGBA cells, row-major: cell (i, j) at (i + width × j) × 4. Fills the region of columns
// x0 .. x1 − 1 and rows y0 .. y1 − 1 (grid x = column, z = row, y = height) and returns the
// height that y index 0 stands for. An empty region empties the grid and returns 0. A region
// that reaches outside the source, a maxHeight of 0 or below or a missing source: −1 with an
// ERROR and the grid as it was; a grid too large to make: −1 with an ERROR and an empty grid.
int32_t fillHeightmapVoxelsFromImage(VoxelObject& target, const uint8_t* source, const uint8_t* cover, int32_t width,
                                     int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t maxHeight,
                                     bool skipEmptyNeighbours);

// The same over four floats per cell, each truncated to an integer; values outside 0 .. 255
// (and values that are not numbers) count as the nearest end of that range.
int32_t fillHeightmapVoxels(VoxelObject& target, const float* source, const float* cover, int32_t width,
                            int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t maxHeight,
                            bool skipEmptyNeighbours);

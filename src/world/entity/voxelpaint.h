// Voxel painting: recolours the voxels of a grid inside a sphere by mapping each palette index
// through one of the palette's tint tables (spray, scorch, custom colour) or clears snow. The
// record of one paint on one grid and the job that paints slices of one or more grids. A
// paint changes palette indices only, never sizes or collision data. Slices are painted by one
// job each, so jobs never share voxels; the main thread waits before it marks the texture.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tvec.h"

struct VoxelObject;

// Paint modes.
enum PaintType : int32_t {
    PAINT_SPRAY = 0,       // tint table 1, stronger near the centre
    PAINT_SCORCH = 1,      // tint table 0 with noise; the rim is left alone
    PAINT_TORCH = 2,       // stains with tint table 0 step 0 and clears snow
    PAINT_CLEAR_SNOW = 3,  // snow (index 254) becomes empty
    PAINT_SET_255 = 4,     // every voxel becomes index 255
    PAINT_CUSTOM = 5,      // as spray with tint table 2 (the palette's custom colour)
};

// The palette index of snow, which the palette manager reserves as an unphysical white entry.
constexpr uint8_t kSnowIndex = 254;

struct VoxelPaintParams {
    VoxelObject* grid = nullptr;
    TVec3 centre;  // grid-local metres
    float radius = 0.0f;
    int32_t mode = 0;
    float probability = 0.0f;
    Int3 boxMin;    // first voxel visited (inclusive)
    Int3 boxMax;    // last voxel visited (inclusive)
    Int3 boxCount;  // boxMax − boxMin + 1
    Int3 centreVoxel;
    // Where the paint's per-voxel draws come from: each slice draws from a sequence of its own,
    // started from this and its z, so the voxels come out the same whichever thread paints a
    // slice and in whichever order the shapes are painted.
    uint32_t seed = 0;
    int64_t boxVoxels() const { return int64_t(boxCount.x) * boxCount.y * boxCount.z; }
};

struct PaintSliceItem {
    VoxelPaintParams* params;
    int32_t z;
    int32_t count;  // written by the task
};

class PaintSlicesTask : public TJobManager::Job {
public:
    PaintSlicesTask() : Job("PaintSlicesTask") {}
    void run() override;
    TInlineArray<PaintSliceItem, 128> items;
};

// Slices are batched into jobs of about this many voxels; smaller paints run inline.
constexpr int64_t kPaintJobVoxels = 1024;

// CarveRegion: one hole cut into one voxel grid. It holds the carve box around the hole's
// centre, the three radii with their inner shells, the hardness of every palette index of the
// grid, and the counters of the cut; carving clears the voxels that the hole reaches and copies
// most of them into a debris grid of the box's size, and cracks then cut that debris into
// chunks. Distances are ragged on purpose: a direction-dependent scale and a position-dependent
// offset make the hole's surface look broken rather than round.
//
// Owned by the hole-making call that made it (one per shape and hole). init and the crack draws
// run on the calling thread; carve may run on several jobs at once over disjoint z ranges, and
// applyCracks on one job per region.
//
//   CarveRegion region;
//   region.init(*grid, localCentre, r0, r1, r2);
//   region.carve(grid, region.box.min.z, region.box.max.z + 1, visited, removed, kept);
//   region.crack(r0, localCentre, debrisOrigin);            // after `kept` is stored
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"
#include "world/entity/voxelobject.h"

// The ragged distances of the carve rule by offset from the centre voxel, for one voxel size:
// the values carveNoisyDistance gives, computed once and looked up by every later hole (the
// rule's trigonometry would otherwise cost more than the rest of the carve). Owned by the
// hole-making service; grown on its thread before carving, only read while carve jobs run.
class CarveDistanceTable {
public:
    // Offsets beyond this (soft radii above about 4.7 m at 0.1 m voxels) are computed instead:
    // the table holds (2 × half + 1)³ floats.
    static constexpr int32_t kMaxHalf = 48;

    CarveDistanceTable() = default;
    ~CarveDistanceTable();
    CarveDistanceTable(const CarveDistanceTable&) = delete;
    CarveDistanceTable& operator=(const CarveDistanceTable&) = delete;

    // Makes the table cover offsets up to `half` on each axis at the voxel size. False, with
    // the table unchanged, when half exceeds kMaxHalf.
    bool prepare(float voxelSize, int32_t half);
    bool covers(float voxelSize, int32_t half) const { return m_values && voxelSize == m_voxelSize && half <= m_half; }
    // The distances for dx = −half .. half at (dy, dz); index dx + half().
    const float* row(int32_t dy, int32_t dz) const
    {
        return m_values + (int64_t(dz + m_half) * m_side + (dy + m_half)) * m_side;
    }
    int32_t half() const { return m_half; }

    // The radii that sort the offsets of a carve box into classes: the soft radius and the
    // three inner shells and radii, and the box's half size.
    struct Radii {
        float softRadius, softInner, mediumRadius, mediumInner, hardRadius, hardInner;
        int32_t half;
        bool operator==(const Radii& o) const
        {
            return softRadius == o.softRadius && softInner == o.softInner && mediumRadius == o.mediumRadius &&
                   mediumInner == o.mediumInner && hardRadius == o.hardRadius && hardInner == o.hardInner &&
                   half == o.half;
        }
    };
    // Classes of the offsets within `half` for one set of radii (the table must cover `half`),
    // made once and kept until another set is asked for: per offset 0 (left alone) or
    // 1 + 2 × level + dropped, with level the hardness the hole reaches there and dropped 1 in
    // the shells that are not kept as debris; per row of offsets, the x span of the row that
    // lies within the soft radius.
    void prepareClasses(const Radii& radii);
    const uint8_t* classRow(int32_t dy, int32_t dz) const
    {
        return m_classes + (int64_t(dz + m_classHalf) * m_classSide + (dy + m_classHalf)) * m_classSide + m_classHalf;
    }
    // The span dx = first .. last of the row within the soft radius; first > last when none.
    void classSpan(int32_t dy, int32_t dz, int32_t& first, int32_t& last) const
    {
        const int16_t* span = m_spans + 2 * ((int64_t(dz + m_classHalf)) * m_classSide + (dy + m_classHalf));
        first = span[0];
        last = span[1];
    }
    bool hasClasses(const Radii& radii) const { return m_classes && m_radii == radii; }

    // Classes: 0 leaves the voxel, 1 + 2 × level + dropped otherwise.
    static constexpr int kClassCount = 7;

private:
    float m_voxelSize = 0.0f;
    int32_t m_half = -1;
    int32_t m_side = 0;
    float* m_values = nullptr;
    Radii m_radii = {};
    int32_t m_classHalf = -1;
    int32_t m_classSide = 0;
    uint8_t* m_classes = nullptr;
    int16_t* m_spans = nullptr;
};

// Planes drawn for one region's cracks, in the order they were drawn.
struct CrackPlanes {
    static constexpr int kMaxPlanes = 5;
    int count = 0;
    TVec3 normal[kMaxPlanes];
    float constant[kMaxPlanes] = {}; // in the debris grid's own coordinates
};

struct CarveRegion {
    VoxelObject* debrisGrid = nullptr; // receives the kept voxels; null when the box is empty
    VoxelBox box = VoxelBox::empty();  // shape voxels (inclusive); empty when a max is below its min
    float shellWidth = 0.0f;           // w: voxels within w inside a radius are not kept as debris
    float softRadius = 0.0f;
    float softInner = 0.0f;
    float mediumRadius = 0.0f;
    float mediumInner = 0.0f;
    float hardRadius = 0.0f;
    float hardInner = 0.0f;
    int32_t visited = 0; // non-empty voxels met inside the box
    int32_t kept = 0;    // removed voxels copied into the debris grid, less those the cracks took
    int32_t removed = 0; // voxels cleared in the shape's grid
    Int3 centre;         // the voxel that holds the hole's centre
    // Hardness level per palette index of the grid (kHardnessNever for index 0).
    uint8_t hardness[256] = {};

    // Looked-up ragged distances, when a table covers the box (null: computed), and the half
    // size of the classes the region asked of it.
    const CarveDistanceTable* distances = nullptr;
    int32_t tableHalf = 0;
    // With a table: per class and palette index, bit 0 the voxel goes and bit 1 it is kept as
    // debris, so that carving a row needs no branch.
    uint8_t actions[CarveDistanceTable::kClassCount][256] = {};
    // The same per class and hardness level, at 4 × class + level, for the wide row form.
    uint8_t levelActions[64] = {};

    // Rows are carved 64 voxels at a time where the processor has byte-wide table lookups
    // (AVX-512 VBMI); tests switch it off to compare both forms.
    static bool wideRowsSupported();
    static bool wideRows;

    // Fills the region for one hole in one grid; the counters start at 0. A centre or radius
    // far beyond the grid gives an empty or clamped box, never an overflow. With a table, the
    // table is grown to cover the box when it can be.
    void init(const VoxelObject& grid, const TVec3& localCentre, float r0, float r1, float r2,
              CarveDistanceTable* table = nullptr);

    bool isEmpty() const { return !box.isValid(); }
    // The radii and half size the region's classes are made for.
    CarveDistanceTable::Radii tableRadii() const;
    // The table when it still holds this region's distances and classes for the voxel size,
    // else null (the distances are then computed).
    const CarveDistanceTable* lookups(float voxelSize) const;
    int64_t boxVolume() const;

    // Applies the carve rule to the voxels of the box with zFrom ≤ z < zTo, adding to the three
    // counters; writes the shape grid and the debris grid. Several calls over disjoint z ranges
    // may run at once.
    void carve(VoxelObject* grid, int32_t zFrom, int32_t zTo, int32_t& visitedCount, int32_t& removedCount,
               int32_t& keptCount) const;

    // The crack planes of the region for the unclamped soft radius r0, the hole's local centre
    // and the debris grid's origin in the shape's frame. Draws from the calling thread's random
    // sequence: normal, length, offset per plane. None below r0 = 0.5, five from 2.5 on.
    static CrackPlanes drawCrackPlanes(float r0, const TVec3& localCentre, const TVec3& debrisOrigin);
    // Clears every debris voxel whose centre lies closer than 0.05 to one of the planes and
    // takes them off `kept`. They were already removed from the shape: they are simply gone.
    // Each plane meets a row of voxels in one interval of x, found per row and plane.
    void applyCracks(const CrackPlanes& planes);
    // Draws and applies the cracks; nothing (and no draw) when kept is 0.
    void crack(float r0, const TVec3& localCentre, const TVec3& debrisOrigin);
};

// The ragged distance of the carve rule for integer offsets from the centre voxel and a voxel
// size: the plain distance scaled by a direction-dependent factor and lowered by a small
// position-dependent amount, never below 0.
float carveNoisyDistance(int32_t dx, int32_t dy, int32_t dz, float voxelSize);

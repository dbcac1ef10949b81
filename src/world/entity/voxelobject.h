// VoxelObject: the voxel grid of a shape. A dense box of palette indices (x fastest, then y,
// then z; 0 empty) with the caches that physics, destruction, queries and the renderer read:
// one collision byte per voxel, the row-span table of empty rows and row ends, the voxel count
// and the most common index, and a 3D texture with a dirty box for the renderer to upload.
// A plain structure: callers allocate it, call init on the storage and release at the end; the
// object owns its arrays (engine allocator) and hands its texture to the deferred deleter.
// No locks: edits and texture tracking on the main thread (or the scene loading thread while a
// level loads); worker jobs may run the slice passes on disjoint slices of one grid.
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"
#include "world/physics/geometry.h"

class BinReader;
class BinWriter;
class GridWalkMeter;
class TCostAccount;
class TRendererContext;
struct Material;
struct Palette;
struct TMat3;
struct TTexture;

// An inclusive box of voxel coordinates.
struct VoxelBox {
    Int3 min;
    Int3 max;

    // min at the largest int and max at its negative on every axis.
    static VoxelBox empty() { return {Int3(2147483647, 2147483647, 2147483647), Int3(-2147483647, -2147483647, -2147483647)}; }
    // max ≥ min on every axis.
    bool isValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
    bool operator==(const VoxelBox& o) const { return min == o.min && max == o.max; }
    bool operator!=(const VoxelBox& o) const { return !(*this == o); }
};

struct VoxelPaintParams;

struct VoxelObject {
    // Collision byte bits.
    static constexpr uint8_t kSolid = 0x80;
    static constexpr uint8_t kFaceMinusX = 0x01;
    static constexpr uint8_t kFacePlusX = 0x02;
    static constexpr uint8_t kFaceMinusY = 0x04;
    static constexpr uint8_t kFacePlusY = 0x08;
    static constexpr uint8_t kFaceMinusZ = 0x10;
    static constexpr uint8_t kFacePlusZ = 0x20;

    int32_t sizeX, sizeY, sizeZ;
    uint8_t* voxels;          // sizeX·sizeY·sizeZ palette indices
    uint8_t* collisionFlags;  // one collision byte per voxel, or null
    float voxelSize;          // metres; 0.1 unless loaded at another scale
    uint8_t emissiveGlass[8]; // emission scale of palette indices 1..8 (255 full)
    uint8_t disconnected;     // known to hold more than one separate piece
    uint8_t dropFragments;    // the connectivity pass erases small pieces; not saved
    TTexture* texture;
    uint8_t textureDirty;
    uint8_t textureRecreate;
    uint32_t dirtyMin[3], dirtyMax[3]; // half-open, multiples of 4
    int32_t paletteId;
    uint8_t dominantIndex;
    int32_t voxelCount;  // non-zero voxels, unphysical ones included
    uint8_t* rowSpans;   // (sizeY + 1)·sizeZ·2 bytes, or null
    // The account the grid was charged to when it was made from outside input (a mod's or a
    // level's model), and the bytes; release() gives them back. Null: nothing charged.
    TCostAccount* chargedAccount;
    int64_t chargedBytes;

    // The most voxels one grid may hold. A grid costs its voxels, as many collision bytes, a
    // texture of its sizes rounded up to 4 (with two coarser levels) and an upload buffer of it:
    // past this a single object from a level or a mod would take gigabytes.
    static constexpr int64_t kMaxVoxels = int64_t(1) << 27;

    // ---- Lifecycle ---------------------------------------------------------------------
    void init();
    void release();
    // Whether a grid of these sizes may be made: no size below 0, and its voxels and its texture
    // texels (sizes rounded up to 4) at most kMaxVoxels each, every product taken in 64 bits.
    // An ERROR names `what` when not.
    static bool isSizeAllowed(int64_t sx, int64_t sy, int64_t sz, const char* what);
    // Frees the voxels and sets the sizes, with a zero-filled block of sx·sy·sz voxels. False
    // (and an empty grid) for sizes isSizeAllowed refuses, before anything is allocated. With a
    // meter the block is cleared a band of the meter's step at a time, each band's bytes told to
    // the meter before it is written: the first writes into a large block fault in its pages,
    // and a grid of 256^3 is 16 MB of them, which one step would hold for tens of milliseconds.
    // False too when the meter stopped the clearing: the grid is then empty.
    bool setSize(int32_t sx, int32_t sy, int32_t sz, GridWalkMeter* meter = nullptr);

    // ---- Caches ------------------------------------------------------------------------
    void rebuildCaches();
    void allocRowSpans();
    void updateRowSpans(int32_t z0, int32_t z1, uint8_t* table) const;
    void updateRowSpansAll(uint8_t* table) const { updateRowSpans(0, sizeZ, table); }
    void updateRowSpansSlice(int32_t z, uint8_t* table) const { updateRowSpans(z, z + 1, table); }
    // The same for slices z0 ≤ z < z1 after their voxels changed only inside `box` (x and y),
    // given a table that was current before the change for these sizes: rows outside the box
    // keep their entries, and rows whose ends lie outside it keep theirs too.
    void updateRowSpansBox(int32_t z0, int32_t z1, const VoxelBox& box, uint8_t* table) const;
    // Both forms: every row of the slices when box is null. With a meter, false when it
    // stopped the walk part-way (the table is then unfit for use).
    bool updateRowSpansBox(int32_t z0, int32_t z1, const VoxelBox* box, uint8_t* table,
                           GridWalkMeter* meter = nullptr) const;
    // The walks over a whole grid take an optional meter (see GridWalkMeter) and return false
    // when it stopped them part-way: the grid's caches (or voxels) are then unfit for use and
    // the caller drops the grid. Without a meter they always finish.
    bool rebuildRowSpans(GridWalkMeter* meter = nullptr);
    void resetCollisionFlags();
    bool updateSolidFlagsAndCount(GridWalkMeter* meter = nullptr);
    bool rebuildSolidFlagsAndCount(GridWalkMeter* meter = nullptr);
    void updateSolidFlagsBox(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1);
    void updateFaceFlags(int32_t z0, int32_t z1);
    void updateFaceFlagsBox(int32_t z0, int32_t z1, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void updateFaceFlagsSlice(int32_t z) { updateFaceFlags(z, z + 1); }
    void updateFaceFlagsSliceBox(int32_t z, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        updateFaceFlagsBox(z, z + 1, x0, y0, x1, y1);
    }
    void rebuildCollisionFlagsBox(int32_t z0, int32_t z1, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    int32_t countVoxels();
    void addIndexHistogram(int64_t i0, int64_t i1, int32_t counts[256]) const;
    void setCountsFromHistogram(int32_t counts[256]);
    void recountDominantIndex();

    // ---- Tests and accessors -----------------------------------------------------------
    bool isEmpty() const { return sizeX == 0 || sizeY == 0 || sizeZ == 0; }
    int64_t getVoxelTotal() const { return int64_t(sizeX) * sizeY * sizeZ; }
    bool hasAnyVoxel() const;
    bool hasSolidVoxel() const;
    int32_t countNonEmptyVoxels() const;
    // The non-zero bytes of voxels[0..n).
    static int64_t countNonEmpty(const uint8_t* voxels, int64_t n);
    bool isSolidAt(const Palette& palette, int64_t i) const;
    // The grid's palette in the game's palette manager; an all-free palette when the id names
    // none (no manager, or a damaged save), so lookups never leave the store.
    const Palette& getPalette() const;
    const Material& getMaterial(int32_t index) const;
    // (0, 0, 0) to the sizes × voxelSize: the grid's box in its own frame.
    TAabb getLocalBounds() const;
    int64_t indexOf(int32_t x, int32_t y, int32_t z) const { return x + int64_t(sizeX) * (y + int64_t(sizeY) * z); }

    // ---- Queries (all in the grid's local frame, metres; caches must be up to date) ---------
    // The voxel index of a local coordinate: trunc(c / voxelSize), one less for c < 0. Far
    // beyond any grid (or NaN) it saturates at ±2^30, still outside every grid.
    int32_t voxelIndexOf(float c) const;
    // True when the box overlaps the grid; `range` then holds the voxels it covers, clamped.
    bool getVoxelRange(const TVec3& boxMin, const TVec3& boxMax, VoxelBox& range) const;
    // The solid voxel whose centre is nearest to `point`, strictly closer than maxDistance;
    // ties keep the first in linear order. distance and closest refer to the voxel's centre;
    // the normal follows the voxel's open faces toward the point. Outputs may be null and are
    // written only on a hit.
    bool getClosestPoint(const TVec3& point, float maxDistance, float* distance, TVec3* closest, TVec3* normal,
                         bool opaqueOnly, Material* material, Int3* voxel) const;
    // The same over filled voxels (unphysical ones count; their normal is zero).
    bool getClosestPointAnyVoxel(const TVec3& point, float maxDistance, float* distance, TVec3* closest,
                                 TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel) const;
    // `direction` with the components that point through closed faces of the voxel removed,
    // normalised (zero when nothing is left); unchanged for a voxel outside the grid.
    TVec3 getVoxelNormal(int32_t x, int32_t y, int32_t z, const TVec3& direction) const;
    // The first filled voxel along a ray (unit direction) within maxDistance, walking voxel by
    // voxel; with skipIndex255 voxels of the hole index let the ray through. The normal is the
    // face crossed (the x axis for a hit in the first voxel, distance 0 from inside).
    bool raycast(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance, TVec3* normal,
                 bool opaqueOnly, Material* material, Int3* voxel, bool skipIndex255) const;
    // The first solid voxel, each taken as a sphere of half the voxel size, that a sphere of
    // `radius` moving along the unit direction for `length` touches; 0 when it starts touching.
    // distance is written even without a hit (the largest float then).
    bool sphereCast(float radius, const TVec3& origin, const TVec3& direction, float length, float* distance,
                    TVec3* point, TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel) const;
    // The inner loop of sphereCast over voxels x0..x1, y0..y1 (inclusive) and z0 ≤ z < z1,
    // which the caller has clamped to the grid: improves `best` (in/out) with any hit strictly
    // nearer, writing the outputs of that hit; true when it improved.
    bool sphereCastRange(float radius, const TVec3& origin, const TVec3& direction, float length, float& best,
                         TVec3* point, TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel, int32_t x0,
                         int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1) const;
    // Filled voxels whose centres lie strictly inside the sphere.
    int32_t countVoxelsInSphere(const TVec3& centre, float radius) const;

    // ---- Edits (caches stay stale unless rebuild is asked for; the caller moves the shape
    //      by any offset returned, so the voxels stay where they were) ----------------------
    // Makes the grid cover the inclusive box (old coordinates, may reach outside); shared
    // voxels keep their values, new ones are 0. Returns (x0, y0, z0)·voxelSize. A box whose
    // max lies below its min on some axis, or one too large to allocate, leaves the grid as it
    // was and returns zero (logged).
    TVec3 resize(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, bool rebuild);
    // Writes one voxel, first growing the grid just enough when it lies outside; true when it
    // grew, with the offset of the new origin in `offset` (when given).
    bool setVoxel(int32_t x, int32_t y, int32_t z, uint8_t value, TVec3* offset, bool rebuild);
    // Every voxel equal to `from` becomes `to`.
    void replaceIndex(uint8_t from, uint8_t to, bool markDirty);
    // The smallest box holding every filled voxel; grid sizes must be above 0. Without filled
    // voxels: (sizeX, sizeY, 0)..(0, 0, 0), inverted on x and y.
    VoxelBox getContentBounds() const;
    // The same, metered; false (and the box unfit for use) when the meter stopped the walk.
    bool getContentBounds(VoxelBox& box, GridWalkMeter* meter) const;
    // A box holding every filled voxel of a grid that was tight before a change confined to the
    // given box, rescanning only the sides that box touches.
    VoxelBox getContentBoundsAfterChange(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) const;
    // Keeps only the voxels of the box (clamped to the grid); sizes become its extent. A box
    // empty on some axis empties the grid. Only the voxels change. With a meter, false (and
    // the grid as it was) when it stopped the copy.
    bool cropToBox(const VoxelBox& box, GridWalkMeter* meter = nullptr);
    // Crops to the content; false when the grid is empty or already tight. A grid without
    // filled voxels becomes empty with offset zero. With a meter, false as well when the meter
    // stopped the walk (the grid is then left as it was: see meter->stopped()).
    bool trimToContent(TVec3& offset, GridWalkMeter* meter = nullptr);
    // The cheaper trim after a change confined to the box; the new extent comes back as a box
    // in the old coordinates. False when nothing was cropped.
    bool trimAfterChange(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, VoxelBox& box);
    // After cropToBox(box) has cropped the voxels, crops the collision bytes the same way
    // (they were laid out with the old sizes).
    void cropCollisionFlags(const VoxelBox& box, int32_t oldSizeX, int32_t oldSizeY);

    // ---- Connectivity ------------------------------------------------------------------
    // Labels the 6-connected pieces of filled voxels; sets `disconnected` when more than one
    // piece is kept. With dropFragments, pieces below min(n / 8, 16) voxels are erased from
    // `voxels` (the caller rebuilds the caches and the texture). False when a meter stopped it
    // part-way (then some fragments may be erased and others not).
    bool findDisconnectedPieces(GridWalkMeter* meter = nullptr);

    // ---- Mass properties (voxels as small solid spheres; the body's frame by placement) -----
    void computeMassProperties(const TTransform& placement, float density, float& mass, TVec3& centre,
                               TMat3& inertia) const;
    // Per palette index: the mass of one voxel and its own inertia, 0.4·m·(s/2)².
    void computeIndexMassTables(float density, float masses[256], float ownInertias[256]) const;
    // Adds mass·centre and mass of the filled voxels of slices z0 ≤ z < z1 to the sums.
    void accumulateMass(const TTransform& placement, const float masses[256], double& sumX, double& sumY,
                        double& sumZ, double& sumMass, int32_t z0, int32_t z1) const;
    void accumulateMassAll(const TTransform& placement, const float masses[256], double& sumX, double& sumY,
                           double& sumZ, double& sumMass) const
    {
        accumulateMass(placement, masses, sumX, sumY, sumZ, sumMass, 0, sizeZ);
    }
    // Adds the inertia of the filled voxels of slices z0 ≤ z < z1 about `centre`.
    void accumulateInertia(const TTransform& placement, const float masses[256], const float ownInertias[256],
                           const TVec3& centre, TMat3& inertia, int32_t z0, int32_t z1) const;
    void accumulateInertiaAll(const TTransform& placement, const float masses[256], const float ownInertias[256],
                              const TVec3& centre, TMat3& inertia) const
    {
        accumulateInertia(placement, masses, ownInertias, centre, inertia, 0, sizeZ);
    }

    // ---- Painting (voxelobject_paint.cpp, modes in voxelpaint.h) ----------------------
    // Fills the record of a paint of this grid: the sphere (grid-local metres) and the box of
    // voxels it may reach, 1 + radius / 0.1 voxels around the centre voxel, clamped to the grid.
    void preparePaint(VoxelPaintParams& out, const TVec3& centre, float radius, int32_t mode, float probability);
    // Paints slice z of the record's box; returns how many voxels the mode counts.
    int32_t paintSlice(const VoxelPaintParams& params, int32_t z);
    // Paints the whole sphere (slice jobs from 1024 voxels of box on) and marks the texture
    // region; positive when anything was counted (the total inline, one slice's count in jobs).
    int32_t paintSphere(const TVec3& centre, float radius, int32_t mode, float probability);

    // ---- Texture -----------------------------------------------------------------------
    void createTexture(bool upload);
    void markTextureDirty();
    void markDirtyRegion(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1);
    void releaseTexture();

    // ---- Binary record -----------------------------------------------------------------
    void write(BinWriter& writer) const;
    // False (with a log line, and an empty grid) for a damaged record; never writes past the
    // grid. Derived caches are left for rebuildCaches.
    bool read(BinReader& reader);
};

// A grid on the engine heap, initialised; destroyVoxelObject releases and frees it (null is
// ignored). The model loader and the brush builders hand out grids made this way.
VoxelObject* createVoxelObject();
void destroyVoxelObject(VoxelObject* grid);

// The n bytes are all 0.
bool isAllZero(const uint8_t* bytes, int64_t n);

// cropToBox as a free function.
void cropGridToBox(VoxelObject& grid, const VoxelBox& box);

// When a sphere moving from `origin` along the unit `direction` first touches a resting sphere;
// t = 0 (and true) when they already overlap.
bool sweptSphereHit(const TVec3& origin, const TVec3& direction, float radius, const TVec3& centre,
                    float targetRadius, float& t);
// |lineDirection × (point − lineOrigin)|: the distance from the line for a unit direction.
float pointLineDistance(const TVec3& lineOrigin, const TVec3& lineDirection, const TVec3& point);

// The density factor of a material kind (1 outside the kinds).
float materialDensityFactor(int32_t kind);
// Raises the mass and the three diagonal entries of the tensor to at least the float epsilon.
void clampMassProperties(float& mass, TMat3& inertia);

// Where grids make their textures: the game's renderer context (null: grids keep none) and the
// scene renderer's immediate upload, which createTexture(true) calls. Set by the game object.
using VoxelTextureUploadFunc = void (*)(VoxelObject& grid, bool immediate);
void setVoxelRendererContext(TRendererContext* context);
TRendererContext* getVoxelRendererContext();
void setVoxelTextureUploader(VoxelTextureUploadFunc upload);

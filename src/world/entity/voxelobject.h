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

class BinReader;
class BinWriter;
class TRendererContext;
struct Material;
struct Palette;
struct TTexture;
struct TVec3;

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

    // ---- Lifecycle ---------------------------------------------------------------------
    void init();
    void release();
    // Frees the voxels and sets the sizes, with a zero-filled block of sx·sy·sz voxels. False
    // (and an empty grid) for a negative size or a box of 2^31 voxels or more.
    bool setSize(int32_t sx, int32_t sy, int32_t sz);

    // ---- Caches ------------------------------------------------------------------------
    void rebuildCaches();
    void allocRowSpans();
    void updateRowSpans(int32_t z0, int32_t z1, uint8_t* table) const;
    void updateRowSpansAll(uint8_t* table) const { updateRowSpans(0, sizeZ, table); }
    void updateRowSpansSlice(int32_t z, uint8_t* table) const { updateRowSpans(z, z + 1, table); }
    void rebuildRowSpans();
    void resetCollisionFlags();
    void updateSolidFlagsAndCount();
    void rebuildSolidFlagsAndCount();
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
    bool isSolidAt(const Palette& palette, int64_t i) const;
    // The grid's palette in the game's palette manager; an all-free palette when the id names
    // none (no manager, or a damaged save), so lookups never leave the store.
    const Palette& getPalette() const;
    const Material& getMaterial(int32_t index) const;
    // (0, 0, 0) to the sizes × voxelSize.
    void getLocalBounds(TVec3& min, TVec3& max) const;
    int64_t indexOf(int32_t x, int32_t y, int32_t z) const { return x + int64_t(sizeX) * (y + int64_t(sizeY) * z); }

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

// Where grids make their textures: the game's renderer context (null: grids keep none) and the
// scene renderer's immediate upload, which createTexture(true) calls. Set by the game object.
using VoxelTextureUploadFunc = void (*)(VoxelObject& grid, bool immediate);
void setVoxelRendererContext(TRendererContext* context);
TRendererContext* getVoxelRendererContext();
void setVoxelTextureUploader(VoxelTextureUploadFunc upload);

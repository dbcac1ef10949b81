// VoxFile: one loaded .vox model file, as the model cache keeps it. The reader walks the file's
// chunks in one flat pass, keeps the palette, the material values, the material kinds that
// "$SK_" palette notes give, the models and the scene-graph nodes, and then places every model
// instance of the scene graph once, so that building voxel grids later only copies voxels.
// It tolerates truncated files and never trusts a size field: damaged input ends with what was
// read and a log line. Immutable after loading; one thread at a time (see the model cache).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"

// One voxel record of a model: coordinates and palette index.
struct VoxVoxel {
    uint8_t x, y, z, index;
};

// The voxel records of one model. A list either owns its block or shares records held elsewhere
// in the same file: a file model points into the bytes the file was read into, and a model
// placed without any move or turn keeps its source's records rather than a copy. All live and
// die with their VoxFile.
class VoxVoxelList {
public:
    VoxVoxelList() = default;
    ~VoxVoxelList() { clear(); }
    VoxVoxelList(const VoxVoxelList&) = delete;
    VoxVoxelList& operator=(const VoxVoxelList&) = delete;

    int32_t count() const { return mCount; }
    bool isEmpty() const { return mCount == 0; }
    const VoxVoxel* data() const { return mItems; }
    const VoxVoxel& operator[](int32_t i) const { return mItems[i]; }
    const VoxVoxel* begin() const { return mItems; }
    const VoxVoxel* end() const { return mItems + mCount; }
    bool isShared() const { return mCount > 0 && !mOwned; }

    // Drops the records; an owned block is freed.
    void clear();
    // Replaces the records with n uninitialised ones in an owned block and returns it.
    VoxVoxel* allocate(int32_t n);
    // Keeps the first n records (n no more than count()).
    void truncate(int32_t n) { mCount = n < mCount ? n : mCount; }
    // Shares the records of `source`, which must outlive this list and not change meanwhile.
    void share(const VoxVoxelList& source);
    // Points at n records held elsewhere (the file's byte block), under the same terms.
    void borrow(const VoxVoxel* items, int32_t n);
    // Appends one record (a shared list first takes a copy of its own).
    void push(const VoxVoxel& v);
    // The records for editing; a shared list first takes a copy of its own.
    VoxVoxel* edit();

private:
    void own(int32_t capacity);

    VoxVoxel* mItems = nullptr;
    int32_t mCount = 0;
    int32_t mCapacity = 0;
    bool mOwned = false;
};

struct VoxModel {
    TString name; // empty for file models; the nearest named transform node for placed ones
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
    VoxVoxelList voxels;
    // The smallest and largest coordinate on each axis over `voxels` (valid when not empty),
    // kept by the reader so that the scene walk places a model without a bounds pass.
    uint8_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};

    // Recomputes lo and hi from the records.
    void updateBounds();
    // Widens lo and hi by the records from index `from` on, appended to records they held.
    void mergeBounds(int32_t from);
};

// A block of file bytes from TAllocFunc. A file keeps the block it was read into when most of it
// is voxel records: the records are already laid out as VoxVoxel, so its models point into the
// block rather than holding copies.
struct VoxBlock {
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
};

// Spare blocks for reading files, so that a run of loads (a level, or the same level again after
// the cache was cleared) reuses memory that is already mapped instead of faulting fresh pages in
// for every file. A level holds hundreds of models, so up to kMaxBlocks blocks and kMaxBytes bytes
// are kept, sorted by size; the smallest go first. A spare is only taken for a request of at
// least half its size: a small file in a large block would either keep the block alive or copy
// its records out of it. Owned by one loader (the model cache); one thread at a time.
class VoxBlockPool {
public:
    static constexpr int32_t kMaxBlocks = 1024;
    static constexpr uint64_t kMaxBytes = uint64_t(256) << 20;

    VoxBlockPool() = default;
    ~VoxBlockPool() { releaseAll(); }
    VoxBlockPool(const VoxBlockPool&) = delete;
    VoxBlockPool& operator=(const VoxBlockPool&) = delete;

    // A block of at least `size` bytes (contents not kept): the smallest spare that fits and is
    // at most twice the size, else a new one.
    VoxBlock take(uint64_t size);
    // Keeps `block` for a later take, or frees it (or the smallest spares) beyond the limits.
    void give(VoxBlock block);
    void releaseAll();
    int32_t count() const { return mCount; }
    uint64_t keptBytes() const { return mBytes; }

private:
    VoxBlock mSpare[kMaxBlocks + 1]; // ascending capacity
    int32_t mCount = 0;
    uint64_t mBytes = 0;
};

// The chunk a scene-graph node came from; the writer needs it to write the node back.
enum class VoxNodeKind : uint8_t { Transform, Group, Shape };

// A scene-graph node: transform nodes carry a name, a transform and one child; group nodes
// children; shape nodes a model.
struct VoxNode {
    VoxNodeKind kind = VoxNodeKind::Shape;
    TString name;
    int32_t transform[16]; // column-major integer matrix, translation in 12..14
    TArray<int32_t> children;
    int32_t model = -1;
    bool onPath = false; // set while the scene walk is below this node (cycle guard)

    VoxNode();
};

// Reflectivity, shininess, metallic and emissive of one palette index.
struct VoxMaterialValues {
    float reflectivity = 0.0f, shininess = 0.0f, metallic = 0.0f, emissive = 0.0f;
};

class VoxFile {
public:
    // Models are at most this many voxels along each axis (coordinates are bytes).
    static constexpr int32_t kMaxModelSize = 256;
    // The scene walk stops placing models beyond these totals: a small file whose groups share
    // children can otherwise ask for an exponential number of instances.
    static constexpr int64_t kMaxPlacedVoxels = int64_t(1) << 26;
    static constexpr int32_t kMaxNodeVisits = 1 << 20;
    // Nodes on one path from the root: editors nest a few levels; a chain of thousands is a file
    // made to make the walk slow, refused before it is walked.
    static constexpr int32_t kMaxNodeDepth = 1024;
    // Each placed model becomes a shape of its own: far more than any real scene holds.
    static constexpr int32_t kMaxPlacedModels = 1 << 13;
    // The steps the walk's count may take beyond one per node and edge, where cycles make it
    // count a node again on every path (see the .cpp); a graph that needs more is refused.
    static constexpr int64_t kMaxCycleSteps = 1 << 16;
    // The voxel records all models of one file hold, and the cells of all its compressed grids
    // ("SKCZ", each inflated and scanned whole): a chunk that would pass either is left out with
    // a WARNING before its work. Two full-size models of records, four of cells; a few KB of
    // compressed grids could otherwise ask for gigabytes.
    static constexpr int64_t kMaxFileVoxels = int64_t(1) << 25;
    static constexpr int64_t kMaxFileGridCells = int64_t(1) << 26;
    // The cells of the grids the placed models make (each its voxels' box), in all: a model of
    // two voxels in opposite corners makes a grid of its whole extent.
    static constexpr int64_t kMaxPlacedGridCells = int64_t(1) << 26;

    TColor colors[256];
    VoxMaterialValues materialValues[256];
    uint8_t kinds[256]; // MaterialKind from the file's notes; 0 = none given
    TArray<VoxModel*> models;
    float voxelSize = 0.1f;
    THashMap<int32_t, VoxNode*> nodes;
    int32_t rootNode = 0; // the node the scene walk starts at
    TArray<VoxModel*> placedModels;
    TArray<TTransform> placements;
    // For tests: the node steps the last walkNode took, counting and placing together.
    int64_t walkSteps = 0;
    // For tests: the cells of compressed grids the last load inflated.
    int64_t gridCellsInflated = 0;

    VoxFile();
    ~VoxFile();
    VoxFile(const VoxFile&) = delete;
    VoxFile& operator=(const VoxFile&) = delete;

    // Reads the file at `path` (or its enciphered ".skv" twin). False, with an ERROR line, when
    // it is missing or is no .vox file; a damaged or truncated file loads what came before the
    // damage and returns true.
    // `blocks`, when given, supplies the block the file is read into; the file either keeps it
    // as its voxel storage (see giveStorage) or hands it back at once.
    bool load(const TString& path, float scale, VoxBlockPool* blocks = nullptr);
    // The same from bytes in memory; `name` only labels log lines.
    bool loadFromMemory(const uint8_t* data, uint64_t size, float scale, const char* name);
    // The same from the first `size` bytes of a block from TAllocFunc, which the file takes:
    // it keeps the block as its voxel storage or hands it to `blocks` (frees it, without one).
    bool loadFromBlock(VoxBlock block, uint64_t size, float scale, const char* name, VoxBlockPool* blocks);

    // MagicaVoxel's default colours for 0..254; material values 0.
    void setDefaultPalette();
    // Places every shape node below `nodeId` (see the .cpp). False, with an ERROR line and
    // nothing placed, when the graph asks for more than the caps above.
    bool walkNode(int32_t nodeId, const int32_t parent[16], const TString& name);

    int32_t getModelCount() const { return placedModels.count(); }
    const VoxModel* getModel(int32_t index, TTransform* placement) const;

    // Drops the content and hands the kept byte block, if any, to `blocks` for reuse.
    void giveStorage(VoxBlockPool& blocks);
    // True while models point into the byte block the file was read into.
    bool keepsStorage() const { return mStorage.data != nullptr; }

private:
    void clearContent();
    bool parse(const uint8_t* data, uint64_t size, float scale, const char* name, uint64_t blockCapacity,
               bool* keepBlock);

    VoxBlock mStorage; // the bytes that models point into; null when every list owns its records
};

// The cells of the grid a model makes once placed: the box of its voxels (0 when it has none).
int64_t voxGridCells(const VoxModel& model);

// Appends the names that the file's transform nodes carry ("_name", when not empty).
bool listVoxObjectNames(const TString& path, TArray<TString>& names);
// The same from bytes in memory.
bool listVoxObjectNamesFromMemory(const uint8_t* data, uint64_t size, TArray<TString>& names);

// The kind of each palette index when the file's notes name none.
extern const uint8_t defaultVoxKinds[256];

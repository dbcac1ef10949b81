// The chunk tree: a whole .vox file in memory as one object per chunk, under a MAIN root that
// also keeps the scene nodes derived from the transform, group and shape chunks. A tree reads
// itself from a file, writes itself back with every size patched in place, measures the size
// its file would have without writing it, and switches its models between voxel lists ("XYZI")
// and compressed dense grids ("SKCZ").
//
//   VoxChunkTree* tree = createVoxChunkTree(false, 9);
//   if (readVoxFile(tree, "model.vox")) { ... tree->root->children ... }
//   writeVoxFileAndFree("copy.vox", tree);          // writes and frees the tree in every case
//
// Chunks keep what they do not understand as raw bytes (and their children), so a file read
// and written again keeps its unknown chunks byte for byte. A tree has no locks: one thread at a
// time (the creative-mode save builds one on the main thread and hands it to a write job).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

// ---- Serialisers ------------------------------------------------------------------------------

// Moves bytes between memory and a stream in one direction. A failed transfer sets `error`;
// readers then stop, writers write nothing more.
class ISerialize {
public:
    bool error = false;

    virtual ~ISerialize() = default;
    // Reads into, writes from, or only counts `size` bytes at `bytes`.
    virtual void serialize(void* bytes, uint64_t size) = 0;
    virtual bool isReading() const = 0;
    virtual int64_t tell() = 0;
    virtual void seek(int64_t position) = 0;

    // The stream's length for a reader (how far chunk sizes may reach); -1 when unknown.
    virtual int64_t length() { return -1; }

    void i32(int32_t& v) { serialize(&v, 4); }
};

// A C runtime file, closed with the object.
class FileStreamAnsi : public ISerialize {
public:
    ~FileStreamAnsi() override;
    bool isOpen() const { return mFile != nullptr; }
    int64_t tell() override;
    void seek(int64_t position) override;

protected:
    FILE* mFile = nullptr;
};

class FileReader : public FileStreamAnsi {
public:
    explicit FileReader(const char* path);
    // A short read sets the error flag and zeroes what did not arrive.
    void serialize(void* bytes, uint64_t size) override;
    bool isReading() const override { return true; }
    int64_t length() override { return mLength; }

private:
    int64_t mLength = 0;
};

// Writes into "<path>.tmp" and puts that file in place of `path` only when commit finds every
// write, seek and the close succeeded: a failed or interrupted save never damages the file a
// user already has. Without commit the temporary file is removed.
class FileWriter : public FileStreamAnsi {
public:
    explicit FileWriter(const char* path);
    ~FileWriter() override;
    void serialize(void* bytes, uint64_t size) override;
    bool isReading() const override { return false; }
    void seek(int64_t position) override;
    bool commit();

private:
    TString mPath, mTemporary;
};

// Writes nothing and counts the bytes: tell and seek work on the count, so the size patching of
// a chunk write leaves the count at the true file size.
class FileWriterChecker : public ISerialize {
public:
    int64_t count = 0;

    void serialize(void*, uint64_t size) override { count += int64_t(size); }
    bool isReading() const override { return false; }
    int64_t tell() override { return count; }
    void seek(int64_t position) override { count = position; }
};

// Reads from bytes in memory that it does not own (tests and the file fuzzer).
class MemoryReader : public ISerialize {
public:
    MemoryReader(const uint8_t* data, uint64_t size) : mData(data), mSize(int64_t(size)) {}
    void serialize(void* bytes, uint64_t size) override;
    bool isReading() const override { return true; }
    int64_t tell() override { return mPosition; }
    void seek(int64_t position) override { mPosition = position; }
    int64_t length() override { return mSize; }

private:
    const uint8_t* mData;
    int64_t mSize;
    int64_t mPosition = 0;
};

// ---- Chunk content pieces ---------------------------------------------------------------------

constexpr int32_t voxChunkId(const char (&text)[5])
{
    return int32_t(uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
                   uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24);
}

struct VoxDictPair {
    TString key, value;
};

// The key-value attributes of scene and material chunks, in file order.
struct VoxDict {
    TArray<VoxDictPair> pairs;

    // Appends `count` pairs read from the stream to those already present.
    void read(ISerialize& s);
    void write(ISerialize& s) const;
    // The value of the first pair with the key; null when there is none.
    const TString* find(const char* key) const;
    // Sets the first pair with the key (appended when missing) to the "%f" text of value.
    void setFloat(const char* key, float value);
    void setText(const char* key, const char* value);
};

// One frame of a transform: a row-major integer rotation (row r holds entries 3r..3r+2), a
// translation and the animation frame it belongs to.
struct VoxFrame {
    int32_t rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int32_t translation[3] = {0, 0, 0};
    int32_t frameIndex = 0;

    // The frame of `child` seen through this one: R·Rc and R·tc + t.
    VoxFrame compose(const VoxFrame& child) const;
    bool isIdentityRotation() const;
};

// ---- Chunks -----------------------------------------------------------------------------------

class VoxChunk {
public:
    int32_t id;
    TArray<VoxChunk*> children; // owned
    TArray<uint8_t> raw;        // content of chunks that keep it as bytes

    explicit VoxChunk(int32_t chunkId) : id(chunkId) {}
    virtual ~VoxChunk();
    VoxChunk(const VoxChunk&) = delete;
    VoxChunk& operator=(const VoxChunk&) = delete;

    // The content only: the header and the children are the business of writeVoxChunk.
    virtual void write(ISerialize& s);
    virtual void read(ISerialize& s, int32_t contentSize);
    // A plain chunk: only the root's children are typed.
    virtual VoxChunk* createChild(int32_t childId);
};

enum class VoxSceneNodeKind : int32_t { Group = 1, Transform = 2, Shape = 3 };

// A node of the scene graph, with the transform accumulated from the root down to it.
struct VoxSceneNode {
    VoxSceneNodeKind kind = VoxSceneNodeKind::Group;
    int32_t nodeId = 0;
    TString name;
    TArray<int32_t> childIds; // groups
    int32_t childId = -1;     // transforms
    int32_t layerId = 0;      // transforms and shapes
    VoxFrame local;           // transforms
    VoxFrame accumulated;     // transforms and shapes
    int32_t modelId = 0;      // shapes
};

class VoxChunk_MAIN : public VoxChunk {
public:
    TArray<VoxSceneNode*> nodes; // owned, in creation order
    int32_t modelCount = 0;
    int32_t compressionLevel = 9;
    bool compressed = false;

    VoxChunk_MAIN() : VoxChunk(voxChunkId("MAIN")) {}
    ~VoxChunk_MAIN() override;
    VoxChunk* createChild(int32_t childId) override;
    void clearNodes();
};

class VoxChunk_PACK : public VoxChunk {
public:
    int32_t modelCount = 0;
    VoxChunk_PACK() : VoxChunk(voxChunkId("PACK")) {}
    void write(ISerialize& s) override { s.i32(modelCount); }
    void read(ISerialize& s, int32_t) override { s.i32(modelCount); }
};

class VoxChunk_SIZE : public VoxChunk {
public:
    int32_t x = 0, y = 0, z = 0;
    VoxChunk_SIZE() : VoxChunk(voxChunkId("SIZE")) {}
    VoxChunk_SIZE(int32_t sx, int32_t sy, int32_t sz) : VoxChunk(voxChunkId("SIZE")), x(sx), y(sy), z(sz) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t) override;
};

struct VoxGrid;
struct VoxBounds;

// A model as a list of voxels, four bytes each: x, y, z and the palette index.
class VoxChunk_XYZI : public VoxChunk {
public:
    TArray<uint8_t> voxels;
    int32_t count = 0;

    VoxChunk_XYZI() : VoxChunk(voxChunkId("XYZI")) {}
    // The non-zero voxels of the grid's part inside the box, relative to its minimum.
    VoxChunk_XYZI(const VoxGrid& grid, const VoxBounds& box);
    // The non-zero voxels of a dense index array, x fastest.
    VoxChunk_XYZI(const uint8_t* dense, int32_t sx, int32_t sy, int32_t sz);
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t contentSize) override;
};

// A model as a deflated dense grid of palette indices, x fastest, after its three sizes.
class VoxChunk_SKCZ : public VoxChunk {
public:
    TArray<uint8_t> compressedBytes;
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;

    VoxChunk_SKCZ() : VoxChunk(voxChunkId("SKCZ")) {}
    VoxChunk_SKCZ(const VoxGrid& grid, const VoxBounds& box, int32_t level);
    VoxChunk_SKCZ(const uint8_t* dense, int32_t sx, int32_t sy, int32_t sz, int32_t level);
    // Voxels outside the sizes are left out; a later voxel at the same place wins.
    VoxChunk_SKCZ(const VoxChunk_XYZI& list, int32_t sx, int32_t sy, int32_t sz, int32_t level);
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t contentSize) override;

private:
    void compressDense(const uint8_t* dense, int32_t level);
};

class VoxChunk_RGBA : public VoxChunk {
public:
    uint32_t colour[256] = {}; // r, g, b, a bytes; entry i is palette index i
    VoxChunk_RGBA() : VoxChunk(voxChunkId("RGBA")) {}
    void write(ISerialize& s) override { s.serialize(&colour[1], 1020); }
    void read(ISerialize& s, int32_t) override { s.serialize(&colour[1], 1020); }
};

class VoxChunk_IMAP : public VoxChunk {
public:
    uint8_t map[256] = {};
    VoxChunk_IMAP() : VoxChunk(voxChunkId("IMAP")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t) override { s.serialize(&map[1], 255); }
};

class VoxChunk_MATL : public VoxChunk {
public:
    int32_t materialId = 0;
    VoxDict attributes;
    VoxChunk_MATL() : VoxChunk(voxChunkId("MATL")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t) override;
    void setType(const char* type) { attributes.setText("_type", type); }
};

class VoxChunk_nTRN : public VoxChunk {
public:
    TArray<VoxFrame> frames;
    VoxDict attributes;
    int32_t nodeId = 0, childId = 0, layerId = 0;
    VoxChunk_nTRN() : VoxChunk(voxChunkId("nTRN")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t) override;
};

class VoxChunk_nGRP : public VoxChunk {
public:
    int32_t nodeId = 0;
    VoxDict attributes;
    TArray<int32_t> childIds;
    VoxChunk_nGRP() : VoxChunk(voxChunkId("nGRP")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t contentSize) override;
};

class VoxChunk_nSHP : public VoxChunk {
public:
    int32_t nodeId = 0, modelId = 0;
    VoxDict attributes;
    VoxChunk_nSHP() : VoxChunk(voxChunkId("nSHP")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t) override;
};

class VoxChunk_LAYR : public VoxChunk {
public:
    int32_t layerId = 0, reservedId = -1;
    VoxDict attributes;
    VoxChunk_LAYR() : VoxChunk(voxChunkId("LAYR")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t) override;
};

class VoxChunk_NOTE : public VoxChunk {
public:
    TArray<TString> notes;
    VoxChunk_NOTE() : VoxChunk(voxChunkId("NOTE")) {}
    void write(ISerialize& s) override;
    void read(ISerialize& s, int32_t contentSize) override;
};

// ---- Trees ------------------------------------------------------------------------------------

struct VoxChunkTree {
    VoxChunk_MAIN* root = nullptr;
};

VoxChunkTree* createVoxChunkTree(bool compressed, int32_t level);
void destroyVoxChunkTree(VoxChunkTree* tree);

// Reads the file into the tree's root. False, with an ERROR line, for a file that does not open,
// is no .vox file, or is damaged or truncated (the root then holds what was read before).
bool readVoxFile(VoxChunkTree* tree, const char* path);
// The same from any reader positioned at the file's start; `name` labels log lines.
bool readVoxStream(VoxChunkTree* tree, ISerialize& s, const char* name);
// Reads one chunk after its id: content, then children. Stops at the first damage, setting the
// reader's error flag.
void readVoxChunk(VoxChunk* chunk, ISerialize& s);

// Fills the root's scene node list from its scene chunks and accumulates their transforms.
void buildVoxScene(VoxChunk_MAIN* root);

// Writes the chunk and its children with their sizes patched in; does nothing once the
// serialiser's error flag is set, and sets it when a size grows past what the format counts.
void writeVoxChunk(VoxChunk* chunk, ISerialize& s);
bool writeVoxFile(VoxChunkTree* tree, const char* path);
// Writes the tree and frees it (in every case where a tree was given).
bool writeVoxFileAndFree(const TString& path, VoxChunkTree* tree);

// True when the tree's file would stay strictly below `limit` bytes.
bool voxTreeFitsSize(VoxChunkTree* tree, int64_t limit);

// Turns every "XYZI" model into a "SKCZ" one (always true), and back (false at the first model
// that does not inflate; those before it stay converted).
bool compressVoxTree(VoxChunkTree* tree, int32_t level);
bool decompressVoxTree(VoxChunkTree* tree);
// The voxel list of a compressed model; null when its bytes do not inflate to its sizes.
VoxChunk_XYZI* decompressSkczChunk(const VoxChunk_SKCZ& chunk);

int32_t countVoxModels(const VoxChunkTree* tree);
bool hasSkczChunk(const VoxChunkTree* tree);
// Copies the strings of the first "NOTE" chunk into `notes`; false when there is none.
bool getVoxNotes(const VoxChunkTree* tree, TArray<TString>& notes);
int32_t countVoxShapeNodes(const VoxChunkTree* tree);
// Appends the name of every shape node that `names` does not hold yet.
void collectVoxShapeNames(const VoxChunkTree* tree, TArray<TString>& names);

// Rotation bytes of the format: per row the column of its non-zero entry and its sign.
uint8_t encodeVoxRotation(const int32_t rows[9]);
void decodeVoxRotation(uint8_t byte, int32_t rows[9]);

/*
 * Loads, saves and converts .vox chunk trees, with all bytes passing through an ISerialize whose
 * error flag stays raised once something fails, so many callers test it only after a run of reads
 * or writes. Reading checks the file header, builds the chunks recursively, then makes scene nodes
 * from them and walks these to hand names, layers and placements down to the shapes. Writing goes
 * the other way and returns to each chunk's header to fill in its sizes. The root owns both its
 * chunks and its scene nodes, and destroyVoxChunkTree releases them together. Models can be
 * switched between voxel lists and deflated dense grids in place.
 */
#include "world/vox/voxchunktree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tlib/base/tcompressed.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "world/vox/voxgrid.h"

namespace {

// Chunks nest this deep at most; a file nesting deeper is damaged or hostile.
constexpr int kMaxChunkDepth = 64;
// Sizes are stored in 32 bits; writeVoxChunk fails once a chunk's children reach this many bytes.
constexpr int64_t kMaxChildrenSize = 2147483647;
// Limits the recursion of walkVoxScene, which goes one level deeper for each transform or group.
constexpr int32_t kMaxSceneDepth = 1024;

// True when `bytes` more can be read; otherwise raises the reader's error flag. Keeps a forged
// count from sizing a buffer the file cannot fill.
bool canRead(ISerialize& s, int64_t bytes)
{
    if (s.error)
        return false;
    const int64_t length = s.length();
    // A negative length means the stream does not know its size, and then only negative requests
    // fail. With length 100 and position 90, 10 bytes pass and 11 raise the error.
    if (bytes < 0 || (length >= 0 && bytes > length - s.tell())) {
        s.error = true;
        return false;
    }
    return true;
}

void writeVoxString(ISerialize& s, const TString& text)
{
    int32_t length = int32_t(text.length());
    s.i32(length);
    // The text goes out without a terminator. The cast is needed because serialize takes one
    // pointer type for both directions; a writer only reads from it.
    s.serialize(const_cast<char*>(text.c_str()), uint64_t(length));
}

void readVoxString(ISerialize& s, TString& text)
{
    // Cleared first, so a failed read leaves an empty text and not the old one.
    text = TString();
    int32_t length = 0;
    s.i32(length);
    if (!canRead(s, length))
        return;
    TArray<char> bytes;
    // The extra byte holds the terminator, which the file does not store.
    bytes.resize(length + 1);
    s.serialize(bytes.data(), uint64_t(length));
    bytes[length] = 0;
    text = TString(bytes.data(), length);
}

// Reads the bytes of a stream it does not own (the dense grid on its way into the deflater).
class BorrowedInput : public TInputStream {
public:
    BorrowedInput(const uint8_t* data, uint64_t size) : mData(data), mSize(size) {}
    bool read(void* buffer, uint64_t count) override
    {
        // Compares with what is left instead of adding to mAt, since a huge count could wrap the
        // sum. A request is met in full or not at all.
        if (count > mSize - mAt)
            return false;
        memcpy(buffer, mData + mAt, count);
        mAt += count;
        return true;
    }

private:
    const uint8_t* mData;
    uint64_t mSize, mAt = 0;
};

// Collects inflated bytes into a buffer of a known size and refuses anything beyond it, so a
// small chunk that inflates without end cannot exhaust memory.
class BoundedOutput : public TOutputStream {
public:
    explicit BoundedOutput(TArray<uint8_t>& target) : mTarget(target) {}
    bool writeRaw(const void* source, uint64_t count) override
    {
        // A refused write copies nothing and leaves mAt alone, so written() tells exactly how much
        // of the target is filled.
        if (count > uint64_t(mTarget.count()) - mAt)
            return false;
        memcpy(mTarget.data() + mAt, source, count);
        mAt += count;
        return true;
    }
    uint64_t written() const { return mAt; }

private:
    TArray<uint8_t>& mTarget;
    uint64_t mAt = 0;
};

// Models are at most 256 voxels along each axis (list coordinates are bytes).
bool isModelSize(int64_t sx, int64_t sy, int64_t sz)
{
    return sx > 0 && sy > 0 && sz > 0 && sx <= 256 && sy <= 256 && sz <= 256;
}

int64_t denseSize(int64_t sx, int64_t sy, int64_t sz)
{
    // Multiplies only after VoxGrid has accepted the sizes; -1 marks sizes without a usable
    // product.
    return VoxGrid::sizesAllowed(sx, sy, sz) ? sx * sy * sz : -1;
}

// Appends every non-zero voxel of the box of a dense array, z outermost, as x, y, z, index.
void listVoxels(TArray<uint8_t>& out, int32_t& count, const uint8_t* dense, int64_t sx, int64_t sy,
                const VoxBounds& box)
{
    // The first pass only counts, so that the buffer is sized once and the second pass can write
    // through a bare pointer. Both passes must use the same test and the same bounds.
    count = 0;
    for (int32_t z = box.minZ; z <= box.maxZ; z++)
        for (int32_t y = box.minY; y <= box.maxY; y++)
            for (int32_t x = box.minX; x <= box.maxX; x++)
                count += dense[x + sx * (y + sy * int64_t(z))] != 0;
    out.resize(4 * count);
    uint8_t* at = out.data();
    for (int32_t z = box.minZ; z <= box.maxZ; z++)
        for (int32_t y = box.minY; y <= box.maxY; y++)
            for (int32_t x = box.minX; x <= box.maxX; x++)
                if (const uint8_t v = dense[x + sx * (y + sy * int64_t(z))]) {
                    // Coordinates are relative to the box, so x = 300 in a box starting at 256 is
                    // stored as 44. A box longer than 256 on an axis would not fit these bytes.
                    at[0] = uint8_t(x - box.minX), at[1] = uint8_t(y - box.minY), at[2] = uint8_t(z - box.minZ);
                    at[3] = v;
                    at += 4;
                }
}

} // namespace

// ---- Serialisers ------------------------------------------------------------------------------

FileStreamAnsi::~FileStreamAnsi()
{
    if (mFile)
        fclose(mFile);
}

int64_t FileStreamAnsi::tell()
{
    return mFile ? int64_t(ftello(mFile)) : 0;
}

void FileStreamAnsi::seek(int64_t position)
{
    // Without an open file a seek does nothing and raises no error; the next read or write does
    // that.
    if (mFile && fseeko(mFile, off_t(position), SEEK_SET) != 0)
        error = true;
}

FileReader::FileReader(const char* path)
{
    mFile = path ? fopen(path, "rb") : nullptr;
    // Measures the length by going to the end and back; canRead needs it to judge the counts in
    // the file.
    if (mFile && fseeko(mFile, 0, SEEK_END) == 0) {
        mLength = int64_t(ftello(mFile));
        fseeko(mFile, 0, SEEK_SET);
    }
}

void FileReader::serialize(void* bytes, uint64_t size)
{
    if (size == 0)
        return;
    // After an earlier error nothing more is read, so `got` is 0 and the whole buffer is zeroed
    // below.
    const size_t got = (mFile && !error) ? fread(bytes, 1, size, mFile) : 0;
    if (got != size) {
        // Callers test the error flag late, so whatever could not be read must still have a
        // defined value.
        memset(static_cast<uint8_t*>(bytes) + got, 0, size - got);
        error = true;
    }
}

FileWriter::FileWriter(const char* path)
{
    if (!path)
        return;
    mPath = path;
    // The bytes go to a temporary file beside the target, so the target stays as it was until
    // commit moves the new file over it.
    mTemporary = mPath + ".tmp";
    mFile = fopen(mTemporary.c_str(), "wb");
}

FileWriter::~FileWriter()
{
    // An open file here means commit was never called: the half-written temporary is dropped.
    // Clearing mFile keeps the base destructor from closing it again.
    if (mFile) {
        fclose(mFile);
        mFile = nullptr;
        deletePath(mTemporary, false);
    }
}

void FileWriter::serialize(void* bytes, uint64_t size)
{
    // After the first failure nothing more is written; commit reports it.
    if (size == 0 || error)
        return;
    if (!mFile || fwrite(bytes, 1, size, mFile) != size)
        error = true;
}

void FileWriter::seek(int64_t position)
{
    if (!error)
        FileStreamAnsi::seek(position);
}

bool FileWriter::commit()
{
    if (!mFile)
        return false;
    // Buffered bytes may fail only when flushed, so the flush result counts as much as the earlier
    // writes.
    bool ok = !error && fflush(mFile) == 0;
    // Uses &= and not &&, so that the file is closed even when the flush failed. Closing must come
    // before the move.
    ok &= fclose(mFile) == 0;
    // Tells the destructor that nothing is left to clean up; a second commit returns false.
    mFile = nullptr;
    if (ok)
        ok = moveFile(mTemporary, mPath);
    if (!ok)
        deletePath(mTemporary, false);
    return ok;
}

void MemoryReader::serialize(void* bytes, uint64_t size)
{
    if (size == 0)
        return;
    // The position is checked before the subtraction, which would otherwise give a wrong
    // remainder. Unlike FileReader, this copies no part of a request that runs past the end.
    if (error || mPosition < 0 || mPosition > mSize || size > uint64_t(mSize - mPosition)) {
        memset(bytes, 0, size);
        error = true;
        return;
    }
    memcpy(bytes, mData + mPosition, size);
    mPosition += int64_t(size);
}

// ---- Dictionaries and frames ------------------------------------------------------------------

void VoxDict::read(ISerialize& s)
{
    int32_t count = 0;
    s.i32(count);
    // Each pair takes at least its two lengths.
    if (!canRead(s, int64_t(count) * 8))
        return;
    for (int32_t i = 0; i < count && !s.error; i++) {
        VoxDictPair pair;
        readVoxString(s, pair.key);
        readVoxString(s, pair.value);
        // A pair cut off by the end of the data is dropped, while the complete pairs before it
        // stay.
        if (!s.error)
            pairs.push(static_cast<VoxDictPair&&>(pair));
    }
}

void VoxDict::write(ISerialize& s) const
{
    int32_t count = pairs.count();
    s.i32(count);
    for (const VoxDictPair& pair : pairs) {
        writeVoxString(s, pair.key);
        writeVoxString(s, pair.value);
    }
}

// Returns the first match, so of duplicate keys in a file the earliest counts. The pointer leads
// into `pairs` and holds only until they change.
const TString* VoxDict::find(const char* key) const
{
    for (const VoxDictPair& pair : pairs)
        if (pair.key == key)
            return &pair.value;
    return nullptr;
}

void VoxDict::setText(const char* key, const char* value)
{
    // Replacing in place keeps a key from being added twice and leaves the order of the pairs
    // alone.
    for (VoxDictPair& pair : pairs)
        if (pair.key == key) {
            pair.value = value;
            return;
        }
    pairs.push(VoxDictPair{TString(key), TString(value)});
}

void VoxDict::setFloat(const char* key, float value)
{
    char text[16];
    // 0.5 becomes "0.500000". The buffer has room for 15 characters, and snprintf cuts longer text
    // instead of overrunning it.
    snprintf(text, sizeof text, "%f", double(value));
    setText(key, text);
}

// This frame is the outer one: the child's translation is rotated first and then moved by ours.
// With rows (0,-1,0), (1,0,0), (0,0,1) and translation (10,0,0), a child at (5,0,0) lands at
// (10,5,0). Swapping the two frames gives a different result.
VoxFrame VoxFrame::compose(const VoxFrame& child) const
{
    VoxFrame out;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            out.rotation[3 * r + c] = rotation[3 * r] * child.rotation[c] + rotation[3 * r + 1] * child.rotation[3 + c] +
                                      rotation[3 * r + 2] * child.rotation[6 + c];
        out.translation[r] = rotation[3 * r] * child.translation[0] + rotation[3 * r + 1] * child.translation[1] +
                             rotation[3 * r + 2] * child.translation[2] + translation[r];
    }
    out.frameIndex = child.frameIndex;
    return out;
}

bool VoxFrame::isIdentityRotation() const
{
    static const int32_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return memcmp(rotation, kIdentity, sizeof kIdentity) == 0;
}

// Bits 0-1 and 2-3 hold the columns of the non-zero entries in rows 0 and 1, bits 4 to 6 the signs
// of the three rows. Identity gives 4 (column 0, then 1 << 2); rows (0,-1,0), (1,0,0), (0,0,1)
// give 1 + 16 = 17.
uint8_t encodeVoxRotation(const int32_t rows[9])
{
    uint8_t byte = 0;
    for (int row = 0; row < 2; row++)
        for (int c = 0; c < 3; c++)
            if (rows[3 * row + c] != 0) {
                byte |= uint8_t(c << (2 * row));
                if (rows[3 * row + c] < 0)
                    byte |= uint8_t(0x10 << row);
                break;
            }
    // Row 2 stores only its sign, as its column follows from the other two.
    for (int c = 0; c < 3; c++)
        if (rows[6 + c] < 0)
            byte |= 0x40;
    return byte;
}

// A column index of 3, which the format does not allow, leaves its row zero; row 2 takes the
// column that rows 0 and 1 leave free, or column 0 when they collide or one is invalid.
void decodeVoxRotation(uint8_t byte, int32_t rows[9])
{
    for (int i = 0; i < 9; i++)
        rows[i] = 0;
    const int c0 = byte & 3, c1 = (byte >> 2) & 3;
    // The three columns add up to 3, so the free one is found by subtraction: byte 4 has columns 0
    // and 1, which leaves 2 and gives the identity.
    const int c2 = (c0 != c1 && c0 < 3 && c1 < 3) ? 3 - c0 - c1 : 0;
    if (c0 < 3)
        rows[c0] = (byte & 0x10) ? -1 : 1;
    if (c1 < 3)
        rows[3 + c1] = (byte & 0x20) ? -1 : 1;
    rows[6 + c2] = (byte & 0x40) ? -1 : 1;
}

// ---- Chunks -----------------------------------------------------------------------------------

VoxChunk::~VoxChunk()
{
    // Pushing a chunk into `children` hands it over, so a chunk may sit in one list only and must
    // be taken out by whoever deletes it earlier.
    for (VoxChunk* child : children)
        delete child;
}

void VoxChunk::write(ISerialize& s)
{
    // Content of a kind without its own class goes back out byte for byte, so unknown chunks
    // survive reading and writing.
    if (raw.count() > 0)
        s.serialize(raw.data(), uint64_t(raw.count()));
}

void VoxChunk::read(ISerialize& s, int32_t contentSize)
{
    if (contentSize <= 0 || !canRead(s, contentSize))
        return;
    raw.resize(contentSize);
    s.serialize(raw.data(), uint64_t(contentSize));
}

VoxChunk* VoxChunk::createChild(int32_t childId)
{
    // Below a plain chunk everything is kept as raw bytes under its id; the typed classes come
    // from the override in VoxChunk_MAIN.
    return new VoxChunk(childId);
}

VoxChunk_MAIN::~VoxChunk_MAIN()
{
    clearNodes();
}

void VoxChunk_MAIN::clearNodes()
{
    // Nodes refer to each other by id, not by pointer, so they can be deleted in any order.
    for (VoxSceneNode* node : nodes)
        delete node;
    nodes.clear();
}

VoxChunk* VoxChunk_MAIN::createChild(int32_t childId)
{
    // Other functions cast a chunk by its id alone, so each id they test for must create its own
    // class here. A new chunk type needs a case, or it arrives as a plain chunk.
    switch (childId) {
    case voxChunkId("PACK"): return new VoxChunk_PACK();
    case voxChunkId("SIZE"): return new VoxChunk_SIZE();
    case voxChunkId("XYZI"): return new VoxChunk_XYZI();
    case voxChunkId("SKCZ"): return new VoxChunk_SKCZ();
    case voxChunkId("RGBA"): return new VoxChunk_RGBA();
    case voxChunkId("IMAP"): return new VoxChunk_IMAP();
    case voxChunkId("MATL"): return new VoxChunk_MATL();
    case voxChunkId("nTRN"): return new VoxChunk_nTRN();
    case voxChunkId("nGRP"): return new VoxChunk_nGRP();
    case voxChunkId("nSHP"): return new VoxChunk_nSHP();
    case voxChunkId("LAYR"): return new VoxChunk_LAYR();
    case voxChunkId("NOTE"): return new VoxChunk_NOTE();
    default: return new VoxChunk(childId);
    }
}

void VoxChunk_SIZE::write(ISerialize& s)
{
    s.i32(x), s.i32(y), s.i32(z);
}

void VoxChunk_SIZE::read(ISerialize& s, int32_t)
{
    // Takes its 12 bytes whatever size the chunk declares; readChunkAt then moves to the declared
    // end.
    s.i32(x), s.i32(y), s.i32(z);
}

VoxChunk_XYZI::VoxChunk_XYZI(const VoxGrid& grid, const VoxBounds& box) : VoxChunk(voxChunkId("XYZI"))
{
    // Coordinates count from the corner of the clipped box, which differs from the requested one
    // if that started outside the grid. An empty result leaves a list of no voxels.
    const VoxBounds b = box.intersect(grid.whole());
    if (!b.isEmpty() && grid.hasVoxels())
        listVoxels(voxels, count, grid.voxels, grid.sizeX, grid.sizeY, b);
}

VoxChunk_XYZI::VoxChunk_XYZI(const uint8_t* dense, int32_t sx, int32_t sy, int32_t sz) : VoxChunk(voxChunkId("XYZI"))
{
    // The box is inclusive, hence the sizes minus one.
    if (dense && sx > 0 && sy > 0 && sz > 0)
        listVoxels(voxels, count, dense, sx, sy, VoxBounds{0, 0, 0, sx - 1, sy - 1, sz - 1});
}

void VoxChunk_XYZI::write(ISerialize& s)
{
    s.i32(count);
    if (voxels.count() > 0)
        s.serialize(voxels.data(), uint64_t(voxels.count()));
}

void VoxChunk_XYZI::read(ISerialize& s, int32_t contentSize)
{
    s.i32(count);
    if (count == 0)
        return;
    // The list fills the content after the 4-byte count. Content shorter than that gives a
    // negative size, which canRead turns into an error.
    if (!canRead(s, int64_t(contentSize) - 4))
        return;
    // Sized by the content, not by the count: 44 bytes of content hold 40 bytes of list, so a
    // count above 10 is lowered to 10.
    voxels.resize(contentSize - 4);
    s.serialize(voxels.data(), uint64_t(voxels.count()));
    // A count beyond the listed voxels would send readers past the buffer.
    if (count < 0 || count > voxels.count() / 4)
        count = voxels.count() / 4;
}

VoxChunk_SKCZ::VoxChunk_SKCZ(const VoxGrid& grid, const VoxBounds& box, int32_t level) : VoxChunk(voxChunkId("SKCZ"))
{
    const VoxBounds b = box.intersect(grid.whole());
    if (b.isEmpty() || !grid.hasVoxels())
        return;
    // The deflater needs the box as one unbroken array, so it is copied out of the grid first. The
    // sizes are taken from the copy, so they match the compressed bytes.
    VoxGrid part = grid.crop(b);
    sizeX = int32_t(part.sizeX), sizeY = int32_t(part.sizeY), sizeZ = int32_t(part.sizeZ);
    compressDense(part.voxels, level);
}

VoxChunk_SKCZ::VoxChunk_SKCZ(const uint8_t* dense, int32_t sx, int32_t sy, int32_t sz, int32_t level)
    : VoxChunk(voxChunkId("SKCZ")), sizeX(sx), sizeY(sy), sizeZ(sz)
{
    if (dense && denseSize(sx, sy, sz) > 0)
        compressDense(dense, level);
}

VoxChunk_SKCZ::VoxChunk_SKCZ(const VoxChunk_XYZI& list, int32_t sx, int32_t sy, int32_t sz, int32_t level)
    : VoxChunk(voxChunkId("SKCZ")), sizeX(sx), sizeY(sy), sizeZ(sz)
{
    if (!isModelSize(sx, sy, sz))
        return;
    VoxGrid dense(sx, sy, sz);
    const uint8_t* v = list.voxels.data();
    // Voxels outside the stated size are dropped, since indexOf would place them wrongly. Where a
    // position is listed twice, the later entry wins.
    for (int32_t i = 0; i < list.count; i++, v += 4)
        if (v[0] < sx && v[1] < sy && v[2] < sz)
            dense.voxels[dense.indexOf(v[0], v[1], v[2])] = v[3];
    compressDense(dense.voxels, level);
}

void VoxChunk_SKCZ::compressDense(const uint8_t* dense, int32_t level)
{
    // Depends on sizeX, sizeY and sizeZ, so constructors set them before calling.
    const int64_t n = denseSize(sizeX, sizeY, sizeZ);
    TDeflater deflater(level, false);
    BorrowedInput in(dense, uint64_t(n));
    TMemoryStream out;
    // The deflater takes at most 2 GiB per call; larger grids go in slices of the same stream.
    for (int64_t at = 0; at < n;) {
        // A slice of 1 << 30 fits the int32_t argument. `in` remembers its position, so each call
        // carries on where the last one stopped.
        const int64_t step = n - at < (int64_t(1) << 30) ? n - at : (int64_t(1) << 30);
        if (!deflater.compress(in, out, int32_t(step)))
            break;
        at += step;
    }
    compressedBytes.resize(int32_t(out.getSize()));
    if (out.getSize() > 0)
        memcpy(compressedBytes.data(), out.getData(), out.getSize());
}

void VoxChunk_SKCZ::write(ISerialize& s)
{
    s.i32(sizeX), s.i32(sizeY), s.i32(sizeZ);
    if (compressedBytes.count() > 0)
        s.serialize(compressedBytes.data(), uint64_t(compressedBytes.count()));
}

void VoxChunk_SKCZ::read(ISerialize& s, int32_t contentSize)
{
    s.i32(sizeX), s.i32(sizeY), s.i32(sizeZ);
    // The three sizes take 12 bytes and the rest is the compressed stream, whose length is stored
    // nowhere else. Content of just the sizes is an empty model.
    if (contentSize <= 12 || !canRead(s, int64_t(contentSize) - 12))
        return;
    compressedBytes.resize(contentSize - 12);
    s.serialize(compressedBytes.data(), uint64_t(compressedBytes.count()));
}

void VoxChunk_IMAP::write(ISerialize& s)
{
    // The table is shifted by one in the file: byte 0 is map[1] and byte 254 is map[255]. map[0]
    // is not written; a zero fills the last place.
    s.serialize(&map[1], 255);
    uint8_t zero = 0;
    s.serialize(&zero, 1);
}

void VoxChunk_MATL::write(ISerialize& s)
{
    s.i32(materialId);
    attributes.write(s);
}

void VoxChunk_MATL::read(ISerialize& s, int32_t)
{
    s.i32(materialId);
    attributes.read(s);
}

void VoxChunk_nTRN::read(ISerialize& s, int32_t)
{
    s.i32(nodeId);
    attributes.read(s);
    int32_t dropped = 0, frameCount = 0;
    s.i32(childId);
    // This field is read only to step over it; write puts -1 there.
    s.i32(dropped);
    s.i32(layerId);
    s.i32(frameCount);
    // A second read replaces the frames instead of adding to them.
    frames.clear();
    // Each frame is a dictionary and takes at least the 4 bytes of its pair count, which limits a
    // forged frame count.
    if (!canRead(s, int64_t(frameCount) * 4))
        return;
    for (int32_t i = 0; i < frameCount && !s.error; i++) {
        VoxDict dict;
        dict.read(s);
        VoxFrame frame;
        // Rotation is stored as the decimal text of the packed byte, "4" for identity. A missing
        // key leaves the rotation a new frame starts with.
        if (const TString* r = dict.find("_r"))
            decodeVoxRotation(uint8_t(atoi(r->c_str())), frame.rotation);
        // Three numbers in one text, such as "5 -3 0"; sscanf leaves the components it cannot read
        // as they were.
        if (const TString* t = dict.find("_t"))
            sscanf(t->c_str(), "%i %i %i", &frame.translation[0], &frame.translation[1], &frame.translation[2]);
        const TString* f = dict.find("_f");
        frame.frameIndex = f ? atoi(f->c_str()) : 0;
        frames.push(frame);
    }
}

void VoxChunk_nTRN::write(ISerialize& s)
{
    s.i32(nodeId);
    attributes.write(s);
    int32_t reserved = -1, frameCount = frames.count();
    s.i32(childId);
    s.i32(reserved);
    s.i32(layerId);
    s.i32(frameCount);
    for (const VoxFrame& frame : frames) {
        // Both buffers cover the worst case: the byte has at most three digits, and three numbers
        // of 11 characters with two spaces and the terminator take 36.
        char r[16], t[48];
        snprintf(r, sizeof r, "%u", unsigned(encodeVoxRotation(frame.rotation)));
        snprintf(t, sizeof t, "%i %i %i", frame.translation[0], frame.translation[1], frame.translation[2]);
        VoxDict dict;
        dict.setText("_r", r);
        dict.setText("_t", t);
        dict.write(s);
    }
}

void VoxChunk_nGRP::read(ISerialize& s, int32_t)
{
    s.i32(nodeId);
    attributes.read(s);
    int32_t n = 0;
    s.i32(n);
    // Every id takes 4 bytes, so the array is sized only for ids that the remaining data can hold.
    if (!canRead(s, int64_t(n) * 4))
        return;
    childIds.resize(n);
    for (int32_t i = 0; i < n; i++)
        s.i32(childIds[i]);
}

void VoxChunk_nGRP::write(ISerialize& s)
{
    s.i32(nodeId);
    attributes.write(s);
    int32_t n = childIds.count();
    s.i32(n);
    for (int32_t& child : childIds)
        s.i32(child);
}

void VoxChunk_nSHP::read(ISerialize& s, int32_t)
{
    s.i32(nodeId);
    attributes.read(s);
    int32_t modelCount = 0;
    s.i32(modelCount);
    // Only the first model is kept. Further entries stay unread, and readChunkAt steps over them.
    s.i32(modelId);
    VoxDict modelAttributes;
    modelAttributes.read(s);
}

void VoxChunk_nSHP::write(ISerialize& s)
{
    s.i32(nodeId);
    attributes.write(s);
    // Writes exactly one model; `none` is the pair count of its empty attribute dictionary.
    int32_t one = 1, none = 0;
    s.i32(one);
    s.i32(modelId);
    s.i32(none);
}

void VoxChunk_LAYR::read(ISerialize& s, int32_t)
{
    s.i32(layerId);
    attributes.read(s);
    // Kept although nothing here uses it, so that write can give back the value that was read.
    s.i32(reservedId);
}

void VoxChunk_LAYR::write(ISerialize& s)
{
    s.i32(layerId);
    attributes.write(s);
    s.i32(reservedId);
}

void VoxChunk_NOTE::read(ISerialize& s, int32_t)
{
    int32_t n = 0;
    s.i32(n);
    // A note takes at least the 4 bytes of its length.
    if (!canRead(s, int64_t(n) * 4))
        return;
    for (int32_t i = 0; i < n && !s.error; i++) {
        TString text;
        readVoxString(s, text);
        notes.push(text);
    }
}

void VoxChunk_NOTE::write(ISerialize& s)
{
    int32_t n = notes.count();
    s.i32(n);
    for (const TString& text : notes)
        writeVoxString(s, text);
}

// ---- Reading ----------------------------------------------------------------------------------

namespace {

void readChunkAt(VoxChunk* chunk, ISerialize& s, int depth)
{
    // The caller has already consumed the id, as it had to know it to create the chunk. The two
    // sizes come next.
    uint32_t contentSize = 0, childrenSize = 0;
    s.serialize(&contentSize, 4);
    s.serialize(&childrenSize, 4);
    if (s.error || depth > kMaxChunkDepth || contentSize > uint32_t(INT32_MAX) || !canRead(s, contentSize)) {
        s.error = true;
        return;
    }
    if (contentSize > 0) {
        const int64_t start = s.tell();
        chunk->read(s, int32_t(contentSize));
        // Moves to the declared end whatever the chunk consumed, so a type that ignores trailing
        // fields cannot throw the following chunks out of step.
        s.seek(start + contentSize);
    }
    const int64_t childrenStart = s.tell();
    if (!canRead(s, childrenSize))
        return;
    // The size counts bytes, not chunks, so children are read until they fill it.
    while (!s.error && s.tell() - childrenStart < int64_t(childrenSize)) {
        int32_t childId = 0;
        s.i32(childId);
        if (s.error)
            return;
        VoxChunk* child = chunk->createChild(childId);
        // Attached before it is read, so that a child whose reading fails still belongs to the
        // tree and is freed with it.
        chunk->children.push(child);
        readChunkAt(child, s, depth + 1);
    }
    s.seek(childrenStart + childrenSize);
}

// The first node of each id (later duplicates are never reached, as a search in list order would
// not reach them either). The ids come from the file: the map is seeded, so that ids chosen to
// share a slot cannot make indexing them quadratic.
using NodeIndex = THashMap<int32_t, VoxSceneNode*>;

// `budget` counts down the nodes a walk may still visit: a transform chain that loops back on
// itself would otherwise never end. Nesting deeper than any real scene is cut off as well, so
// a long chain cannot exhaust the stack.
void walkVoxScene(const NodeIndex& index, int32_t id, const VoxFrame& parent, VoxSceneNode* transform, int64_t& budget,
                  int32_t depth = 0)
{
    // An id without a node ends this branch silently; the rest of the scene is still walked.
    VoxSceneNode* const* found = index.findValue(id);
    if (!found)
        return;
    VoxSceneNode* node = *found;
    if (--budget < 0 || depth > kMaxSceneDepth) {
        if (budget == -1 || depth == kMaxSceneDepth + 1)
            TLog::printf(LOG_WARNING, "The scene graph of a .vox file loops or nests too deep; the walk stops");
        // Holds the budget below zero, so that every later visit returns at once and the whole
        // recursion unwinds, even when depth and not the count stopped it.
        budget = std::min<int64_t>(budget, -2);
        return;
    }
    switch (node->kind) {
    case VoxSceneNodeKind::Transform:
        // `parent` already holds all the transforms above, so one compose per level is enough. A
        // node reached along several paths keeps the result of the last visit.
        node->accumulated = parent.compose(node->local);
        // Passes itself along, since names and layers are stored on transforms and the node below
        // takes them from here.
        walkVoxScene(index, node->childId, node->accumulated, node, budget, depth + 1);
        break;
    case VoxSceneNodeKind::Group:
        node->name = transform ? transform->name : TString();
        // A group adds no placement of its own and hands on the frame it was given.
        for (int32_t i = 0; i < node->childIds.count(); i++)
            walkVoxScene(index, node->childIds[i], parent, transform, budget, depth + 1);
        break;
    case VoxSceneNodeKind::Shape:
        node->name = transform ? transform->name : TString();
        // The shape's final placement, which includes the transform directly above it.
        node->accumulated = parent;
        node->layerId = transform ? transform->layerId : 0;
        break;
    }
}

} // namespace

// The chunk's id must have been read already; failure shows only in s.error.
void readVoxChunk(VoxChunk* chunk, ISerialize& s)
{
    readChunkAt(chunk, s, 0);
}

void buildVoxScene(VoxChunk_MAIN* root)
{
    // Nodes are appended in file order to those the root already has, so this is meant for a root
    // without nodes.
    for (VoxChunk* chunk : root->children) {
        VoxSceneNode* node = nullptr;
        if (chunk->id == voxChunkId("nTRN")) {
            auto* t = static_cast<VoxChunk_nTRN*>(chunk);
            node = new VoxSceneNode();
            node->kind = VoxSceneNodeKind::Transform;
            node->nodeId = t->nodeId;
            node->childId = t->childId;
            node->layerId = t->layerId;
            if (const TString* name = t->attributes.find("_name"))
                node->name = *name;
            // Only the first frame places the node; without frames `local` stays as constructed.
            if (t->frames.count() > 0)
                node->local = t->frames[0];
        } else if (chunk->id == voxChunkId("nGRP")) {
            auto* g = static_cast<VoxChunk_nGRP*>(chunk);
            node = new VoxSceneNode();
            node->kind = VoxSceneNodeKind::Group;
            node->nodeId = g->nodeId;
            node->childIds = g->childIds;
        } else if (chunk->id == voxChunkId("nSHP")) {
            auto* sh = static_cast<VoxChunk_nSHP*>(chunk);
            node = new VoxSceneNode();
            node->kind = VoxSceneNodeKind::Shape;
            node->nodeId = sh->nodeId;
            node->modelId = sh->modelId;
        }
        if (node)
            root->nodes.push(node);
    }
    if (root->nodes.count() > 0) {
        // Every node once per path through the groups; more than a generous multiple means a loop.
        NodeIndex index;
        index.seedHash();
        for (VoxSceneNode* node : root->nodes)
            index.insert(node->nodeId, node);
        // Ten nodes allow 704 visits, enough for groups that are shared by several parents.
        int64_t budget = int64_t(root->nodes.count()) * 64 + 64;
        // The walk starts at the first scene chunk in the file, whatever its id. Nodes it does not
        // reach keep the values set above.
        walkVoxScene(index, root->nodes[0]->nodeId, VoxFrame(), nullptr, budget);
    }
}

bool readVoxStream(VoxChunkTree* tree, ISerialize& s, const char* name)
{
    char magic[4] = {};
    int32_t version = 0, mainId = 0;
    s.serialize(magic, 4);
    s.i32(version);
    // Read here because readVoxChunk expects the id to be consumed. The version is read but does
    // not decide anything.
    s.i32(mainId);
    if (s.error || memcmp(magic, "VOX ", 4) != 0 || mainId != voxChunkId("MAIN")) {
        TLog::printf(LOG_ERROR, "%s is not a .vox file", name);
        return false;
    }
    VoxChunk_MAIN* root = tree->root;
    readVoxChunk(root, s);
    // The tree keeps whatever was read up to the damage; destroying it remains the caller's task.
    if (s.error) {
        TLog::printf(LOG_ERROR, "%s is damaged or cut short", name);
        return false;
    }
    buildVoxScene(root);
    int32_t sizes = 0;
    for (VoxChunk* chunk : root->children)
        sizes += chunk->id == voxChunkId("SIZE");
    if (root->nodes.count() == 0 && sizes == 1) {
        // A file with one model and no scene: place that model once, unnamed, at the origin.
        auto* transform = new VoxSceneNode();
        // These two nodes do not pass through walkVoxScene, so the shape keeps its constructed
        // name and frame, and only the transform is called "shape".
        transform->kind = VoxSceneNodeKind::Transform;
        transform->nodeId = 0;
        transform->name = "shape";
        transform->childId = 1;
        auto* shape = new VoxSceneNode();
        shape->kind = VoxSceneNodeKind::Shape;
        shape->nodeId = 1;
        root->nodes.push(transform);
        root->nodes.push(shape);
    }
    root->modelCount = 0;
    for (VoxChunk* chunk : root->children)
        root->modelCount += chunk->id == voxChunkId("XYZI");
    return true;
}

bool readVoxFile(VoxChunkTree* tree, const char* path)
{
    // Accepts a null path and simply stays closed; the destructor closes the file on every return.
    FileReader reader(path);
    if (!reader.isOpen()) {
        TLog::printf(LOG_ERROR, "Cannot open %s", path ? path : "(no path)");
        return false;
    }
    return readVoxStream(tree, reader, path);
}

// ---- Writing ----------------------------------------------------------------------------------

void writeVoxChunk(VoxChunk* chunk, ISerialize& s)
{
    if (s.error)
        return;
    s.i32(chunk->id);
    // Points at the two size fields, just behind the id. Their values are known only after the
    // content and the children are written, so zeros hold the place.
    const int64_t header = s.tell();
    int32_t placeholder = 0;
    s.i32(placeholder);
    s.i32(placeholder);
    chunk->write(s);
    const int64_t contentEnd = s.tell();
    // Takes off the 8 bytes of the size fields: with header at 24, a SIZE chunk ends at 44 and its
    // content size is 12.
    int32_t contentSize = int32_t(contentEnd - header - 8);
    s.seek(header);
    s.i32(contentSize);
    // Back to the end of the content, or the children would overwrite it.
    s.seek(contentEnd);
    for (VoxChunk* child : chunk->children) {
        writeVoxChunk(child, s);
        if (s.error)
            return;
    }
    const int64_t end = s.tell();
    // Checked before the narrowing below, which could not hold a larger value.
    if (end - contentEnd >= kMaxChildrenSize) {
        s.error = true;
        return;
    }
    int32_t childrenSize = int32_t(end - contentEnd);
    s.seek(header + 4);
    s.i32(childrenSize);
    // Leaves the position behind the last child, where the next sibling or the parent's own
    // bookkeeping continues.
    s.seek(end);
}

namespace {

void writeHeaderAndRoot(VoxChunkTree* tree, ISerialize& s)
{
    int32_t version = 150;
    s.serialize(const_cast<char*>("VOX "), 4);
    s.i32(version);
    // Magic and version are the 8 bytes in front of the root; voxTreeFitsSize counts them
    // separately.
    writeVoxChunk(tree->root, s);
}

} // namespace

bool writeVoxFile(VoxChunkTree* tree, const char* path)
{
    if (!tree || !path)
        return false;
    FileWriter writer(path);
    if (!writer.isOpen()) {
        TLog::printf(LOG_ERROR, "Cannot write %s: the file does not open", path);
        return false;
    }
    writeHeaderAndRoot(tree, writer);
    // Write errors are not tested before this point, because commit refuses a writer whose error
    // flag is raised. The tree is not freed here.
    if (!writer.commit()) {
        TLog::printf(LOG_ERROR, "Cannot write %s: the bytes did not reach the file", path);
        return false;
    }
    return true;
}

bool writeVoxFileAndFree(const TString& path, VoxChunkTree* tree)
{
    if (!tree)
        return false;
    const bool ok = writeVoxFile(tree, path.c_str());
    // Frees the tree whether or not the file was written.
    destroyVoxChunkTree(tree);
    return ok;
}

bool voxTreeFitsSize(VoxChunkTree* tree, int64_t limit)
{
    FileWriterChecker checker;
    // Stands for the header that writeHeaderAndRoot puts before the root, since only the root is
    // sent through the checker.
    checker.count = 8;
    writeVoxChunk(tree->root, checker);
    // Strictly below: a file of exactly `limit` bytes does not fit.
    return !checker.error && checker.count < limit;
}

// ---- Trees ------------------------------------------------------------------------------------

VoxChunkTree* createVoxChunkTree(bool compressed, int32_t level)
{
    auto* tree = new VoxChunkTree();
    tree->root = new VoxChunk_MAIN();
    // These settings guide models that are added later; they do not convert chunks already in a
    // tree.
    tree->root->compressed = compressed;
    tree->root->compressionLevel = level;
    return tree;
}

void destroyVoxChunkTree(VoxChunkTree* tree)
{
    if (!tree)
        return;
    // Takes all chunks and scene nodes with it, so pointers into the tree end here.
    delete tree->root;
    delete tree;
}

VoxChunk_XYZI* decompressSkczChunk(const VoxChunk_SKCZ& chunk)
{
    // Models are at most 256 voxels per axis; anything larger is damage (an empty model inflates
    // to nothing and lists nothing).
    if (chunk.sizeX < 0 || chunk.sizeY < 0 || chunk.sizeZ < 0 || chunk.sizeX > 256 || chunk.sizeY > 256 ||
        chunk.sizeZ > 256)
        return nullptr;
    // With every size at most 256 this is 16,777,216 at most, so the narrowing below is exact.
    const int64_t n = int64_t(chunk.sizeX) * chunk.sizeY * chunk.sizeZ;
    TArray<uint8_t> dense;
    dense.resize(int32_t(n));
    TInflater inflater(false);
    BorrowedInput in(chunk.compressedBytes.data(), uint64_t(chunk.compressedBytes.count()));
    BoundedOutput out(dense);
    // The grid must come out whole: a short or overlong stream is damage, not a smaller model.
    if (!inflater.decompress(in, out, chunk.compressedBytes.count()) || out.written() != uint64_t(n))
        return nullptr;
    // The new list belongs to the caller; its coordinates start at 0 on every axis.
    auto* list = new VoxChunk_XYZI();
    if (n > 0)
        listVoxels(list->voxels, list->count, dense.data(), chunk.sizeX, chunk.sizeY,
                   VoxBounds{0, 0, 0, chunk.sizeX - 1, chunk.sizeY - 1, chunk.sizeZ - 1});
    return list;
}

bool decompressVoxTree(VoxChunkTree* tree)
{
    TArray<VoxChunk*>& children = tree->root->children;
    for (int32_t i = 0; i < children.count(); i++) {
        if (children[i]->id != voxChunkId("SKCZ"))
            continue;
        VoxChunk_XYZI* list = decompressSkczChunk(*static_cast<VoxChunk_SKCZ*>(children[i]));
        // Stops at the first damaged model. Those before it are already lists and this one is
        // still in place, so the tree can be destroyed as usual.
        if (!list)
            return false;
        // Deleted only once its replacement exists, and replaced in the same place, so model order
        // and the preceding size stay right.
        delete children[i];
        children[i] = list;
    }
    return true;
}

bool compressVoxTree(VoxChunkTree* tree, int32_t level)
{
    TArray<VoxChunk*>& children = tree->root->children;
    // Holds the last size met, which applies to the lists after it. Zeros fail isModelSize, so a
    // list before any size stays as it is.
    int32_t sx = 0, sy = 0, sz = 0;
    for (int32_t i = 0; i < children.count(); i++) {
        if (children[i]->id == voxChunkId("SIZE")) {
            auto* size = static_cast<VoxChunk_SIZE*>(children[i]);
            sx = size->x, sy = size->y, sz = size->z;
        } else if (children[i]->id == voxChunkId("XYZI") && isModelSize(sx, sy, sz)) {
            // A list under sizes no model can have stays a list: its dense grid would be damage.
            auto* grid = new VoxChunk_SKCZ(*static_cast<VoxChunk_XYZI*>(children[i]), sx, sy, sz, level);
            delete children[i];
            children[i] = grid;
        }
    }
    return true;
}

int32_t countVoxModels(const VoxChunkTree* tree)
{
    int32_t n = 0;
    // Counts sizes and not models, so the answer is the same for lists and compressed grids.
    for (const VoxChunk* chunk : tree->root->children)
        n += chunk->id == voxChunkId("SIZE");
    return n;
}

bool hasSkczChunk(const VoxChunkTree* tree)
{
    for (const VoxChunk* chunk : tree->root->children)
        if (chunk->id == voxChunkId("SKCZ"))
            return true;
    return false;
}

bool getVoxNotes(const VoxChunkTree* tree, TArray<TString>& notes)
{
    for (const VoxChunk* chunk : tree->root->children)
        if (chunk->id == voxChunkId("NOTE")) {
            for (const TString& text : static_cast<const VoxChunk_NOTE*>(chunk)->notes)
                notes.push(text);
            // Stops at the first such chunk and returns true even if it holds no texts; later ones
            // are ignored.
            return true;
        }
    return false;
}

int32_t countVoxShapeNodes(const VoxChunkTree* tree)
{
    // Counts nodes, not chunks, so the scene must have been built first.
    int32_t n = 0;
    for (const VoxSceneNode* node : tree->root->nodes)
        n += node->kind == VoxSceneNodeKind::Shape;
    return n;
}

void collectVoxShapeNames(const VoxChunkTree* tree, TArray<TString>& names)
{
    // Shapes get their names from the transform above in walkVoxScene. Each name is added once, in
    // node order, and names already in the array count as present.
    for (const VoxSceneNode* node : tree->root->nodes)
        if (node->kind == VoxSceneNodeKind::Shape && !names.contains(node->name))
            names.push(node->name);
}

/*
 * Turns a checked VoxFile into .vox bytes and puts them on disk through a temporary file.
 * writeVoxFile() has writeVoxFileToMemory() fill a VoxWriteBuffer, which first runs
 * checkWritable(), so the later steps index models, voxels and children without testing them
 * again. Chunks are written front to back: a ChunkScope leaves its two size fields at zero and
 * end() patches them, so an inner chunk must be ended before the one around it. The buffer may
 * move whenever it grows, which is why positions are held as offsets rather than pointers.
 */
#include "world/vox/voxwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "world/vox/voxchunktree.h"
#include "world/vox/voxfile.h"

// ---- VoxWriteBuffer ----------------------------------------------------------------------------

VoxWriteBuffer::~VoxWriteBuffer()
{
    TFreeFunc(mData);
}

void VoxWriteBuffer::reserve(uint64_t n)
{
    if (n <= mCapacity)
        return;
    // The 4096 floor also gets the doubling started: from a capacity of 0 it would never end. With
    // 4096 held and 10000 asked for, the capacity goes 8192, then 16384.
    uint64_t capacity = mCapacity < 4096 ? 4096 : mCapacity;
    while (capacity < n)
        capacity *= 2;
    uint8_t* block = static_cast<uint8_t*>(TAllocFunc(capacity));
    if (mSize > 0)
        memcpy(block, mData, mSize);
    // The old block goes only after its bytes are copied. Pointers from earlier grow(), at() or
    // data() calls are dead from here on.
    TFreeFunc(mData);
    mData = block;
    mCapacity = capacity;
}

// The returned pointer holds until the next call that grows the buffer, and the new bytes are not
// cleared.
uint8_t* VoxWriteBuffer::grow(uint64_t n)
{
    reserve(mSize + n);
    uint8_t* p = mData + mSize;
    mSize += n;
    return p;
}

void VoxWriteBuffer::append(const void* bytes, uint64_t n)
{
    // The source must lie outside this buffer, since grow() may free the block it points into
    // before the copy.
    memcpy(grow(n), bytes, n);
}

// ---- Chunks ------------------------------------------------------------------------------------

namespace {

// The largest content or children size a chunk header can hold: sizes are written as int32.
constexpr uint64_t kMaxChunkBytes = 2147483647u;

// Writes one chunk header whose sizes are filled in by end(), once the content and children are
// known.
struct ChunkScope {
    VoxWriteBuffer& out;
    // Offset of the chunk's id; the content starts 12 bytes on, after the id and two sizes.
    uint64_t header;
    // 0 means that no children were marked; a real mark is at least 12, as the header comes before
    // it.
    uint64_t contentEnd = 0;

    ChunkScope(VoxWriteBuffer& o, const char id[4]) : out(o), header(o.size())
    {
        out.append(id, 4);
        out.i32(0);
        out.i32(0);
    }
    // Marks where the content stops and the children begin.
    void beginChildren() { contentEnd = out.size(); }
    // False when a size does not fit its int32 field.
    bool end()
    {
        if (contentEnd == 0)
            contentEnd = out.size();
        // A "SIZE" header at offset 20 with three int32 after it ends at 44: content 44 - 20 - 12
        // = 12, children 0. For MAIN, marked right after its header, the content is 0 and the rest
        // counts as children.
        uint64_t content = contentEnd - header - 12, children = out.size() - contentEnd;
        if (content >= kMaxChunkBytes || children >= kMaxChunkBytes)
            return false;
        int32_t n = int32_t(content), m = int32_t(children);
        memcpy(out.at(header + 4), &n, 4);
        memcpy(out.at(header + 8), &m, 4);
        return true;
    }
};

// The length goes first and no terminating NUL is written.
void writeString(VoxWriteBuffer& out, const char* s, int32_t length)
{
    out.i32(length);
    out.append(s, uint64_t(length));
}

void writeString(VoxWriteBuffer& out, const char* s)
{
    writeString(out, s, int32_t(strlen(s)));
}

// The rotation byte of the 3 x 3 part of a column-major matrix.
uint8_t rotationByte(const int32_t m[16])
{
    // Transposes to row order: m[4], column 1 of row 0, lands in rows[1].
    int32_t rows[9];
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++)
            rows[3 * row + c] = m[4 * c + row];
    return encodeVoxRotation(rows);
}

// A model as a dense grid of palette indices, x fastest, deflated in 8 KiB steps that each end
// with a sync flush. The stream is left unfinished on purpose: the readers inflate it step by
// step and take the end of a finished stream for damage.
bool writeDenseGrid(VoxWriteBuffer& out, const VoxModel& m, int32_t level)
{
    uint64_t total = uint64_t(m.sizeX) * uint64_t(m.sizeY) * uint64_t(m.sizeZ);
    uint8_t* grid = static_cast<uint8_t*>(TAllocFunc(total));
    memset(grid, 0, total);
    // In a 4 x 3 x 2 model the voxel at 1 2 1 lands in cell 1 + 4 * (2 + 3 * 1) = 21 of 24. Cells
    // without a voxel stay 0, and of two voxels in one place the later wins.
    for (const VoxVoxel& v : m.voxels)
        grid[v.x + uint64_t(m.sizeX) * (v.y + uint64_t(m.sizeY) * v.z)] = v.index;

    z_stream zs;
    // Null allocator fields make zlib use its own.
    memset(&zs, 0, sizeof zs);
    bool ok = deflateInit2(&zs, std::clamp(level, 1, 9), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    const uint64_t kStep = 8192;
    for (uint64_t at = 0; ok && at < total; at += kStep) {
        uint64_t n = total - at < kStep ? total - at : kStep;
        zs.next_in = grid + at;
        zs.avail_in = uInt(n);
        do {
            const uint64_t kRoom = 16384;
            // Set anew each round because grow() may have moved the block. Room that deflate
            // leaves unused is given back: 100 bytes produced means 16284 dropped.
            zs.next_out = out.grow(kRoom);
            zs.avail_out = uInt(kRoom);
            int result = deflate(&zs, Z_SYNC_FLUSH);
            out.shrink(zs.avail_out);
            // Z_BUF_ERROR only says there was nothing more to do, which happens when the previous
            // round filled its room exactly and this one was made to look for leftovers.
            if (result != Z_OK && result != Z_BUF_ERROR)
                ok = false;
        } while (ok && (zs.avail_in > 0 || zs.avail_out == 0));
    }
    deflateEnd(&zs);
    TFreeFunc(grid);
    return ok;
}

// Checks what the format cannot hold before a byte is written.
bool checkWritable(const VoxFile& file, const char* name)
{
    if (file.models.isEmpty() && file.nodes.count() == 0) {
        TLog::printf(LOG_ERROR, "Cannot write %s: it holds no model and no scene", name);
        return false;
    }
    for (int32_t k = 0; k < file.models.count(); k++) {
        const VoxModel& m = *file.models[k];
        const int32_t s[3] = {m.sizeX, m.sizeY, m.sizeZ};
        for (int a = 0; a < 3; a++)
            if (s[a] < 1 || s[a] > VoxFile::kMaxModelSize) {
                TLog::printf(LOG_ERROR, "Cannot write %s: model %d is %dx%dx%d voxels; the format holds 1 to %d per axis",
                             name, k, m.sizeX, m.sizeY, m.sizeZ, VoxFile::kMaxModelSize);
                return false;
            }
        for (const VoxVoxel& v : m.voxels)
            if (v.x >= m.sizeX || v.y >= m.sizeY || v.z >= m.sizeZ) {
                TLog::printf(LOG_ERROR, "Cannot write %s: model %d has a voxel at %d %d %d, outside its size", name, k,
                             v.x, v.y, v.z);
                return false;
            }
    }
    for (const auto& e : file.nodes) {
        const VoxNode& n = *e.second;
        // writeNode() reads children[0] of a transform without looking at the count.
        if (n.kind == VoxNodeKind::Transform && n.children.count() != 1) {
            TLog::printf(LOG_ERROR, "Cannot write %s: transform node %d has %d children, not one", name, e.first,
                         n.children.count());
            return false;
        }
        if (n.kind == VoxNodeKind::Shape && (n.model < 0 || n.model >= file.models.count())) {
            TLog::printf(LOG_ERROR, "Cannot write %s: shape node %d shows model %d, which does not exist", name,
                         e.first, n.model);
            return false;
        }
    }
    if (file.nodes.count() > 0 && file.nodes.find(file.rootNode) == nullptr) {
        TLog::printf(LOG_ERROR, "Cannot write %s: its root node %d does not exist", name, file.rootNode);
        return false;
    }
    return true;
}

bool writeNode(VoxWriteBuffer& out, int32_t id, const VoxNode& n)
{
    static const char* const ids[3] = {"nTRN", "nGRP", "nSHP"};
    // The kind's value picks the id, so this table must keep the order of VoxNodeKind.
    ChunkScope chunk(out, ids[int(n.kind)]);
    out.i32(id);
    switch (n.kind) {
    case VoxNodeKind::Transform: {
        if (n.name.isEmpty())
            out.i32(0);
        else {
            out.i32(1);
            writeString(out, "_name");
            writeString(out, n.name.c_str(), int32_t(n.name.length()));
        }
        out.i32(n.children[0]);
        out.i32(-1); // reserved
        out.i32(0);  // layer
        out.i32(1);  // one frame: "_r" then "_t"
        out.i32(2);
        char text[64];
        snprintf(text, sizeof text, "%u", unsigned(rotationByte(n.transform)));
        writeString(out, "_r");
        writeString(out, text);
        // Elements 12 to 14 are the translation column. Three int32 with their spaces take at most
        // 35 characters, so the text fits.
        snprintf(text, sizeof text, "%i %i %i", n.transform[12], n.transform[13], n.transform[14]);
        writeString(out, "_t");
        writeString(out, text);
        break;
    }
    case VoxNodeKind::Group:
        out.i32(0);
        out.i32(n.children.count());
        for (int32_t child : n.children)
            out.i32(child);
        break;
    case VoxNodeKind::Shape:
        out.i32(0);
        out.i32(1);
        out.i32(n.model);
        out.i32(0);
        break;
    }
    return chunk.end();
}

} // namespace

// ---- Writing -----------------------------------------------------------------------------------

bool writeVoxFileToMemory(const VoxFile& file, VoxWriteBuffer& out, const VoxWriteOptions& options, const char* name)
{
    out.clear();
    if (!checkWritable(file, name))
        return false;

    out.append("VOX ", 4);
    out.i32(150);
    ChunkScope main(out, "MAIN");
    main.beginChildren();
    bool ok = true;

    for (const VoxModel* m : file.models) {
        ChunkScope size(out, "SIZE");
        out.i32(m->sizeX);
        out.i32(m->sizeY);
        out.i32(m->sizeZ);
        // A size that does not fit is only noted in ok; writing goes on and the one error line
        // comes at the end.
        ok &= size.end();
        if (options.compress) {
            ChunkScope grid(out, "SKCZ");
            out.i32(m->sizeX);
            out.i32(m->sizeY);
            out.i32(m->sizeZ);
            if (!writeDenseGrid(out, *m, options.compressionLevel)) {
                TLog::printf(LOG_ERROR, "Cannot write %s: a model's voxels did not compress", name);
                return false;
            }
            ok &= grid.end();
        } else {
            ChunkScope xyzi(out, "XYZI");
            out.i32(m->voxels.count());
            // Records are copied as they lie in memory, so the size and field order of VoxVoxel
            // are part of the file's layout.
            out.append(m->voxels.data(), uint64_t(m->voxels.count()) * sizeof(VoxVoxel));
            ok &= xyzi.end();
        }
    }

    ChunkScope rgba(out, "RGBA");
    uint8_t* c = out.grow(255 * 4);
    for (int i = 1; i < 256; i++, c += 4) {
        // Colour i goes to slot i - 1; colour 0 is not stored. Clamping comes before the cast,
        // which is undefined for floats outside the byte's range; 0.5 becomes 128.
        const TColor& color = file.colors[i];
        const float channels[4] = {color.r, color.g, color.b, color.a};
        for (int k = 0; k < 4; k++)
            c[k] = uint8_t(std::clamp(channels[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    // Must come before the scene nodes are appended, or they would be counted as palette content.
    ok &= rgba.end();

    // The root goes first, since readers take the first scene chunk as the root; the rest
    // follow in id order so that the same file always gives the same bytes.
    TArray<int32_t> ids;
    for (const auto& e : file.nodes)
        if (e.first != file.rootNode)
            ids.push(e.first);
    std::sort(ids.data(), ids.data() + ids.count());
    if (file.nodes.count() > 0)
        ok &= writeNode(out, file.rootNode, *file.nodes.find(file.rootNode)->second);
    for (int32_t id : ids)
        ok &= writeNode(out, id, *file.nodes.find(id)->second);

    ok &= main.end();
    if (!ok) {
        TLog::printf(LOG_ERROR, "Cannot write %s: it is larger than the format's 2 GiB chunks can hold", name);
        out.clear();
    }
    return ok;
}

bool writeVoxFile(const VoxFile& file, const TString& path, const VoxWriteOptions& options)
{
    VoxWriteBuffer bytes;
    if (!writeVoxFileToMemory(file, bytes, options, path.c_str()))
        return false;
    // Beside the target, so the final move stays within one folder.
    TString temporary = path + ".tmp";
    TFileOutputStream stream;
    if (!stream.openNew(temporary)) {
        TLog::printf(LOG_ERROR, "Cannot write %s: the file does not open", path.c_str());
        return false;
    }
    bool ok = stream.write(bytes.data(), bytes.size());
    // Closed even after a failed write, and a failure to close counts too: the move must not put a
    // partial file in place.
    ok &= stream.close();
    if (ok)
        ok = moveFile(temporary, path);
    if (!ok) {
        deletePath(temporary, false);
        TLog::printf(LOG_ERROR, "Cannot write %s: the bytes did not reach the file", path.c_str());
    }
    return ok;
}

// Writing .vox files: the models, palette and scene graph of a VoxFile are laid out as a
// MagicaVoxel file that this program's reader, and any other reader of the format, loads back
// unchanged. Used for shapes saved from creative mode and by the asset tools.
//
//   VoxWriteOptions options;          // plain voxel lists; set compress for the own dense chunk
//   if (!writeVoxFile(file, "saves/shape.vox", options)) ...   // an ERROR line says why
//
// Stateless; any thread, as long as the VoxFile does not change meanwhile.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class VoxFile;

struct VoxWriteOptions {
    // Stores each model as a zlib-compressed dense grid ("SKCZ") rather than voxel records.
    bool compress = false;
    // zlib level for the dense grids; values outside 1..9 are clamped into that range.
    int32_t compressionLevel = 9;
};

// The bytes of a written file. Owns its block (from TAllocFunc).
class VoxWriteBuffer {
public:
    VoxWriteBuffer() = default;
    ~VoxWriteBuffer();
    VoxWriteBuffer(const VoxWriteBuffer&) = delete;
    VoxWriteBuffer& operator=(const VoxWriteBuffer&) = delete;

    const uint8_t* data() const { return mData; }
    uint64_t size() const { return mSize; }

    void clear() { mSize = 0; }
    void append(const void* bytes, uint64_t n);
    void i32(int32_t v) { append(&v, 4); }
    // Room for n more bytes at the end, counted as written; the caller fills them.
    uint8_t* grow(uint64_t n);
    // Drops bytes from the end (n no more than size()).
    void shrink(uint64_t n) { mSize -= n; }
    uint8_t* at(uint64_t offset) { return mData + offset; }

private:
    void reserve(uint64_t n);

    uint8_t* mData = nullptr;
    uint64_t mSize = 0;
    uint64_t mCapacity = 0;
};

// Lays out `file` as .vox bytes in `out`: the header, then MAIN holding every model ("SIZE" and
// "XYZI" or "SKCZ"), the palette ("RGBA", 255 colours) and the scene graph, root node first.
// False, with an ERROR line naming `name`, when the file cannot be written in the format: a
// model outside 1..256 voxels per axis or with voxels outside its size, a scene node that names
// a missing model or a transform without exactly one child, nothing at all to write, or more
// bytes than the format's sizes can count.
bool writeVoxFileToMemory(const VoxFile& file, VoxWriteBuffer& out, const VoxWriteOptions& options, const char* name);

// The same into the file at `path`. The bytes go to a fresh temporary file that replaces `path`
// only when it was written whole, so a failed write never damages an existing model.
bool writeVoxFile(const VoxFile& file, const TString& path, const VoxWriteOptions& options);

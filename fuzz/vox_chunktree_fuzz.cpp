// Feeds arbitrary bytes to the chunk tree's reader, then writes, measures, compresses and
// gathers what was read. Nothing may crash, read or write out of range, loop without end or
// allocate by an unchecked size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "world/vox/voxchunktree.h"
#include "world/vox/voxconvert.h"
#include "world/vox/voxgrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VoxChunkTree* tree = createVoxChunkTree(false, 9);
    MemoryReader reader(data, size);
    if (readVoxStream(tree, reader, "fuzz")) {
        voxTreeFitsSize(tree, INT64_MAX);
        // What the models declare they hold: the compression works through each model's dense
        // grid, so a few bytes declaring tens of thousands of 256³ models would cost gigabytes
        // and minutes of one input. The work of an input stays at a few million voxels.
        bool near = tree->root->nodes.count() <= 64;
        for (const VoxSceneNode* node : tree->root->nodes)
            for (int axis = 0; axis < 3; axis++)
                near &= std::abs(int64_t(node->accumulated.translation[axis])) < 64;
        int64_t modelVoxels = 0;
        for (const VoxChunk* chunk : tree->root->children) {
            int64_t sx = 0, sy = 0, sz = 0;
            if (chunk->id == voxChunkId("SIZE")) {
                const auto* s = static_cast<const VoxChunk_SIZE*>(chunk);
                sx = s->x, sy = s->y, sz = s->z;
            } else if (chunk->id == voxChunkId("SKCZ")) {
                const auto* s = static_cast<const VoxChunk_SKCZ*>(chunk);
                sx = s->sizeX, sy = s->sizeY, sz = s->sizeZ;
            }
            if (sx > 0 && sy > 0 && sz > 0 && sx <= 256 && sy <= 256 && sz <= 256)
                modelVoxels += sx * sy * sz;
        }
        const bool small = modelVoxels <= (int64_t(1) << 22);
        if (near && small) {
            VoxGrid grid;
            readVoxSceneGrid(tree, grid);
            VoxPalette palette;
            readVoxPalette(tree, palette);
        }
        if (small) {
            compressVoxTree(tree, 1);
            decompressVoxTree(tree);
        }
        TArray<TString> names;
        collectVoxShapeNames(tree, names);
    }
    destroyVoxChunkTree(tree);
    return 0;
}

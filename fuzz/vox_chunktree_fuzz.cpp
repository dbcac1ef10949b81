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
        // The gathered scene can be as large as the translations say; keep it to what the
        // fuzzer should spend its time on.
        bool near = tree->root->nodes.count() <= 64;
        for (const VoxSceneNode* node : tree->root->nodes)
            for (int axis = 0; axis < 3; axis++)
                near &= std::abs(int64_t(node->accumulated.translation[axis])) < 64;
        int64_t modelVoxels = 0;
        for (const VoxChunk* chunk : tree->root->children)
            if (chunk->id == voxChunkId("SIZE")) {
                const auto* s = static_cast<const VoxChunk_SIZE*>(chunk);
                if (s->x > 0 && s->y > 0 && s->z > 0 && s->x <= 256 && s->y <= 256 && s->z <= 256)
                    modelVoxels += int64_t(s->x) * s->y * s->z;
            }
        near &= modelVoxels <= (int64_t(1) << 25);
        if (near) {
            VoxGrid grid;
            readVoxSceneGrid(tree, grid);
            VoxPalette palette;
            readVoxPalette(tree, palette);
        }
        compressVoxTree(tree, 1);
        decompressVoxTree(tree);
        TArray<TString> names;
        collectVoxShapeNames(tree, names);
    }
    destroyVoxChunkTree(tree);
    return 0;
}

// A 256 x 256 x 256 model through the chunk tree, single thread: building the tree from a voxel
// object (the creative-mode save) and converting the written file back into one object (scene
// gathered into one grid, palette remapped and added). Figures to watch, printed per pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tlib/base/tmem/tmem.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxchunkbuilder.h"
#include "world/vox/voxconvert.h"

namespace {

constexpr int32_t kSide = 256;

struct Model {
    PaletteManager palettes{nullptr};
    VoxelObject* object = nullptr;
    std::string path;

    Model()
    {
        setPaletteManager(&palettes);
        Palette palette;
        for (int i = 1; i < 255; i++)
            palette.entries[i].color = TColor(float(i) / 255.0f, 0.4f, 0.7f, 1.0f);
        object = createVoxelObject();
        object->sizeX = object->sizeY = object->sizeZ = kSide;
        object->voxels = static_cast<uint8_t*>(TAllocZeroedFunc(uint64_t(kSide) * kSide * kSide));
        object->paletteId = palettes.addPalette(palette);
        // A ball with a shell of changing colours and a hollow core: runs of every length.
        const float c = kSide / 2.0f;
        for (int32_t z = 0; z < kSide; z++)
            for (int32_t y = 0; y < kSide; y++)
                for (int32_t x = 0; x < kSide; x++) {
                    const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
                    if (d < c - 1.0f && d > c * 0.5f)
                        object->voxels[object->indexOf(x, y, z)] = uint8_t(1 + (x / 8 + y / 8 + z / 8) % 200);
                }
        path = (std::filesystem::temp_directory_path() / "skv_bench_chunktree_256.vox").string();
        writeVoxObjectFile(TString(path.c_str()), *object, true, false, true);
    }
    ~Model()
    {
        destroyVoxelObject(object);
        std::remove(path.c_str());
        setPaletteManager(nullptr);
    }
};

Model& model()
{
    static Model m;
    return m;
}

void ChunkTreeBuild256(benchmark::State& state)
{
    Model& m = model();
    for (auto _ : state) {
        VoxChunkTree* tree = buildVoxChunkTree(*m.object, true, false, true, kMaxVoxFileSize);
        benchmark::DoNotOptimize(tree);
        destroyVoxChunkTree(tree);
    }
}

void ChunkTreeConvert256(benchmark::State& state)
{
    Model& m = model();
    for (auto _ : state) {
        VoxelObject* back = createVoxelObject();
        if (!convertVoxFile(TString(m.path.c_str()), *back, true))
            state.SkipWithError("the written model did not convert");
        destroyVoxelObject(back);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide * kSide);
}

} // namespace

BENCHMARK(ChunkTreeBuild256)->Unit(benchmark::kMillisecond);
BENCHMARK(ChunkTreeConvert256)->Unit(benchmark::kMillisecond);

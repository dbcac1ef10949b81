// The game's scene for a world benchmark: a job manager with a given number of workers (-1: one
// per processor, 0: the extra worker alone), a palette manager with one palette whose entry 1 is
// a given material, and a reset scene set as the game's; undone in reverse when it goes.
//
//   BenchScene world(int(state.range(0)), MATERIAL_WOOD);
//   VoxelObject* grid = createVoxelObject(); grid->paletteId = world.paletteId; ...
#pragma once

#include "tlib/base/tjobs.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"

struct BenchScene {
    BenchScene(int workers, int32_t material, const TColor& color)
    {
        TJobManager::destroy();
        TJobManager::create(workers);
        palettes = new PaletteManager(nullptr);
        setPaletteManager(palettes);
        scene = new Scene(nullptr);
        setGameScene(scene);
        scene->reset();
        Palette p;
        p.entries[1].kind = material;
        p.entries[1].color = color;
        paletteId = palettes->addPalette(p);
    }
    ~BenchScene()
    {
        scene->reset();
        setGameScene(nullptr);
        delete scene;
        setPaletteManager(nullptr);
        delete palettes;
        TJobManager::destroy();
    }
    BenchScene(const BenchScene&) = delete;
    BenchScene& operator=(const BenchScene&) = delete;

    PaletteManager* palettes = nullptr;
    Scene* scene = nullptr;
    int paletteId = 0;
};

// The palettes a benchmark scene's grids read their materials through, its own for as long as it
// lives. Grids made by filledGrid (palette 0) read them through whatever manager is the game's,
// and one that an earlier benchmark of the program left there gave them its materials: the
// filtered heap tested 1.7959 M pairs alone and 1.7710 M after the destruction benchmarks. Its
// manager holds no palette, so the grids take the default material whatever ran before.
struct OwnPalettes {
    OwnPalettes() : previous(getPaletteManager()) { setPaletteManager(&palettes); }
    ~OwnPalettes() { setPaletteManager(previous); }
    OwnPalettes(const OwnPalettes&) = delete;
    OwnPalettes& operator=(const OwnPalettes&) = delete;

    PaletteManager palettes{nullptr};
    PaletteManager* previous;
};

// A box of sx x sy x sz voxels, every one of palette entry 1, its caches built.
inline VoxelObject* filledGrid(int sx, int sy, int sz)
{
    VoxelObject* g = createVoxelObject();
    g->setSize(sx, sy, sz);
    for (int64_t i = 0; i < g->getVoxelTotal(); i++)
        g->voxels[i] = 1;
    g->rebuildCaches();
    return g;
}

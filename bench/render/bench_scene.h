// Scenes of the scene renderer's benchmarks: a few of the shared sample models on bodies with a
// ground slab (the test scene), and 10,000 small shapes spread through the view in depth, each
// flagged "nocull" so that every one is drawn. Also a context that stands in for the GPU with
// nothing behind its per-draw calls, so that only the renderer's own CPU cost is measured.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "../world/bench_samples.h"
#include "render/renderer.h"
#include "tests/support/recording_renderer.h"
#include "tlib/base/tcamera.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

// The recording context with its per-draw calls made free: they neither log nor touch a GPU.
class NullGpu : public RecordingRenderer {
public:
    NullGpu(uint32_t width, uint32_t height)
    {
        mOutputWidth = width;
        mOutputHeight = height;
    }
    void setFbo(TFbo* fbo, int, TFbo*) override { mBoundFbo = fbo; }
    void clear(bool, bool, bool, const TColor*) override {}
    void clearTexture(TTexture*, const TColor*) override {}
    void setGfxResources(uint32_t, const TResourceViewList*) override {}
    void setGfxResourcesWithLayout(uint32_t, int, const TResourceViewList*) override {}
    bool setGfxConstants(uint32_t, TBuffer*, uint32_t) override { return true; }
    bool setGfxPipeline(TGfxPipeline*) override { return true; }
    void setVertexBuffer(TVertexBuffer*) override {}
    void setIndexBuffer(TIndexBuffer*) override {}
    void draw(uint32_t, uint32_t, uint32_t) override {}
    void drawIndexed(uint32_t, uint32_t, uint32_t) override {}
    void setStencilRef(uint32_t) override {}
    void resetRenderState() override {}
    void updateTexture(TTexture*, uint32_t, uint32_t, const TTextureRegion*, const void*, bool) override {}
};

// A shared sample model, "" when the folder or the model is not there.
inline std::string benchSampleModel(const char* name)
{
    const std::string folder = sampleFolder();
    if (folder.empty())
        return std::string();
    const std::string path = folder + "/" + name;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fclose(f);
        return path;
    }
    return std::string();
}

inline Shape* benchPlace(VoxelObject* grid, const TTransform& at, bool noCull)
{
    grid->rebuildCaches();
    Body* body = new Body(nullptr);
    body->transform = at;
    body->frameTransform = at;
    Shape* shape = new Shape(body);
    shape->grid = grid;
    if (noCull)
        shape->setTag("nocull");
    shape->updateWorldBounds(false, true);
    grid->markTextureDirty();
    return shape;
}

// 10,000 shapes of 4 × 4 × 4 voxels (two palette entries), 25 × 20 across and 20 deep, from 4 m
// to 80 m in front of a camera at the origin looking down -z.
inline void buildManyShapes(int paletteId)
{
    for (int k = 0; k < 20; k++) {
        const float depth = 4.0f + float(k) * 4.0f;
        const float spread = depth * 0.8f;
        for (int j = 0; j < 20; j++)
            for (int i = 0; i < 25; i++) {
                VoxelObject* grid = createVoxelObject();
                grid->setSize(4, 4, 4);
                grid->paletteId = paletteId;
                for (int v = 0; v < 64; v++)
                    grid->voxels[v] = uint8_t(1 + (v + i + j) % 2);
                const float x = (float(i) / 24.0f - 0.5f) * spread * 1.6f;
                const float y = (float(j) / 19.0f - 0.5f) * spread * 0.9f;
                benchPlace(grid, TTransform(TVec3(x, y, -depth), TQuat::fromAxisAngle(kAxisY, float(i + j + k))), true);
            }
    }
}

// Sample models on a ground slab of 40 × 40 m: the scene of the image tests, larger.
inline bool buildSampleScene(int paletteId)
{
    VoxelObject* ground = createVoxelObject();
    ground->setSize(400, 2, 400);
    ground->paletteId = paletteId;
    memset(ground->voxels, 1, 400 * 2 * 400);
    benchPlace(ground, TTransform(TVec3(-20.0f, -0.2f, -20.0f), TQuat()), false);
    const char* names[] = {"obj_house2b.vox", "veh_bus.vox", "chr_army1a.vox", "obj_table3b.vox", "veh_police1.vox"};
    int placed = 0;
    for (const char* name : names) {
        const std::string path = benchSampleModel(name);
        if (path.empty())
            continue;
        VoxelObject* grid = loadVoxObject(TString(path.c_str()), TString(), 1.0f);
        if (!grid)
            continue;
        benchPlace(grid, TTransform(TVec3(-8.0f + 4.0f * float(placed), 0.0f, -6.0f - 2.0f * float(placed)),
                                    TQuat::fromAxisAngle(kAxisY, 0.4f * float(placed))),
                   false);
        placed++;
    }
    return placed > 0;
}

inline int benchPalette(PaletteManager& palettes)
{
    Palette p;
    p.entries[1].kind = MATERIAL_MASONRY;
    p.entries[1].color = TColor(0.6f, 0.6f, 0.6f);
    p.entries[2].kind = MATERIAL_WOOD;
    p.entries[2].color = TColor(0.7f, 0.5f, 0.3f);
    return palettes.addPalette(p);
}

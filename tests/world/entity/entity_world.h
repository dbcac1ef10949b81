// Shared by the entity and physics tests: a reset scene that is the game's scene, a palette
// manager holding one small palette of known materials, and helpers that build grids, bodies
// and shapes from it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "../../support/log_capture.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"

// Palette indices of the test palette and their material kinds.
namespace TestIndex {
enum : uint8_t {
    Metal = 1,       // kind 5, factor 3
    Wood = 2,        // kind 2, factor 0.8
    Masonry = 3,     // kind 3, factor 2
    Glass = 4,       // kind 1, translucent (alpha 0.5)
    Unphysical = 5,  // kind 14: filled, never solid
    Dirt = 6,        // kind 8
    Plastic = 7,     // kind 10
    None = 8,        // kind 0, factor 1
    Hole = 255,
};
}

class EntityWorld : public testing::Test {
protected:
    EntityWorld() : scene(nullptr)
    {
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        setGameScene(&scene);
        scene.reset();
        Palette p;
        const int32_t kinds[9] = {0, MATERIAL_METAL, MATERIAL_WOOD, MATERIAL_MASONRY, MATERIAL_GLASS,
                                  MATERIAL_UNPHYSICAL, MATERIAL_DIRT, MATERIAL_PLASTIC, MATERIAL_NONE};
        for (int i = 1; i <= 8; i++) {
            p.entries[i].kind = kinds[i];
            p.entries[i].color = TColor(0.1f * i, 0.5f, 0.5f, i == TestIndex::Glass ? 0.5f : 1.0f);
        }
        p.entries[255].color = TColor(1, 1, 1, 1);
        paletteId = palettes->addPalette(p);
        randomSeed(1234);
    }
    ~EntityWorld() override
    {
        scene.reset();
        setGameScene(nullptr);
        setPaletteManager(nullptr);
    }

    // A grid of the test palette, filled by fill(x, y, z) (nothing when no function), caches built.
    VoxelObject* makeGrid(int32_t sx, int32_t sy, int32_t sz,
                          const std::function<uint8_t(int32_t, int32_t, int32_t)>& fill = {})
    {
        VoxelObject* g = createVoxelObject();
        EXPECT_TRUE(g->setSize(sx, sy, sz));
        g->paletteId = paletteId;
        if (fill)
            for (int32_t z = 0; z < sz; z++)
                for (int32_t y = 0; y < sy; y++)
                    for (int32_t x = 0; x < sx; x++)
                        g->voxels[g->indexOf(x, y, z)] = fill(x, y, z);
        g->rebuildCaches();
        return g;
    }
    // A grid where each voxel is filled with probability `share`, from the given indices.
    VoxelObject* randomGrid(int32_t sx, int32_t sy, int32_t sz, float share,
                            std::initializer_list<uint8_t> indices = {TestIndex::Metal, TestIndex::Wood})
    {
        std::vector<uint8_t> pick(indices);
        return makeGrid(sx, sy, sz, [&](int32_t, int32_t, int32_t) -> uint8_t {
            if (randomFloat(0.0f, 1.0f) >= share)
                return 0;
            return pick[size_t(randomInt(0, int(pick.size())))];
        });
    }

    // A root body at a transform; dynamic bodies are woken.
    Body* makeBody(bool dynamic, const TTransform& at = TTransform())
    {
        Body* body = new Body(nullptr);
        body->transform = at;
        body->frameTransform = at;
        body->setDynamic(dynamic);
        return body;
    }
    // A shape on the body owning the grid, with its box computed and filed.
    Shape* addShape(Body* body, VoxelObject* grid, const TTransform& local = TTransform())
    {
        Shape* shape = new Shape(body);
        shape->grid = grid;
        shape->localTransform = local;
        shape->updateWorldBounds(false, true);
        return shape;
    }

    Physics& physics() { return *scene.physics(); }

    Scene scene;
    std::unique_ptr<PaletteManager> palettes;
    int32_t paletteId = 0;
};

inline ::testing::AssertionResult vecNear(const TVec3& a, const TVec3& b, float tolerance)
{
    if ((a - b).length() <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

// Shared by the level, query and step tests: a reset scene that is the game's scene, with the
// palette manager, model cache and brush cache a level load needs, and the log capture the
// ERROR checks read. Loads go through the editor's pre-processing pass when a test asks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "../../support/log_capture.h"
#include "editor/editor.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"
#include "world/vox/brushcache.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

inline ::testing::AssertionResult vecNear(const TVec3& a, const TVec3& b, float tolerance)
{
    if ((a - b).length() <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

// Whether the voxel is filled with solid matter: snow and other unphysical matter weigh but
// meet nothing.
inline bool isSolidVoxel(const VoxelObject* grid, int32_t x, int32_t y, int32_t z)
{
    const uint8_t v = grid->voxels[grid->indexOf(x, y, z)];
    return v && grid->getPalette().entries[v].kind != MATERIAL_UNPHYSICAL;
}

// The solid voxels of shape a whose centres lie inside a solid voxel of shape b: each is half a
// voxel or more inside it. Shapes that are not physical hold none.
inline int64_t solidVoxelsInside(const Shape* a, const Shape* b)
{
    const VoxelObject* ga = a->grid;
    const VoxelObject* gb = b->grid;
    if (!ga || !gb || !(a->shapeFlags & ShapeFlag::Physical) || !(b->shapeFlags & ShapeFlag::Physical) ||
        !a->worldBounds.overlaps(b->worldBounds))
        return 0;
    const TTransform ta = a->getWorldTransform(), tb = b->getWorldTransform();
    int64_t n = 0;
    for (int32_t z = 0; z < ga->sizeZ; z++)
        for (int32_t y = 0; y < ga->sizeY; y++)
            for (int32_t x = 0; x < ga->sizeX; x++) {
                if (!isSolidVoxel(ga, x, y, z))
                    continue;
                const TVec3 w = ta.transformPoint(TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * ga->voxelSize);
                if (!b->worldBounds.contains(w))
                    continue;
                const TVec3 l = tb.inverseTransformPoint(w) * (1.0f / gb->voxelSize);
                const int32_t i = int32_t(std::floor(l.x)), j = int32_t(std::floor(l.y)), k = int32_t(std::floor(l.z));
                if (i >= 0 && j >= 0 && k >= 0 && i < gb->sizeX && j < gb->sizeY && k < gb->sizeZ)
                    n += isSolidVoxel(gb, i, j, k) ? 1 : 0;
            }
    return n;
}

class LevelFixture : public testing::Test {
protected:
    LevelFixture() : scene(nullptr)
    {
        createVoxCache();
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        setBrushCache(&brushes);
        setGameScene(&scene);
        scene.reset();
    }
    ~LevelFixture() override
    {
        scene.setLevelPreprocessor(nullptr);
        scene.reset();
        setGameScene(nullptr);
        setBrushCache(nullptr);
        brushes.clear();
        setPaletteManager(nullptr);
        destroyVoxCache();
    }

    // Parses processed-form XML into the scene (a world body first, as a level load makes it).
    bool parse(const std::string& xml, LevelLoader& loader)
    {
        if (!scene.worldBody)
            scene.worldBody = new Body(nullptr);
        TMemoryStream in;
        in.writeRaw(xml.data(), xml.size());
        in.setReadPos(0);
        return loader.parse(&scene, in, int64_t(xml.size()), TTransform());
    }
    bool parse(const std::string& xml)
    {
        LevelLoader loader;
        return parse(xml, loader);
    }

    // A level file through Scene::loadLevel and the editor's pass, with the layers named.
    int32_t loadLevel(const char* path, const char* id = "test", const char* layers = "")
    {
        if (!editor)
            editor = std::make_unique<Editor>();
        scene.setLevelPreprocessor(editor.get());
        SceneLevelRequest request;
        request.id = id;
        request.path = path;
        request.layers = layers;
        return scene.loadLevel(request);
    }

    // Shapes of the scene with a grid, and their non-empty voxels.
    int64_t voxelTotal() const
    {
        int64_t n = 0;
        for (Entity* e : scene.kindList(EntityKind::Shape))
            if (const VoxelObject* g = static_cast<Shape*>(e)->grid)
                n += g->countNonEmptyVoxels();
        return n;
    }
    Shape* firstShape() const
    {
        const TArray<Entity*>& shapes = scene.kindList(EntityKind::Shape);
        return shapes.isEmpty() ? nullptr : static_cast<Shape*>(shapes[0]);
    }

    LogCapture log{LOG_WARNING};
    BrushCache brushes;
    std::unique_ptr<PaletteManager> palettes;
    std::unique_ptr<Editor> editor;
    Scene scene;
};

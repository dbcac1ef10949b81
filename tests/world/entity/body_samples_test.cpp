// Every real sample model becomes a shape on a dynamic body: the body's mass and centre equal
// a plain sum over the voxels, and the shape is filed in the right tree as the body wakes and
// sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <string>
#include <vector>

#include "../vox_test_support.h"
#include "entity_world.h"
#include "world/vox/voxcache.h"

namespace {

// Weighs real model files two ways and compares the results: updateMass on a body holding one
// grid, against a sum made here from the raw voxels, palette and placement. Each grid gets its own
// body, whose shape is then followed through the physics trees by sleeping and waking it. The
// voxel cache has to exist before a model is loaded and outlast the scene, which the fixture's
// constructor and destructor arrange.
class BodySamplesTest : public EntityWorld {
protected:
    BodySamplesTest() { createVoxCache(); }
    ~BodySamplesTest() override
    {
        // The base destructor runs after this one, so leaving the scene to it would destroy the
        // cache first.
        scene.reset();
        destroyVoxCache();
    }
};

std::vector<std::string> sampleModels()
{
    std::vector<std::string> out;
    const std::string folder = sampleVoxFolder();
    if (folder.empty())
        return out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The length test keeps the start position from wrapping below zero and drops a file
            // named just ".vox"; "a.vox" has five characters and passes.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vox") == 0)
                out.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    return out;
}

TEST_F(BodySamplesTest, EverySampleWeighsItsVoxelsAndFilesByState)
{
    const std::vector<std::string> models = sampleModels();
    if (models.empty())
        GTEST_SKIP() << "sample models not found: set SKV_TESTDATA or provide ../shared/testdata/vox";
    int shapes = 0;
    for (const std::string& path : models) {
        SCOPED_TRACE(path);
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        ASSERT_TRUE(loadVoxObjects(path.c_str(), "", grids, placements, nullptr, 1.0f));
        for (int32_t i = 0; i < grids.count(); i++) {
            VoxelObject* grid = grids[i];
            grid->rebuildCaches();
            Body* body = makeBody(true, TTransform(TVec3(float(i), 2, 0), TQuat::fromAxisAngle(kAxisY, 0.3f)));
            Shape* shape = addShape(body, grid, placements[i]);
            body->updateMass();
            shapes++;

            // The plain sum: every filled voxel at its centre, by its material's density factor.
            const Palette& palette = grid->getPalette();
            const float s = grid->voxelSize;
            double m = 0, cx = 0, cy = 0, cz = 0;
            for (int z = 0; z < grid->sizeZ; z++)
                for (int y = 0; y < grid->sizeY; y++)
                    for (int x = 0; x < grid->sizeX; x++) {
                        const uint8_t v = grid->voxels[grid->indexOf(x, y, z)];
                        if (!v)
                            continue;
                        // Volume times 500 times the factor: a 0.1 voxel of factor 1 weighs 0.001
                        // * 500 = 0.5. Shape density is left out, so the sum fits only shapes of
                        // density 1.
                        const double vm = double(s) * s * s * 500.0 * materialDensityFactor(palette.entries[v].kind);
                        // The placement leads into the body frame, where localCenterOfMass lives,
                        // so the body's own transform stays out.
                        const TVec3 p = placements[i].transformPoint(TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * s);
                        m += vm;
                        cx += vm * p.x;
                        cy += vm * p.y;
                        cz += vm * p.z;
                    }
            if (m == 0) {
                // A weightless grid leaves its body static, and moving on here avoids dividing by
                // zero below.
                EXPECT_FALSE(body->dynamic);
                continue;
            }
            ASSERT_TRUE(body->dynamic);
            EXPECT_NEAR(1.0 / body->invMass, m, m * 1e-5);
            const TVec3 centre(float(cx / m), float(cy / m), float(cz / m));
            const float extent = grid->getLocalBounds().extent().length();
            // The tolerance grows with the model: an extent of 9 allows 1e-4.
            EXPECT_TRUE(vecNear(body->localCenterOfMass, centre, extent * 1e-5f + 1e-5f));
            for (int a = 0; a < 3; a++)
                EXPECT_GT(body->invInertia[a], 0.0f);

            // Filed by state: awake, asleep, awake again; debris never (the models are large).
            const int32_t awake = shape->hasShapeFlag(ShapeFlag::Small) ? Physics::kTreeActiveDebris : Physics::kTreeActive;
            EXPECT_EQ(shape->proxyTree, awake);
            body->setInactive();
            // Each sleeping tree sits two indices below its awake one, for debris and ordinary
            // shapes alike.
            EXPECT_EQ(shape->proxyTree, awake - 2);
            body->wake();
            EXPECT_EQ(shape->proxyTree, awake);
            TArray<Shape*> found;
            physics().trees[awake].queryAabb(shape->worldBounds.min, shape->worldBounds.max, found);
            // Bodies of earlier models stay in the scene and may overlap this box, so other hits
            // are allowed.
            EXPECT_TRUE(found.contains(shape));
        }
    }
    EXPECT_GE(shapes, leastSampleModels(sampleVoxFolder()));
}

} // namespace

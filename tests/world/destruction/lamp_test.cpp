// Lamps under holes. A vehicle's light stands on an emissive voxel: it goes out when that voxel is
// carved away, stays lit when the hole misses it, and moves with its voxel to the piece a cut
// leaves it on. Any other lamp goes out, with one spark, at the first damage to its shape.
#include <gtest/gtest.h>

#include "../../support/log_capture.h"
#include "destruction_world.h"
#include "world/entity/light.h"
#include "world/entity/vehicle.h"
#include "world/scene/sceneeffects.h"

namespace {

class LampTest : public DestructionWorld {
protected:
    // A wooden bar of 12 × 1 × 1 voxels along x on a body at `at` (inside a vehicle when asked),
    // with an emissive voxel (the lamp, palette index 9) at x = 11, and a sphere light at that
    // voxel's centre.
    Light* lampBar(bool dynamic, const TTransform& at, bool emissive = true, bool onVehicle = true)
    {
        Palette p = palettes->getPalette(kindPaletteId);
        p.entries[9] = p.entries[kindIndex(MATERIAL_WOOD)];
        p.entries[9].emissive = emissive ? 1.0f : 0.0f;
        const int pid = palettes->addPalette(p);
        VoxelObject* grid = makeGrid(12, 1, 1, [](int32_t x, int32_t, int32_t) {
            return uint8_t(x == 11 ? 9 : kindIndex(MATERIAL_WOOD));
        });
        grid->paletteId = pid;
        grid->rebuildCaches();
        Body* body = new Body(onVehicle ? new Vehicle(nullptr) : nullptr);
        body->transform = at;
        body->frameTransform = at;
        body->setDynamic(dynamic);
        shape = addShape(body, grid);
        body->updateMass();
        Light* light = new Light(shape);
        light->type = int32_t(LightType::Sphere);
        light->transform = TTransform(at.transformPoint(TVec3(1.15f, 0.05f, 0.05f)), TQuat());
        light->attachToEmissiveVoxel();
        return light;
    }
    void hole(const TVec3& centre) { destruction().makeHole(nullptr, centre, 0.12f, 0.12f, 0.12f, false, nullptr); }

    ScopedWorkers workers{2};
    Shape* shape = nullptr;
};

TEST_F(LampTest, CarvingTheEmissiveVoxelPutsItsLightOut)
{
    const TTransform at(TVec3(1.0f, 2.0f, 3.0f), TQuat::fromAxisAngle(kAxisY, 0.4f));
    Light* light = lampBar(false, at);
    EXPECT_EQ(light->emissiveIndex, 9);
    EXPECT_TRUE(vecNear(light->getWorldTransform().pos, at.transformPoint(TVec3(1.15f, 0.05f, 0.05f)), 1e-5f));
    light->update();
    EXPECT_TRUE(light->enabled);

    hole(at.transformPoint(TVec3(0.05f, 0.05f, 0.05f)));  // the other end of the bar
    light->update();
    EXPECT_TRUE(light->enabled) << "a hole that misses the lamp voxel leaves its light on";

    hole(at.transformPoint(TVec3(1.15f, 0.05f, 0.05f)));
    light->update();
    EXPECT_FALSE(light->enabled);
    light->enabled = true;  // once its voxel is gone nothing brings the light back
    light->update();
    EXPECT_FALSE(light->enabled);
}

TEST_F(LampTest, TheLightFollowsItsVoxelOntoTheCutOffPiece)
{
    const TTransform at(TVec3(0.0f, 1.0f, 0.0f), TQuat());
    Light* light = lampBar(true, at);
    const TVec3 where = light->getWorldTransform().pos;
    hole(TVec3(0.55f, 1.05f, 0.05f));  // through the middle of the bar
    int pieces = 0;
    for (Entity* e : scene.kindList(EntityKind::Shape))
        pieces += static_cast<Shape*>(e)->grid && static_cast<Shape*>(e)->grid->countNonEmptyVoxels() > 0;
    ASSERT_GE(pieces, 2) << "the cut leaves two pieces";
    Shape* holder = light->getParentShape();
    ASSERT_NE(holder, nullptr);
    // Wherever it went, the light still stands on its voxel at the same place in the world.
    EXPECT_TRUE(vecNear(light->getWorldTransform().pos, where, 1e-4f));
    const TVec3 cell = light->emissivePoint / holder->grid->voxelSize;
    EXPECT_EQ(holder->grid->voxels[holder->grid->indexOf(int32_t(cell.x), int32_t(cell.y), int32_t(cell.z))], 9);
    light->update();
    EXPECT_TRUE(light->enabled);
}

// Off a vehicle, a lamp glows as its shape does whatever its voxels: the first hole anywhere in
// the shape puts it out with one spark, even one far from an emissive voxel.
TEST_F(LampTest, ALampOffAVehicleGoesOutWithASparkWhenItsShapeBreaks)
{
    struct SparkCount : SceneEffects {
        int sparks = 0;
        TVec3 at;
        void playLightSpark(const TVec3& p) override
        {
            sparks++;
            at = p;
        }
    };
    for (bool emissive : {false, true}) {
        SCOPED_TRACE(emissive ? "on an emissive voxel" : "without one");
        SparkCount effects;
        Light* light = lampBar(false, TTransform(), emissive, false);
        EXPECT_EQ(light->emissiveIndex, 0) << "only a vehicle's lights stand on a voxel";
        shape->emissiveScale = 0.5f;
        light->update(&effects);
        EXPECT_TRUE(light->enabled);
        EXPECT_FLOAT_EQ(light->brightness, 0.5f);
        hole(TVec3(0.05f, 0.05f, 0.05f));
        light->update(&effects);
        EXPECT_FALSE(light->enabled);
        light->update(&effects);
        EXPECT_EQ(effects.sparks, 1);
        EXPECT_TRUE(vecNear(effects.at, TVec3(1.15f, 0.05f, 0.05f), 1e-4f));
        delete shape->parent;
    }
}

// A vehicle's light on a shape without voxels has nothing to stand on: an ERROR says so and the
// light keeps its place.
TEST_F(LampTest, AVehicleLightOnAShapeWithoutVoxelsIsReported)
{
    LogCapture errors(LOG_ERROR);
    Shape* bare = new Shape(new Body(new Vehicle(nullptr)));
    Light* light = new Light(bare);
    light->transform = TTransform(TVec3(1.0f, 2.0f, 3.0f), TQuat());
    light->attachToEmissiveVoxel();
    EXPECT_TRUE(errors.contains("Could not find emissive voxel attachment for light on vehicle"));
    EXPECT_EQ(light->emissiveIndex, 0);
    EXPECT_TRUE(vecNear(light->getWorldTransform().pos, TVec3(1.0f, 2.0f, 3.0f), 1e-5f));
}

} // namespace

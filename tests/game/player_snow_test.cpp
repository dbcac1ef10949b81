// Walking over a level whose load laid snow: the player treads on snow (its step sound), and
// every half stride presses a footprint into the snow, alternately right and left of the path.
#include "gameplay_rig.h"

#include "world/entity/voxelpaint.h"

class PlayerSnowTest : public GameplayRig {
protected:
    PlayerSnowTest() : GameplayRig("tests/data/gameplay/snowfield.xml")
    {
        sound.loadedSounds.push(&sound.snowStep);
        sound.snowStep.load("snow/step0", "snd", true);
    }

    // Snow voxels of the ground's top layer, split by the side of the path (x < 0 or x >= 0)
    // over the stretch of ground in front of the spawn point.
    struct SnowCount {
        int left = 0, right = 0, far = 0;
    };
    SnowCount countSnow(const Shape& ground) const
    {
        SnowCount count;
        const VoxelObject& g = *ground.grid;
        const TTransform world = ground.getWorldTransform();
        for (int32_t z = 0; z < g.sizeZ; z++)
            for (int32_t y = 0; y < g.sizeY; y++)
                for (int32_t x = 0; x < g.sizeX; x++) {
                    if (g.voxels[(int64_t(z) * g.sizeY + y) * g.sizeX + x] != kSnowIndex)
                        continue;
                    const TVec3 p = world.transformPoint(TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * 0.1f);
                    if (std::fabs(p.x) > 1.0f)
                        count.far++;
                    else if (p.x < 0.0f)
                        count.left++;
                    else
                        count.right++;
                }
        return count;
    }
};

TEST_F(PlayerSnowTest, WalkingOnSnowLeavesFootprintsOnBothSidesOfThePath)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    ASSERT_TRUE(scene.snowApplied);
    Shape* ground = shapeTagged("ground");
    ASSERT_TRUE(ground && ground->grid);
    steps(30);
    const SnowCount before = countSnow(*ground);
    ASSERT_GT(before.left, 0);

    const auto quietSince = sound.snowStep.lastTick;
    bool trodOnSnow = false;
    for (int i = 0; i < 150; i++) {
        step(1.0f);
        trodOnSnow |= player.mOnSnow;
    }
    EXPECT_TRUE(trodOnSnow);
    EXPECT_GT(sound.snowStep.lastTick, quietSince) << "the snow's own step sound";
    EXPECT_GT(-player.mTransform.pos.z, 5.0f) << "walked down the field";

    // Each stride of 1/0.45 m of walking leaves two prints of 0.15 to 0.3 m: several on each side,
    // none far from the path.
    const SnowCount after = countSnow(*ground);
    EXPECT_LT(after.left, before.left - 20);
    EXPECT_LT(after.right, before.right - 20);
    EXPECT_EQ(after.far, before.far);
}

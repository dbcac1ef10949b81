// Placed objects: a bomb's fuse runs down and it explodes where it lies; a charge that fire
// heats for long enough goes off, one left alone never does; smoke emitters smoke.
#include <gtest/gtest.h>

#include "../world/entity/entity_world.h"
#include "game/toolobjects.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"

namespace {

class ToolObjectsTest : public EntityWorld {
protected:
    ToolObjectsTest()
    {
        TJobManager::create(2);
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
    }
    ~ToolObjectsTest() override { TJobManager::destroy(); }

    Shape* staticShape(int sx, int sy, int sz, uint8_t index, const TVec3& at)
    {
        Body* body = makeBody(false, TTransform(at, TQuat()));
        return addShape(body, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
    }
    // Frames of 1/60 s until something explodes; the seconds it took, or −1.
    float framesUntilExplosion(float limit)
    {
        for (float t = 0.0f; t < limit; t += 1.0f / 60.0f) {
            if (objects.update(scene, 1.0f / 60.0f))
                return t;
            scene.fire->update(1.0f / 60.0f);
        }
        return -1.0f;
    }
    ToolObjectSystem objects;
};

} // namespace

TEST_F(ToolObjectsTest, ABombsFuseRunsDownAndItExplodes)
{
    Shape* wall = staticShape(30, 20, 2, TestIndex::Masonry, TVec3(-1.5f, 0.0f, 0.3f));
    Shape* bomb = staticShape(2, 2, 2, TestIndex::Metal, TVec3(0.0f, 1.0f, 0.0f));
    bomb->setTag("bomb", "0.5");
    bomb->setTag("bombstrength", "1.0");
    const int32_t handle = bomb->handle;
    const int32_t broken = scene.brokenVoxels;
    bool blinked[2] = {false, false};
    float when = -1.0f;
    for (float t = 0.0f; t < 2.0f && when < 0.0f; t += 1.0f / 60.0f) {
        if (scene.getEntity(handle))
            blinked[bomb->emissiveScale > 0.5f] = true;
        if (objects.update(scene, 1.0f / 60.0f))
            when = t;
    }
    EXPECT_NEAR(when, 0.5f, 0.05f);
    EXPECT_TRUE(blinked[0] && blinked[1]) << "the bomb blinks while its fuse runs";
    EXPECT_EQ(scene.getEntity(handle), nullptr) << "the bomb is gone";
    EXPECT_GT(scene.brokenVoxels, broken) << "the blast broke the wall";
    EXPECT_LT(wall->grid->countNonEmptyVoxels(), 30 * 20 * 2);
}

TEST_F(ToolObjectsTest, FireSetsOffAChargeAfterHeatingIt)
{
    staticShape(40, 1, 40, TestIndex::Wood, TVec3(-2.0f, 0.0f, -2.0f));
    Shape* charge = staticShape(2, 2, 2, TestIndex::Metal, TVec3(-0.1f, 0.1f, -0.1f));
    charge->setTag("explosive", "2");
    // Alone, the charge stays put.
    EXPECT_LT(framesUntilExplosion(2.0f), 0.0f);
    EXPECT_EQ(objects.heatOf(charge), 0.0f);
    // A fire beside it heats it twice as fast as time passes: it goes off after 1.5 s.
    ASSERT_TRUE(scene.fire->spawnFire(TVec3(0.3f, 0.1f, 0.0f)));
    const float when = framesUntilExplosion(5.0f);
    EXPECT_NEAR(when, 1.5f, 0.05f);
    EXPECT_FALSE(charge->hasTag("explosive"));
}

TEST_F(ToolObjectsTest, SmokeEmittersSmokeEveryFrame)
{
    Shape* emitter = staticShape(2, 2, 2, TestIndex::Metal, TVec3(0.0f, 1.0f, 0.0f));
    emitter->setTag("smoke");
    for (int i = 0; i < 10; i++)
        objects.update(scene, 1.0f / 60.0f);
    EXPECT_EQ(scene.particles->getSystem(2)->count(), 10);
}

// Fires crackle and hiss through the scene's effects, and water puts them out: a fire under a
// water surface goes out at once, one above it burns on; each burning fire light asks
// for its crackle every step (louder for more fire) and foam on a fire asks for the hiss.
#include <gtest/gtest.h>

#include <vector>

#include "../entity/entity_world.h"
#include "world/entity/water.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/sceneeffects.h"

namespace {

class FireSounds : public SceneEffects {
public:
    void playFireLoop(const TVec3& at, float volume) override { crackles.push_back(volume); }
    void playFireOutLoop(const TVec3& at) override { hisses++; }
    std::vector<float> crackles;
    int hisses = 0;
};

class FireWaterTest : public EntityWorld {
protected:
    FireWaterTest()
    {
        TJobManager::create(2);
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
        scene.effects = &sounds;
    }
    ~FireWaterTest() override
    {
        scene.effects = nullptr;
        TJobManager::destroy();
    }
    void step(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            scene.fire->update(1.0f / 60.0f);
            scene.particles->addTime(1.0f / 60.0f);
            scene.particles->update(&scene, TVec3(0, -10, 0));
        }
    }
    FireSounds sounds;
};

TEST_F(FireWaterTest, WaterPutsFiresOutAndBurningFiresCrackle)
{
    // A wooden raft 0.2 m thick at y 0..0.2; a pond whose surface is at y 0.5 over its left half.
    addShape(makeBody(false), makeGrid(40, 2, 10, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    Water* pond = new Water(nullptr);
    pond->transform.pos = TVec3(1, 0.5f, 0.5f);
    pond->polygon.push(TVec2(-1, -1));
    pond->polygon.push(TVec2(1, -1));
    pond->polygon.push(TVec2(1, 1));
    pond->polygon.push(TVec2(-1, 1));
    pond->depth = 2.0f;
    pond->rebuildMesh();

    ASSERT_TRUE(scene.fire->spawnFire(TVec3(1.0f, 0.25f, 0.5f)));  // under the surface
    ASSERT_TRUE(scene.fire->spawnFire(TVec3(3.0f, 0.25f, 0.5f)));  // beside the pond
    step(2);  // its life is spent in the first step and it is taken away in the next
    ASSERT_EQ(scene.fire->count(), 1);
    EXPECT_GT(scene.fire->fires()[0].worldPosition.x, 2.0f) << "the dry fire burns on";

    sounds.crackles.clear();
    step(30);
    ASSERT_EQ(sounds.crackles.size(), 30u) << "one crackle a step for the one fire light";
    for (float v : sounds.crackles) {
        EXPECT_GT(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    EXPECT_EQ(sounds.hisses, 0);

    // Foam on the fire: it hisses while doused.
    ParticleSpawnParams foam;
    foam.flags = kParticleDousesFire;
    foam.radius = {PARTICLE_CONSTANT, 0, 0, 0.3f, 0.3f};
    foam.collide = {PARTICLE_CONSTANT, 0, 0, 0, 0};
    for (int i = 0; i < 5; i++) {
        scene.particles->getSystem(0)->spawn(foam, TVec3(3.0f, 0.3f, 0.5f), TVec3(), 0.5f);
        step();
    }
    EXPECT_GT(sounds.hisses, 0);
}

}  // namespace

// The step's impact responses: a body that hits or slides along the static ground plays the hit
// bank and slide loop of its sound material, in the size class and at the pitch its voxel count
// gives, at a volume that grows with the speed; the ground itself stays silent; a held body that
// scrapes along starts the drag rumble, and letting go stops it.
#include <gtest/gtest.h>

#include <vector>

#include "../physics/physics_world.h"
#include "world/entity/body.h"
#include "world/physics/physics.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"

namespace {

struct ImpactCall {
    int32_t group;
    int32_t size;
    float volume;
    float pitch;
};

struct RecordedImpacts : SceneEffects {
    std::vector<ImpactCall> hits;
    std::vector<ImpactCall> slides;
    std::vector<bool> rumble;
    const Body* held = nullptr;

    void playHitSound(int32_t group, int32_t size, const TVec3&, float volume, float pitch) override
    {
        hits.push_back({group, size, volume, pitch});
    }
    void playSlideLoop(int32_t group, int32_t size, const TVec3&, float volume) override
    {
        slides.push_back({group, size, volume, 1.0f});
    }
    void setDragRumble(bool on) override { rumble.push_back(on); }
    const Body* heldBody() override { return held; }
};

class SceneImpactTest : public PhysicsWorld {
protected:
    SceneImpactTest() { scene.effects = &effects; }
    ~SceneImpactTest() override { scene.effects = nullptr; }

    // Steps with the scene's responses after each physics step, as the scene's fixed step does.
    void stepWithResponses(int32_t steps)
    {
        for (int32_t i = 0; i < steps; i++) {
            stepFrame();
            scene.respondToImpacts();
        }
    }

    RecordedImpacts effects;
};

TEST_F(SceneImpactTest, AFallingBodyPlaysTheHitOfItsMaterialSizeAndSpeed)
{
    struct Case {
        uint8_t index;
        int32_t n;  // edge of the cube in voxels
        float speed;
        int32_t group;
        int32_t size;
        float pitch;
    } cases[] = {
        // 64 voxels: small, t = 0.64.
        {TestIndex::Wood, 4, 5.0f, SOUND_MATERIAL_WOOD, 0, 0.36f * 1.5f + 0.64f * 0.9f},
        // 125 voxels: medium, t = 25 / 300.
        {TestIndex::Metal, 5, 3.0f, SOUND_MATERIAL_METAL, 1, (1.0f - 25.0f / 300.0f) * 1.5f + 25.0f / 300.0f * 0.9f},
        // 512 voxels: large, t = 112 / 1000.
        {TestIndex::Masonry, 8, 4.0f, SOUND_MATERIAL_MASONRY, 2, 0.888f * 1.5f + 0.112f * 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        scene.reset();
        effects.hits.clear();
        makeGround(40, 10, 40, 0.0f, -2.0f, -2.0f, TestIndex::Dirt);
        Body* box = makeBox(TVec3(0.0f, 0.05f, 0.0f), c.n, c.index);
        box->velocity = TVec3(0.0f, -c.speed, 0.0f);
        stepWithResponses(3);
        ASSERT_FALSE(effects.hits.empty());
        // Only the falling body sounds: the static dirt ground keeps silent.
        for (const ImpactCall& hit : effects.hits)
            EXPECT_EQ(hit.group, c.group);
        const ImpactCall& hit = effects.hits.front();
        EXPECT_EQ(hit.size, c.size);
        EXPECT_NEAR(hit.pitch, c.pitch, 1e-4f);
        // Volume (speed − 0.5) × 0.05, give or take a step of gravity.
        EXPECT_NEAR(hit.volume, (c.speed - 0.5f) * 0.05f, 0.01f);
    }
}

TEST_F(SceneImpactTest, ASlowTouchIsSilentAndASlideLoopsWithTheDragRumbleOfAHeldBody)
{
    makeGround(60, 10, 20, 0.0f, -2.0f, -2.0f, TestIndex::Dirt);
    // On the ground (which ends at z = 0), not against its end face.
    Body* resting = makeBox(TVec3(0.0f, 0.01f, -1.0f), 4, TestIndex::Wood);
    stepWithResponses(20);
    // Settling on the ground is far below the speed at which anything rings.
    EXPECT_TRUE(effects.hits.empty());

    effects.held = resting;
    effects.slides.clear();
    effects.rumble.clear();
    for (int32_t i = 0; i < 10; i++) {
        resting->wake();
        resting->velocity = TVec3(4.0f, resting->velocity.y, 0.0f);
        stepWithResponses(1);
    }
    ASSERT_FALSE(effects.slides.empty());
    EXPECT_EQ(effects.slides.front().group, SOUND_MATERIAL_WOOD);
    EXPECT_EQ(effects.slides.front().size, 0);
    // About (4 − 0.5) × 0.05; the box tips a little as it scrapes, which adds to the speed.
    EXPECT_GT(effects.slides.front().volume, 0.15f);
    EXPECT_LT(effects.slides.front().volume, 0.3f);
    ASSERT_FALSE(effects.rumble.empty());
    EXPECT_TRUE(effects.rumble.back());

    effects.held = nullptr;
    resting->wake();
    resting->velocity = TVec3(4.0f, resting->velocity.y, 0.0f);
    stepWithResponses(1);
    EXPECT_FALSE(effects.rumble.back());
}

}  // namespace

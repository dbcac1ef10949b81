// The terrain level's rope bridge, played: from the menu the player starts the terrain level and,
// holding the forward key and turning with the mouse toward the far end, walks from the spawn
// point up the steps onto the near abutment, over the ten planks and onto the far abutment. The
// deck carries him (his feet stay on the plank under them, never down in the creek), and once
// he is off it the planks come to rest where they hung before, on ropes that all held. Headless
// on the software OpenGL driver with the real game object, driven by the window's input events
// only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/scene/scene.h"

namespace {

// The bridge as the level lays it out: the deck's middle line at x = 3, the abutments' tops at
// 1.6 m, the planks between their inner faces at z = 7 (near the spawn point) and z = 1.9.
constexpr float kDeckX = 3.0f;
constexpr float kDeckTop = 1.6f;
constexpr float kNearEnd = 7.0f;
constexpr float kFarEnd = 1.9f;

class PlayBridgeTest : public HeadlessGameTest {
protected:
    // Splash, menu, then the terrain level from the fifth row of the Levels page, until it plays.
    void startTerrainLevel()
    {
        enterLevelsPageLevel(4);
        if (HasFatalFailure())
            return;
        ASSERT_STREQ(game->currentLevel().id.c_str(), "terrain");
        clock.next = 2.0 * Game::kFixedStep;
        settleFade();
    }
    // The height of the deck's top under a point of the span: the top face of the plank under
    // it, or the lower of the nearest edges of the planks beside it. False off the span.
    static bool deckTopAt(const TArray<Entity*>& planks, const TVec3& at, float& top)
    {
        if (at.z > kNearEnd || at.z < kFarEnd)
            return false;
        top = 1.0e9f;
        for (const Entity* e : planks) {
            const Body& p = *static_cast<const Body*>(e);
            // A plank's voxels fill 0.8 x 0.1 x 0.4 m from its body's origin.
            const TVec3 local = p.transform.inverseTransformPoint(at);
            if (local.z < -0.1f || local.z > 0.5f)
                continue;
            const TVec3 face(clampf(local.x, 0.0f, 0.8f), 0.1f, clampf(local.z, 0.0f, 0.4f));
            top = std::min(top, p.transform.transformPoint(face).y);
        }
        return top < 1.0e9f;
    }
    static float fastest(const TArray<Entity*>& planks)
    {
        float most = 0.0f;
        for (const Entity* e : planks) {
            const Body& p = *static_cast<const Body*>(e);
            most = std::max(most, p.velocity.length() + p.angularVelocity.length());
        }
        return most;
    }
    // Frames until every plank is still (the bridge swings for a second or two after a load).
    void waitForStillPlanks(const TArray<Entity*>& planks)
    {
        for (int i = 0; i < 600 && fastest(planks) > 0.01f; i++)
            frame();
    }
};

} // namespace

TEST_F(PlayBridgeTest, ThePlayerWalksOverTheRopeBridgeAndItHangsStillAfter)
{
    startTerrainLevel();
    ASSERT_FALSE(HasFatalFailure());
    {
        std::string all;
        for (const std::string& line : log.lines())
            all += line + "\n";
        EXPECT_EQ(log.errorCount(), 0u) << all;
        EXPECT_FALSE(log.contains("WARNING")) << all;
    }
    Scene& scene = *game->getScene();
    Player& player = *game->getPlayer();
    TArray<Entity*> planks, ropes;
    scene.findTaggedEntitiesOfKind("bridgeplank", EntityKind::Body, planks);
    scene.findTaggedEntitiesOfKind("bridgerope", EntityKind::Joint, ropes);
    ASSERT_EQ(planks.count(), 10);
    ASSERT_EQ(ropes.count(), 22) << "two ropes across each of the eleven gaps";
    // Every rope of the level, the hand ropes too, found a shape at each end (a rope that finds
    // only one is not drawn).
    for (const Entity* e : scene.kindList(EntityKind::Joint)) {
        const Joint& r = *static_cast<const Joint*>(e);
        if (r.type == Joint::TYPE_ROPE) {
            EXPECT_TRUE(r.connected && r.shapeA && r.shapeB && r.shapeA != r.shapeB) << "every rope holds two ends";
        }
    }
    // The planks are awake from the start: the deck settles into its sag before anyone is on it.
    waitForStillPlanks(planks);
    std::vector<TVec3> hung;
    for (const Entity* e : planks)
        hung.push_back(static_cast<const Body*>(e)->getWorldCenterOfMass());
    const float sag = kDeckTop - 0.05f - std::min_element(hung.begin(), hung.end(), [](const TVec3& a, const TVec3& b) {
                                             return a.y < b.y;
                                         })->y;
    EXPECT_GT(sag, 0.0f);
    EXPECT_LT(sag, 0.4f) << "the unloaded deck hangs well above the creek";
    // Looking down at the deck's middle from the spawn point: wooden planks in the middle of the
    // picture (SKV_PLAY_PNG writes it for looking at).
    for (int i = 0; i < 60 && !aimAt(TVec3(kDeckX, kDeckTop - sag, 0.5f * (kNearEnd + kFarEnd))); i++) {
    }
    for (int i = 0; i < 5; i++)
        frame();
    const std::vector<uint8_t> view = readMainTarget("bridge");
    long rgb[3] = {0, 0, 0};
    for (int y = kHeight / 2 + kHeight / 12 - 4; y <= kHeight / 2 + kHeight / 12 + 4; y++)
        for (int x = kWidth / 2 - 4; x <= kWidth / 2 + 4; x++)
            for (int c = 0; c < 3; c++)
                rgb[c] += view[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
    EXPECT_GT(rgb[0], rgb[1]) << "brown wood, not green grass or the creek's water";
    EXPECT_GT(rgb[0], rgb[2] + 81 * 30);

    // Forward, turning toward the far abutment at eye height, until on it.
    const TVec3 farEnd(kDeckX, kDeckTop + 1.7f, kFarEnd - 0.2f);
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    for (int i = 0; i < 60 && !aimAt(farEnd); i++) {
    }
    input.onKeyDown(forward);
    float sank = -1.0f, wandered = 0.0f, lowest = 1.0e9f;
    bool onSpan = false;
    int frames = 0;
    for (; frames < 300 && player.mTransform.pos.z > kFarEnd - 0.2f; frames++) {
        if (frames % 10 == 0)
            aimAt(farEnd);
        else
            frame();
        const TVec3 feet = player.mTransform.pos;
        float top = 0.0f;
        if (deckTopAt(planks, feet, top)) {
            onSpan = true;
            sank = std::max(sank, top - feet.y);
            lowest = std::min(lowest, feet.y);
            wandered = std::max(wandered, std::fabs(feet.x - kDeckX));
        }
    }
    input.onKeyUp(forward);
    frame();
    const TVec3 arrived = player.mTransform.pos;
    EXPECT_TRUE(onSpan);
    EXPECT_LT(arrived.z, kFarEnd) << "he reached the far abutment in " << frames << " frames";
    EXPECT_GT(arrived.y, kDeckTop - 0.15f) << "on it, not down in the creek";
    // Walking up onto a higher plank the feet rise a few centimetres a step behind its face.
    EXPECT_LT(sank, 0.12f) << "his feet never sank below the plank under them";
    EXPECT_GT(lowest, kDeckTop - sag - 0.25f) << "his weight sagged the deck by little more";
    EXPECT_LT(wandered, 0.3f) << "he stayed on the 0.8 m deck";

    // Off the bridge, the planks come to rest where they hung, every rope still holding.
    waitForStillPlanks(planks);
    EXPECT_LT(fastest(planks), 0.01f) << "the planks hang still";
    for (int i = 0; i < planks.count(); i++) {
        const Body& p = *static_cast<const Body*>(planks[i]);
        EXPECT_LT((p.getWorldCenterOfMass() - hung[size_t(i)]).length(), 0.08f) << "plank " << i + 1;
        EXPECT_GT((p.transform.rot * TVec3(0.0f, 1.0f, 0.0f)).y, 0.97f) << "plank " << i + 1 << " lies flat";
    }
    for (const Entity* e : ropes) {
        const Joint& r = *static_cast<const Joint*>(e);
        EXPECT_TRUE(r.connected && r.shapeA && r.shapeB);
        EXPECT_LT((r.worldAnchorA() - r.worldAnchorB()).length(), 1.1f * r.rope->length);
    }
}

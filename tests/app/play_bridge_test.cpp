// The terrain level's rope bridge, played: from the menu the player starts the terrain level and,
// looking straight ahead from the spawn point at the bridge, holds the forward key without
// turning: he walks up the steps onto the near abutment, over the ten planks and onto the far
// abutment. The deck carries him (his feet stay on the plank under them, never down in the
// creek), and past the bridge's far end the level's boundary holds him: in twenty seconds of
// walking he never falls off the level. Once he lets go, the planks come to rest where they hung
// before, on ropes that all held. Headless on the software OpenGL driver with the real game
// object, driven by the window's input events only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/renderer.h"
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
// The ground's lowest point is the creek's bed, a little above y = 0; a player who walks off the
// level's edge falls to where the game puts him back at the spawn point (y = -25).
constexpr float kBelowTheLevel = 0.0f;
// Where the boundary holds him past the far end: its edge at z = 0.2, and a metre inside it.
constexpr float kHeldAt = 1.2f;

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
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
    EXPECT_FALSE(log.contains("WARNING")) << log.text();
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
    // The spawn point faces the bridge: straight ahead, without a turn of the view, the deck's
    // middle is wooden planks in the picture (SKV_PLAY_PNG writes it for looking at).
    const std::vector<uint8_t> view = readMainTarget("bridge");
    const TVec3 middle(kDeckX, kDeckTop - sag, 0.5f * (kNearEnd + kFarEnd));
    const TVec3 ahead = TQuat::rotate(player.mCameraTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
    ASSERT_GT(ahead.dot(middle - player.mCameraTransform.pos), 0.0f) << "the bridge is in front of him, not behind";
    const TVec2 deck = game->getGameCamera().projectToScreen(middle, kWidth, kHeight);
    ASSERT_TRUE(deck.x >= 4 && deck.y >= 4 && deck.x < kWidth - 4 && deck.y < kHeight - 4)
        << "the deck's middle is out of the first view, at " << deck.x << " " << deck.y;
    EXPECT_NEAR(deck.x, 0.5f * kWidth, 2.0f) << "straight ahead";
    long rgb[3] = {0, 0, 0};
    for (int y = int(deck.y) - 4; y <= int(deck.y) + 4; y++)
        for (int x = int(deck.x) - 4; x <= int(deck.x) + 4; x++)
            for (int c = 0; c < 3; c++)
                rgb[c] += view[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
    EXPECT_GT(rgb[0], rgb[1]) << "brown wood, not green grass or the creek's water";
    EXPECT_GT(rgb[0], rgb[2] + 81 * 30);

    // Forward for twenty seconds, the mouse untouched: over the bridge and on until the boundary
    // past its far end holds him.
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    const int32_t wallsBefore = game->getRenderer()->boundaryFramesDrawn();
    input.onKeyDown(forward);
    float sank = -1.0f, wandered = 0.0f, lowest = 1.0e9f, lowestAnywhere = 1.0e9f, nearest = 1.0e9f;
    bool onSpan = false;
    int crossedIn = -1;
    const int walk = int(20.0f / Game::kFixedStep);
    for (int frames = 0; frames < walk; frames++) {
        frame();
        const TVec3 feet = player.mTransform.pos;
        lowestAnywhere = std::min(lowestAnywhere, feet.y);
        nearest = std::min(nearest, feet.z);
        if (crossedIn < 0 && feet.z < kFarEnd - 0.2f)
            crossedIn = frames;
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
    EXPECT_GE(crossedIn, 0) << "he reached the far abutment";
    // Walking up onto a higher plank the feet rise a few centimetres a step behind its face.
    EXPECT_LT(sank, 0.12f) << "his feet never sank below the plank under them";
    EXPECT_GT(lowest, kDeckTop - sag - 0.25f) << "his weight sagged the deck by little more";
    EXPECT_LT(wandered, 0.3f) << "he stayed on the 0.8 m deck";
    EXPECT_GT(lowestAnywhere, kBelowTheLevel) << "he never fell off the level";
    EXPECT_GT(nearest, kHeldAt - 0.05f) << "never more than a step past the boundary's clearance";
    EXPECT_NEAR(arrived.z, kHeldAt, 0.1f) << "held past the bridge's far end";
    EXPECT_NEAR(arrived.x, kDeckX, 0.3f) << "straight on from the spawn point";
    EXPECT_GT(game->getRenderer()->boundaryFramesDrawn(), wallsBefore) << "the boundary's walls showed";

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

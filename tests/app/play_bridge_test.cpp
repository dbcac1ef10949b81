// The terrain level's rope bridge, played: from the menu the player starts the terrain level,
// walks from the spawn point up the step onto the near abutment and over the ten planks to the
// far abutment holding the forward key, turning with the mouse toward the far end. The deck
// carries him (he never drops below the plank under his feet, nor into the creek), and once he
// is off it the planks hang still again on ropes that all held. Headless on the software OpenGL
// driver with the real game object, driven by the window's input events only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// The bridge as the level lays it out: the deck's middle line at x = 3, its top 1.5 m up, the
// planks between the abutments' inner faces at z = 7 (near the spawn point) and z = 1.9.
constexpr float kDeckX = 3.0f;
constexpr float kDeckTop = 1.5f;
constexpr float kNearEnd = 7.0f;
constexpr float kFarEnd = 1.9f;

class PlayBridgeTest : public HeadlessGameTest {
protected:
    // Splash, menu, then the terrain level started as the game starts a level, until it plays.
    void startTerrainLevel()
    {
        enterMenu();
        if (HasFatalFailure())
            return;
        LevelInfo level;
        level.id = "terrain";
        level.path = "data/level/terrain.xml";
        game->startLevel(level, true);
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
        clock.next = 2.0 * Game::kFixedStep;
        settleFade();
    }
    // The top of the plank under the point (along the bridge), or the lowest plank's top between
    // planks; nothing off the span.
    bool deckTopAt(const TArray<Entity*>& planks, float z, float& top) const
    {
        if (z > kNearEnd || z < kFarEnd)
            return false;
        top = 1.0e9f;
        for (const Entity* e : planks) {
            const Body& p = *static_cast<const Body*>(e);
            const TVec3 c = p.getWorldCenterOfMass();
            if (std::fabs(c.z - z) < 0.3f)
                top = std::min(top, c.y + 0.05f);
        }
        return top < 1.0e9f;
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
    for (const Entity* e : ropes) {
        const Joint& r = *static_cast<const Joint*>(e);
        ASSERT_TRUE(r.connected && r.shapeA && r.shapeB && r.shapeA != r.shapeB) << "every rope holds two ends";
    }
    for (int i = 0; i < 30; i++)
        frame();
    float restLowest = 1.0e9f;
    for (const Entity* e : planks)
        restLowest = std::min(restLowest, static_cast<const Body*>(e)->getWorldCenterOfMass().y);
    EXPECT_GT(restLowest, kDeckTop - 0.3f) << "unloaded, the deck hangs nearly straight";

    // Forward, turning toward the far abutment at eye height, until on it.
    const TVec3 farEnd(kDeckX, kDeckTop + 1.7f, kFarEnd - 0.2f);
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    for (int i = 0; i < 60 && !aimAt(farEnd); i++) {
    }
    if (getenv("BRIDGE_TRACE"))
        for (float z = 7.4f; z < 8.2f; z += 0.05f) {
            printf("[ground] z %.2f:", z);
            for (float x = 2.8f; x < 3.3f; x += 0.05f) {
                Filter f;
                float d = 0.0f;
                scene.raycast(TVec3(x, 3.0f, z), TVec3(0, -1, 0), 3.0f, f, &d, nullptr, nullptr, nullptr, nullptr);
                printf(" %.2f", 3.0f - d);
            }
            printf("\n");
        }
    input.onKeyDown(forward);
    float worstBelowDeck = -1.0e9f, widest = 0.0f, lowestFeet = 1.0e9f, fastestPlank = 0.0f;
    bool onSpan = false;
    int frames = 0;
    for (; frames < 400 && player.mTransform.pos.z > kFarEnd - 0.2f; frames++) {
        if (frames % 10 == 0)
            aimAt(farEnd);
        else
            frame();
        const TVec3 feet = player.mTransform.pos;
        float top = 0.0f;
        if (deckTopAt(planks, feet.z, top)) {
            onSpan = true;
            worstBelowDeck = std::max(worstBelowDeck, top - feet.y);
            lowestFeet = std::min(lowestFeet, feet.y);
            widest = std::max(widest, std::fabs(feet.x - kDeckX));
        }
        float spin = 0.0f;
        int which = -1;
        for (int k = 0; k < planks.count(); k++) {
            const float w = static_cast<const Body*>(planks[k])->angularVelocity.length();
            if (w > spin) {
                spin = w;
                which = k;
            }
        }
        fastestPlank = std::max(fastestPlank, spin);
        if (getenv("BRIDGE_TRACE"))
            printf("[walk] %3d feet %.3f %.3f %.3f vy %.2f deck %.3f ground %s spin %.2f (plank %d)\n", frames, feet.x,
                   feet.y, feet.z, player.mVelocity.y, deckTopAt(planks, feet.z, top) ? top : 0.0f,
                   player.mGroundBody ? (player.mGroundBody->dynamic ? "plank" : "static") : "none", spin, which + 1);
    }
    input.onKeyUp(forward);
    frame();
    const TVec3 arrived = player.mTransform.pos;
    EXPECT_TRUE(onSpan);
    EXPECT_LT(arrived.z, kFarEnd) << "he reached the far abutment in " << frames << " frames";
    EXPECT_GT(arrived.y, kDeckTop - 0.1f) << "on it, not below in the creek";
    EXPECT_LT(worstBelowDeck, 0.1f) << "his feet never sank below the plank under them";
    EXPECT_LT(widest, 0.35f) << "he stayed on the 0.8 m deck";
    EXPECT_GT(lowestFeet, kDeckTop - 0.6f) << "the deck sagged under him by no more than this";
    printf("[bridge] frames %d, feet below deck %.3f, lowest feet %.3f, off the middle %.3f, fastest plank %.2f rad/s\n",
           frames, worstBelowDeck, lowestFeet, widest, fastestPlank);

    // Off the bridge, the planks come to rest where they hung, every rope still holding.
    for (int i = 0; i < 120; i++) {
        frame();
        if (getenv("BRIDGE_TRACE") && i % 10 == 0) {
            float lo = 1e9f, w = 0.0f, st = 0.0f;
            for (const Entity* e : planks) {
                lo = std::min(lo, static_cast<const Body*>(e)->getWorldCenterOfMass().y);
                w = std::max(w, static_cast<const Body*>(e)->angularVelocity.length() + static_cast<const Body*>(e)->velocity.length());
            }
            for (const Entity* e : ropes) {
                const Joint& r = *static_cast<const Joint*>(e);
                st = std::max(st, (r.worldAnchorA() - r.worldAnchorB()).length() / r.rope->length);
            }
            printf("[after] %d lowest %.3f moving %.3f stretch %.3f\n", i, lo, w, st);
        }
    }
    float moving = 0.0f, lowest = 1.0e9f;
    for (const Entity* e : planks) {
        const Body& p = *static_cast<const Body*>(e);
        moving = std::max(moving, p.velocity.length() + p.angularVelocity.length());
        lowest = std::min(lowest, p.getWorldCenterOfMass().y);
    }
    for (const Entity* e : planks) {
        const Body& p = *static_cast<const Body*>(e);
        const TVec3 c = p.getWorldCenterOfMass();
        printf("[plank] %.3f %.3f %.3f up %.3f v %.3f w %.3f\n", c.x, c.y, c.z, (p.transform.rot * TVec3(0, 1, 0)).y,
               p.velocity.length(), p.angularVelocity.length());
    }
    for (const Entity* e : ropes) {
        const Joint& r = *static_cast<const Joint*>(e);
        printf("[rope] z %.3f x %.3f len %.3f now %.3f\n", r.worldAnchorA().z, r.worldAnchorA().x, r.rope->length,
               (r.worldAnchorA() - r.worldAnchorB()).length());
    }
    EXPECT_LT(moving, 0.05f) << "the planks hang at rest";
    EXPECT_NEAR(lowest, restLowest, 0.05f) << "where they hung before";
    for (const Entity* e : ropes)
        EXPECT_TRUE(static_cast<const Joint*>(e)->connected);
}

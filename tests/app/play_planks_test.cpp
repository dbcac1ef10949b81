// The plank and the wire in play: in the demo level the player picks the plank with key 2, holds
// the use button on the ground in front of him, swings the view aside and lets go: a plank lies
// there, jointed at both ends. Key 2 again gives the wire, strung the same way between two points
// of the ground: a rope joint under tension. Fixed frame length and random seed.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"

namespace {

class PlayPlanksTest : public HeadlessGameTest {
protected:
    void turnTo(const TVec3& target)
    {
        for (int i = 0; i < 200 && !aimAt(target); i++) {
        }
    }
    // A point of the ground ahead of the player and to his side (metres, in his own frame).
    TVec3 groundAhead(float ahead, float side) const
    {
        const Player& player = *game->getPlayer();
        const TVec3 view = TQuat::rotate(player.mCameraTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
        const TVec3 forward = normalize(TVec3(view.x, 0.0f, view.z));
        const TVec3 right(-forward.z, 0.0f, forward.x);
        const TVec3 feet = player.mTransform.pos;
        return TVec3(feet.x, 0.0f, feet.z) + forward * ahead + right * side;
    }
    std::vector<Joint*> jointsTagged(const char* tag)
    {
        std::vector<Joint*> found;
        for (Entity* e : game->getScene()->kindList(EntityKind::Joint))
            if (e->hasTag(tag))
                found.push_back(static_cast<Joint*>(e));
        return found;
    }
    // Holds use from one aim to the other, as a player drags a tool across.
    void dragUse(const TVec3& from, const TVec3& to)
    {
        turnTo(from);
        input.onButtonDown(1);
        frame();
        frame();
        turnTo(to);
        frame();
        input.onButtonUp(1);
        frame();
    }
};

} // namespace

TEST_F(PlayPlanksTest, APlankAndAWireAreLaidAcrossTheGround)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    Player& player = *game->getPlayer();
    Registry& registry = *game->getRegistry();

    key("2");
    ASSERT_EQ(registry.getString("game.player.tool"), "plank") << "the level offers the plank";
    const int planks = player.getToolAmmo();
    ASSERT_GT(planks, 0);
    const TVec3 plankStart = groundAhead(1.5f, -0.8f), plankEnd = groundAhead(1.5f, 0.8f);
    dragUse(plankStart, plankEnd);
    const std::vector<Joint*> plankJoints = jointsTagged("plank");
    ASSERT_EQ(plankJoints.size(), 2u) << "the plank is jointed at both ends";
    EXPECT_EQ(player.getToolAmmo(), planks - 1);
    Shape* half = plankJoints[0]->shapeB;
    ASSERT_NE(half, nullptr);
    EXPECT_TRUE(half->hasTag("plank"));
    const TVec3 centre = (half->worldBounds.min + half->worldBounds.max) * 0.5f;
    EXPECT_LT((centre - (plankStart + plankEnd) * 0.5f).length(), 1.2f) << "the plank lies where it was drawn";
    for (int i = 0; i < 60; i++)
        frame();
    EXPECT_LT(half->worldBounds.min.y, 0.6f) << "it rests on the ground";

    // Key 2 steps through its group: the plank, then the wire.
    for (int i = 0; i < 4 && registry.getString("game.player.tool") != "wire"; i++) {
        key("2");
        for (int j = 0; j < 5; j++)
            frame();
    }
    ASSERT_EQ(registry.getString("game.player.tool"), "wire") << "the level offers the wire";
    const int wires = player.getToolAmmo();
    ASSERT_GT(wires, 0);
    dragUse(groundAhead(1.2f, -1.2f), groundAhead(2.5f, 1.2f));
    const std::vector<Joint*> wireJoints = jointsTagged("wire");
    ASSERT_EQ(wireJoints.size(), 1u) << "a wire was strung";
    EXPECT_NE(wireJoints[0]->rope, nullptr) << "the wire is a rope";
    EXPECT_EQ(player.getToolAmmo(), wires - 1);
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_EQ(log.errorCount(), 0u);
}

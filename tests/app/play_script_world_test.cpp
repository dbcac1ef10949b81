// The world scripting example played headless: the built-in example mod's level, started as the
// mods menu's Play starts it. Its script places the player beside the spawn point, spawns the
// crate prefab, builds a pedestal from a copy of the crate's voxels and registers the stamper
// tool; the player picks the stamper with key 6
// like any tool of that group, uses it to drop a crate ahead of him, and walks into the goal
// trigger, which heals him, zooms his view and shows the goal from above for a while; walking
// on into the pit trigger sends him back to the spawn point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "game_test_support.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"

namespace {

class PlayScriptWorldTest : public HeadlessGameTest {
protected:
    Entity* tagged(const char* tag)
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntities(tag, found);
        return found.isEmpty() ? nullptr : found[0];
    }
    // Bodies that carry the tag.
    int taggedBodies(const char* tag)
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind(tag, EntityKind::Body, found);
        return found.count();
    }
};

TEST_F(PlayScriptWorldTest, TheExampleModBuildsAToolAndAGoal)
{
    ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
    for (int i = 0; i < 5; i++)
        frame();
    click(kWidth / 2, kHeight / 2);
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30));
    settleFade();
    LevelInfo level;
    level.id = "main";
    level.path = "mods/example_world/main.xml";
    level.modId = "builtin-example-world";
    game->startLevel(level, true);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_FALSE(log.contains("Error")) << log.lines().back();
    Scene& scene = *game->getScene();
    Registry& registry = *game->getRegistry();

    // The spawned crate falls as a dynamic body; the pedestal is the crate's voxels on the
    // world body, trimmed back to them.
    EXPECT_EQ(taggedBodies("crate"), 1);
    Body* crate = dynamic_cast<Body*>(tagged("first"));
    ASSERT_NE(crate, nullptr);
    EXPECT_TRUE(crate->dynamic);
    Shape* pedestal = dynamic_cast<Shape*>(tagged("pedestal"));
    ASSERT_NE(pedestal, nullptr);
    EXPECT_EQ(pedestal->parent, scene.worldBody);
    EXPECT_EQ(pedestal->grid->voxelCount, 64);
    EXPECT_EQ(pedestal->grid->sizeX, 4);

    // The stamper is in the tool list after the built-in tools; key 6 picks it, the left button
    // uses it.
    EXPECT_EQ(registry.getInt("game.tool.stamper.index"), 18);
    EXPECT_EQ(registry.getString("game.tool.stamper.name"), "Stamper");
    key("6");
    EXPECT_EQ(registry.getString("game.player.tool"), "stamper");
    EXPECT_EQ(taggedBodies("stamped"), 0);
    click(kWidth / 2, kHeight / 2);
    ASSERT_EQ(taggedBodies("stamped"), 1) << "the stamper dropped one crate";
    EXPECT_EQ(taggedBodies("crate"), 2);
    TArray<Entity*> stampedBodies;
    scene.findTaggedEntitiesOfKind("stamped", EntityKind::Body, stampedBodies);
    const Body* stamped = dynamic_cast<Body*>(stampedBodies[0]);
    ASSERT_NE(stamped, nullptr);
    const TVec3 ahead = stamped->transform.pos - game->getPlayer()->mTransform.pos;
    EXPECT_NEAR(std::sqrt(ahead.x * ahead.x + ahead.z * ahead.z), 2.0f, 0.5f);

    // The goal lies ahead: walking there is noticed. The player starts wounded and does not
    // heal by himself.
    Player& player = *game->getPlayer();
    EXPECT_NEAR(player.mTransform.pos.x, -1.0f, 0.05f) << "placed beside the spawn point";
    EXPECT_NEAR(player.mHealth, 0.6f, 1e-4f);
    EXPECT_FALSE(player.mRegeneration);
    const char* reached = "savegame.mod.builtin-example-world.reachedgoal";
    EXPECT_FALSE(registry.getBool(reached));
    EXPECT_NE(scene.environment().sunBrightness, 6.0f);
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 60 && !registry.getBool(reached); i++)
        frame();
    input.onKeyUp(forward);
    EXPECT_TRUE(registry.getBool(reached)) << "stopped at x " << player.mTransform.pos.x << ", z " << player.mTransform.pos.z;
    EXPECT_EQ(scene.environment().sunBrightness, 6.0f);
    EXPECT_LT(player.mTransform.pos.z, 3.5f);
    EXPECT_EQ(player.mHealth, 1.0f) << "the goal heals";

    // For two seconds the camera shows the goal from above, then returns to the player's eyes.
    for (int i = 0; i < 3; i++)
        frame();
    Camera& camera = *game->getCamera();
    EXPECT_EQ(camera.mMode, Camera::ScriptView);
    EXPECT_NEAR(camera.mTransform.pos.y, 8.0f, 0.5f);
    for (int i = 0; i < 150 && camera.mMode == Camera::ScriptView; i++)
        frame();
    EXPECT_NE(camera.mMode, Camera::ScriptView);
    EXPECT_FLOAT_EQ(player.mZoom, 1.5f) << "zoomed while he stands in the goal";

    // A step aside, past the stamped crate, then on into the pit: the script respawns him at
    // the spawn point.
    int right = 0;
    ASSERT_TRUE(keyCodeFromName("d", right));
    input.onKeyDown(right);
    for (int i = 0; i < 8; i++)
        frame();
    input.onKeyUp(right);
    input.onKeyDown(forward);
    float farthest = player.mTransform.pos.z;
    bool respawned = false;
    for (int i = 0; i < 240 && !respawned; i++) {
        frame();
        farthest = std::max(farthest, player.mTransform.pos.z);
        respawned = farthest > 6.0f && std::fabs(player.mTransform.pos.z) < 1.0f;
    }
    input.onKeyUp(forward);
    EXPECT_TRUE(respawned) << "walked to z " << farthest << ", now at " << player.mTransform.pos.z;
    EXPECT_FLOAT_EQ(player.mZoom, 1.0f);
}

}  // namespace

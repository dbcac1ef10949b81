// The night demo level played headless on the software OpenGL driver: the player walks from the
// spawn point through the lit doorway into the dark room, passing the doorway's trigger, and the
// frame shows the ceiling lamp's light on the floor beneath it and darkness in the corner the
// lamp does not reach. Fixed frame length and random seed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/frustumculling.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/light.h"
#include "world/entity/script.h"
#include "world/entity/trigger.h"
#include "world/scene/scene.h"

namespace {

constexpr int kNightWidth = HeadlessGameTest::kWidth;
constexpr int kNightHeight = HeadlessGameTest::kHeight;

class PlayLightsTest : public HeadlessGameTest {
protected:
    // The game's target, read back: rows from the top.
    std::vector<uint8_t> nightFrame() { return readMainTarget("night"); }
    // The mean of the three channels over a 5 × 5 patch around a world point seen by the camera.
    float brightnessOf(const std::vector<uint8_t>& image, const TVec3& world)
    {
        const TVec2 p = game->getGameCamera().projectToScreen(world, kNightWidth, kNightHeight);
        EXPECT_TRUE(p.x >= 2 && p.y >= 2 && p.x < kNightWidth - 2 && p.y < kNightHeight - 2)
            << "(" << world.x << ", " << world.y << ", " << world.z << ") is out of view at " << p.x << " " << p.y;
        float sum = 0.0f;
        int n = 0;
        for (int y = int(p.y) - 2; y <= int(p.y) + 2; y++)
            for (int x = int(p.x) - 2; x <= int(p.x) + 2; x++) {
                if (x < 0 || y < 0 || x >= kNightWidth || y >= kNightHeight)
                    continue;
                const uint8_t* c = &image[(size_t(y) * kNightWidth + size_t(x)) * 3];
                sum += float(c[0] + c[1] + c[2]) / 3.0f;
                n++;
            }
        return n ? sum / float(n) : 0.0f;
    }
};

TEST_F(PlayLightsTest, ThroughTheDoorwayIntoTheLampLitRoom)
{
    LevelInfo night;
    night.id = "demo_night";
    night.path = "data/level/demo_night.xml";
    game->startLevel(night, true);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    EXPECT_FALSE(log.contains("Load error"));
    EXPECT_FALSE(log.contains("not supported")) << "the level's lights and trigger are built";
    Scene& scene = *game->getScene();
    ASSERT_EQ(scene.kindList(EntityKind::Light).count(), 4) << "two lamps, the wall screen's light and the flashlight";
    TArray<Entity*> doorways;
    scene.findTaggedEntitiesOfKind("doorway", EntityKind::Trigger, doorways);
    ASSERT_EQ(doorways.count(), 1);
    const Trigger& doorway = *static_cast<Trigger*>(doorways[0]);

    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();

    // W held walks the player through the doorway and some way into the room.
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    bool passedTheDoorway = false;
    for (int i = 0; i < 120 && game->getPlayer()->mTransform.pos.z < 6.0f; i++) {
        frame();
        passedTheDoorway = passedTheDoorway || doorway.containsPoint(game->getPlayer()->mTransform.pos + TVec3(0, 0.5f, 0));
    }
    input.onKeyUp(forward);
    for (int i = 0; i < 20; i++)
        frame();
    const TVec3 at = game->getPlayer()->mTransform.pos;
    EXPECT_GT(at.z, 6.0f) << "the player is inside the room";
    EXPECT_LT(std::fabs(at.x), 0.5f);
    EXPECT_TRUE(passedTheDoorway) << "the walk went through the doorway's trigger";
    // The level's script tells the HUD once the script layer hands it the player's position.
    ScriptCore* hud = game->getHudScreen();
    for (Entity* e : scene.kindList(EntityKind::Script)) {
        ScriptCore* core = scriptCoreOf(*static_cast<Script*>(e));
        if (core && core->mLua.hasGlobalFunction("GetPlayerPos")) {
            EXPECT_EQ(hud->mLua.getGlobalString("message"), "loc@ui_hud_doorway") << "the HUD shows the doorway's line";
        }
    }

    // The lamp's light on the floor beneath it; darkness in the far corner it does not reach.
    const std::vector<uint8_t> image = nightFrame();
    TArray<Entity*> lamps;
    scene.findTaggedEntitiesOfKind("lamp", EntityKind::Shape, lamps);
    const Light* ceiling = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Light))
        if (static_cast<Light*>(e)->type == int32_t(LightType::Sphere))
            ceiling = static_cast<Light*>(e);
    ASSERT_NE(ceiling, nullptr);
    EXPECT_TRUE(ceiling->enabled);
    const TVec3 lampPos = ceiling->getWorldTransform().pos;
    const TVec3 beneath(lampPos.x, 0.02f, lampPos.z + 0.5f);  // just beyond the lamp, in view
    const TVec3 corner(-3.3f, 0.02f, 11.8f);
    ASSERT_FALSE(ceiling->affectsPoint(corner));
    const float lit = brightnessOf(image, beneath);
    const float dark = brightnessOf(image, corner);
    EXPECT_GT(lit, dark + 25.0f) << "lit " << lit << ", dark " << dark;
    EXPECT_LT(dark, 40.0f);
    // The lamps' hum loops were found.
    EXPECT_FALSE(log.contains("Couldn't find sound loop")) << "a lamp names a hum that is not there";
    // The wall screen beside him casts its picture's light while it is on.
    EXPECT_EQ(game->getRenderer()->culling().getLightCount(FrustumCulling::kScreenLightList), 1);
}

} // namespace

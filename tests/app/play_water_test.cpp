// The demo level's pond, played: from the spawn point the player steps sideways into the pond
// beside the house, floats there with his head above the surface, and a rifle shot into the
// water makes a splash (a ring on the surface, the splash sound and spray in the scene's
// particles, which the renderer draws). Headless on the software
// OpenGL driver with the real game object, driven by the window's input events only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/water.h"
#include "world/particles/particlesystem.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

class PlayWaterTest : public HeadlessGameTest {
protected:
    // Splash, menu, Play: the demo level in play.
    bool startDemo()
    {
        if (!runUntil(GAME_STATE_SPLASH, 20))
            return false;
        for (int i = 0; i < 5; i++)
            frame();
        click(kWidth / 2, kHeight / 2);
        if (!runUntil(GAME_STATE_MENU, 30))
            return false;
        settleFade();
        ScriptCore* menu = game->getMenuScreen();
        const float scale = float(kHeight) / 1080.0f;
        click(kWidth / 2, int(menu->mLua.getGlobalFloat("BUTTONS_Y") * scale));
        if (!runUntil(GAME_STATE_PLAY, 60))
            return false;
        clock.next = 2.0 * Game::kFixedStep;
        settleFade();
        return true;
    }
    Water* pond() const
    {
        const TArray<Entity*>& waters = game->getScene()->kindList(EntityKind::Water);
        return waters.count() == 1 ? static_cast<Water*>(waters[0]) : nullptr;
    }
};

} // namespace

TEST_F(PlayWaterTest, ThePlayerSwimsInThePondAndAShotSplashesIt)
{
    ASSERT_TRUE(startDemo());
    EXPECT_EQ(game->currentLevel().id, "demo");
    Player& player = *game->getPlayer();
    Water* water = pond();
    ASSERT_NE(water, nullptr) << "the demo level has its pond";
    EXPECT_EQ(player.mWaterDepth, 0.0f) << "dry at the spawn point";

    // The camera asks the same scene: the ground under the spawn point, the map area of the
    // level's boundary, and where an attached body is drawn.
    CameraWorld* world = game->getCamera()->game.world;
    ASSERT_NE(world, nullptr);
    Filter solid;
    float distance = 0.0f;
    EXPECT_TRUE(world->raycast(TVec3(0, 5, 0), TVec3(0, -1, 0), 10.0f, solid, distance));
    EXPECT_NEAR(distance, 5.0f, 0.01f);
    EXPECT_TRUE(world->sphereCast(0.2f, TVec3(0, 5, 0), TVec3(0, -1, 0), 10.0f, solid, distance));
    EXPECT_NEAR(distance, 4.8f, 0.05f);
    EXPECT_FALSE(world->raycast(TVec3(0, 5, 0), TVec3(0, 1, 0), 10.0f, solid, distance)) << "open sky";
    TVec3 areaMin, areaMax;
    world->getMapArea(areaMin, areaMax);
    EXPECT_TRUE(areaMin == TVec3(-19, 0, -19) && areaMax == TVec3(19, 0, 19)) << "the boundary and its margins";
    Shape* propShape = nullptr;
    for (Entity* e : game->getScene()->kindList(EntityKind::Body))
        if (static_cast<Body*>(e)->dynamic && e->firstChild && e->firstChild->kind == EntityKind::Shape)
            propShape = static_cast<Shape*>(e->firstChild);
    ASSERT_NE(propShape, nullptr);
    TTransform attach, shapeAt;
    ASSERT_TRUE(world->getAttachTransform(propShape->getBody(), attach));
    ASSERT_TRUE(world->getShapeRenderTransform(propShape, shapeAt));
    const TVec3 local = propShape->localTransform.pos;
    EXPECT_LT((attach.transformPoint(local) - shapeAt.pos).length(), 1e-4f) << "the body's frame carries its shape";
    EXPECT_TRUE(world->shapeHasBody(propShape));
    CameraVehicle vehicle;
    EXPECT_FALSE(world->getDrivenVehicle(vehicle)) << "the level has no vehicle";

    // Sideways (to the right of the view, -x), towards the pond, until he is well inside it, a
    // little short of the boat that floats in its middle.
    int sideways = 0;
    ASSERT_TRUE(keyCodeFromName("d", sideways));
    const float startX = player.mTransform.pos.x;
    input.onKeyDown(sideways);
    int mostRings = 0;
    for (int i = 0; i < 120 && std::fabs(player.mTransform.pos.x - startX) < 5.8f; i++) {
        frame();
        mostRings = std::max(mostRings, int(water->rings.count()));
    }
    input.onKeyUp(sideways);
    const TVec3 at = player.mTransform.pos;
    EXPECT_NEAR(std::fabs(at.x - startX), 5.8f, 0.5f) << "walked into the pond";
    // He falls in, sinks and comes up: afterwards he floats about a metre deep.
    for (int i = 0; i < 150; i++) {
        frame();
        mostRings = std::max(mostRings, int(water->rings.count()));
    }
    EXPECT_GT(mostRings, 0) << "wading in left ripples";
    float depth = 0.0f;
    ASSERT_TRUE(water->isPointInWater(player.mTransform.pos + TVec3(0, 0.2f, 0), &depth)) << "in the pond, at " << player.mTransform.pos.x << " " << player.mTransform.pos.y << " " << player.mTransform.pos.z;
    EXPECT_GT(player.mWaterDepth, 0.0f) << "swimming";
    EXPECT_NEAR(player.mWaterDepth, 1.0f, 0.25f) << "floating at the surface";
    EXPECT_LT(std::fabs(player.mVelocity.y), 0.5f);
    EXPECT_FALSE(player.mHeadUnderWater);

    // The rifle, from key 3, aimed down at the water ahead.
    Registry& registry = *game->getRegistry();
    for (int i = 0; i < 3 && registry.getString("game.player.tool") != "rifle"; i++)
        key("3");
    ASSERT_EQ(registry.getString("game.player.tool"), "rifle");
    for (int i = 0; i < 60 && TQuat::rotate(player.mCameraTransform.rot, TVec3(0, 0, -1)).y > -0.6f; i++) {
        input.onMouseMove(0, 10);
        frame();
    }
    ASSERT_LT(TQuat::rotate(player.mCameraTransform.rot, TVec3(0, 0, -1)).y, -0.6f) << "looking down";
    for (int i = 0; i < 40 && player.mCooldown > 0.0f; i++)
        frame();
    // Looking down at the pond from in it: the lit surface, not a hole (SKV_PLAY_PNG writes
    // "pond.png").
    const std::vector<uint8_t> view = readMainTarget("pond");
    double sum = 0.0;
    for (uint8_t c : view)
        sum += c;
    EXPECT_GT(sum / double(view.size()), 20.0) << "the water is drawn and lit";
    auto splashRings = [water] {
        int n = 0;
        for (const WaterRing& r : water->rings)
            n += r.life == 4.0f;
        return n;
    };
    // Spray is the only thing in the atlas's spray cell that rises from the water's level.
    auto spray = [this, water] {
        int n = 0;
        for (const Particle& p : game->getScene()->particles->getSystem(2)->particles())
            n += p.tile == 1 && p.position.y > water->transform.pos.y - 0.5f;
        return n;
    };
    const int sprayBefore = spray();
    const int ringsBefore = splashRings();
    SoundManager& sound = *game->getSoundManager();
    const int32_t splashes = sound.splashBanks[1].lastTick;
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    frame();
    EXPECT_EQ(splashRings(), ringsBefore + 1) << "the shot's splash left its ring";
    EXPECT_NE(sound.splashBanks[1].lastTick, splashes) << "the splash sounded";
    EXPECT_GE(spray(), sprayBefore + 8) << "the splash threw spray into the particles";
}

// A swimmer climbs out the way he came in: from the middle of the pond he turns to the bank he
// walked in from, holds W and presses jump, and within a few seconds he stands on the grass,
// dry. The bank stands a hand's width above the surface, with the basin's wall straight below it.
TEST_F(PlayWaterTest, ASwimmerClimbsOutOntoTheBank)
{
    ASSERT_TRUE(startDemo());
    Player& player = *game->getPlayer();
    Water* water = pond();
    ASSERT_NE(water, nullptr);
    const TVec3 start = player.mTransform.pos;

    // Sideways into the pond, two and a half metres past its edge, and a few seconds afloat.
    int sideways = 0, forward = 0, jump = 0;
    ASSERT_TRUE(keyCodeFromName("d", sideways));
    ASSERT_TRUE(keyCodeFromName("w", forward));
    ASSERT_TRUE(keyCodeFromName("space", jump));
    input.onKeyDown(sideways);
    for (int i = 0; i < 150 && start.x - player.mTransform.pos.x < 7.5f; i++)
        frame();
    input.onKeyUp(sideways);
    for (int i = 0; i < 90; i++)
        frame();
    ASSERT_GT(player.mWaterDepth, 0.5f) << "swimming, at " << player.mTransform.pos.x;

    // Turned back to the bank he came from, level.
    const TVec3 bank(start.x + 2.0f, player.mCameraTransform.pos.y, player.mTransform.pos.z);
    for (int i = 0; i < 60 && !aimAt(bank); i++) {
    }
    ASSERT_TRUE(aimAt(bank)) << "facing the bank";

    // W held, jump pressed twice a second, for at most four seconds of game time (30 frames a
    // second): time to swim the two and a half metres back and climb out.
    input.onKeyDown(forward);
    bool out = false;
    for (int i = 0; i < 120 && !out; i++) {
        if (i % 15 == 0)
            input.onKeyDown(jump);
        else if (i % 15 == 2)
            input.onKeyUp(jump);
        frame();
        out = player.mWaterDepth == 0.0f && player.mGrounded == 1.0f && player.mTransform.pos.y > -0.05f &&
              player.mTransform.pos.x > start.x - 4.9f;
    }
    input.onKeyUp(forward);
    input.onKeyUp(jump);
    EXPECT_TRUE(out) << "on the bank, dry: feet at " << player.mTransform.pos.x << " " << player.mTransform.pos.y
                     << ", depth " << player.mWaterDepth;
}

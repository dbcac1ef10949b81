// Fire in play: in the demo level the player turns right round to the wooden shed behind him,
// walks up to it, picks the blowtorch with key 1 and holds the flame on its wall, which lights
// it, until it burns;
// the fire spreads, voxels burn away and smoke and flames draw; then he picks the extinguisher
// and sprays the shed, sweeping across it, until the last fire is out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"
#include "world/entity/shape.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

class PlayFireTest : public HeadlessGameTest {
protected:
    // Where the crosshair points: the shape under it and its distance; null when nothing is.
    Shape* fireTestAim(float* distance)
    {
        const Player& player = *game->getPlayer();
        const TVec3 eye = player.mCameraTransform.pos;
        const TVec3 dir = TQuat::rotate(player.mCameraTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
        Shape* shape = nullptr;
        float t = 0.0f;
        if (!game->getScene()->raycast(eye, dir, 50.0f, Filter(), &t, nullptr, &shape, nullptr, nullptr))
            return nullptr;
        if (distance)
            *distance = t;
        return shape;
    }
    static bool isShed(const Shape* shape)
    {
        return shape && shape->worldBounds.max.z < -6.0f && shape->worldBounds.min.x > -1.5f &&
               shape->worldBounds.max.x < 1.0f;
    }
    // Mouse moves that turn the view toward the nearest fire, as a player follows the flames
    // (about 2 milliradians a count, mouse right turning right, down looking down).
    void fireTestLookAtNearestFire()
    {
        const Player& player = *game->getPlayer();
        const TVec3 eye = player.mCameraTransform.pos;
        const FireSystem& fires = *game->getScene()->fire;
        if (fires.count() == 0)
            return;
        TVec3 target = fires.fires()[0].worldPosition;
        for (const Fire& f : fires.fires())
            if ((f.worldPosition - eye).lengthSquared() < (target - eye).lengthSquared())
                target = f.worldPosition;
        float yaw = 0.0f, pitch = 0.0f;
        viewTurnToward(target, yaw, pitch);
        moveMouseToTurn(yaw, pitch);
    }
    void pickTool(const char* id)
    {
        Registry& r = *game->getRegistry();
        for (int i = 0; i < 6 && r.getString("game.player.tool") != id; i++)
            key("1");
        ASSERT_EQ(r.getString("game.player.tool"), id);
    }
};

} // namespace

TEST_F(PlayFireTest, TheBlowtorchSetsTheShedAlightAndTheExtinguisherPutsItOut)
{
    ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
    for (int i = 0; i < 5; i++)
        frame();
    click(kWidth / 2, kHeight / 2);
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30));
    settleFade();
    const int y = int(game->getMenuScreen()->mLua.getGlobalFloat("BUTTONS_Y") * float(kHeight) / 1080.0f);
    click(kWidth / 2, y);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 20; i++)
        frame();
    Scene& scene = *game->getScene();

    // Turn right with the mouse until the shed is under the crosshair, then walk up to it.
    for (int i = 0; i < 400 && !isShed(fireTestAim(nullptr)); i++) {
        input.onMouseMove(6, 0);
        frame();
    }
    ASSERT_TRUE(isShed(fireTestAim(nullptr))) << "the player faces the shed";
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    float distance = 99.0f;
    input.onKeyDown(forward);
    for (int i = 0; i < 60 && fireTestAim(&distance) && distance > 2.2f; i++)
        frame();
    input.onKeyUp(forward);
    for (int i = 0; i < 10; i++)
        frame();
    // Walking may have turned the view a little: back onto the shed's inside wall.
    for (int i = 0; i < 100 && !isShed(fireTestAim(nullptr)); i++) {
        input.onMouseMove(i % 20 < 10 ? 4 : -4, 0);
        frame();
    }
    ASSERT_TRUE(isShed(fireTestAim(&distance)));
    ASSERT_LT(distance, 2.5f) << "within the blowtorch's reach";

    // The blowtorch, held on the wall: the flame heats the wood until it catches.
    pickTool("blowtorch");
    const float fuel = game->getRegistry()->getFloat("game.tool.blowtorch.ammo");
    ASSERT_GT(fuel, 0.0f) << "the level gave the blowtorch its seconds";
    const int32_t brokenAtStart = scene.brokenVoxels;
    // The flame lights what it burns: a small point light at the torch's tip in the frame.
    const Player& player = *game->getPlayer();
    const auto torchLit = [&] {
        const Renderer& renderer = *game->getRenderer();
        for (int set = 0; set < 2; set++)
            for (const PointLightRequest& light : renderer.pointLights(set))
                if (light.radius > 0.0f && light.radius <= 0.2f && light.range == 4.0f &&
                    (light.position - player.mToolLightPos).length() < 0.5f)
                    return true;
        return false;
    };
    int torchLitFrames = 0, flameFrames = 0;
    input.onButtonDown(1);
    for (int i = 0; i < 90 && scene.fire->count() == 0; i++) {
        frame();
        flameFrames += player.mToolLightSize > 0.0f ? 1 : 0;
        torchLitFrames += torchLit() ? 1 : 0;
    }
    input.onButtonUp(1);
    ASSERT_GT(scene.fire->count(), 0) << "the shed caught fire";
    EXPECT_GT(flameFrames, 3);
    EXPECT_GE(torchLitFrames, flameFrames - 1) << "the flame's light reaches the renderer";
    EXPECT_LT(game->getRegistry()->getFloat("game.tool.blowtorch.ammo"), fuel) << "the flame burnt its time";
    const int32_t first = scene.fire->count();

    // Left alone the fire grows over the wood and burns voxels away; smoke and flames rise.
    int most = first;
    int particlesSeen = 0;
    int32_t firelitFrames = 0;
    for (int i = 0; i < 240; i++) {
        frame();
        most = std::max(most, scene.fire->count());
        particlesSeen = std::max(particlesSeen, scene.particles->getParticleCount());
        const Renderer& renderer = *game->getRenderer();
        firelitFrames += renderer.pointLights(0).count() + renderer.pointLights(1).count() > 0 ? 1 : 0;
    }
    EXPECT_GT(most, first) << "the fire spread";
    EXPECT_GT(scene.brokenVoxels, brokenAtStart) << "voxels burnt away";
    EXPECT_GT(particlesSeen, 20) << "smoke and flames";
    EXPECT_GT(firelitFrames, 200) << "the flames light the frames they burn in";
    ASSERT_GT(scene.fire->count(), 0) << "still burning when the extinguisher comes";

    // The extinguisher, turned on the flames one after another, puts the last fire out.
    pickTool("extinguisher");
    input.onButtonDown(1);
    int sweep = 0;
    for (int i = 0; i < 600 && scene.fire->count() > 0; i++) {
        fireTestLookAtNearestFire();
        frame();
        sweep = i;
    }
    input.onButtonUp(1);
    EXPECT_EQ(scene.fire->count(), 0) << "the fire is out after " << sweep << " frames";
    for (int i = 0; i < 60; i++)
        frame();
    EXPECT_EQ(scene.fire->count(), 0) << "and stays out";
    EXPECT_EQ(log.errorCount(), 0u);
}

// The demo at night, played headless on the software OpenGL driver: from the menu's Levels page
// the player starts "Demo at night", the demo level under its night layer. The lamp over the
// house's front wall lights the ground before it while the night around stays dark; he walks to
// the car, gets in, and its headlights light the ground ahead of it, not the ground beside.
// Driven by the window's input events only; fixed frame length and random seed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "play_vehicle_support.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"

namespace {

class PlayLightsTest : public PlayVehicleTest {
protected:
    // The mean of the three channels over a 5 × 5 patch around a world point seen by the
    // camera; -1 when the point is out of view.
    float brightnessOf(const std::vector<uint8_t>& image, const TVec3& world)
    {
        float depth = 0.0f;
        const TVec2 p = game->getGameCamera().projectToScreen(world, kWidth, kHeight, &depth);
        if (!(p.x >= 3 && p.y >= 3 && p.x < kWidth - 3 && p.y < kHeight - 3 && depth > -1.0f && depth < 1.0f))
            return -1.0f;
        float sum = 0.0f;
        for (int y = int(p.y) - 2; y <= int(p.y) + 2; y++)
            for (int x = int(p.x) - 2; x <= int(p.x) + 2; x++) {
                const uint8_t* c = &image[(size_t(y) * kWidth + size_t(x)) * 3];
                sum += float(c[0] + c[1] + c[2]) / 3.0f;
            }
        return sum / 25.0f;
    }
    // True when no light of the scene that shines reaches the point.
    bool unlit(const TVec3& point)
    {
        for (Entity* e : game->getScene()->kindList(EntityKind::Light)) {
            const Light& l = *static_cast<Light*>(e);
            if (l.enabled && l.affectsPoint(point))
                return false;
        }
        return true;
    }
    // The first point of the ground on the grid that is in view and that no light reaches, for
    // the darkness to compare with; its brightness in `dark`. False when there is none.
    bool darkGround(const std::vector<uint8_t>& image, const TVec3& from, const TVec3& to, float& dark)
    {
        for (float z = from.z; z <= to.z; z += 0.5f)
            for (float x = from.x; x <= to.x; x += 0.5f) {
                const TVec3 p(x, 0.02f, z);
                if (!unlit(p))
                    continue;
                dark = brightnessOf(image, p);
                if (dark >= 0.0f)
                    return true;
            }
        return false;
    }
};

} // namespace

TEST_F(PlayLightsTest, TheDemoAtNightHasItsLampLitAndTheCarsHeadlightsLightTheWay)
{
    enterLevelsPageLevel(1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_STREQ(game->currentLevel().id.c_str(), "demo_night");
    EXPECT_STREQ(game->currentLevel().layers.c_str(), "night");
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    Scene& scene = *game->getScene();
    EXPECT_TRUE(scene.environment().nightLight) << "the night's environment, not the day's";
    EXPECT_EQ(log.errorCount(), 0u);
    EXPECT_FALSE(log.contains("Couldn't find sound loop")) << "a lamp names a hum that is not there";
    Vehicle* car = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        if (!static_cast<Vehicle*>(e)->wheels.isEmpty() && !e->hasTag("crane"))
            car = static_cast<Vehicle*>(e);
    ASSERT_NE(car, nullptr) << "the demo's car is there at night";
    const Light* porch = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Light)) {
        const Light* l = static_cast<Light*>(e);
        const Shape* shape = l->getParentShape();
        if (l->type == int32_t(LightType::Cone) && shape && !l->findAncestorOfKind(EntityKind::Vehicle) && l != scene.flashlight)
            porch = l;
    }
    ASSERT_NE(porch, nullptr) << "the lamp over the front wall";
    EXPECT_TRUE(porch->enabled);

    // From the spawn point, looking down a little at the house: the ground under the lamp is
    // lit, the night around it dark.
    lookDown(0.3f);
    for (int i = 0; i < 5; i++)
        frame();
    const std::vector<uint8_t> house = readMainTarget("night_house");
    const TVec3 lampAt = porch->getWorldTransform().pos;
    const float underLamp = brightnessOf(house, TVec3(lampAt.x, 0.02f, lampAt.z - 0.5f));
    float dark = 0.0f;
    ASSERT_TRUE(darkGround(house, TVec3(-4.0f, 0, 1.0f), TVec3(4.0f, 0, 4.5f), dark)) << "no unlit ground in view";
    EXPECT_GT(underLamp, dark + 25.0f) << "under the lamp " << underLamp << ", dark ground " << dark;
    EXPECT_LT(dark, 40.0f) << "it is night";

    // To the car and in: its headlights shine, and light the ground ahead of it, not beside.
    walkToTheDriversSeat(*car);
    ASSERT_FALSE(HasFatalFailure());
    key("e");
    ASSERT_EQ(scene.drivenVehicle, car);
    // A few metres south at a walking pace and stopped again, as a player tries the car out.
    const int forward = code("w"), back = code("s");
    const TVec3 parked = car->body->transform.pos;
    input.onKeyDown(forward);
    for (int i = 0; i < 240 && (car->body->transform.pos - parked).length() < 3.0f; i++)
        frame();
    input.onKeyUp(forward);
    input.onKeyDown(back);
    for (int i = 0; i < 120 && car->forwardSpeed() > 0.3f; i++)
        frame();
    input.onKeyUp(back);
    for (int i = 0; i < 60; i++)
        frame();
    TArray<Entity*> headlights;
    car->getChildrenOfKind(headlights, EntityKind::Light, true);
    ASSERT_EQ(headlights.count(), 2);
    for (Entity* e : headlights)
        EXPECT_TRUE(static_cast<Light*>(e)->enabled && static_cast<Light*>(e)->brightness > 0.99f);
    const std::vector<uint8_t> driving = readMainTarget("night_headlights");
    const TVec3 at = car->body->transform.pos;
    const TVec3 heading = TQuat::rotate(car->transform.rot, TVec3(0, 0, -1));
    const TVec3 ahead = TVec3(at.x, 0.02f, at.z) + normalize(TVec3(heading.x, 0, heading.z)) * 5.0f;
    ASSERT_FALSE(unlit(ahead)) << "the headlights reach the ground ahead";
    const float lit = brightnessOf(driving, ahead);
    ASSERT_GE(lit, 0.0f) << "the ground ahead of the car is in the chase camera's view";
    ASSERT_TRUE(darkGround(driving, at - TVec3(8.0f, 0, 8.0f), at + TVec3(8.0f, 0, 8.0f), dark)) << "no unlit ground in view";
    EXPECT_GT(lit, dark + 25.0f) << "ahead of the car " << lit << ", dark ground " << dark;
}

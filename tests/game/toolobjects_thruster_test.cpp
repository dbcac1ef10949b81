// Vehicle thrusters: a "turbo" shape on a vehicle pushes it against its flame only while the
// vehicle is driven and its engine pulls forward, idles with a pilot flame otherwise, marks the
// vehicle's turbo flag for the driving rumble, and stops for good once it comes off.
#include <gtest/gtest.h>

#include <vector>

#include "../world/entity/entity_world.h"
#include "game/toolobjects.h"
#include "tlib/base/tregistry.h"
#include "world/entity/vehicle.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene_host.h"

namespace {

class ThrusterLightHost : public SceneHost {
public:
    void drawPointLight(const TVec3&, const TColor& colour, float, float, float, float) override
    {
        blue.push_back(colour.b);
    }
    std::vector<float> blue;
};

class ThrusterTest : public EntityWorld {
protected:
    ThrusterTest()
    {
        scene.particles->setup(TAabb(TVec3(-50, -50, -50), TVec3(50, 50, 50)));
        scene.setHost(&host);
        scene.setRegistry(&registry);
        registry.setFloat("game.tool.turbo.power", 300.0f);
        car = new Vehicle(nullptr);
        body = new Body(car);
        body->setDynamic(true);
        addShape(body, makeGrid(20, 5, 40, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
        // The thruster on the car's back, its flame pointing backwards (+z).
        thruster = addShape(body, makeGrid(3, 3, 6, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }),
                            TTransform(TVec3(0.85f, 0.5f, 4.0f), TQuat()));
        thruster->setTag("turbo");
        body->updateMass();
        body->wake();
        car->body = body;
        car->bodies.push(body);
    }
    ~ThrusterTest() override
    {
        scene.setRegistry(nullptr);
        scene.setHost(nullptr);
    }
    ThrusterLightHost host;
    Registry registry;
    ToolObjectSystem objects;
    Vehicle* car = nullptr;
    Body* body = nullptr;
    Shape* thruster = nullptr;
};

TEST_F(ThrusterTest, AThrusterPushesItsVehicleOnlyWhileDrivenWithTheEnginePulling)
{
    ParticleSystem* flames = scene.particles->getSystem(2);
    const float mass = 1.0f / body->invMass;

    // Parked: no push, no flame, and the thruster stays.
    car->driveAmount = 1.0f;
    objects.applyPower(scene, 1.0f / 60.0f);
    objects.update(scene, 1.0f / 60.0f);
    EXPECT_EQ(body->velocity.length(), 0.0f);
    EXPECT_FALSE(car->turboActive);
    EXPECT_EQ(flames->count(), 0);
    EXPECT_TRUE(thruster->hasTag("turbo"));

    // Driven, engine idle: a pilot flame only.
    car->driven = true;
    car->driveAmount = 0.0f;
    objects.applyPower(scene, 1.0f / 60.0f);
    EXPECT_TRUE(car->turboActive);
    EXPECT_EQ(body->velocity.length(), 0.0f);
    EXPECT_EQ(flames->count(), 1);

    // Pulling at 0.5: 150 N·s against the flame, i.e. forwards (-z), and a blue light.
    car->driveAmount = 0.5f;
    objects.applyPower(scene, 1.0f / 60.0f);
    EXPECT_NEAR(body->velocity.z, -150.0f / mass, 1e-3f);
    EXPECT_EQ(flames->count(), 2);
    objects.update(scene, 1.0f / 60.0f);
    ASSERT_EQ(host.blue.size(), 1u);
    EXPECT_NEAR(host.blue[0], 1.5f, 1e-6f);

    // The flag lasts one step.
    car->driven = false;
    objects.applyPower(scene, 1.0f / 60.0f);
    EXPECT_FALSE(car->turboActive);
}

TEST_F(ThrusterTest, AThrusterThatBreaksOrIsNotOnAVehicleStopsForGood)
{
    Body* loose = makeBody(true, TTransform(TVec3(5, 0, 0), TQuat()));
    Shape* stray = addShape(loose, makeGrid(3, 3, 6, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
    stray->setTag("turbo");
    objects.update(scene, 1.0f / 60.0f);
    EXPECT_FALSE(stray->hasTag("turbo")) << "on no vehicle";
    EXPECT_TRUE(thruster->hasTag("turbo"));
    thruster->broken = true;
    objects.update(scene, 1.0f / 60.0f);
    EXPECT_FALSE(thruster->hasTag("turbo"));
    car->driven = true;
    car->driveAmount = 1.0f;
    objects.applyPower(scene, 1.0f / 60.0f);
    EXPECT_EQ(body->velocity.length(), 0.0f);
}

} // namespace

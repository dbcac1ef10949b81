// Rocket boosters: one the player looks at is outlined with the unlit boosters near it and lit
// with them by the interact action (a far one stays dark); a lit booster sparks for a second,
// then burns and pushes its body against the flame's direction, fading in and out, and after
// its burn smokes for a while until its tag goes.
#include <gtest/gtest.h>

#include <vector>

#include "../world/entity/entity_world.h"
#include "game/toolobjects.h"
#include "tlib/base/tregistry.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene_host.h"

namespace {

class OutlineHost : public SceneHost {
public:
    void drawOutline(const Shape* shape, const TColor&) override { outlined.push_back(shape); }
    void drawPointLight(const TVec3&, const TColor& colour, float, float, float, float) override
    {
        lights.push_back(colour.r);
    }
    std::vector<const Shape*> outlined;
    std::vector<float> lights;
};

class BoosterTest : public EntityWorld {
protected:
    BoosterTest()
    {
        scene.particles->setup(TAabb(TVec3(-50, -50, -50), TVec3(50, 50, 50)));
        scene.setHost(&host);
        scene.setRegistry(&registry);
        registry.setFloat("game.tool.booster.time", 4.0f);
        registry.setFloat("game.tool.booster.power", 300.0f);
    }
    ~BoosterTest() override
    {
        scene.setRegistry(nullptr);
        scene.setHost(nullptr);
    }
    // A booster as the tool places it, on a body of its own.
    Shape* booster(bool dynamic, const TVec3& at)
    {
        Body* body = makeBody(dynamic, TTransform(at, TQuat()));
        Shape* s = addShape(body, makeGrid(3, 3, 6, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
        body->updateMass();
        s->setTag("booster", "0");
        s->setTag("interact", "loc@OBJ_INTERACT_IGNITE");
        return s;
    }
    float lit(const Shape* s) const
    {
        TString v;
        s->getTagValue(v, "booster");
        return v.toFloat();
    }
    OutlineHost host;
    Registry registry;
    ToolObjectSystem objects;
};

TEST_F(BoosterTest, TheInteractActionLightsTheNearBoostersWhichPushTheirBodies)
{
    Shape* aimed = booster(true, TVec3(0, 5, 0));
    Shape* near = booster(false, TVec3(3, 5, 0));
    Shape* far = booster(false, TVec3(20, 5, 0));

    // Looked at: outlined with its neighbour, not lit yet.
    objects.update(scene, 1.0f / 60.0f, ToolObjectInput{aimed, false});
    EXPECT_EQ(host.outlined.size(), 2u);
    EXPECT_EQ(lit(aimed), 0.0f);
    objects.update(scene, 1.0f / 60.0f, ToolObjectInput{aimed, true});
    EXPECT_GT(lit(aimed), 0.0f);
    EXPECT_GT(lit(near), 0.0f);
    EXPECT_EQ(lit(far), 0.0f);
    EXPECT_FALSE(aimed->hasTag("interact")) << "a lit booster is no longer offered";

    // The first second only sparks; then the flame pushes the body along -z (its flame points +z).
    Body& body = *aimed->getBody();
    ParticleSystem& flames = *scene.particles->getSystem(2);
    for (int i = 0; i < 50; i++) {
        objects.update(scene, 1.0f / 60.0f);
        objects.applyPower(scene, 1.0f / 60.0f);
    }
    EXPECT_GT(flames.count(), 0) << "ignition sparks";
    EXPECT_NEAR(body.velocity.z, 0.0f, 1e-4f);
    for (int i = 0; i < 60; i++) {
        objects.update(scene, 1.0f / 60.0f);
        objects.applyPower(scene, 1.0f / 60.0f);
    }
    EXPECT_LT(body.velocity.z, -0.5f) << "thrust against the flame";
    EXPECT_FALSE(host.lights.empty());
    EXPECT_EQ(near->getBody()->velocity, TVec3()) << "a static body is not pushed";

    // After T + 1 = 5 s of burning the push stops; after T + 4 = 8 s the tag goes.
    for (int i = 0; i < 60 * 8; i++) {
        objects.update(scene, 1.0f / 60.0f);
        objects.applyPower(scene, 1.0f / 60.0f);
    }
    EXPECT_FALSE(aimed->hasTag("booster"));
    EXPECT_FALSE(near->hasTag("booster"));
    EXPECT_TRUE(far->hasTag("booster"));
}

}  // namespace

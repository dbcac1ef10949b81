// Tool vehicles: a crane's boom on a hinge follows the raise and lower controls through its
// motor and holds where it was left; its hook grabs the crate beside it and lets go.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene_host.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"

namespace {

constexpr float kToolStep = 1.0f / 60.0f;

// A crane on four wheels: a metal platform with a post, a 3 m boom on a hinge across the post's
// top, a hook hanging from the boom's tip on a rope, and a crate on the ground beside the hook.
std::string craneLevel(const std::string& tags, const std::string& hingeTags)
{
    std::string wheels;
    const char* const at[4] = {"-0.9 0.3 -1.4", "0.9 0.3 -1.4", "-0.9 0.3 1.4", "0.9 0.3 1.4"};
    for (const char* pos : at)
        wheels += std::string("<wheel pos=\"") + pos +
                  "\" travel=\"-0.1 0.1\"><voxbox pos=\"-0.1 -0.3 -0.3\" size=\"2 6 6\" material=\"plastic\"/></wheel>";
    return R"(<voxbox pos="-10 -0.1 -10" size="200 1 200" material="masonry"/>)"
           "<vehicle pos=\"0 0.05 0\" tags=\"" + tags + "\">"
           "<body dynamic=\"true\"><voxbox pos=\"-0.8 0.3 -2\" size=\"16 5 40\" material=\"metal\"/>"
           "<voxbox pos=\"-0.1 0.8 -0.1\" size=\"2 15 2\" material=\"metal\"/>" + wheels +
           "<location pos=\"-0.3 1 0\" tags=\"player\"/></body>"
           "<body name=\"boom\" dynamic=\"true\"><voxbox pos=\"-0.1 2.3 -0.1\" size=\"2 2 30\" material=\"metal\"/></body>"
           "<joint name=\"boom hinge\" tags=\"" + hingeTags +
           "\" pos=\"0 2.3 0\" rot=\"0 -90 0\" type=\"hinge\" size=\"0.1\"/>"
           "<body name=\"hook\" dynamic=\"true\"><voxbox tags=\"hook\" pos=\"-0.1 0.5 2.6\" size=\"2 2 2\" "
           "material=\"metal\"/></body>"
           "<rope size=\"0.1\"><location pos=\"0 2.3 2.7\"/><location pos=\"0 0.7 2.7\"/></rope>"
           "</vehicle>"
           "<body tags=\"crate\" dynamic=\"true\"><voxbox pos=\"0.2 0 2.5\" size=\"6 6 6\" material=\"wood\"/></body>";
}

// The controls the player holds, and what the crane asks of the sound and gamepad layers.
struct CraneHost : SceneHost, SceneEffects {
    VehicleControls controls;
    std::vector<std::string> haptics;
    std::vector<int32_t> metalHits; // sizes
    float hydraulic = 0.0f, hydraulicPitch = 0.0f;
    void readVehicleControls(const GameInput&, VehicleControls& out) override { out = controls; }
    void playHaptic(const char* effect, float) override { haptics.push_back(effect); }
    void playHitSound(int32_t group, int32_t size, const TVec3&, float, float) override
    {
        if (group == SOUND_MATERIAL_METAL)
            metalHits.push_back(size);
    }
    void playHydraulicLoop(const TVec3&, float volume, float pitch) override
    {
        hydraulic = volume;
        hydraulicPitch = pitch;
    }
};

class VehicleToolsTest : public LevelFixture {
protected:
    void load(const std::string& tags, const std::string& hingeTags = "")
    {
        ScratchFolder::writeFile(folder / "crane.xml", "<scene>" + craneLevel(tags, hingeTags) + "</scene>");
        scene.setLevelPreprocessor(nullptr);
        SceneLevelRequest request;
        request.path = TString((folder / "crane.xml").c_str());
        ASSERT_EQ(scene.loadLevel(request), SCENE_LOAD_OK);
        scene.setHost(&host);
        scene.effects = &host;
        crane = static_cast<Vehicle*>(scene.kindList(EntityKind::Vehicle)[0]);
        for (Entity* e : scene.kindList(EntityKind::Joint))
            if (static_cast<Joint*>(e)->type == Joint::TYPE_HINGE)
                boom = static_cast<Joint*>(e);
        ASSERT_NE(boom, nullptr);
        ASSERT_TRUE(boom->shapeA && boom->shapeB);
        ASSERT_TRUE(scene.enterVehicle(crane));
    }
    ~VehicleToolsTest() override
    {
        scene.setHost(nullptr);
        scene.effects = nullptr;
    }
    // Rendered frames of one fixed step each; the controls come from the host.
    void frames(int n)
    {
        static const GameInput kNoInput;
        for (int i = 0; i < n; i++) {
            scene.updateFrame(kToolStep, kNoInput);
            scene.update(kToolStep);
        }
    }
    ScratchFolder folder;
    CraneHost host;
    Vehicle* crane = nullptr;
    Joint* boom = nullptr;
};

TEST_F(VehicleToolsTest, TheBoomFollowsTheRaiseControlAndHoldsWhereItWasLeft)
{
    load("crane");
    frames(30); // settle on the wheels
    const float start = boom->getAngle();
    Body* arm = boom->bodyB()->dynamic && boom->bodyB() != crane->body ? boom->bodyB() : boom->bodyA();
    const float tip = arm->transform.transformPoint(TVec3(0.0f, 2.4f, 2.8f)).y;
    host.controls.raise = true;
    frames(1);
    // The tool input moves 0.05 a step toward the command, the motor turns at 0.4 of it.
    EXPECT_NEAR(crane->toolInput, -0.05f, 1e-5f);
    EXPECT_NEAR(boom->motorVelocity, -0.02f, 1e-5f);
    EXPECT_EQ(boom->motorStrength, 500000.0f);
    frames(19);
    EXPECT_NEAR(crane->toolInput, -1.0f, 1e-5f);
    EXPECT_NEAR(boom->motorVelocity, -0.4f, 1e-5f);
    EXPECT_NEAR(host.hydraulic, 1.0f, 1e-5f);
    EXPECT_GE(host.hydraulicPitch, 0.8f);
    EXPECT_LE(host.hydraulicPitch, 1.2f);
    frames(40);
    const float raised = boom->getAngle();
    EXPECT_GT(fabsf(raised - start), 0.2f) << "a second at up to 0.4 rad/s turned the boom";
    EXPECT_GT(arm->transform.transformPoint(TVec3(0.0f, 2.4f, 2.8f)).y, tip + 0.5f) << "up";

    host.controls.raise = false;
    frames(20);
    EXPECT_NEAR(crane->toolInput, 0.0f, 1e-5f);
    const float left = boom->getAngle();
    frames(120);
    EXPECT_NEAR(boom->getAngle(), left, 0.03f) << "released, the boom holds";
}

TEST_F(VehicleToolsTest, TheHookGrabsTheCrateBesideItAndLetsGo)
{
    load("crane");
    frames(60);
    Shape* hook = crane->findHook();
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->firstChild, nullptr);
    host.metalHits.clear();
    host.controls.action = true;
    frames(1);
    host.controls.action = false;
    ASSERT_NE(hook->firstChild, nullptr);
    ASSERT_EQ(hook->firstChild->kind, EntityKind::Joint);
    const Joint* grab = static_cast<const Joint*>(hook->firstChild);
    EXPECT_TRUE(grab->hasTag("hook"));
    EXPECT_EQ(grab->type, Joint::TYPE_BALL);
    EXPECT_EQ(grab->shapeA, hook);
    ASSERT_NE(grab->shapeB, nullptr);
    TArray<Entity*> crates;
    scene.findTaggedEntitiesOfKind("crate", EntityKind::Body, crates);
    ASSERT_EQ(crates.count(), 1);
    EXPECT_EQ(grab->shapeB->getBody(), crates[0]) << "the loose crate, not the ground";
    // The medium metal clank (impacts of the swinging hook may add their own hits).
    EXPECT_NE(std::count(host.metalHits.begin(), host.metalHits.end(), 1), 0);
    EXPECT_EQ(host.haptics, std::vector<std::string>{"haptic/vehicle_crane_hook.xml"});

    host.metalHits.clear();
    host.controls.action = true;
    frames(1);
    EXPECT_EQ(hook->firstChild, nullptr) << "pressed again, the hook lets go";
    EXPECT_NE(std::count(host.metalHits.begin(), host.metalHits.end(), 0), 0) << "with the small clank";
}

TEST_F(VehicleToolsTest, EachToolFamilyDrivesItsJointsAtItsSpeedAndStrength)
{
    // Half a second of one control; the hinge's motor as each family sets it.
    struct Case {
        const char* tags;
        const char* hingeTags;
        bool raise, left;
        float velocity, strength;
    };
    const Case cases[] = {
        {"crane", "", true, false, -0.4f, 5e5f},
        {"crane cranebottom", "", true, false, -0.8f, 5e6f},   // twice as fast, ten times as strong
        {"crane cranetop", "", true, false, -0.2f, 5e6f},      // half as fast
        {"cranetop", "turn", false, true, -0.4f, 5e5f},        // the turret follows the steering
        {"crane", "turn", true, false, 0.0f, 0.0f},            // a turret joint is no hinge tool
        {"forklift", "", true, false, 0.0f, 0.0f},             // a forklift drives sliders only
        {"dumptruck", "", false, false, 0.0f, 5e5f},           // untouched: held where it is
        {"crane", "level", true, false, 0.0f, 5e5f},           // a levelled part stays level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tags) + " / " + c.hingeTags);
        scene.setHost(nullptr);
        scene.effects = nullptr;
        boom = nullptr;
        host.controls = VehicleControls();
        load(c.tags, c.hingeTags);
        frames(10);
        host.controls.raise = c.raise;
        host.controls.left = c.left ? 1.0f : 0.0f;
        frames(30);
        EXPECT_NEAR(boom->motorVelocity, c.velocity, c.velocity == 0.0f ? 0.05f : 1e-4f);
        EXPECT_EQ(boom->motorStrength, c.strength);
    }
}

TEST_F(VehicleToolsTest, AHookSetSwingingUnderAParkedCraneComesToRest)
{
    // The hook swings on its rope under the boom, clear of the crate (moved aside). The rope's
    // calm skipped every body of a vehicle, and nothing else takes energy from a swing in the
    // air: the hook swung on at the speed it was given for as long as the crane stood, and kept
    // the crane awake. Its swing must die down and the crane go to sleep, the hook under the
    // boom's tip (within the few centimetres a settled island may sleep off plumb).
    load("crane");
    scene.exitVehicle();
    TArray<Entity*> crates;
    scene.findTaggedEntitiesOfKind("crate", EntityKind::Body, crates);
    ASSERT_EQ(crates.count(), 1);
    Body* crate = static_cast<Body*>(crates[0]);
    crate->setTransform(TTransform(crate->transform.pos + TVec3(3.0f, 0.0f, 0.0f), crate->transform.rot));
    frames(60);
    Shape* hookShape = crane->findHook();
    ASSERT_NE(hookShape, nullptr);
    Body* hook = hookShape->getBody();
    Joint* rope = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Joint))
        if (static_cast<Joint*>(e)->type == Joint::TYPE_ROPE)
            rope = static_cast<Joint*>(e);
    ASSERT_NE(rope, nullptr);
    for (const TVec3& push : {TVec3(1.5f, 0.0f, 0.0f), TVec3(-1.0f, 0.0f, 0.5f)}) {
        SCOPED_TRACE(testing::Message() << "pushed at " << push.x << " " << push.y << " " << push.z << " m/s");
        hook->wake();
        hook->velocity = push;
        float fastest = 0.0f;
        for (int32_t i = 0; i < 120; i++) {
            frames(1);
            fastest = i >= 60 ? std::max(fastest, hook->velocity.length()) : 0.0f;
        }
        EXPECT_GT(fastest, 0.3f) << "it swings";
        frames(28 * 60);
        EXPECT_FALSE(hook->isAwake()) << "still swinging at " << hook->velocity.length() << " m/s after 30 s";
        EXPECT_FALSE(crane->body->isAwake());
        const TVec3 tip = rope->bodyA() == hook ? rope->worldAnchorB() : rope->worldAnchorA();
        const TVec3 under = hook->getWorldCenterOfMass();
        EXPECT_LT(std::hypot(under.x - tip.x, under.z - tip.z), 0.05f) << "it hangs under the boom's tip";
    }
}

} // namespace

// The scene's fixed step and frame update: what they publish, delete, fade and hand to the
// scripts, in the order the subsystems rely on.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/null_script_host.h"
#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "tlib/base/tregistry.h"
#include "world/entity/script.h"
#include "world/entity/vehicle.h"
#include "world/fire/firesystem.h"
#include "world/entity/trigger.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/environment.h"
#include "world/scene/scene_host.h"
#include "world/scene/sceneeffects.h"
#include "world/scene/skybox_cubemap.h"

namespace {

// Points at the running test's list. StepTest sets it in its constructor and clears it in its
// destructor, so an EventHost may be called only between the two.
std::vector<std::string>* gEvents = nullptr;

// A script host that writes what it is asked into the shared event list.
class EventHost : public NullScriptHost {
public:
    // Arguments are dropped because the tests compare only which calls came and in what order.
    void tick(float, const GameInput&) override { gEvents->push_back("tick"); }
    void update(float) override { gEvents->push_back("update"); }
    void setActive(bool active) override { gEvents->push_back(active ? "active" : "inactive"); }
};

// Answers the scene's questions from its fields and records the scene's requests, so a test sets a
// field, runs a frame and reads the records. Nothing is cleared between frames; a test that
// compares a later frame clears the records itself.
class Host : public SceneHost {
public:
    float playerHealth() override { return health; }
    void drawPointLight(const TVec3& position, const TColor& colour, float size, float minSize, float reach,
                        float flag) override
    {
        // The values are listed in the order of the fields of Light, which is filled as an
        // aggregate; reordering its fields would mix up the floats silently.
        lights.push_back({position, colour, size, minSize, reach, flag});
    }
    void playAmbience(const TString& path, float volume, int32_t group) override
    {
        // Only the last request is kept as text, while the groups of all requests pile up.
        // std::to_string writes six decimals, so a volume of 0.5 reads "0.500000".
        ambience = std::string(path.c_str()) + " " + std::to_string(volume);
        groups.push_back(group);
    }
    bool listenerPosition(TVec3& out) override
    {
        out = listener;
        return true;
    }
    // The addresses are kept for comparison only. The entity is on its way out, so a recorded
    // pointer must not be followed later.
    void entityRemoved(const Entity& entity) override { removed.push_back(&entity); }
    void sceneReset() override { resets++; }
    struct Light {
        TVec3 position;
        TColor colour;
        float size, minSize, reach, flag;
    };
    float health = 100.0f;
    std::vector<Light> lights;
    std::string ambience;
    std::vector<int32_t> groups;
    // High above the level unless a test moves it, which keeps the listener out of reach of things
    // near the ground.
    TVec3 listener{0.0f, 1000.0f, 0.0f};
    std::vector<const Entity*> removed;  // in the order they went
    int resets = 0;
};

class StepTest : public LevelFixture {
protected:
    StepTest()
    {
        // Set before any script host can be made, since EventHost writes through it without a null
        // check.
        gEvents = &events;
        scene.setHost(&host);
        scene.setRegistry(&registry);
    }
    ~StepTest() override
    {
        // The first reset runs while the host is still attached, because the entities it removes
        // are reported to the host.
        scene.reset();
        // The host and the registry go before the fixture's scene, which resets once more.
        scene.setHost(nullptr);
        scene.setRegistry(nullptr);
        // The factory is global and would otherwise go on making EventHosts for later tests, whose
        // calls would write through a null list.
        setScriptHostFactory(nullptr);
        gEvents = nullptr;
    }

    std::vector<std::string> events;
    Host host;
    Registry registry;
    GameInput input;
};

} // namespace

TEST_F(StepTest, BreakRecordIsPublishedOnce)
{
    scene.updateFrame(0.016f, input);
    EXPECT_FALSE(registry.hasKey("game.break"));
    // Stands in for a break made by the game: the fields are filled by hand, and the next frame
    // copies them to the registry and lowers the active flag.
    scene.breakRecord.active = true;
    scene.breakRecord.centre = TVec3(1, 2, 3);
    scene.breakRecord.radius = 0.5f;
    scene.updateFrame(0.016f, input);
    EXPECT_TRUE(registry.getBool("game.break"));
    EXPECT_EQ(registry.getFloat("game.break.y"), 2.0f);
    EXPECT_EQ(registry.getFloat("game.break.size"), 0.5f);
    EXPECT_FALSE(scene.breakRecord.active);
    scene.updateFrame(0.016f, input);
    EXPECT_FALSE(registry.hasKey("game.break")) << "gone with its subtree the next frame";
    EXPECT_FALSE(registry.hasKey("game.break.y"));
    EXPECT_EQ(scene.frameCount, 3);
}

TEST_F(StepTest, FrameDeletesQueuedAndEmptiedEntities)
{
    Body* doomed = new Body(nullptr);
    Body* emptied = new Body(nullptr);
    // This mark tells a piece made by destruction from a body of the level; only the marked one is
    // deleted for having no shapes.
    emptied->flags |= EntityFlag::destructionMade;
    Body* kept = new Body(nullptr); // made by the level: kept even without shapes
    kept->transform.pos = TVec3(1, 2, 3);
    // The handles are copied now because the two bodies are deleted during the frames, after which
    // their pointers cannot be read. Looking a handle up is still allowed and gives null.
    const int32_t doomedHandle = doomed->handle, emptiedHandle = emptied->handle;
    scene.deleteAtFrameEnd(doomed);
    scene.updateFrame(0.016f, input);
    EXPECT_EQ(scene.getEntity(doomedHandle), nullptr);
    EXPECT_NE(scene.getEntity(emptiedHandle), nullptr) << "found empty this frame, deleted at the next";
    // The tolerance is 0: the frame copies the transform without any arithmetic.
    EXPECT_TRUE(vecNear(kept->frameTransform.pos, TVec3(1, 2, 3), 0)) << "this frame's transform kept for interpolation";
    scene.updateFrame(0.016f, input);
    EXPECT_EQ(scene.getEntity(emptiedHandle), nullptr);
    EXPECT_NE(scene.getEntity(kept->handle), nullptr);
}

TEST_F(StepTest, RemovalsAndResetsReachTheHostAndResetRestoresTheDefaults)
{
    // A body with a shape, and a loose body.
    Body* body = new Body(nullptr);
    Shape* shape = new Shape(body);
    Body* loose = new Body(nullptr);
    delete shape;
    // The parent body stays, so the shape alone is reported.
    EXPECT_EQ(host.removed, (std::vector<const Entity*>{shape}));
    delete loose;
    EXPECT_EQ(host.removed.back(), loose);

    // What a level and its scripts changed.
    scene.physics()->solver().gravity = TVec3(0, -3, 1);
    ASSERT_NE(brushes.insert("hole"), nullptr);
    ASSERT_EQ(brushes.count(), 1);
    registry.setInt("game.fire.maxcount", 7);
    registry.setFloat("game.fire.spread", 0.25f);

    host.removed.clear();
    // The scene may have been reset before this point, so the test compares with a starting count
    // and not with 1.
    const int resets = host.resets;
    scene.reset();
    // The shape and the loose body are gone already, which leaves one entity for the reset to
    // remove.
    EXPECT_EQ(host.removed, (std::vector<const Entity*>{body}));
    EXPECT_EQ(host.resets, resets + 1);
    EXPECT_TRUE(vecNear(scene.physics()->solver().gravity, TVec3(0, -10, 0), 0.0f));
    EXPECT_EQ(brushes.count(), 0);
    EXPECT_EQ(registry.getInt("game.fire.maxcount"), 200);
    EXPECT_EQ(registry.getFloat("game.fire.spread"), 1.0f);
}

TEST_F(StepTest, TimedLightsFadeOut)
{
    // The light lives for 0.1 s and reaches 10.
    scene.addTimedLight(TVec3(1, 2, 3), 0.1f, TColor(1, 0.5f, 0.25f, 1), 10.0f, 1.0f);
    // Five frames of 0.04 s, two more than the light is drawn in, show that it does not come back.
    for (int i = 0; i < 5; i++)
        scene.updateFrame(0.04f, input);
    // Ages 0, 0.04 and 0.08 are drawn with the square of what is left; at 0.12 the light is gone.
    ASSERT_EQ(host.lights.size(), 3u);
    EXPECT_EQ(host.lights[0].colour.r, 1.0f);
    // At the second frame 0.6 of the life is left, so the colour is scaled by 0.36 and green falls
    // from 0.5 to 0.18. Alpha is not scaled.
    const float f = 1.0f - 0.04f / 0.1f;
    EXPECT_FLOAT_EQ(host.lights[1].colour.g, 0.5f * f * f);
    EXPECT_EQ(host.lights[1].colour.a, 1.0f);
    EXPECT_EQ(host.lights[1].size, 0.2f);
    EXPECT_EQ(host.lights[1].minSize, 0.2f);
    EXPECT_EQ(host.lights[1].reach, 10.0f);
    EXPECT_TRUE(scene.timedLights.isEmpty());
}

TEST_F(StepTest, EnvironmentWindAndAmbience)
{
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static int loads = 0;
    class CountingSky : public SkyboxCubemap {
    public:
        // The comma counts the call and then returns true, so the scene takes the sky as loaded.
        bool load(const TString&) override { return ++loads, true; }
        TColor sampleColor(const TVec3&) const override { return TColor(1, 1, 1, 1); }
        TColor sunColor() const override { return TColor(1, 1, 1, 1); }
        TVec3 sunDirection() const override { return TVec3(0, 1, 0); }
    };
    // The factory has to be in place while the scene is constructed. It is global, so it is taken
    // away again right after.
    setSkyboxFactory([](TRendererContext*) -> SkyboxCubemap* { return new CountingSky(); });
    Scene own(nullptr);
    setSkyboxFactory(nullptr);
    own.setHost(&host);
    own.environment().reset();
    own.updateFrame(0.016f, input);
    EXPECT_FALSE(own.windActive);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(host.ambience, "outdoor/field.ogg 1.000000");

    // A slight wind is enough to switch the wind on.
    own.environment().wind = TVec3(0, 0, 0.1f);
    // The fields are plain data, so the test raises the flag itself; the frame that applies the
    // environment lowers it.
    own.environment().changed = true;
    own.environment().ambiencePath = TString();
    // The host remembers its last request, so the text of the first frame would look like a new
    // one.
    host.ambience.clear();
    own.updateFrame(0.016f, input);
    EXPECT_TRUE(own.windActive);
    EXPECT_EQ(loads, 1) << "a changed environment is applied once";
    EXPECT_FALSE(own.environment().changed);
    EXPECT_TRUE(host.ambience.empty()) << "no ambience path, no loop";
}

// The frame activates the scripts before it ticks them; the step updates them before physics;
// "game.player.hit" says whether the player lost health during the step.
TEST_F(StepTest, ScriptsAndThePlayerHit)
{
    setScriptHostFactory([](Script&) -> ScriptEntityHost* { return new EventHost(); });
    new Script(nullptr);
    scene.updateFrame(0.016f, input);
    // The frame and the fixed step are separate calls: "active" and "tick" come from the first,
    // "update" from the second.
    scene.update(1.0f / 60.0f);
    EXPECT_EQ(events, (std::vector<std::string>{"active", "tick", "update"}));
    EXPECT_FALSE(registry.getBool("game.player.hit"));
    // Only the step advances the play time; the 0.016 s of the frame before it are not in the sum.
    EXPECT_FLOAT_EQ(scene.playTime, 1.0f / 60.0f);

    class HurtHost : public Host {
    public:
        // Each question costs one point, 99 at the first and 98 at the second, so two readings
        // around a step always show a loss.
        float playerHealth() override { return health -= 1.0f; }
    } hurt;
    scene.setHost(&hurt);
    scene.update(1.0f / 60.0f);
    EXPECT_TRUE(registry.getBool("game.player.hit"));
    // The hurt host dies with this test body, before the fixture's destructor resets the scene, so
    // the scene gets the lasting host back.
    scene.setHost(&host);
}

namespace {

// A trigger's ambience: full inside, fading with the square of the distance over its ramp, gone
// beyond it, on the mix group the trigger names.
TEST_F(StepTest, ATriggersAmbienceFadesInAsTheCameraComesNear)
{
    Trigger* hall = new Trigger(nullptr);
    hall->type = Trigger::kBox;
    hall->halfExtents = TVec3(1.0f, 1.0f, 1.0f);
    hall->sound = "outdoor/field.ogg";
    hall->soundRamp = 4.0f;
    hall->soundVolume = 0.5f;
    hall->soundGroup = 2;
    // The box ends at x = 1. At 3 the camera is 2 outside, half the ramp of 4, so 0.5 squared
    // times the volume 0.5 gives 0.125. At 6 it is 5 outside, beyond the ramp.
    const struct {
        float x;
        const char* heard; // null: not asked for
    } cases[] = {{0.0f, "outdoor/field.ogg 0.500000"}, {3.0f, "outdoor/field.ogg 0.125000"}, {6.0f, nullptr}};
    for (const auto& c : cases) {
        host.listener = TVec3(c.x, 0.0f, 0.0f);
        host.ambience.clear();
        host.groups.clear();
        scene.updateFrame(0.016f, input);
        // The environment's own ambience goes through the same host call, so the trigger is
        // recognised by its mix group.
        const bool asked = std::find(host.groups.begin(), host.groups.end(), 2) != host.groups.end();
        EXPECT_EQ(asked, c.heard != nullptr) << c.x;
        if (c.heard) {
            // The host keeps the last request only, so this also demands that the trigger's loop
            // is asked for after any other.
            EXPECT_EQ(host.ambience, c.heard) << c.x;
        }
    }
}

} // namespace

namespace {

// The player as the frame update's fire damage sees him, and what it does to him.
class PlayerEffects : public SceneEffects {
public:
    bool getPlayer(ScenePlayerState& out) override
    {
        out.position = feet;
        // The eye is 1.7 m above the feet; the damage cases are measured from the feet and from
        // the chest 0.8 m above them.
        out.eye = feet + TVec3(0.0f, 1.7f, 0.0f);
        return true;
    }
    // Adds up over frames, which is why each case sets the sum back to zero before its one frame.
    void damagePlayer(float amount) override { damage += amount; }
    TVec3 feet{0.0f, 0.0f, 0.0f};
    float damage = 0.0f;
};

// Fire hurts the player within 2 m of him, measured at his chest on foot and at his feet in a
// vehicle, more the nearer it burns; rockets in flight light their way, other shots do not.
TEST_F(StepTest, FireHurtsThePlayerNearItAndRocketsLightTheirWay)
{
    const float dt = 0.02f;
    // Body and shape keep their default transforms, so a fire's local position is also its place
    // in the world.
    Body* body = new Body(nullptr);
    Shape* shape = new Shape(body);
    PlayerEffects effects;
    scene.effects = &effects;
    struct Case {
        const char* what;
        TVec3 fire;
        bool driving;
        // Expected is 2 minus the distance, held between 0 and 1, and is scaled by 0.2 per second.
        // The fire 0.5 m from the chest gives 1 and not 1.5; the one 1.5 m away gives 0.5, so 0.5
        // × 0.02 × 0.2 = 0.002 in a frame.
        float expected;
    } cases[] = {
        {"at his chest", {0.0f, 0.8f, 0.5f}, false, 1.0f},
        {"1.5 m from his chest", {1.5f, 0.8f, 0.0f}, false, 0.5f},
        {"beside his feet, on foot", {1.5f, 0.0f, 0.0f}, false, 2.0f - std::sqrt(1.5f * 1.5f + 0.8f * 0.8f)},
        {"beside his feet, driving", {1.5f, 0.0f, 0.0f}, true, 0.5f},
        {"2.5 m away", {2.5f, 0.8f, 0.0f}, false, 0.0f},
    };
    Vehicle* vehicle = new Vehicle(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.fire->fires().clear();
        Fire fire;
        fire.shape = shape;
        fire.localPosition = c.fire;
        scene.fire->fires().push(fire);
        // Set directly, without entering the vehicle, because the case needs only the switch from
        // chest to feet.
        scene.drivenVehicle = c.driving ? vehicle : nullptr;
        effects.damage = 0.0f;
        scene.updateFrame(dt, input);
        EXPECT_NEAR(effects.damage, c.expected * dt * 0.2f, 1e-6f);
    }
    // From here on only the projectiles are left to ask for lights.
    scene.drivenVehicle = nullptr;
    scene.fire->fires().clear();

    // The two shots differ in kind and in x, so the position of the single light tells which of
    // them made it.
    scene.addProjectile(TVec3(1.0f, 2.0f, 3.0f), TVec3(0.0f, 0.0f, -1.0f), PROJECTILE_ROCKET, 100.0f, 1.0f);
    scene.addProjectile(TVec3(4.0f, 2.0f, 3.0f), TVec3(0.0f, 0.0f, -1.0f), PROJECTILE_GUN, 100.0f, 1.0f);
    host.lights.clear();
    scene.updateFrame(dt, input);
    ASSERT_EQ(host.lights.size(), 1u);
    const Host::Light& light = host.lights[0];
    // The light sits at the launch point: the frame asks for it before anything has moved the
    // rocket.
    EXPECT_TRUE(vecNear(light.position, TVec3(1.0f, 2.0f, 3.0f), 1e-6f));
    EXPECT_EQ(light.colour.r, 2.0f);
    EXPECT_EQ(light.colour.g, 1.5f);
    EXPECT_EQ(light.colour.b, 1.0f);
    EXPECT_EQ(light.size, 0.3f);
    EXPECT_EQ(light.minSize, 0.3f);
    EXPECT_EQ(light.reach, 4.0f);
    EXPECT_EQ(light.flag, 0.0f);
    // The effects object is a local, and the fixture resets the scene after it is gone.
    scene.effects = nullptr;
}

} // namespace

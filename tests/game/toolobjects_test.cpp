// Placed objects: a bomb's fuse runs down and it explodes where it lies, rumbling by the player's
// distance; a charge that fire heats for long enough goes off, one left alone never does; charges
// go before boosters; smoke emitters smoke; screens on broken shapes go out one a frame; the
// interact action gets into a vehicle or records its target.
#include <gtest/gtest.h>

#include "../world/entity/entity_world.h"
#include "game/haptics.h"
#include "game/toolobjects.h"
#include "world/entity/screen.h"
#include "world/entity/vehicle.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"

namespace {

class ToolObjectsTest : public EntityWorld {
protected:
    ToolObjectsTest()
    {
        TJobManager::create(2);
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
    }
    ~ToolObjectsTest() override { TJobManager::destroy(); }

    Shape* staticShape(int sx, int sy, int sz, uint8_t index, const TVec3& at)
    {
        Body* body = makeBody(false, TTransform(at, TQuat()));
        return addShape(body, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
    }
    // Frames of 1/60 s until something explodes; the seconds it took, or −1.
    float framesUntilExplosion(float limit)
    {
        for (float t = 0.0f; t < limit; t += 1.0f / 60.0f) {
            if (objects.update(scene, 1.0f / 60.0f))
                return t;
            scene.fire->update(1.0f / 60.0f);
        }
        return -1.0f;
    }
    ToolObjectSystem objects;
};

} // namespace

TEST_F(ToolObjectsTest, ABombsFuseRunsDownAndItExplodes)
{
    Shape* wall = staticShape(30, 20, 2, TestIndex::Masonry, TVec3(-1.5f, 0.0f, 0.3f));
    Shape* bomb = staticShape(2, 2, 2, TestIndex::Metal, TVec3(0.0f, 1.0f, 0.0f));
    bomb->setTag("bomb", "0.5");
    bomb->setTag("bombstrength", "1.0");
    const int32_t handle = bomb->handle;
    const int32_t broken = scene.brokenVoxels;
    bool blinked[2] = {false, false};
    float when = -1.0f;
    for (float t = 0.0f; t < 2.0f && when < 0.0f; t += 1.0f / 60.0f) {
        if (scene.getEntity(handle))
            blinked[bomb->emissiveScale > 0.5f] = true;
        if (objects.update(scene, 1.0f / 60.0f))
            when = t;
    }
    EXPECT_NEAR(when, 0.5f, 0.05f);
    EXPECT_TRUE(blinked[0] && blinked[1]) << "the bomb blinks while its fuse runs";
    EXPECT_EQ(scene.getEntity(handle), nullptr) << "the bomb is gone";
    EXPECT_GT(scene.brokenVoxels, broken) << "the blast broke the wall";
    EXPECT_LT(wall->grid->countNonEmptyVoxels(), 30 * 20 * 2);
}

TEST_F(ToolObjectsTest, FireSetsOffAChargeAfterHeatingIt)
{
    staticShape(40, 1, 40, TestIndex::Wood, TVec3(-2.0f, 0.0f, -2.0f));
    Shape* charge = staticShape(2, 2, 2, TestIndex::Metal, TVec3(-0.1f, 0.1f, -0.1f));
    charge->setTag("explosive", "2");
    // Alone, the charge stays put.
    EXPECT_LT(framesUntilExplosion(2.0f), 0.0f);
    EXPECT_EQ(objects.heatOf(charge), 0.0f);
    // A fire beside it heats it twice as fast as time passes: it goes off after 1.5 s.
    ASSERT_TRUE(scene.fire->spawnFire(TVec3(0.3f, 0.1f, 0.0f)));
    const float when = framesUntilExplosion(5.0f);
    EXPECT_NEAR(when, 1.5f, 0.05f);
    EXPECT_FALSE(charge->hasTag("explosive"));
}

TEST_F(ToolObjectsTest, SmokeEmittersSmokeEveryFrame)
{
    Shape* emitter = staticShape(2, 2, 2, TestIndex::Metal, TVec3(0.0f, 1.0f, 0.0f));
    emitter->setTag("smoke");
    for (int i = 0; i < 10; i++)
        objects.update(scene, 1.0f / 60.0f);
    EXPECT_EQ(scene.particles->getSystem(2)->count(), 10);
}

namespace {

// The hosted script of a screen, counting how often its UI sounds were stopped.
class CountingScreenUi : public ScreenUiHost {
public:
    static int stops;
    bool load(const TString&) override { return true; }
    void tick(Screen&, float, const GameInput&, bool) override {}
    void update(float) override {}
    void draw(TFbo*, int, int, const TCamera&) override {}
    TVec2 cursor() const override { return TVec2(); }
    void placeCursor(float, float) override {}
    void resetInput() override {}
    bool hasUi() const override { return true; }
    void stopUiSounds() override { stops++; }
};
int CountingScreenUi::stops = 0;

} // namespace

TEST_F(ToolObjectsTest, ScreensOnBrokenShapesGoOutOneAFrame)
{
    setScreenUiFactory([](Screen&) -> ScreenUiHost* { return new CountingScreenUi; });
    CountingScreenUi::stops = 0;
    Shape* monitors[3];
    int32_t screens[3];
    for (int i = 0; i < 3; i++) {
        monitors[i] = staticShape(4, 3, 1, TestIndex::Metal, TVec3(float(i), 1.0f, 0.0f));
        Screen* screen = new Screen(monitors[i]);
        screen->size = TVec2(0.3f, 0.2f);
        screen->setup();
        screens[i] = screen->handle;
    }
    setScreenUiFactory(nullptr);
    monitors[0]->broken = true;
    monitors[2]->broken = true;
    // One frame, one screen: the first broken one goes, the other waits for the next frame,
    // and the screen on the whole monitor stays on.
    const int expectedGone[2][3] = {{1, 0, 0}, {1, 0, 1}};
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        objects.update(scene, 1.0f / 60.0f);
        scene.deleteQueuedEntities();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(scene.getEntity(screens[i]) == nullptr, expectedGone[frame][i] == 1) << "screen " << i;
        EXPECT_EQ(CountingScreenUi::stops, frame + 1) << "its UI sounds stop";
    }
    objects.update(scene, 1.0f / 60.0f);
    scene.deleteQueuedEntities();
    EXPECT_NE(scene.getEntity(screens[1]), nullptr);
    EXPECT_EQ(CountingScreenUi::stops, 2);
}

// A charge thrown by the player carries "impactexplode": it goes off where it lands. The same
// charge dropped without the tag lands and stays.
TEST_F(ToolObjectsTest, AThrownChargeGoesOffWhereItLands)
{
    staticShape(40, 1, 40, TestIndex::Masonry, TVec3(-2.0f, -0.1f, -2.0f));
    for (bool thrown : {false, true}) {
        SCOPED_TRACE(thrown ? "thrown" : "dropped");
        Body* body = makeBody(true, TTransform(TVec3(0.0f, 1.0f, 0.0f), TQuat()));
        Shape* charge =
            addShape(body, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
        body->updateMass();
        body->setTransform(body->transform);
        charge->setTag("explosive", "1");
        if (thrown)
            body->setTag("impactexplode");
        body->wake();
        float when = -1.0f;
        for (int step = 0; step < 90 && when < 0.0f; step++) {
            if (objects.update(scene, 1.0f / 60.0f))
                when = float(step) / 60.0f;
            for (Entity* e : scene.kindList(EntityKind::Body))
                static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
            physics().step(1.0f / 60.0f);
        }
        if (thrown) {
            // A fall of about 1 m takes about 0.45 s.
            EXPECT_GT(when, 0.3f);
            EXPECT_LT(when, 0.7f);
            EXPECT_FALSE(body->hasTag("impactexplode"));
        } else {
            EXPECT_LT(when, 0.0f);
            EXPECT_LT(body->transform.pos.y, 0.3f) << "it landed";
            EXPECT_TRUE(charge->hasTag("explosive"));
        }
    }
}

// A bomb's blast rumbles in the pad: at full strength beside it, fainter the farther the
// player's eye, as the haptics' distance curve gives; every blast a fresh instance.
TEST_F(ToolObjectsTest, ABombsBlastRumblesByTheDistanceToThePlayer)
{
    HapticManager haptics;
    ASSERT_TRUE(haptics.mLibrary.effects.contains("haptic/bomb_explode.xml")) << "the effect file is in the data folder";
    objects.setHaptics(&haptics);
    const struct {
        float distance;
        float gain;
    } kCases[] = {{0.0f, 1.0f}, {10.0f, 0.8f}, {20.0f, 0.5f}, {30.0f, 0.3f}, {60.0f, 0.01f}};
    TArray<TString> seen;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.distance);
        Shape* bomb = staticShape(2, 2, 2, TestIndex::Metal, TVec3(0.0f, 1.0f, 0.0f));
        bomb->setTag("bomb", "0");
        bomb->setTag("bombstrength", "0.5");
        const TVec3 at = bomb->getWorldTransform().pos;
        ToolObjectInput input;
        input.eye = at + TVec3(c.distance, 0.0f, 0.0f);
        EXPECT_TRUE(objects.update(scene, 1.0f / 60.0f, input));
        const HapticInstance* rumble = nullptr;
        TString name;
        for (auto& entry : haptics.mPlaying)
            if (entry.first.startsWith("haptic/bomb_explode") && !seen.contains(entry.first)) {
                rumble = &entry.second;
                name = entry.first;
            }
        ASSERT_NE(rumble, nullptr) << "a new instance plays";
        seen.push(name);
        EXPECT_NEAR(rumble->leftGain, c.gain, 1e-4f);
        EXPECT_EQ(rumble->leftGain, rumble->rightGain);
    }
}

// The per-frame passes in order: the charges first, so a booster that a charge's blast breaks
// in this frame already counts as broken in its own pass of the same frame.
TEST_F(ToolObjectsTest, ChargesGoOffBeforeTheBoostersAreLookedAt)
{
    staticShape(40, 1, 40, TestIndex::Masonry, TVec3(-2.0f, -0.1f, -2.0f));
    Shape* charge = staticShape(2, 2, 2, TestIndex::Metal, TVec3(0.0f, 0.0f, 0.0f));
    charge->setTag("explosive", "3");
    charge->broken = true;
    Shape* booster = staticShape(3, 3, 3, TestIndex::Wood, TVec3(0.4f, 0.0f, 0.0f));
    booster->setTag("booster", "0");
    booster->setTag("interact", "ignite");
    EXPECT_TRUE(objects.update(scene, 1.0f / 60.0f));
    ASSERT_TRUE(booster->broken) << "the blast broke the booster";
    EXPECT_FALSE(booster->hasTag("booster"));
    EXPECT_FALSE(booster->hasTag("interact"));
}

// The interact action: on a vehicle's own shape the player gets in; a shape tagged "interact"
// (on a vehicle or not) and any other shape are what he interacted with, until the game clears
// it after the scripts' frame or the shape goes.
TEST_F(ToolObjectsTest, InteractGetsIntoAVehicleOrRecordsTheTarget)
{
    Vehicle* car = new Vehicle(nullptr);
    Body* body = new Body(car);
    body->setDynamic(true);
    Shape* seat = addShape(body, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
    Shape* radio = addShape(body, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
    radio->setTag("interact", "Radio");
    car->body = body;
    car->bodies.push(body);
    Shape* lever = staticShape(1, 1, 1, TestIndex::Metal, TVec3(3.0f, 0.0f, 0.0f));

    EXPECT_FALSE(objects.interact(scene, nullptr));
    EXPECT_EQ(objects.interacted(), nullptr);
    EXPECT_FALSE(objects.interact(scene, radio));
    EXPECT_EQ(objects.interacted(), radio);
    EXPECT_EQ(scene.drivenVehicle, nullptr) << "a tagged shape of a vehicle is used, not driven";
    EXPECT_FALSE(objects.interact(scene, lever));
    EXPECT_EQ(objects.interacted(), lever);
    objects.clearInteracted();
    EXPECT_EQ(objects.interacted(), nullptr);

    EXPECT_TRUE(objects.interact(scene, seat));
    EXPECT_EQ(scene.drivenVehicle, car);
    EXPECT_EQ(objects.interacted(), nullptr);

    EXPECT_FALSE(objects.interact(scene, lever));
    objects.forget(lever);
    EXPECT_EQ(objects.interacted(), nullptr) << "no reference outlives the shape";
}

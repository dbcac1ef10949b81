// Ropes under load and in the scene's rope step: short ropes carrying a heavy body (in series and
// as a bridge of planks), the snap, the wind near the camera, and the same result on any number
// of job workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "physics_world.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/scene/environment.h"
#include "world/scene/sceneeffects.h"

namespace {

constexpr float kRopeStep = 1.0f / 60.0f;

class RopeTest : public PhysicsWorld {
protected:
    Body* block(bool dynamic, const TVec3& corner, int32_t sx, int32_t sy, int32_t sz, uint8_t index)
    {
        Body* b = makeBody(dynamic, TTransform(corner, TQuat()));
        addShape(b, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
        b->updateMass();
        b->setTransform(b->transform);
        return b;
    }
    Joint* ropeBetween(const TVec3& a, const TVec3& b, float slack = 0.0f, float maxStretch = 0.0f,
                       float strength = 0.0f)
    {
        Joint* j = new Joint(nullptr);
        j->createRope(a, b, 0.1f, TColor(1, 1, 1), slack, strength, maxStretch, nullptr);
        EXPECT_TRUE(j->shapeA && j->shapeB && j->shapeA != j->shapeB);
        return j;
    }
    // A pendulum: a static block at `pivot`, and a voxel bob on a rope of `length` from it,
    // let go `angle` radians out. Returns the bob.
    Body* pendulum(const TVec3& pivot, float angle, float length)
    {
        block(false, pivot - TVec3(0.1f, 0.0f, 0.1f), 2, 2, 2, TestIndex::Masonry);
        const TVec3 end = pivot + TVec3(sinf(angle), -cosf(angle), 0.0f) * length;
        Body* bob = block(true, end - TVec3(0.05f, 0.05f, 0.05f), 1, 1, 1, TestIndex::None);
        ropeBetween(pivot + TVec3(0.0f, 0.001f, 0.0f), end);
        return bob;
    }
    // Physics and the scene's rope step, as the scene's fixed step runs them.
    void step(int32_t n)
    {
        for (int32_t i = 0; i < n; i++) {
            stepFrame();
            scene.updateRopes(kRopeStep);
        }
    }
    static float stretchOf(const Joint* r) { return (r->worldAnchorA() - r->worldAnchorB()).length() / r->rope->length; }
    static float longest(const std::vector<Joint*>& ropes)
    {
        float worst = 0.0f;
        for (const Joint* r : ropes)
            worst = std::max(worst, stretchOf(r));
        return worst;
    }
    // A bridge between two posts: `count` 0.4 x 0.1 x 0.6 m planks of 9.6 kg with 10 cm gaps from
    // x = 0, a rope at the front and the back edge of every gap at the planks' mid-height, no
    // slack: the bridge can only sag by stretching. Returns its ropes; the deck's top is at `top`.
    std::vector<Joint*> bridge(int32_t count, float top, std::vector<Body*>* planks = nullptr)
    {
        block(false, TVec3(-0.4f, top - 0.4f, 0.0f), 4, 4, 6, TestIndex::Masonry);
        block(false, TVec3(0.5f * float(count) + 0.1f, top - 0.4f, 0.0f), 4, 4, 6, TestIndex::Masonry);
        for (int32_t i = 0; i < count; i++) {
            Body* plank = block(true, TVec3(0.1f + 0.5f * float(i), top - 0.1f, 0.0f), 4, 1, 6, TestIndex::Wood);
            if (planks)
                planks->push_back(plank);
        }
        std::vector<Joint*> ropes;
        for (int32_t gap = 0; gap <= count; gap++)
            for (float z : {0.05f, 0.55f})
                ropes.push_back(ropeBetween(TVec3(0.5f * float(gap) - 0.001f, top - 0.05f, z),
                                            TVec3(0.5f * float(gap) + 0.101f, top - 0.05f, z)));
        return ropes;
    }
    // A 0.6 x 0.7 x 0.6 m wooden block: 252 voxels of 0.4 kg.
    static constexpr float kLoadMass = 252 * 0.4f;
};

TEST_F(RopeTest, ShortRopesInSeriesCarryAHeavyLoadNearTheirLength)
{
    // A static beam, 10 cm of rope, a 9.6 kg plank, 10 cm of rope, 100 kg: the plank between
    // two ropes is ten times lighter than what hangs below it.
    const float top = 3.0f;
    block(false, TVec3(-0.2f, top, -0.3f), 4, 2, 6, TestIndex::Masonry);
    Body* plank = block(true, TVec3(-0.2f, top - 0.2f, -0.3f), 4, 1, 6, TestIndex::Wood);
    Body* load = block(true, TVec3(-0.3f, top - 1.0f, -0.3f), 6, 7, 6, TestIndex::Wood);
    ASSERT_NEAR(1.0f / load->invMass, kLoadMass, 0.1f);
    std::vector<Joint*> ropes;
    for (float x : {-0.15f, 0.15f}) {
        ropes.push_back(ropeBetween(TVec3(x, top - 0.001f, 0.0f), TVec3(x, top - 0.099f, 0.0f)));
        ropes.push_back(ropeBetween(TVec3(x, top - 0.201f, 0.0f), TVec3(x, top - 0.299f, 0.0f)));
    }
    step(180);
    // Where inextensible ropes hold them: the load's top 0.3 m under the beam.
    EXPECT_LT(longest(ropes), 1.1f) << "each rope within 10 % of its 9.8 cm";
    EXPECT_NEAR(load->transform.pos.y, top - 1.0f, 0.02f);
    EXPECT_NEAR(plank->transform.pos.y, top - 0.2f, 0.01f);
    EXPECT_NEAR(load->velocity.y, 0.0f, 0.05f);
}

TEST_F(RopeTest, ABridgeOfFivePlanksOnShortRopesCarriesAHundredKilos)
{
    // Two posts 2.6 m apart, five planks.
    const float top = 2.0f;
    const std::vector<Joint*> ropes = bridge(5, top);
    step(60);
    Body* load = block(true, TVec3(1.0f, top + 0.01f, 0.0f), 6, 7, 6, TestIndex::Wood);
    float lowest = load->transform.pos.y;
    for (int32_t i = 0; i < 600; i++) {
        step(1);
        lowest = std::min(lowest, load->transform.pos.y);
    }
    // Even stretched by half, twelve 10 cm ropes leave the middle plank within 0.6 m of the
    // posts' height: sqrt((1.1 + 3 x 0.05)^2 - 1.1^2) = 0.61 m for the half span.
    EXPECT_GT(lowest, top - 0.1f - 0.61f) << "the load never fell through";
    EXPECT_LT(longest(ropes), 1.5f);
    for (const Joint* r : ropes)
        EXPECT_TRUE(r->connected);
    EXPECT_NEAR(load->velocity.length(), 0.0f, 0.1f) << "it comes to rest on the bridge";
    EXPECT_GT(load->transform.pos.x, 0.9f);
    EXPECT_LT(load->transform.pos.x, 1.1f);
}

TEST_F(RopeTest, ABridgeOfTenPlanksKeepsAHundredKilosOnItsDeck)
{
    // The planks hang from their mid-height on ropes that start straight, so only the ropes keep
    // the deck from rolling about the bridge's axis, and the load's centre is 0.4 m above the rope
    // lines: ropes that give way under the block let the deck roll, and it slid and tipped off
    // sideways in each of these places and fell away. The bridge sags and bounces as the
    // block lands; the block off the middle rocks about 9 cm further out before it rests.
    struct Case {
        float x; // the load's centre along the bridge
        float z; // and across it (the deck is 0.6 m wide, its middle at 0.3)
    };
    for (const Case c : {Case{2.55f, 0.3f}, Case{2.3f, 0.3f}, Case{2.55f, 0.2f}}) {
        SCOPED_TRACE(testing::Message() << "load at x " << c.x << ", z " << c.z);
        scene.reset();
        const float top = 2.0f;
        const std::vector<Joint*> ropes = bridge(10, top);
        step(60);
        // Placed gently on the deck: over the middle gap, on the plank beside it, and 10 cm off
        // the middle towards the front ropes.
        Body* load = block(true, TVec3(c.x - 0.3f, top + 0.01f, c.z - 0.3f), 6, 7, 6, TestIndex::Wood);
        float worst = 0.0f;
        for (int32_t i = 0; i < 600; i++) {
            step(1);
            worst = std::max(worst, longest(ropes));
        }
        EXPECT_LT(worst, 1.5f) << "no rope stretched past one and a half times its length";
        for (const Joint* r : ropes)
            EXPECT_TRUE(r->connected);
        // Stretched by half, the 0.56 m of rope in a half span of 2.55 m becomes 0.84 m and lets
        // the deck sag by sqrt(2.84^2 - 2.55^2) = 1.25 m at most.
        const TVec3 centre = load->getWorldCenterOfMass();
        EXPECT_GT(centre.y, top - 1.25f) << "it is on the deck";
        EXPECT_NEAR(centre.x, c.x, 0.15f);
        EXPECT_NEAR(centre.z, c.z, 0.15f) << "it did not slide or tip off sideways";
        EXPECT_GT((load->transform.rot * TVec3(0.0f, 1.0f, 0.0f)).y, 0.95f) << "upright";
        EXPECT_NEAR(load->velocity.length(), 0.0f, 0.1f) << "it comes to rest on the bridge";
    }
}

TEST_F(RopeTest, ABridgeOnRopesWithoutSlackSettles)
{
    // Unloaded, a bridge hung on straight ropes sags a little and stays still: its planks hang
    // from their mid-height, so nothing but the ropes holds their roll and pitch, and a rope
    // that overshoots its length sets them turning (they kept turning at up to 5-6 rad/s).
    for (int32_t count : {5, 10}) {
        SCOPED_TRACE(count);
        scene.reset();
        std::vector<Body*> planks;
        const std::vector<Joint*> ropes = bridge(count, 2.0f, &planks);
        step(120);
        float fastest = 0.0f, worst = 0.0f;
        for (int32_t i = 0; i < 120; i++) {
            step(1);
            for (const Body* p : planks)
                fastest = std::max(fastest, p->angularVelocity.length());
            worst = std::max(worst, longest(ropes));
        }
        EXPECT_LT(fastest, 2.0f) << "rad/s";
        EXPECT_LT(worst, 1.25f);
    }
}

// Counts the snap sounds the scene is asked for.
struct SnapSounds : SceneEffects {
    int32_t snaps = 0;
    TVec3 at;
    bool player = false;
    TVec3 eye;
    void playRopeBreakSound(const TVec3& p) override
    {
        snaps++;
        at = p;
    }
    bool getPlayer(ScenePlayerState& out) override
    {
        out.eye = eye;
        return player;
    }
};

TEST_F(RopeTest, AnOverStretchedRopeLetsGoOfItsSecondEndWithASnap)
{
    SnapSounds sounds;
    scene.effects = &sounds;
    const TVec3 top(0.0f, 3.0f, 0.0f);
    block(false, top + TVec3(-0.1f, 0.0f, -0.1f), 2, 2, 2, TestIndex::Masonry);
    Body* box = block(true, top + TVec3(-0.1f, -1.2f, -0.1f), 2, 2, 2, TestIndex::Wood);
    Joint* weak = ropeBetween(top, top - TVec3(0.0f, 1.0f, 0.0f), 0.0f, 0.2f);
    Joint* strong = ropeBetween(top + TVec3(0.05f, 0.0f, 0.0f), top - TVec3(-0.05f, 1.0f, 0.0f));
    step(30);
    EXPECT_EQ(sounds.snaps, 0);
    EXPECT_TRUE(weak->shapeB && strong->shapeB);
    // Pulled 1.3 x its length apart: past 1 + 0.2, so the weak rope lets go of its box.
    // The rope step alone: the first update measures the length, the second lets go.
    box->setTransform(TTransform(box->transform.pos - TVec3(0.0f, 0.3f, 0.0f), box->transform.rot));
    scene.updateRopes(kRopeStep);
    EXPECT_NE(weak->shapeB, nullptr);
    scene.updateRopes(kRopeStep);
    EXPECT_EQ(weak->shapeB, nullptr);
    EXPECT_NE(weak->shapeA, nullptr);
    EXPECT_NE(strong->shapeB, nullptr) << "a rope without a stretch limit never snaps";
    EXPECT_EQ(sounds.snaps, 1);
    EXPECT_NEAR(sounds.at.x, 0.0f, 0.1f);
    EXPECT_LT(sounds.at.y, top.y - 0.3f) << "at the rope's middle";
    scene.effects = nullptr;
}

TEST_F(RopeTest, ARopeCatchesAFallingBodyAtItsLength)
{
    // A body let go beside its hook on a slack rope falls the rope's length and is caught. The
    // rope must hold at its length from the step it goes taut: a row added only once the rope
    // is stretched lets the body fall on for a whole step first (4 % of its length), and pulls it
    // back only afterwards.
    struct Case {
        float length;
        int32_t voxels;
    };
    for (const Case c : {Case{2.0f, 1}, Case{2.0f, 4}, Case{0.5f, 4}}) {
        SCOPED_TRACE(testing::Message() << c.length << " m, " << c.voxels << " voxels");
        scene.reset();
        const TVec3 hook(0.0f, 6.0f, 0.0f);
        block(false, hook - TVec3(0.1f, 0.0f, 0.1f), 2, 2, 2, TestIndex::Masonry);
        const float h = 0.05f * float(c.voxels);
        const TVec3 end = hook + TVec3(0.3f, -0.001f, 0.0f);
        block(true, end - TVec3(h, 2.0f * h, h), c.voxels, c.voxels, c.voxels, TestIndex::Wood);
        Joint* rope = ropeBetween(hook - TVec3(0.0f, 0.001f, 0.0f), end, c.length - 0.3f);
        float most = 0.0f;
        for (int32_t i = 0; i < 180; i++) {
            step(1);
            most = std::max(most, stretchOf(rope));
        }
        EXPECT_LT(most, 1.02f);
        EXPECT_GT(stretchOf(rope), 0.99f) << "hanging at its length";
    }
}

TEST_F(RopeTest, ARopePendulumSwingsUntilItStopsAndThenSleeps)
{
    // A 0.5 kg voxel on a rope from a static block, let go 30° out. The rope calms the bodies it
    // pulls, so the swing dies down over many seconds; it must not be put to sleep while it
    // still swings (it fell asleep after 18 s moving at 0.1 m/s: between the turns the bob
    // never got 3 cm from where it last moved within the one-second countdown).
    const float angle = 30.0f * 3.14159265f / 180.0f;
    for (float length : {0.5f, 1.0f}) {
        SCOPED_TRACE(length);
        scene.reset();
        const TVec3 pivot(0.0f, 3.0f, 0.0f);
        Body* bob = pendulum(pivot, angle, length);
        float fastest = 0.0f;
        for (int32_t i = 1; i <= 1200; i++) {
            step(1);
            if (i > 1080)
                fastest = std::max(fastest, bob->velocity.length());
        }
        EXPECT_TRUE(bob->isAwake()) << "asleep in mid-swing";
        EXPECT_GT(fastest, 0.05f) << "still swinging after 20 s";
        // Once the swing has died down, it sleeps.
        int32_t steps = 0;
        while (bob->isAwake() && steps < 3600) {
            step(1);
            steps++;
        }
        EXPECT_FALSE(bob->isAwake());
        EXPECT_LT(fabsf(bob->getWorldCenterOfMass().x - pivot.x), 0.02f) << "it sleeps hanging below the pivot";
    }

    // Bodies that come to rest alone still sleep within two seconds: a box dropped on the ground
    // and one tipped over onto its face.
    for (const TQuat& tilt : {TQuat(), TQuat::fromAxisAngle(TVec3(0.0f, 0.0f, 1.0f), 0.6f)}) {
        scene.reset();
        makeGround(20, 2, 20, 0.0f, -1.0f, -1.0f);
        Body* box = makeBox(TVec3(0.0f, 0.5f, 0.0f), 4, TestIndex::Wood, tilt);
        int32_t steps = 0;
        while (box->isAwake() && steps < 600) {
            step(1);
            steps++;
        }
        EXPECT_LT(steps, 180) << "about 1.5 s";
    }
}

TEST_F(RopeTest, ASlowPendulumSleepsOnlyOnceItHangsStraight)
{
    // A 0.5 kg voxel on a rope let go 1 to 10° out: the rope calms it, and the swing dies down
    // over tens of seconds. Its last swings are slower than the 5 cm/s under which a body alone
    // rests, and it fell asleep at the end of one of them, frozen in mid-air: let go 5° out on
    // 1 m of rope, 1.5 cm from plumb; on 3 m, 2.1 cm. It sleeps only once it hangs still.
    for (float length : {0.5f, 1.0f, 3.0f})
        for (float degrees : {1.0f, 3.0f, 5.0f, 10.0f}) {
            SCOPED_TRACE(testing::Message() << length << " m, let go " << degrees << "° out");
            scene.reset();
            const float angle = degrees * 3.14159265f / 180.0f;
            const TVec3 pivot(0.0f, 5.0f, 0.0f);
            Body* bob = pendulum(pivot, angle, length);
            int32_t steps = 0;
            while (bob->isAwake() && steps < 9000) {
                step(1);
                steps++;
            }
            EXPECT_FALSE(bob->isAwake()) << "still swinging after two and a half minutes";
            EXPECT_LT(fabsf(bob->getWorldCenterOfMass().x - pivot.x), 0.003f) << "asleep off plumb";
        }
}

TEST_F(RopeTest, ALoadOnAStretchyRopeStopsBouncingAndSleeps)
{
    // A rope of bounded strength stretches under its load as a spring. A sign of 6 x 4 x 1
    // voxels hung on one bounced a few millimetres for ever once woken, and on a stiff rope it
    // rang from step to step: it never slept. Hung still or knocked downwards, on a soft, a
    // middling and a stiff rope, it settles below the pivot and sleeps within a few seconds.
    for (float strength : {1.0f, 5.0f, 50.0f})
        for (float knock : {0.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "strength " << strength << ", knocked at " << knock << " m/s");
            scene.reset();
            const TVec3 pivot(0.0f, 3.0f, 0.0f);
            block(false, pivot - TVec3(0.1f, 0.0f, 0.1f), 2, 2, 2, TestIndex::Masonry);
            Body* sign = block(true, pivot - TVec3(0.3f, 1.4f, 0.05f), 6, 4, 1, TestIndex::Wood);
            Joint* rope = ropeBetween(pivot + TVec3(0.0f, 0.001f, 0.0f), pivot - TVec3(0.0f, 1.0f, 0.0f), 0.0f, 0.5f, strength);
            sign->velocity = TVec3(0.0f, -knock, 0.0f);
            int32_t steps = 0;
            while (sign->isAwake() && steps < 600) {
                step(1);
                steps++;
            }
            EXPECT_FALSE(sign->isAwake()) << "still bouncing after 10 s";
            EXPECT_NE(rope->shapeB, nullptr) << "the rope held";
            EXPECT_LT(fabsf(sign->getWorldCenterOfMass().x - pivot.x), 0.01f);
        }
}

TEST_F(RopeTest, ABridgeSleepsOnlyOnceItsPlanksAreStill)
{
    // A bridge of planks on ropes fell asleep within a second while it still swung at up to
    // 1 m/s: in an island of many bodies only the distance from where a plank last moved kept it
    // awake, and a swing of a few centimetres either way never covered it. Each bridge settles
    // after it is built and again after it is pushed or loaded; both times it must be still
    // (no plank faster than 0.1 m/s in the second before) when it falls asleep, and it must fall
    // asleep within 20 s.
    struct Case {
        int32_t count;
        bool load; // a 100 kg block set down on the middle, else a sideways push on the middle plank
    };
    for (const Case c : {Case{5, false}, Case{10, false}, Case{5, true}, Case{10, true}}) {
        SCOPED_TRACE(testing::Message() << c.count << " planks, " << (c.load ? "loaded" : "pushed"));
        scene.reset();
        const float top = 2.0f;
        std::vector<Body*> planks;
        bridge(c.count, top, &planks);
        Body* load = nullptr;
        // Steps until every plank and the load sleep (at most 1200), and the fastest plank's
        // centre in the last second before.
        auto settle = [&](int32_t& steps, float& fastest) {
            std::vector<float> speeds;
            bool awake = true;
            for (steps = 0; awake && steps < 1200; steps++) {
                std::vector<TVec3> was;
                for (const Body* p : planks)
                    was.push_back(p->getWorldCenterOfMass());
                step(1);
                float speed = 0.0f;
                for (size_t k = 0; k < planks.size(); k++)
                    speed = std::max(speed, (planks[k]->getWorldCenterOfMass() - was[k]).length() / kRopeStep);
                speeds.push_back(speed);
                awake = load && load->isAwake();
                for (const Body* p : planks)
                    awake = awake || p->isAwake();
            }
            fastest = 0.0f;
            for (size_t k = speeds.size() > 61 ? speeds.size() - 61 : 0; k + 1 < speeds.size(); k++)
                fastest = std::max(fastest, speeds[k]);
            return !awake;
        };
        int32_t steps = 0;
        float fastest = 0.0f;
        EXPECT_TRUE(settle(steps, fastest)) << "the new bridge sleeps";
        EXPECT_LT(fastest, 0.1f) << "the new bridge fell asleep in motion after " << steps << " steps";
        if (c.load) {
            load = block(true, TVec3(0.25f * float(c.count) - 0.3f, top + 0.01f, 0.0f), 6, 7, 6, TestIndex::Wood);
        } else {
            planks[c.count / 2]->wake();
            planks[c.count / 2]->velocity += TVec3(0.0f, 0.0f, 0.5f);
        }
        EXPECT_TRUE(settle(steps, fastest)) << "the bridge sleeps again";
        EXPECT_LT(fastest, 0.1f) << "it fell asleep in motion after " << steps << " steps";
    }
}

TEST_F(RopeTest, TheWindSwaysRopesNearTheCameraOnly)
{
    SnapSounds view;
    view.player = true;
    scene.effects = &view;
    std::vector<Joint*> ropes;
    for (float x : {0.0f, 80.0f}) {
        block(false, TVec3(x - 0.2f, 2.0f, -0.1f), 2, 2, 2, TestIndex::Masonry);
        block(false, TVec3(x + 3.0f, 2.0f, -0.1f), 2, 2, 2, TestIndex::Masonry);
        ropes.push_back(ropeBetween(TVec3(x, 2.1f, 0.0f), TVec3(x + 3.0f, 2.1f, 0.0f), 1.0f));
        ropes.back()->settleRope(kRopeStep);
    }
    step(200); // both come to rest and sleep
    ASSERT_FALSE(ropes[0]->isRopeAwake());
    std::vector<TVec3> before(ropes[1]->rope->points, ropes[1]->rope->points + ropes[1]->rope->count);
    const TVec3 middle = ropes[0]->rope->points[ropes[0]->rope->count / 2];

    view.eye = TVec3(1.5f, 2.0f, 5.0f);
    scene.environment().wind = TVec3(0.0f, 0.0f, 8.0f);
    scene.windActive = true;
    step(60);
    EXPECT_TRUE(ropes[0]->isRopeAwake());
    EXPECT_GT(ropes[0]->rope->points[ropes[0]->rope->count / 2].z - middle.z, 0.05f) << "blown downwind";
    EXPECT_EQ(0, memcmp(before.data(), ropes[1]->rope->points, before.size() * sizeof(TVec3)))
        << "80 m away, beyond the wind's reach of the camera";
    scene.effects = nullptr;
}

class RopeWorkersTest : public RopeTest {
protected:
    // Many ropes on shared bodies, stepped with a given number of job workers: the final points
    // of every rope and the bodies' positions.
    std::vector<float> run(int workers)
    {
        ScopedJobManager jobs(workers);
        scene.reset();
        std::vector<Joint*> ropes;
        std::vector<Body*> bodies;
        block(false, TVec3(-1.0f, 4.0f, -1.0f), 20, 2, 20, TestIndex::Masonry);
        for (int32_t i = 0; i < 4; i++) {
            Body* b = block(true, TVec3(-0.8f + 0.45f * float(i), 2.0f, -0.15f), 3, 3, 3, TestIndex::Wood);
            bodies.push_back(b);
            // Several ropes on each body, so that their pulls and calming meet on one body.
            for (int32_t k = 0; k < 6; k++) {
                const float z = -0.12f + 0.05f * float(k);
                ropes.push_back(ropeBetween(TVec3(-0.7f + 0.45f * float(i) + 0.03f * float(k), 3.999f, z),
                                            TVec3(-0.7f + 0.45f * float(i), 2.299f, z), -0.1f));
            }
        }
        bodies[0]->velocity = TVec3(2.0f, 0.0f, 1.0f);
        step(90);
        std::vector<float> out;
        for (const Joint* r : ropes)
            for (int32_t p = 0; p < r->rope->count; p++)
                out.insert(out.end(), {r->rope->points[p].x, r->rope->points[p].y, r->rope->points[p].z});
        for (const Body* b : bodies)
            out.insert(out.end(), {b->transform.pos.x, b->transform.pos.y, b->transform.pos.z});
        return out;
    }
};

TEST_F(RopeWorkersTest, RopesStepToTheSameResultOnAnyNumberOfWorkers)
{
    const std::vector<float> serial = run(0);
    for (int workers : {1, 3, 7}) {
        const std::vector<float> parallel = run(workers);
        ASSERT_EQ(parallel.size(), serial.size());
        EXPECT_EQ(0, memcmp(parallel.data(), serial.data(), serial.size() * sizeof(float))) << workers << " workers";
    }
}

} // namespace

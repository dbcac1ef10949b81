// Simple motions measured against their exact answers: a bounce returns its share of the impact
// speed, a slide and a swing go on while they move, small fast cubes stop on floors, a cube
// sliding at high friction stays upright, columns and layers come to rest, and a holed block
// moves the same on any number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../destruction/destruction_world.h"
#include "physics_world.h"
#include "tlib/base/trandom.h"
#include "world/entity/joint.h"

namespace {

constexpr float kGravity = 10.0f;

class SoundnessTest : public PhysicsWorld {
protected:
    static Shape* shapeOf(Body* body) { return static_cast<Shape*>(body->firstChild); }
    static float upness(const Body* body) { return TQuat::rotate(body->transform.rot, kAxisY).y; }
    // The largest horizontal distance of any body's corner from where it stood.
    static float drift(const TArray<Body*>& bodies, const std::vector<TVec3>& start)
    {
        float most = 0.0f;
        for (int32_t i = 0; i < bodies.count(); i++) {
            const TVec3 d = bodies[i]->transform.pos - start[size_t(i)];
            most = std::max(most, TVec3(d.x, 0.0f, d.z).length());
        }
        return most;
    }
};

TEST_F(SoundnessTest, ABounceReturnsItsShareOfTheImpactSpeed)
{
    // A 0.4 m box dropped from 1 m onto the ground, both of restitution e: it leaves at e times
    // the speed it arrived with (the push out of an overlap does not add to it), and with
    // e = 0.8 it rises to e² of its drop height.
    for (float e : {0.1f, 0.5f, 0.8f}) {
        SCOPED_TRACE(e);
        scene.reset();
        makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f)->restitution = e;
        Body* box = makeBox(TVec3(0.0f, 1.0f, 0.0f));
        box->restitution = e;
        float impact = 0.0f, leave = 0.0f, apex = 0.0f;
        for (int i = 0; i < 240 && !(leave > 0.0f && box->velocity.y < 0.0f); i++) {
            const float before = box->velocity.y;
            stepFrame();
            if (leave == 0.0f && box->velocity.y > 0.0f) {
                impact = -before;
                leave = box->velocity.y;
            }
            if (leave > 0.0f)
                apex = std::max(apex, box->transform.pos.y);
        }
        ASSERT_GT(impact, 4.0f);
        EXPECT_NEAR(leave / impact, e, 0.05f * e);
        if (e == 0.8f) {
            EXPECT_NEAR(apex, e * e, 0.05f * e * e);
        }
    }
}

TEST_F(SoundnessTest, ABounceRisesFromTheGround)
{
    // A 0.4 m box dropped from about 1 m rises e² of its drop height after the bounce. The step
    // that meets the ground starts at a gap of up to one step's travel (7.5 cm here): the box
    // has to cover that gap before it turns, or it bounces off the air above the ground (e = 0.1
    // rose 3.8 cm for 1 cm). The drop heights spread that gap over a step. What remains is the
    // stepping's own error: the climb is summed at each step's end velocity (half a step's
    // travel short at the leaving speed), and the bounce returns e times the speed the step
    // began with, short of the speed at the touch by up to e g dt.
    const float step = 1.0f / 60.0f;
    for (float e : {0.1f, 0.5f, 0.8f})
        for (int i = 0; i < 6; i++) {
            const float height = 1.0f + 0.0125f * float(i);
            SCOPED_TRACE(testing::Message() << "restitution " << e << " from " << height);
            scene.reset();
            makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f)->restitution = e;
            Body* box = makeBox(TVec3(0.0f, height, 0.0f));
            box->restitution = e;
            float leave = 0.0f, apex = 0.0f;
            for (int f = 0; f < 240 && !(leave > 0.0f && box->velocity.y < 0.0f); f++) {
                stepFrame();
                if (leave == 0.0f && box->velocity.y > 0.0f)
                    leave = box->velocity.y;
                if (leave > 0.0f)
                    apex = std::max(apex, box->transform.pos.y);
            }
            ASSERT_GT(leave, 0.0f);
            EXPECT_NEAR(apex, e * e * height, (0.5f + e) * leave * step + 0.02f * e * e * height);
        }
}

TEST_F(SoundnessTest, ABoxSlidingDownASlopeCoversItsExactDistance)
{
    // 30° at friction 0.55: a = g (sin 30° − 0.55 cos 30°), and after 2 s the box has slid
    // a t² / 2 = 0.474 m, still awake and moving.
    const float angle = 30.0f * kPi / 180.0f, mu = 0.55f;
    const TTransform slope(TVec3(), TQuat::fromAxisAngle(kAxisZ, angle));
    Body* slab = makeBody(false, slope);
    addShape(slab, makeGrid(80, 4, 20, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    slab->updateMass();
    slab->friction = mu;
    Body* box = makeBox(slope.transformPoint(TVec3(5.0f, 0.4f, 0.8f)), 4, TestIndex::Wood, slope.rot);
    box->friction = mu;
    const TVec3 start = box->transform.pos;
    stepFrame(120);
    const float a = kGravity * (sinf(angle) - mu * cosf(angle));
    EXPECT_NEAR((box->transform.pos - start).length(), 0.5f * a * 4.0f, 0.05f * 0.5f * a * 4.0f);
    EXPECT_TRUE(box->isAwake());
}

TEST_F(SoundnessTest, APendulumKeepsSwinging)
{
    // A 0.2 m cube on a 1 m ball joint let go at 5°: after 10 s it is awake and swings as wide
    // as it started (no contact damps it; the pre-step's spin damping takes a few per cent).
    const TVec3 pivot(0.0f, 3.0f, 0.0f);
    Body* top = makeBody(false, TTransform(pivot - TVec3(0.1f, 0.0f, 0.1f), TQuat()));
    addShape(top, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    top->updateMass();
    const float angle = 5.0f * kPi / 180.0f;
    Body* bob = makeBox(pivot + TVec3(sinf(angle), -cosf(angle), 0.0f) - TVec3(0.1f, 0.1f, 0.1f), 2);
    Joint* joint = new Joint(nullptr);
    joint->attach(shapeOf(top), shapeOf(bob), top->transform.inverseTransformPoint(pivot),
                  bob->transform.inverseTransformPoint(pivot));
    joint->rotStrength = 0.0f;
    float widest = 0.0f;
    for (int i = 1; i <= 600; i++) {
        stepFrame();
        if (i > 480)
            widest = std::max(widest, fabsf(bob->getWorldCenterOfMass().x));
    }
    EXPECT_TRUE(bob->isAwake());
    EXPECT_GT(widest, 0.9f * sinf(angle));
}

TEST_F(SoundnessTest, SmallFastCubesStopOnFloors)
{
    // Cubes of one to three voxels dropped from 5 to 30 m onto slabs of 0.2 and 1 m stay on
    // top: at 15 m a 0.1 m cube travels 0.29 m in a step, past the whole thinner slab.
    for (int32_t thickness : {2, 10})
        for (int32_t n : {1, 2, 3})
            for (float height : {5.0f, 10.0f, 15.0f, 20.0f, 25.0f, 30.0f}) {
                SCOPED_TRACE(testing::Message() << thickness << " voxel slab, cube of " << n << ", from " << height);
                scene.reset();
                makeGround(20, thickness, 20, 0.0f, -1.0f, -1.0f);
                Body* cube = makeBox(TVec3(0.0f, height, 0.0f), n);
                float lowest = height;
                for (int i = 0; i < 180; i++) {
                    stepFrame();
                    lowest = std::min(lowest, cube->transform.pos.y);
                }
                EXPECT_GT(lowest, -Physics::kMaxCorrection);
                EXPECT_NEAR(cube->transform.pos.y, 0.0f, Physics::kMaxCorrection);
            }
}

TEST_F(SoundnessTest, ACubeSlidingAtHighFrictionStaysUpright)
{
    // A cube sliding on its face tips only when friction outdoes its half width over the height
    // of its centre: never for a cube below friction 1. Contacts held at the voxel centres gave
    // it a base one voxel narrower and tipped it from friction 0.72.
    for (float mu : {0.5f, 0.8f, 0.95f}) {
        SCOPED_TRACE(mu);
        scene.reset();
        makeGround(80, 2, 20, 0.0f, -1.0f, -1.0f)->friction = mu;
        Body* box = makeBox(TVec3());
        box->friction = mu;
        box->velocity = TVec3(3.0f, 0.0f, 0.0f);
        float least = 1.0f;
        for (int i = 0; i < 120; i++) {
            stepFrame();
            least = std::min(least, upness(box));
        }
        EXPECT_GT(least, 0.999f);
        // Stopping distance v² / (2 μ g), within a step's travel of friction.
        EXPECT_NEAR(box->transform.pos.x, 9.0f / (2.0f * mu * kGravity), 0.05f);
    }
}

TEST_F(SoundnessTest, ABoxOffTheGridRestsWhereItIsPut)
{
    // A box put on the ground exactly half a voxel off the ground's grid (in x, in z, in both)
    // rests where it is put, with contacts in every step: over a cell corner its corner voxels
    // lie 0.1225 m from the centres of the four cells below, which a reach of 0.12 missed.
    for (const TVec3& offset : {TVec3(0.05f, 0, 0), TVec3(0, 0, 0.05f), TVec3(0.05f, 0, 0.05f), TVec3(0.03f, 0, 0.07f)}) {
        SCOPED_TRACE(testing::Message() << offset.x << ", " << offset.z);
        scene.reset();
        makeGround(20, 2, 20, 0.0f, -1.0f, -1.0f);
        Body* box = makeBox(offset);
        float lowest = 0.0f;
        int32_t without = 0;
        TArray<VoxelContact> contacts;
        for (int i = 0; i < 120; i++) {
            stepFrame();
            lowest = std::min(lowest, box->transform.pos.y);
            contacts.clear();
            physics().getContacts(contacts);
            without += box->isAwake() && contacts.isEmpty();
        }
        EXPECT_EQ(without, 0);
        EXPECT_GT(lowest, -0.002f);
        EXPECT_NEAR(box->transform.pos.y, 0.0f, 0.002f);
        EXPECT_FALSE(box->isAwake());
    }
}

TEST_F(SoundnessTest, ColumnsStandAndLayersComeToRest)
{
    // A column of six kept awake stands for 10 s within 1 cm; one of ten stands and falls
    // asleep within 3 cm. Kept awake, a column of eight or more leans 3 cm within a second or
    // so and falls: eight passes without warm starting do not carry that much weight (sixteen
    // passes hold eight boxes within 1 cm, thirty-two hold ten). A 10 × 10 layer of touching
    // boxes comes to rest asleep where it was put.
    struct Case {
        int32_t boxes;
        bool keepAwake;
        float within;
    };
    for (const Case& c : {Case{6, true, 0.01f}, Case{10, false, 0.03f}}) {
        SCOPED_TRACE(c.boxes);
        scene.reset();
        makeGround(20, 2, 20, 0.0f, -0.8f, -0.8f);
        TArray<Body*> column;
        std::vector<TVec3> start;
        for (int32_t i = 0; i < c.boxes; i++) {
            column.push(makeBox(TVec3(0.0f, 0.4f * float(i), 0.0f)));
            start.push_back(column.last()->transform.pos);
        }
        float most = 0.0f;
        for (int i = 0; i < 600; i++) {
            if (c.keepAwake)
                for (Body* b : column)
                    b->activeCountdown = Body::kWakeCountdown;
            stepFrame();
            most = std::max(most, drift(column, start));
        }
        EXPECT_LT(most, c.within);
        for (const Body* b : column)
            EXPECT_GT(upness(b), 0.999f);
        if (!c.keepAwake) {
            EXPECT_FALSE(column.last()->isAwake());
        }
    }

    scene.reset();
    makeGround(60, 2, 60, 0.0f, -0.5f, -0.5f);
    TArray<Body*> layer;
    std::vector<TVec3> start;
    for (int z = 0; z < 10; z++)
        for (int x = 0; x < 10; x++) {
            layer.push(makeBox(TVec3(0.4f * float(x), 0.0f, 0.4f * float(z))));
            start.push_back(layer.last()->transform.pos);
        }
    stepFrame(120);
    EXPECT_TRUE(std::none_of(layer.begin(), layer.end(), [](const Body* b) { return b->isAwake(); }));
    EXPECT_LT(drift(layer, start), 0.005f);
}

} // namespace

namespace {

class HoledBlockTest : public DestructionWorld {};

TEST_F(HoledBlockTest, AHoledBlockMovesTheSameOnAnyNumberOfWorkers)
{
    // A 64³ block (large enough that the mass after the hole is summed by jobs) with a hole in
    // one corner, dropped tilted onto the ground: 60 steps end bit-identical on 0, 1, 3 and 7
    // workers. The inertia sum is cut by the grid, not by the worker count.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedWorkers jobs(workers);
        scene.reset();
        randomSeed(1234); // the crack planes are drawn on this thread
        bodyWith(solidGrid(90, 2, 90, kindIndex(MATERIAL_MASONRY)), false, TTransform(TVec3(-1.5f, -0.2f, -1.5f), TQuat()));
        Body* block = bodyWith(solidGrid(64, 64, 64, kindIndex(MATERIAL_WOOD)), true,
                               TTransform(TVec3(0.0f, 0.5f, 0.0f), TQuat::fromAxisAngle(normalize(TVec3(1.0f, 0.0f, 1.0f)), 0.2f)));
        destruction().makeHole(block, block->transform.transformPoint(TVec3(0.3f, 6.1f, 0.3f)), 1.5f, 0.0f, 0.0f, false,
                               nullptr);
        for (int i = 0; i < 60; i++) {
            for (Entity* e : scene.kindList(EntityKind::Body))
                static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
            scene.physics()->step(1.0f / 60.0f);
        }
        const TTransform& t = block->transform;
        runs.push_back({t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w, block->invInertia.x,
                        block->invInertia.y, block->invInertia.z});
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "run " << i;
}

} // namespace

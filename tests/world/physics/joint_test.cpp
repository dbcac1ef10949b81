// Joints in the fixed step, checked against what mechanics predicts: a ball-jointed pendulum's
// period, a hinge stopping at its limits, a motor reaching its speed and a rope holding a box at
// its length; and the joint's own operations (finding its shapes, measurements, the record).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "physics_world.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

class JointStepTest : public PhysicsWorld {
protected:
    static Shape* shapeOf(Body* b) { return static_cast<Shape*>(b->firstChild); }
    // A static 0.2 m block whose centre is at `centre`.
    Body* pivotBlock(const TVec3& centre)
    {
        Body* b = makeBody(false, TTransform(centre - TVec3(0.1f, 0.1f, 0.1f), TQuat()));
        addShape(b, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        b->updateMass();
        return b;
    }
    // A dynamic cube of n voxels a side whose centre is at `centre`.
    Body* cubeAt(const TVec3& centre, int32_t n = 2)
    {
        const float h = 0.05f * float(n);
        return makeBox(centre - TVec3(h, h, h), n);
    }
    // A joint holding the two bodies at a world point.
    Joint* jointAt(Body* a, Body* b, const TVec3& at)
    {
        Joint* j = new Joint(nullptr);
        j->attach(shapeOf(a), shapeOf(b), a->transform.inverseTransformPoint(at), b->transform.inverseTransformPoint(at));
        j->rotStrength = 0.0f;
        return j;
    }
    static TVec3 centreOf(Body* b) { return b->getWorldCenterOfMass(); }

    // A chain hung from a static block at `pivot`: ten 0.4 m links of four 0.5 kg voxels
    // (2 kg), each on a ball joint to the one above, and at its end a metal cube of n voxels a
    // side (1.5 kg a voxel) on a ball joint too; the whole chain let go straight, `angle` rad
    // out from below the pivot. Returns the joints, top first.
    std::vector<Joint*> chain(const TVec3& pivot, int32_t n, float angle, float rotStrength, Body** end = nullptr)
    {
        const TQuat tilt = TQuat::fromAxisAngle(TVec3(0.0f, 0.0f, 1.0f), angle);
        Body* previous = pivotBlock(pivot + TVec3(0.0f, 0.1f, 0.0f));
        std::vector<Joint*> joints;
        for (int32_t k = 0; k <= 10; k++) {
            const bool last = k == 10;
            const float half = last ? 0.05f * float(n) : 0.05f;
            const TVec3 corner(-half, last ? -4.0f - 2.0f * half : -0.4f * float(k + 1), -half);
            Body* body = makeBody(true, TTransform(pivot + TQuat::rotate(tilt, corner), tilt));
            const uint8_t index = last ? TestIndex::Metal : TestIndex::None;
            addShape(body, makeGrid(last ? n : 1, last ? n : 4, last ? n : 1,
                                    [index](int32_t, int32_t, int32_t) { return index; }));
            body->updateMass();
            body->setTransform(body->transform);
            Joint* j = jointAt(previous, body, pivot + TQuat::rotate(tilt, TVec3(0.0f, -0.4f * float(k), 0.0f)));
            j->rotStrength = rotStrength;
            joints.push_back(j);
            previous = body;
            if (last && end)
                *end = body;
        }
        return joints;
    }
    static float gapOf(const Joint* j) { return (j->worldAnchorA() - j->worldAnchorB()).length(); }
};

TEST_F(JointStepTest, ABallJointedPendulumSwingsWithTheTextbookPeriod)
{
    // A cube of n voxels a side on a ball joint `length` above its centre, let go `start` rad out.
    // Its period as a physical pendulum: 2π √((L² + s²/6) / (g L)), the cube's own inertia about
    // its centre included, lengthened for the amplitude by 1 + θ²/16 + 11θ⁴/3072. A light bob
    // on a long arm turns a thousand times more easily about its centre than it moves, which
    // is what a joint solved one world axis at a time got wrong: a 0.5 kg voxel 1 m down opened
    // the joint by 0.3 m and swung a quarter slow.
    struct Case {
        int32_t voxels;
        uint8_t index;
        float length;
        float start;
    };
    const float thirty = 30.0f * kPi / 180.0f;
    const Case cases[] = {
        {4, TestIndex::Wood, 1.0f, 0.6f},   // 25.6 kg
        {1, TestIndex::None, 1.0f, thirty}, // 0.5 kg
        {1, TestIndex::None, 2.0f, thirty},
        {2, TestIndex::Wood, 0.5f, thirty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.voxels << " voxels, " << c.length << " m, " << c.start << " rad");
        scene.reset();
        const TVec3 pivot(0.0f, 3.0f, 0.0f);
        Body* top = pivotBlock(pivot);
        Body* bob = makeBox(pivot + TVec3(c.length * sinf(c.start), -c.length * cosf(c.start), 0.0f) -
                                TVec3(0.05f, 0.05f, 0.05f) * float(c.voxels),
                            c.voxels, c.index);
        Joint* joint = jointAt(top, bob, pivot);
        const float g = -solver().gravity.y;
        const float side = 0.1f * float(c.voxels);
        const float small = 2.0f * kPi * sqrtf((c.length * c.length + side * side / 6.0f) / (g * c.length));
        const float expected = small * (1.0f + c.start * c.start / 16.0f + 11.0f * powf(c.start, 4.0f) / 3072.0f);

        // Times at which the bob crosses below the pivot going the same way, interpolated.
        std::vector<float> crossings;
        float previous = centreOf(bob).x - pivot.x;
        float opening = 0.0f;
        for (int32_t i = 1; i <= int32_t(12.0f * expected / kStep) && crossings.size() < 11; i++) {
            stepFrame();
            opening = std::max(opening, (joint->worldAnchorA() - joint->worldAnchorB()).length());
            const float x = centreOf(bob).x - pivot.x;
            if (previous > 0.0f && x <= 0.0f)
                crossings.push_back((float(i) - x / (x - previous)) * kStep);
            previous = x;
        }
        EXPECT_LT(opening, 0.003f) << "the joint opened";
        if (crossings.size() < 11u) {
            ADD_FAILURE() << "the pendulum swung " << crossings.size() << " times in 12 periods";
            continue;
        }
        const float period = (crossings[10] - crossings[0]) / 10.0f;
        EXPECT_NEAR(period, expected, 0.02f * expected);
        EXPECT_NEAR((centreOf(bob) - pivot).length(), c.length, 0.005f) << "the joint let the bob drift";
    }
}

TEST_F(JointStepTest, AChainOfLightLinksHoldsAHeavyEndAtItsLength)
{
    // Ten 2 kg links under an end of 1.5 to 324 kg (up to 1:162), at rest and let go 30 to 90°
    // out, with and without rotational friction in the joints. Each joint solved by itself
    // passed on only part of a heavy end's pull within a step: ten links under 187.5 kg rested
    // with their joints open by 0.75 m in all (a peer engine holds 0.26 m). After ten seconds
    // the gaps add up to a few millimetres; while the chain swings, never to half a metre.
    const float degree = kPi / 180.0f;
    for (float rotStrength : {0.0f, 0.5f})
        for (int32_t n : {1, 3, 5, 6})
            for (float angle : {0.0f, 30.0f, 60.0f, 90.0f}) {
                SCOPED_TRACE(testing::Message() << "end of " << n * n * n * 1.5f << " kg, let go " << angle
                                                << "° out, rotational strength " << rotStrength);
                scene.reset();
                const TVec3 pivot(0.0f, 6.0f, 0.0f);
                Body* end = nullptr;
                const std::vector<Joint*> joints = chain(pivot, n, angle * degree, rotStrength, &end);
                float mostInAll = 0.0f;
                for (int32_t i = 0; i < 600; i++) {
                    stepFrame();
                    float all = 0.0f;
                    for (const Joint* j : joints)
                        all += gapOf(j);
                    mostInAll = std::max(mostInAll, all);
                }
                float all = 0.0f, worst = 0.0f;
                for (const Joint* j : joints) {
                    all += gapOf(j);
                    worst = std::max(worst, gapOf(j));
                }
                EXPECT_LT(all, 0.01f) << "the gaps after ten seconds, in all";
                EXPECT_LT(worst, 0.005f) << "the widest gap after ten seconds";
                EXPECT_LT(mostInAll, 0.5f) << "the gaps in all while it swung";
                if (angle == 0.0f) {
                    EXPECT_NEAR(pivot.y - centreOf(end).y, 4.0f + 0.05f * float(n), 0.005f) << "hanging at its length";
                }
            }
}

TEST_F(JointStepTest, AChainStepsToTheSameResultOnAnyNumberOfWorkers)
{
    // Two chains swinging in one scene, solved together with the rest of the step.
    std::vector<float> serial;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        std::vector<Body*> ends(2);
        chain(TVec3(0.0f, 6.0f, 0.0f), 5, 0.5f, 0.5f, &ends[0]);
        chain(TVec3(3.0f, 6.0f, 0.0f), 3, 1.2f, 0.0f, &ends[1]);
        stepFrame(120);
        std::vector<float> out;
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            const TTransform& t = static_cast<Body*>(e)->transform;
            out.insert(out.end(), {t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w});
        }
        if (workers == 0)
            serial = out;
        else
            EXPECT_EQ(0, memcmp(out.data(), serial.data(), serial.size() * sizeof(float))) << workers << " workers";
    }
}

TEST_F(JointStepTest, AHingeStopsAtItsLimitsAndTurnsFreelyWithout)
{
    // A cube on a 0.5 m arm from a horizontal hinge (axis Z), let go level: gravity swings it
    // down. With limits of ±0.5 rad it comes to rest at the limit; without, it passes it.
    struct Case {
        float limit;
        bool limited;
    };
    for (const Case c : {Case{0.5f, true}, Case{0.0f, false}}) {
        scene.reset();
        const TVec3 pivot(0.0f, 2.0f, 0.0f);
        Body* top = pivotBlock(pivot);
        Body* arm = cubeAt(pivot + TVec3(0.5f, 0.0f, 0.0f));
        Joint* hinge = new Joint(nullptr);
        hinge->collide = 1;
        hinge->attach(shapeOf(top), shapeOf(arm), top->transform.inverseTransformPoint(pivot),
                      arm->transform.inverseTransformPoint(pivot));
        hinge->type = Joint::TYPE_HINGE;
        hinge->rotStrength = 0.0f;
        hinge->axisA = hinge->axisB = TVec3(0.0f, 0.0f, 1.0f);
        hinge->limitMin = -c.limit;
        hinge->limitMax = c.limit;
        float largest = 0.0f;
        for (int32_t i = 0; i < 180; i++) {
            stepFrame();
            largest = std::max(largest, fabsf(hinge->getAngle()));
        }
        if (c.limited) {
            // The arm swings a little past the limit in the step it arrives (the limit row
            // acts on the rotation only), and is pushed back.
            EXPECT_LT(largest, c.limit + 0.3f);
            EXPECT_NEAR(fabsf(hinge->getAngle()), c.limit, 0.05f) << "it should rest against the limit";
            // Turned downwards (clockwise about +Z) reads as a positive angle: back to rest.
            EXPECT_GT(hinge->getAngle(), 0.0f);
        } else {
            EXPECT_GT(largest, 1.2f) << "an unlimited hinge swings on down";
        }
        EXPECT_NEAR((hinge->worldAnchorA() - hinge->worldAnchorB()).length(), 0.0f, 0.02f);
    }
}

TEST_F(JointStepTest, AMotorReachesItsSpeedAndATargetMotorHoldsItsAngle)
{
    // A 0.8 m cube turning about a vertical hinge through its centre, fast enough not to
    // fall asleep.
    const TVec3 centre(0.0f, 2.0f, 0.0f);
    Body* top = pivotBlock(centre + TVec3(0.0f, 0.5f, 0.0f));
    Body* wheel = cubeAt(centre, 8);
    Joint* motor = jointAt(top, wheel, centre + TVec3(0.0f, 0.5f, 0.0f));
    motor->type = Joint::TYPE_HINGE;
    motor->collide = 1;
    motor->axisA = motor->axisB = TVec3(0.0f, 1.0f, 0.0f);
    motor->motorVelocity = 3.0f;
    motor->motorStrength = 1000.0f;
    stepFrame(60);
    EXPECT_NEAR(wheel->angularVelocity.y, 3.0f, 0.05f);
    EXPECT_NEAR(motor->getAngularSpeed(), -3.0f, 0.05f);

    // A target: the motor turns it there and holds it.
    motor->motorTarget = 0.3f;
    motor->wakeMotorBodies(physics());
    stepFrame(120);
    EXPECT_NEAR(motor->getAngle(), 0.3f, 0.02f);
    EXPECT_NEAR(wheel->angularVelocity.y, 0.0f, 0.05f);

    // Without strength there is no motor: friction-free, the cube keeps what it has.
    motor->motorTarget = FLT_MAX;
    motor->motorStrength = 0.0f;
    wheel->wake();
    wheel->angularVelocity = TVec3(0.0f, 3.0f, 0.0f);
    stepFrame(10);
    EXPECT_GT(wheel->angularVelocity.y, 2.8f);
}

// Counts the break sounds a joint asks for.
struct BreakSounds : SceneEffects {
    std::vector<int32_t> groups;
    void playBreakSound(int32_t group, int32_t size, const TVec3&) override
    {
        if (size == 0)
            groups.push_back(group);
    }
};

TEST_F(JointStepTest, ABallJointBreaksBeyondItsDistanceAndStopsHolding)
{
    BreakSounds sounds;
    scene.effects = &sounds;
    const TVec3 pivot(0.0f, 2.0f, 0.0f);
    Body* top = pivotBlock(pivot);
    Body* bob = cubeAt(pivot + TVec3(0.0f, -0.5f, 0.0f));
    Joint* j = jointAt(top, bob, pivot);
    j->breakDistance = 0.8f;
    j->sound = 1;
    stepFrame(10);
    EXPECT_TRUE(j->connected);
    EXPECT_TRUE(sounds.groups.empty());
    bob->setTransform(TTransform(bob->transform.pos + TVec3(0.0f, -0.9f, 0.0f), bob->transform.rot));
    stepFrame();
    EXPECT_FALSE(j->connected);
    // One small break sound for each side, of that side's material: shape A's, then shape B's.
    EXPECT_EQ(sounds.groups, (std::vector<int32_t>{j->shapeA->getSoundMaterial(), j->shapeB->getSoundMaterial()}));
    scene.effects = nullptr;
    const float y = bob->transform.pos.y;
    stepFrame(30);
    EXPECT_LT(bob->transform.pos.y, y - 0.5f) << "a broken joint no longer holds";
}

// The loops joints ask for in a step: creaks and slides by sound material.
struct JointLoops : SceneEffects {
    std::vector<int32_t> squeaks, slides;
    float loudest = 0.0f;
    void playSqueakLoop(int32_t group, const TVec3&, float volume) override
    {
        squeaks.push_back(group);
        loudest = std::max(loudest, volume);
    }
    void playSlideLoop(int32_t group, int32_t, const TVec3&, float volume) override
    {
        slides.push_back(group);
        loudest = std::max(loudest, volume);
    }
};

TEST_F(JointStepTest, JointsWithSoundCreakAndSlideInTheirMaterial)
{
    // An arm kept turning at 5 rad/s about a hinge, or kept sliding at 4 m/s along a slider:
    // the smoothed turn rate settles at 5 (volume 0.1 x 5 - 0.1), the slide at 4 (0.1 x 4 - 0.1).
    struct Case {
        int32_t type;
        uint8_t armIndex;
        float rotStrength;
        int32_t squeakGroup; // -1: no creak
        int32_t slideGroup;  // -1: no slide
        float volume;
    };
    const Case cases[] = {
        {Joint::TYPE_HINGE, TestIndex::Wood, 0.5f, SOUND_MATERIAL_WOOD, -1, 0.4f},
        {Joint::TYPE_HINGE, TestIndex::Metal, 0.5f, SOUND_MATERIAL_METAL, -1, 0.4f},
        {Joint::TYPE_HINGE, TestIndex::Wood, 0.0f, -1, -1, 0.0f}, // a free hinge turns in silence
        {Joint::TYPE_PRISMATIC, TestIndex::Metal, 0.5f, -1, SOUND_MATERIAL_METAL, 0.3f},
    };
    for (const Case& c : cases) {
        scene.reset();
        JointLoops loops;
        scene.effects = &loops;
        const TVec3 pivot(0.0f, 2.0f, 0.0f);
        Body* top = pivotBlock(pivot);
        Body* arm = makeBox(pivot + TVec3(0.1f, -0.1f, -0.1f), 2, c.armIndex);
        Joint* j = jointAt(top, arm, pivot);
        j->type = c.type;
        j->rotStrength = c.rotStrength;
        j->axisA = j->axisB = TVec3(0.0f, 0.0f, 1.0f);
        j->sound = 1;
        for (int32_t i = 0; i < 40; i++) {
            loops = JointLoops();
            arm->wake();
            arm->angularVelocity = c.type == Joint::TYPE_HINGE ? TVec3(0.0f, 0.0f, 5.0f) : TVec3();
            arm->velocity = c.type == Joint::TYPE_HINGE ? TVec3() : TVec3(0.0f, 0.0f, 4.0f);
            stepFrame();
        }
        EXPECT_EQ(loops.squeaks, c.squeakGroup < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.squeakGroup});
        EXPECT_EQ(loops.slides, c.slideGroup < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.slideGroup});
        EXPECT_NEAR(loops.loudest, c.volume, 0.03f) << "joint type " << c.type;
        scene.effects = nullptr;
    }
}

TEST_F(JointStepTest, ARopeHoldsAHangingBoxAtItsLength)
{
    const TVec3 top(0.0f, 3.0f, 0.0f);
    Body* hook = pivotBlock(top + TVec3(0.0f, 0.1f, 0.0f));
    Body* box = cubeAt(top + TVec3(0.0f, -1.1f, 0.0f));
    Joint* rope = new Joint(nullptr);
    // From the hook's underside to the box's top, 1 m apart, with 0.5 m slack; strength 0
    // pulls without bound.
    rope->createRope(top, top + TVec3(0.0f, -1.0f, 0.0f), 0.1f, TColor(1, 0, 0), 0.5f, 0.0f, 0.0f, nullptr);
    ASSERT_EQ(rope->shapeA, shapeOf(hook));
    ASSERT_EQ(rope->shapeB, shapeOf(box));
    ASSERT_NE(rope->rope, nullptr);
    EXPECT_FLOAT_EQ(rope->rope->length, 1.5f);
    EXPECT_EQ(rope->rope->count, 10) << "1.5 m at 0.2 m a point, raised to the minimum of 10";
    for (int32_t i = 0; i < 240; i++) {
        stepFrame();
        scene.updateRopes(kStep);
    }
    const float hanging = (rope->worldAnchorA() - rope->worldAnchorB()).length();
    EXPECT_NEAR(hanging, 1.5f, 0.015f);
    EXPECT_NEAR(box->velocity.y, 0.0f, 0.05f);
}

TEST_F(JointStepTest, AttachingFindsTheNearestShapesOfTwoBodies)
{
    // Two blocks touching at x = 0.2 and a third one far off; a hinge placed at the seam.
    Body* left = pivotBlock(TVec3(0.1f, 0.1f, 0.1f));
    Body* right = cubeAt(TVec3(0.3f, 0.1f, 0.1f));
    pivotBlock(TVec3(5.0f, 0.1f, 0.1f));
    Joint* hinge = new Joint(nullptr);
    const TTransform at(TVec3(0.2f, 0.1f, 0.1f), TQuat::fromAxisAngle(TVec3(0, 1, 0), kPi * 0.5f));
    // Voxel centres lie 0.087 m from the seam.
    hinge->attachHinge(at, 0.1f, 0.0f, 0.0f, false, -1.0f, 1.0f, nullptr);
    ASSERT_TRUE(hinge->shapeA && hinge->shapeB);
    // The larger handle is A.
    EXPECT_EQ(hinge->shapeA, shapeOf(right));
    EXPECT_EQ(hinge->shapeB, shapeOf(left));
    EXPECT_TRUE(vecNear(hinge->axisA, TVec3(1, 0, 0), 1e-5f)) << "the placement's Z axis";
    EXPECT_TRUE(vecNear(hinge->worldAnchorA(), at.pos, 1e-5f));
    EXPECT_EQ(shapeOf(left)->firstJoint, hinge);
    EXPECT_EQ(shapeOf(right)->firstJoint, hinge);

    // Candidates: a list without the right block admits only one body, so no pair.
    TArray<Shape*> only;
    only.push(shapeOf(left));
    Joint* loose = new Joint(nullptr);
    loose->attachBall(at.pos, 0.1f, 0.5f, 0.5f, false, &only);
    EXPECT_EQ(loose->shapeA, nullptr);
    EXPECT_EQ(loose->getAngle(), 0.0f);
    // Out of reach of any shape.
    loose->attachBall(TVec3(2.0f, 2.0f, 2.0f), 0.1f, 0.5f, 0.5f, false, nullptr);
    EXPECT_EQ(loose->shapeB, nullptr);
}

TEST_F(JointStepTest, TheAngleReadsTheTurnBackToRestAndABallReadsNothing)
{
    Body* a = pivotBlock(TVec3(0, 0, 0));
    Body* b = cubeAt(TVec3(0, -0.5f, 0));
    Joint* hinge = jointAt(a, b, TVec3(0, 0, 0));
    hinge->type = Joint::TYPE_HINGE;
    hinge->axisA = hinge->axisB = TVec3(0, 0, 1);
    b->transform.rot = TQuat::fromAxisAngle(TVec3(0, 0, 1), 0.5f);
    EXPECT_NEAR(hinge->getAngle(), -0.5f, 1e-4f);
    b->velocity = TVec3(0, 0, -1.5f);
    EXPECT_NEAR(hinge->getLinearSpeed(), 1.5f, 1e-5f);

    Joint* ball = jointAt(a, b, TVec3(0, 0, 0));
    ball->type = Joint::TYPE_BALL;
    EXPECT_EQ(ball->getAngle(), 0.0f);
    EXPECT_EQ(ball->getOffset(), 0.0f);
    EXPECT_EQ(ball->getLinearSpeed(), 0.0f);
}

TEST_F(JointStepTest, DetachingLetsGoOfOneSideAndWakesBoth)
{
    Body* a = pivotBlock(TVec3(0, 0, 0));
    Body* b = cubeAt(TVec3(0, -0.5f, 0));
    Joint* j = jointAt(a, b, TVec3(0, 0, 0));
    b->setInactive();
    j->detach(nullptr);
    EXPECT_FALSE(j->connected);
    EXPECT_TRUE(b->isAwake());
    EXPECT_EQ(j->shapeB, shapeOf(b)) << "a null shape lets go of nothing";
    j->detach(shapeOf(b));
    EXPECT_EQ(j->shapeB, nullptr);
    EXPECT_EQ(shapeOf(b)->firstJoint, nullptr);
    EXPECT_EQ(shapeOf(a)->firstJoint, j);

    // Both ends on one shape: listed once, and one detach clears both.
    Joint* self = new Joint(nullptr);
    self->attach(shapeOf(b), shapeOf(b));
    int32_t listed = 0;
    for (Joint* k = shapeOf(b)->firstJoint; k; k = k->nextOn(shapeOf(b)))
        listed++;
    EXPECT_EQ(listed, 1);
    self->detach(shapeOf(b));
    EXPECT_EQ(self->shapeA, nullptr);
    EXPECT_EQ(self->shapeB, nullptr);
    EXPECT_EQ(shapeOf(b)->firstJoint, nullptr);
}

TEST_F(JointStepTest, TheRecordKeepsEverythingButTheMotorTarget)
{
    Body* a = pivotBlock(TVec3(0, 0, 0));
    Body* b = cubeAt(TVec3(0, -0.5f, 0));
    Joint* j = jointAt(a, b, TVec3(0, 0, 0));
    j->type = Joint::TYPE_HINGE;
    j->axisA = TVec3(0, 0, 1);
    j->axisB = TVec3(1, 0, 0);
    j->limitMin = -0.25f;
    j->limitMax = 0.75f;
    j->motorVelocity = 3.0f;
    j->motorStrength = 40.0f;
    j->motorTarget = 0.5f;
    j->rotStrength = 0.3f;
    j->breakDistance = 0.8f;
    j->pointStrength = 3000.0f;
    j->sound = 1;
    j->restRotation = TQuat::fromAxisAngle(TVec3(0, 1, 0), 0.2f);

    Joint* copy = static_cast<Joint*>(scene.cloneEntity(j));
    ASSERT_NE(copy, nullptr);
    copy->linkToShapes();
    EXPECT_EQ(copy->type, Joint::TYPE_HINGE);
    EXPECT_EQ(copy->shapeA, j->shapeA);
    EXPECT_EQ(copy->shapeB, j->shapeB);
    EXPECT_EQ(copy->anchorB, j->anchorB);
    EXPECT_EQ(copy->axisB, j->axisB);
    EXPECT_EQ(copy->limitMax, 0.75f);
    EXPECT_EQ(copy->motorVelocity, 3.0f);
    EXPECT_EQ(copy->motorStrength, 40.0f);
    EXPECT_EQ(copy->motorTarget, FLT_MAX) << "the target is not kept";
    EXPECT_EQ(copy->breakDistance, 0.8f);
    EXPECT_EQ(copy->pointStrength, 3000.0f);
    EXPECT_EQ(copy->restRotation, j->restRotation);
    EXPECT_TRUE(copy->sound);
    EXPECT_EQ(shapeOf(a)->firstJoint, copy) << "the copy is on its shapes' lists";
    // Deleting a shape leaves no joint pointing at it.
    delete b;
    EXPECT_EQ(copy->shapeB, nullptr);
    EXPECT_EQ(j->shapeB, nullptr);
}

TEST_F(JointStepTest, ARopeRecordWithTooManyPointsIsRefused)
{
    TMemoryStream record;
    BinWriter w(record, nullptr, nullptr);
    Rope rope;
    rope.count = 12;
    rope.save(w);
    record.setReadPos(0);
    BinReader r(record);
    Rope back;
    EXPECT_TRUE(back.load(r));
    EXPECT_EQ(back.count, 12);

    // The count field of the record says 300.
    const int32_t tooMany = 300;
    TMemoryStream forged;
    BinWriter wf(forged, nullptr, nullptr);
    wf.writeColor(TColor(1, 1, 1, 1));
    for (int i = 0; i < 5; i++)
        wf.writeFloat(0.0f);
    wf.writeUInt8(60);
    wf.writeInt32(tooMany);
    forged.setReadPos(0);
    BinReader rf(forged);
    LogCapture log;
    EXPECT_FALSE(back.load(rf));
    EXPECT_LE(back.count, Rope::kMaxPoints);
    EXPECT_TRUE(log.contains("300 points"));
}

} // namespace

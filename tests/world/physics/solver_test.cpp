// The constraint solver on its own: islands, the angular window, contact rows with their
// friction directions, restitution and combine modes, position correction, joint and wheel
// rows, and the hits of watched bodies. Gravity is off unless a case needs a normal force.
#include <gtest/gtest.h>

#include <cfloat>
#include <set>

#include "world/entity/body.h"
#include "world/physics/solver.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

// A tag that stands for a Body (never followed).
Body* tag(int32_t i)
{
    return reinterpret_cast<Body*>(uintptr_t(0x10000) + uintptr_t(i) * 16u);
}

class SolverTest : public testing::Test {
protected:
    SolverTest()
    {
        solver.begin();
        solver.timeStep = kDt;
        solver.gravity = TVec3();
    }
    // A static body at the origin.
    int32_t addStatic(float restitution = 0.1f, uint8_t restitutionMode = COMBINE_AVERAGE, float friction = 0.8f)
    {
        const int32_t i = solver.getBodyCount();
        return solver.addBody(TTransform(), TTransform(), 0.0f, TVec3(), TVec3(), TVec3(), TTransform(), friction,
                              COMBINE_AVERAGE, restitution, restitutionMode, 100 + i, tag(i));
    }
    // A dynamic body of unit mass and unit inverse inertia.
    int32_t addDynamic(const TVec3& at, const TVec3& velocity = TVec3(), const TVec3& spin = TVec3(),
                       float restitution = 0.1f, uint8_t restitutionMode = COMBINE_AVERAGE, float friction = 0.8f)
    {
        const int32_t i = solver.getBodyCount();
        return solver.addBody(TTransform(at, TQuat()), TTransform(), 1.0f, TVec3(1, 1, 1), velocity, spin, TTransform(),
                              friction, COMBINE_AVERAGE, restitution, restitutionMode, 100 + i, tag(i));
    }
    TVec3 velocityOf(int32_t body)
    {
        TTransform t, anchor;
        TVec3 v, w;
        solver.getBodyState(body, t, v, w, anchor);
        return v;
    }
    TVec3 spinOf(int32_t body)
    {
        TTransform t, anchor;
        TVec3 v, w;
        solver.getBodyState(body, t, v, w, anchor);
        return w;
    }

    TSolver solver;
};

TEST_F(SolverTest, BodiesTouchingOnlyAStaticBodyAreSeparateIslands)
{
    const int32_t ground = addStatic();
    const int32_t a = addDynamic(TVec3(-1, 0.5f, 0), TVec3(0, -1, 0));
    const int32_t b = addDynamic(TVec3(1, 0.5f, 0), TVec3(0, -1, 0));
    // One row with the static body as A (it goes with B's island), one with it as B.
    solver.addContactRow(0, ground, a, TVec3(-1, 0, 0), TVec3(0, 1, 0), 0.0f, FLT_MAX, 0);
    solver.addContactRow(0, b, ground, TVec3(1, 0, 0), TVec3(0, -1, 0), 0.0f, FLT_MAX, 1);
    solver.solve();

    ASSERT_EQ(solver.getIslandCount(), 3);
    std::set<std::set<Body*>> islands;
    for (int32_t i = 0; i < solver.getIslandCount(); i++) {
        TArray<Body*> bodies;
        solver.getIslandBodies(i, bodies);
        islands.insert(std::set<Body*>(bodies.begin(), bodies.end()));
    }
    EXPECT_EQ(islands, (std::set<std::set<Body*>>{{tag(ground)}, {tag(a)}, {tag(b)}}));
    // Both rows were solved: the falling bodies stopped and bounced by a tenth.
    EXPECT_NEAR(velocityOf(a).y, 0.1f, 1e-5f);
    EXPECT_NEAR(velocityOf(b).y, 0.1f, 1e-5f);
}

TEST_F(SolverTest, MoreThan65536BodiesFormTheRightIslands)
{
    // Pairs (2k, 2k + 1) held by an angular row each: with 16-bit body indices in the graph,
    // bodies from 65,536 on would join the islands of bodies 65,536 lower.
    const int32_t pairs = 40000;
    for (int32_t k = 0; k < 2 * pairs; k++)
        addDynamic(TVec3(float(k), 0, 0));
    for (int32_t k = 0; k < pairs; k++)
        solver.addAngularRow(k % solver.getBatchCount(), 2 * k, 2 * k + 1, kAxisY, 0.0f, -1.0f, 1.0f, uint32_t(k));
    solver.solve();
    ASSERT_EQ(solver.getIslandCount(), pairs);
    TArray<Body*> bodies;
    for (int32_t i = 0; i < solver.getIslandCount(); i++) {
        bodies.clear();
        solver.getIslandBodies(i, bodies);
        ASSERT_EQ(bodies.count(), 2);
        const int64_t first = (reinterpret_cast<uintptr_t>(bodies[0]) - 0x10000) / 16;
        const int64_t second = (reinterpret_cast<uintptr_t>(bodies[1]) - 0x10000) / 16;
        ASSERT_EQ(first % 2, 0);
        ASSERT_EQ(second, first + 1);
    }
}

TEST_F(SolverTest, AStepWithoutBodiesHasNoIslands)
{
    solver.solve();
    EXPECT_EQ(solver.getIslandCount(), 0);
    EXPECT_EQ(solver.getRowCount(), 0);
}

TEST_F(SolverTest, AngularVelocityStaysInItsWindow)
{
    struct Case {
        float start;
        float target;
        float expected;
    };
    // The window is [min(w0 − 5, −5), max(w0 + 5, 5)] around the spin at the start of the step.
    const Case cases[] = {{20, -100, -5}, {20, 100, 25}, {0, 100, 5}, {0, -100, -5}, {-8, -100, -13}};
    for (const Case& c : cases) {
        solver.begin();
        const int32_t ground = addStatic();
        const int32_t body = addDynamic(TVec3(), TVec3(), TVec3(c.start, 0, 0));
        solver.addAngularRow(0, ground, body, kAxisX, c.target, -FLT_MAX, FLT_MAX, 0);
        solver.solve();
        EXPECT_NEAR(spinOf(body).x, c.expected, 1e-4f) << c.start << " towards " << c.target;
    }
}

TEST_F(SolverTest, FrictionActsAlongTheTangentsOfTheNormal)
{
    // A body resting on a static one slides along +x; the friction impulse lies on the
    // tangent that is ±x: t1 = (0, −1, 0), t2 = (1, 0, 0) for the normal (0, 0, 1), and
    // t1 = (−1, 0, 0), t2 = (0, 0, 1) for the normal (0, 1, 0).
    struct Case {
        TVec3 normal;
        TVec3 expectedSigns; // sign of (normal, first tangent, second tangent) impulse
    };
    const Case cases[] = {{TVec3(0, 0, 1), TVec3(1, 0, -1)}, {TVec3(0, 1, 0), TVec3(1, 1, 0)}};
    for (const Case& c : cases) {
        solver.begin();
        solver.gravity = c.normal * -10.0f;
        const int32_t ground = addStatic();
        const int32_t body = addDynamic(c.normal * 0.5f, TVec3(1, 0, 0));
        const int32_t row = solver.addContactRow(0, ground, body, TVec3(), c.normal, 0.0f, FLT_MAX, 0);
        solver.solve();
        TVec3 impulses(7, 7, 7);
        solver.getContactImpulses(row, impulses);
        for (int k = 0; k < 3; k++) {
            if (c.expectedSigns[k] == 0.0f)
                EXPECT_NEAR(impulses[k], 0.0f, 1e-4f) << k;
            else
                EXPECT_GT(impulses[k] * c.expectedSigns[k], 1e-3f) << k;
        }
    }
}

// Static friction holds a resting body where its anchor frame puts it, across steps: the anchor
// handed back stays at the same place in the world. A body whose friction cannot hold it slides,
// and its anchor starts again where the step started, so that it is not pulled back to where it
// first stood once it slows down. Swept over speeds on both sides of the grip.
TEST_F(SolverTest, ARestingBodyKeepsItsFrictionAnchorAndASlidingOneDropsIt)
{
    // The anchor lies a millimetre off the body in z, across the sliding direction: well within
    // the drift allowed, and small enough for friction to hold.
    const TVec3 offset(0.0f, 0.0f, 0.001f);
    for (const float speed : {0.0f, 0.002f, 0.01f, 2.0f, 5.0f, 20.0f}) {
        SCOPED_TRACE(speed);
        const bool slides = speed >= 1.0f;
        solver.begin();
        solver.gravity = TVec3(0, -10, 0);
        const int32_t ground = addStatic(0.1f, COMBINE_AVERAGE, 1.0f);
        const TVec3 start(0.0f, 0.5f, 0.0f);
        const int32_t body = solver.addBody(TTransform(start, TQuat()), TTransform(), 1.0f, TVec3(1, 1, 1),
                                            TVec3(speed, 0, 0), TVec3(), TTransform(offset, TQuat()), 1.0f,
                                            COMBINE_AVERAGE, 0.1f, COMBINE_AVERAGE, 200, tag(1));
        solver.addContactRow(0, ground, body, TVec3(), TVec3(0, 1, 0), 0.0f, FLT_MAX, 0);
        solver.solve();
        TTransform t, anchor;
        TVec3 v, w;
        solver.getBodyState(body, t, v, w, anchor);
        const TVec3 anchorInWorld = t.pos + TQuat::rotate(t.rot, anchor.pos);
        const TVec3 expected = slides ? start : start + offset;
        EXPECT_NEAR(anchorInWorld.x, expected.x, 1e-5f);
        EXPECT_NEAR(anchorInWorld.y, expected.y, 1e-5f);
        EXPECT_NEAR(anchorInWorld.z, expected.z, 1e-5f);
        if (slides) {
            EXPECT_GT(v.x, 0.5f * speed);
        }
    }
}

TEST_F(SolverTest, RestitutionCombinesByTheLargerMode)
{
    struct Case {
        float a;
        uint8_t modeA;
        float b;
        uint8_t modeB;
        float expected;
    };
    const Case cases[] = {
        {0.1f, COMBINE_AVERAGE, 0.1f, COMBINE_AVERAGE, 0.1f},
        {0.2f, COMBINE_AVERAGE, 0.6f, COMBINE_MINIMUM, 0.2f},
        {0.2f, COMBINE_MULTIPLY, 0.6f, COMBINE_AVERAGE, 0.12f},
        {0.2f, 4, 0.6f, COMBINE_AVERAGE, 0.6f},         // 4 combines as maximum
        {0.2f, 7, 0.6f, COMBINE_AVERAGE, 0.4f},         // 7 is read as 0
        {0.2f, 7, 0.6f, COMBINE_MULTIPLY, 0.12f},       // ... unless the partner's mode is larger
    };
    for (const Case& c : cases) {
        solver.begin();
        const int32_t ground = addStatic(c.a, c.modeA);
        const int32_t body = addDynamic(TVec3(0, 1, 0), TVec3(0, -3, 0), TVec3(), c.b, c.modeB);
        solver.addContactRow(0, ground, body, TVec3(0, 1, 0), TVec3(0, 1, 0), 0.0f, FLT_MAX, 0);
        solver.solve();
        EXPECT_NEAR(velocityOf(body).y, 3.0f * c.expected, 1e-5f) << int(c.modeA) << "/" << int(c.modeB);
    }
    EXPECT_EQ(combineModeName(4), TString(""));
    EXPECT_EQ(combineModeName(2), TString("multiply"));
    uint8_t mode = 9;
    EXPECT_TRUE(combineModeFromName("maximum", mode));
    EXPECT_EQ(mode, COMBINE_MAXIMUM);
    EXPECT_FALSE(combineModeFromName("Maximum", mode));
    EXPECT_EQ(mode, COMBINE_MAXIMUM);
}

TEST_F(SolverTest, ContactTargetsFollowSeparationAndLimit)
{
    struct Case {
        const char* name;
        float approach;   // speed towards the static body
        float separation;
        float limit;
        float expected;   // normal velocity afterwards (away from the static body positive)
    };
    const float push = 0.8f * 0.02f / kDt; // the largest correction speed, 0.96 m/s
    const Case cases[] = {
        {"a gap lets the body close it", 0.5f, 0.05f, FLT_MAX, -0.5f},
        {"deep overlap is pushed out at the bound", 0.0f, -0.1f, FLT_MAX, push},
        {"small overlap is pushed out by 80 % per step", 0.0f, -0.01f, FLT_MAX, 0.8f * 0.01f / kDt},
        {"a zero limit never pushes", 2.0f, 0.0f, 0.0f, -2.0f},
    };
    for (const Case& c : cases) {
        solver.begin();
        const int32_t ground = addStatic(0.0f);
        const int32_t body = addDynamic(TVec3(0, 1, 0), TVec3(0.5f, -c.approach, 0), TVec3(), 0.0f);
        const int32_t row = solver.addContactRow(0, ground, body, TVec3(0, 1, 0), TVec3(0, 1, 0), c.separation, c.limit, 0);
        solver.solve();
        EXPECT_NEAR(velocityOf(body).y, c.expected, 1e-4f) << c.name;
        if (c.limit == 0.0f) {
            TVec3 impulses;
            solver.getContactImpulses(row, impulses);
            EXPECT_EQ(impulses, TVec3()) << "no friction without a normal impulse";
            EXPECT_EQ(velocityOf(body).x, 0.5f);
        }
    }
}

TEST_F(SolverTest, JointLimitsApplyPerAxisAndWheelsWithoutGainDoNothing)
{
    const int32_t ground = addStatic();
    const int32_t body = addDynamic(TVec3(1, 1, 0));
    // The joint wants the body back at the origin; its limit bounds each axis on its own.
    const int32_t joint = solver.addJointRow(0, ground, body, TVec3(), TVec3(), 0.5f, 0);
    const int32_t wheel = solver.addWheelRow(1, ground, body, TVec3(), TVec3(), kAxisZ, 5.0f, 0.0f, -10.0f, 10.0f, 1);
    solver.solve();
    const TVec3 v = velocityOf(body);
    EXPECT_NEAR(v.x, -0.5f, 1e-5f);
    EXPECT_NEAR(v.y, -0.5f, 1e-5f);
    EXPECT_NEAR(v.z, 0.0f, 1e-6f);
    float impulse = 7.0f;
    solver.getRowImpulse(wheel, impulse);
    EXPECT_EQ(impulse, 0.0f);
    // Reads of the wrong kind leave their output alone.
    impulse = 7.0f;
    solver.getRowImpulse(joint, impulse);
    EXPECT_EQ(impulse, 7.0f);
    TVec3 impulses(7, 7, 7);
    solver.getContactImpulses(wheel, impulses);
    EXPECT_EQ(impulses, TVec3(7, 7, 7));
    EXPECT_EQ(solver.rowIndexFromHandle(wheel), 1);
}

TEST_F(SolverTest, AWatchedBodyHearsOfANewPartnerOnce)
{
    TArray<BodyHit> hits;
    TArray<int32_t> touching;
    for (int step = 0; step < 3; step++) {
        solver.begin();
        solver.gravity = TVec3(0, -10, 0);
        const int32_t ground = addStatic(0.1f, COMBINE_AVERAGE, 0.5f);
        const int32_t body = addDynamic(TVec3(0, 0.5f, 0), TVec3(), TVec3(), 0.1f, COMBINE_AVERAGE, 0.5f);
        solver.watchBody(body);
        if (step < 2)
            solver.addContactRow(0, ground, body, TVec3(0, 0.25f, 0), TVec3(0, 1, 0), 0.0f, FLT_MAX, 0);
        solver.solve();
        solver.collectHits(body, hits, touching);
        if (step == 0) {
            ASSERT_EQ(hits.count(), 1);
            EXPECT_EQ(hits[0].ownHandle, 101);
            EXPECT_EQ(hits[0].otherHandle, 100);
            EXPECT_EQ(hits[0].point, TVec3(0, 0.25f, 0));
            EXPECT_EQ(hits[0].normal, TVec3(0, 1, 0));
            // Minus the combined friction times the normal impulse (m·g·dt).
            EXPECT_NEAR(hits[0].strength, -0.5f * 10.0f * kDt, 1e-4f);
        } else {
            EXPECT_EQ(hits.count(), 0) << step;
        }
        EXPECT_EQ(std::vector<int32_t>(touching.begin(), touching.end()),
                  step < 2 ? std::vector<int32_t>{100} : std::vector<int32_t>{})
            << step;
    }
}

TEST(SolverBatchTest, ABatchOfAMillionRowsGrowsAFewTimesOnly)
{
    // A heap spawned at one point gives one batch a million contacts in a step. Grown by a fixed
    // 16 KB whenever it was full, the byte store was copied over ever again as it filled (some
    // 3,400 times for these rows); it grows by at least twice its size.
    SolverBatch batch;
    int32_t growths = 0, capacity = batch.bytes.capacity(), index = 0;
    for (int32_t i = 0; i < 1000000; i++) {
        batch.append(int32_t(sizeof(SolverContactRecord)), index);
        if (batch.bytes.capacity() != capacity) {
            capacity = batch.bytes.capacity();
            growths++;
        }
    }
    EXPECT_EQ(index, 999999);
    EXPECT_EQ(batch.bytes.count(), 1000000 * int32_t(sizeof(SolverContactRecord)));
    EXPECT_LE(growths, 20);
}

} // namespace

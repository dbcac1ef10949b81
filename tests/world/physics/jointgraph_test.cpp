// Joint-graph and touching queries: jointed bodies with and without plank and wire joints,
// connections through static bodies, voxel-level touching and waking the bodies that touch.
#include <gtest/gtest.h>

#include <vector>

#include "physics_world.h"
#include "world/entity/joint.h"

namespace {

// Every body made here carries one shape as its first child, because joints attach to shapes while
// the graph queries take bodies; shapeOf goes from one to the other. No test runs a step, so the
// links and positions a test sets up are exactly what its queries see.
class JointGraphTest : public PhysicsWorld {
protected:
    Body* body(bool dynamic, const TVec3& at = TVec3())
    {
        // A dynamic box arrives with its shape, while a bare static body needs one added by hand;
        // without it shapeOf would give join nothing to attach to. Either way the block is 2
        // voxels, 0.2 m, a side.
        Body* b = dynamic ? makeBox(at, 2) : makeBody(false, TTransform(at, TQuat()));
        if (!dynamic)
            addShape(b, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        return b;
    }
    static Shape* shapeOf(Body* b) { return static_cast<Shape*>(b->firstChild); }
    Joint* join(Body* a, Body* b, const char* tag = nullptr)
    {
        Joint* j = new Joint(nullptr);
        j->attach(shapeOf(a), shapeOf(b));
        if (tag)
            j->setTag(tag);
        return j;
    }
    std::vector<Body*> jointed(Body* b, bool followAll)
    {
        // Copied to a vector so that one EXPECT_EQ checks the members and their order together.
        TArray<Body*> out;
        physics().getJointedBodies(b, out, followAll);
        return std::vector<Body*>(out.begin(), out.end());
    }
};

TEST_F(JointGraphTest, JointedBodiesStopAtStaticBodiesPlanksAndWires)
{
    // The graph is b - ground - a - c - d, with the c - d joint tagged as a plank and free joined
    // to nothing.
    Body* ground = body(false);
    Body* a = body(true, TVec3(1, 0, 0));
    Body* b = body(true, TVec3(2, 0, 0));
    Body* c = body(true, TVec3(3, 0, 0));
    Body* d = body(true, TVec3(4, 0, 0));
    Body* free = body(true, TVec3(9, 0, 0));
    join(a, ground);
    join(b, ground);
    join(a, c);
    join(c, d, "plank");

    // A static start gives an empty list even when all joints are followed, while a lone dynamic
    // body still lists itself.
    EXPECT_EQ(jointed(ground, true), std::vector<Body*>{});
    EXPECT_EQ(jointed(free, false), std::vector<Body*>{free});
    // Ordered by handle; b hangs on the same static body but is not listed.
    EXPECT_EQ(jointed(a, false), (std::vector<Body*>{a, c}));
    // Following all joints crosses the plank to d, but still does not pass through ground to b.
    EXPECT_EQ(jointed(a, true), (std::vector<Body*>{a, c, d}));
    EXPECT_EQ(jointed(d, false), std::vector<Body*>{d});

    EXPECT_TRUE(physics().areBodiesConnected(a, b)) << "through the static body";
    EXPECT_TRUE(physics().areBodiesConnected(d, a)) << "tags do not matter here";
    EXPECT_FALSE(physics().areBodiesConnected(a, free));
    EXPECT_TRUE(physics().areBodiesConnected(free, free));

    EXPECT_TRUE(physics().isJointedToStatic(ground));
    // The path is d - c - a - ground, so the plank joint counts here as well.
    EXPECT_TRUE(physics().isJointedToStatic(d));
    EXPECT_FALSE(physics().isJointedToStatic(free));

    TArray<Joint*> joints;
    physics().getShapeJoints(shapeOf(a), joints);
    EXPECT_EQ(joints.count(), 2);
}

TEST_F(JointGraphTest, AJointBetweenShapesKeepsThemFromCollidingUntilAllowed)
{
    Body* a = body(true);
    Body* b = body(true, TVec3(0.2f, 0, 0));
    Joint* j = join(a, b);
    EXPECT_TRUE(isBroadPhasePairRejected(shapeOf(a), shapeOf(b)));
    j->collide = 1;
    EXPECT_FALSE(isBroadPhasePairRejected(shapeOf(a), shapeOf(b)));
    j->collide = 0;
    // The joint outlives the shape it loses and stays on the other shape's list, so it has to be
    // deleted separately, which then unlinks it there.
    delete b; // its shape leaves the joint
    EXPECT_EQ(j->shapeB, nullptr);
    EXPECT_EQ(shapeOf(a)->firstJoint, j);
    delete j;
    EXPECT_EQ(shapeOf(a)->firstJoint, nullptr);
}

TEST_F(JointGraphTest, ShapesTouchThroughFacesOnly)
{
    // Two single voxels of 0.1: a shared face (centres 0.1 apart) touches; an edge (0.141) or a
    // corner (0.173) does not. Unphysical voxels count like any other.
    struct Case {
        const char* name;
        TVec3 offset;
        uint8_t index;
        bool touching;
    };
    const Case cases[] = {
        {"face", TVec3(0.1f, 0, 0), TestIndex::Metal, true},
        {"face, unphysical", TVec3(0, 0.1f, 0), TestIndex::Unphysical, true},
        {"edge", TVec3(0.1f, 0.1f, 0), TestIndex::Metal, false},
        {"corner", TVec3(0.1f, 0.1f, 0.1f), TestIndex::Metal, false},
        {"apart", TVec3(0.2f, 0, 0), TestIndex::Metal, false},
    };
    for (const Case& c : cases) {
        scene.reset();
        Body* a = makeBody(false);
        // The one solid voxel sits in the middle of both grids, so the body offset equals the
        // distance between voxel centres. At 0.2 the 0.3 m grids still overlap although the voxels
        // are 0.1 apart, so overlapping bounds alone must not count as touching.
        Shape* sa = addShape(a, makeGrid(3, 3, 3, [](int32_t x, int32_t y, int32_t z) {
            return uint8_t(x == 1 && y == 1 && z == 1 ? TestIndex::Metal : 0);
        }));
        Body* b = makeBody(true, TTransform(c.offset, TQuat()));
        Shape* sb = addShape(b, makeGrid(3, 3, 3, [&](int32_t x, int32_t y, int32_t z) {
            return uint8_t(x == 1 && y == 1 && z == 1 ? c.index : 0);
        }));
        EXPECT_EQ(physics().areShapesTouching(sa, sb), c.touching) << c.name;
        // Asked both ways round, since the answer must not depend on the argument order.
        EXPECT_EQ(physics().areShapesTouching(sb, sa), c.touching) << c.name;
    }
}

TEST_F(JointGraphTest, WakingTouchingBodies)
{
    makeGround(20, 2, 20, 0.0f, -0.5f, -0.5f);
    Body* centre = makeBox(TVec3(0, 0, 0), 2);
    Body* side = makeBox(TVec3(0.2f, 0, 0), 2);       // shares a face
    // It spans -0.2 to 0 in x and z, so it meets the centre box only along the vertical edge at x
    // = 0, z = 0.
    Body* diagonal = makeBox(TVec3(-0.2f, 0, -0.2f), 2); // shares an edge only
    Body* awake = makeBox(TVec3(0, 0, 0.2f), 2);     // shares a face, stays awake
    side->setInactive();
    diagonal->setInactive();
    // A hand-set countdown shows whether a call leaves an awake body alone or restarts its count.
    awake->activeCountdown = 7;
    physics().wakeTouchingBodies(centre, false);
    EXPECT_NE(side->activeCountdown, 0);
    EXPECT_EQ(diagonal->activeCountdown, 0);
    EXPECT_EQ(awake->activeCountdown, 7);
    // With true, touching bodies that are already awake get the full countdown again; with false
    // only sleeping ones are changed.
    physics().wakeTouchingBodies(centre, true);
    EXPECT_EQ(awake->activeCountdown, Body::kWakeCountdown);
}

} // namespace

// Filing shapes in the six broad-phase trees as their bodies change state, and the filter of
// the broad-phase job.
#include <gtest/gtest.h>

#include "../entity/entity_world.h"

namespace {

// The tests change a body or a shape's box, let the physics refile, and then ask filedIn() where
// the shape ended up. Some changes refile by themselves, such as waking and sleeping; others, such
// as a changed flag or box, need an explicit updateShapeProxy() or updateBodyProxies() first.
class PhysicsFilingTest : public EntityWorld {
protected:
    // A shape refiled with a world box of the given size.
    Shape* shapeOfBoxSize(Body* body, float sx, float sy, float sz)
    {
        Shape* shape = addShape(body, randomGrid(2, 2, 2, 1.0f));
        // The box is overwritten after addShape() has set the shape up, so its size has nothing to
        // do with the 2 × 2 × 2 grid; only the refile below makes the tree follow it.
        shape->worldBounds = TAabb(TVec3(5, 5, 5), TVec3(5 + sx, 5 + sy, 5 + sz));
        physics().updateShapeProxy(shape);
        return shape;
    }
    // The shape is filed in `tree` and only there.
    ::testing::AssertionResult filedIn(const Shape* shape, int32_t tree)
    {
        // The shape's own record is checked first, then the trees themselves, so a stale index and
        // a leaf left behind in another tree both fail.
        if (shape->proxyTree != tree)
            return ::testing::AssertionFailure() << "in tree " << shape->proxyTree << ", not " << tree;
        // With `tree` -1 no index matches, so the loop then demands that the shape is absent from
        // every tree.
        for (int32_t t = 0; t < Physics::kTreeCount; t++) {
            TArray<Shape*> leaves;
            physics().trees[t].collectLeaves(leaves);
            if (leaves.contains(shape) != (t == tree))
                return ::testing::AssertionFailure() << "tree " << t << " disagrees";
        }
        // An unfiled shape must have a null leaf pointer and a filed one must not.
        if ((tree >= 0) != (shape->proxy != nullptr))
            return ::testing::AssertionFailure() << "leaf pointer disagrees";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(PhysicsFilingTest, StaticShapesSplitByHalfSurfaceArea)
{
    Body* ground = makeBody(false);
    // Half the surface is xy + yz + zx: 4 + 4 + 4 = 12.
    Shape* large = shapeOfBoxSize(ground, 2.0f, 2.0f, 2.0f); // 12 > 8
    // 4 + 2 + 2 = 8: the limit itself still counts as small, so the comparison must stay strict.
    Shape* flat = shapeOfBoxSize(ground, 2.0f, 2.0f, 1.0f);  // exactly 8
    EXPECT_TRUE(filedIn(large, Physics::kTreeStaticLarge));
    EXPECT_TRUE(filedIn(flat, Physics::kTreeStaticSmall));
}

TEST_F(PhysicsFilingTest, DynamicShapesMoveBetweenTreesAsTheyWakeAndSleep)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, randomGrid(8, 8, 8, 0.5f));
    Shape* debris = addShape(body, randomGrid(3, 3, 3, 1.0f));
    // The flag alone moves nothing: addShape() has already filed the shape, hence the explicit
    // refile.
    debris->shapeFlags |= ShapeFlag::Small;
    physics().updateShapeProxy(debris);
    EXPECT_TRUE(filedIn(shape, Physics::kTreeActive));
    EXPECT_TRUE(filedIn(debris, Physics::kTreeActiveDebris));

    // No refile is called here: going to sleep must itself move both shapes of the body.
    body->setInactive();
    EXPECT_EQ(body->activeCountdown, 0);
    EXPECT_TRUE(filedIn(shape, Physics::kTreeAsleep));
    EXPECT_TRUE(filedIn(debris, Physics::kTreeAsleepDebris));

    body->wake();
    EXPECT_TRUE(filedIn(shape, Physics::kTreeActive));
    // Waking an awake body keeps its leaves and resets the countdown.
    DbvtNode* leaf = shape->proxy;
    // Any value other than kWakeCountdown would do; it shows that the second wake() really writes
    // the countdown.
    body->activeCountdown = 7;
    body->wake();
    EXPECT_EQ(body->activeCountdown, Body::kWakeCountdown);
    EXPECT_EQ(shape->proxy, leaf);

    // An impulse that wakes refiles too.
    body->setInactive();
    body->applyImpulse(TVec3(), TVec3(0, 1, 0), 1.0f, true);
    EXPECT_TRUE(filedIn(shape, Physics::kTreeActive));

    // Turning static: the next refile puts the shapes among the static geometry.
    body->setDynamic(false);
    physics().updateBodyProxies(body);
    EXPECT_TRUE(filedIn(shape, Physics::kTreeStaticSmall));

    // Static bodies neither wake nor sleep.
    body->wake();
    body->setInactive();
    // Had setInactive() acted on the static body, the countdown would be 0, as it was for the
    // dynamic one above.
    EXPECT_EQ(body->activeCountdown, Body::kWakeCountdown);
}

TEST_F(PhysicsFilingTest, InvalidBoxLeavesTheTreesAndComesBack)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, randomGrid(4, 4, 4, 1.0f));
    EXPECT_TRUE(filedIn(shape, Physics::kTreeActive));
    const TAabb box = shape->worldBounds;
    // Inverted on x only (min 1, max 0); one bad axis is enough to make the box invalid.
    shape->worldBounds = TAabb(TVec3(1, 0, 0), TVec3(0, 1, 1));
    physics().updateShapeProxy(shape);
    EXPECT_TRUE(filedIn(shape, -1));
    shape->worldBounds = box;
    physics().updateShapeProxy(shape);
    EXPECT_TRUE(filedIn(shape, Physics::kTreeActive));
}

TEST_F(PhysicsFilingTest, RemovalResetAndDeletionUnfileShapes)
{
    Body* body = makeBody(true);
    Shape* a = addShape(body, randomGrid(4, 4, 4, 1.0f));
    Shape* b = addShape(body, randomGrid(4, 4, 4, 1.0f));
    physics().removeShapeProxy(a);
    EXPECT_TRUE(filedIn(a, -1));
    physics().removeShapeProxy(a); // twice is harmless
    delete b;                        // leaves its tree on the way out
    // `a` was already removed, so `b` was the last leaf and its destructor must have taken it out.
    EXPECT_EQ(physics().trees[Physics::kTreeActive].leafCount(), 0);
    // Filed again so that the clear has a leaf to drop; it must also reset the shape's own tree
    // index and leaf pointer, which filedIn() reads.
    physics().updateShapeProxy(a);
    physics().clearBroadPhase();
    EXPECT_TRUE(filedIn(a, -1));
    physics().updateShapeProxy(a); // filing again after a clear works
    EXPECT_TRUE(filedIn(a, Physics::kTreeActive));
    // Counted before the reset, so that the zero afterwards means the list was emptied and not
    // that it never held anything.
    const int32_t regions = scene.dirtyRegions().count();
    scene.reset();
    EXPECT_EQ(scene.dirtyRegions().count(), 0);
    EXPECT_GT(regions, 0);
    // `a` was still filed when the scene was reset, so its tree had to be emptied.
    for (const Dbvt& tree : physics().trees)
        EXPECT_TRUE(tree.isEmpty());
}

TEST_F(PhysicsFilingTest, BroadPhaseJobDropsPairsThatMustNotCollide)
{
    // Two shapes at the same place so their boxes overlap; the pair is then shaped by the case.
    struct Case {
        const char* name;
        bool dynamicA, dynamicB, sameBody;
        uint16_t flagsA, flagsB; // added to "physical"
        bool removePhysicalB;
        // Only A's mask and B's layer are set, and they must share a bit: 0x2 & 0x4 is 0 and drops
        // the pair, 0x6 & 0x4 is 0x4 and keeps it.
        uint8_t maskA, layerB;
        bool noMassB;
        bool kept;
    } cases[] = {
        {"dynamic on static", true, false, false, 0, 0, false, 255, 1, false, true},
        {"two dynamic", true, true, false, 0, 0, false, 255, 1, false, true},
        {"same body", true, true, true, 0, 0, false, 255, 1, false, false},
        {"not physical", true, true, false, 0, 0, true, 255, 1, false, false},
        {"two static", false, false, false, 0, 0, false, 255, 1, false, false},
        {"dynamic without mass", false, true, false, 0, 0, false, 255, 1, true, false},
        {"debris on static", true, false, false, ShapeFlag::Small, 0, false, 255, 1, false, true},
        {"debris on dynamic", true, true, false, ShapeFlag::Small, 0, false, 255, 1, false, false},
        {"two debris", true, true, false, ShapeFlag::Small, ShapeFlag::Small, false, 255, 1, false, false},
        {"static debris on dynamic", false, true, false, ShapeFlag::Small, 0, false, 255, 1, false, false},
        {"layers exclude", true, true, false, 0, 0, false, 0x2, 0x4, false, false},
        {"layers meet", true, true, false, 0, 0, false, 0x6, 0x4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Body* bodyA = makeBody(c.dynamicA);
        Body* bodyB = c.sameBody ? bodyA : makeBody(c.dynamicB);
        Shape* a = addShape(bodyA, randomGrid(3, 3, 3, 1.0f));
        Shape* b = addShape(bodyB, randomGrid(3, 3, 3, 1.0f));
        // Masses come before the case's changes, because noMassB zeroes the inverse mass that
        // updateMass() works out.
        bodyA->updateMass();
        bodyB->updateMass();
        a->shapeFlags |= c.flagsA;
        b->shapeFlags |= c.flagsB;
        if (c.removePhysicalB)
            b->shapeFlags &= uint16_t(~ShapeFlag::Physical);
        a->collisionMask = c.maskA;
        b->collisionLayer = c.layerB;
        if (c.noMassB)
            bodyB->invMass = 0.0f;

        // Both in one tree, walked against itself as the step's (4, 4) job does.
        Dbvt tree(Physics::kTreeMargin);
        tree.insert(a->worldBounds.min, a->worldBounds.max, a);
        tree.insert(b->worldBounds.min, b->worldBounds.max, b);
        Physics::PairList pairs;
        BroadPhaseJob job(&physics(), &pairs, &tree, &tree);
        job.run();
        // A kept pair counts once: a walk of the tree against itself must not report it in both
        // orders, nor a shape with itself.
        EXPECT_EQ(pairs.count(), c.kept ? 1 : 0);
        // In the same-body case both pointers name one body, so it must be deleted only once.
        delete bodyA;
        if (!c.sameBody)
            delete bodyB;
    }
}

} // namespace

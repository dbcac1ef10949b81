// The detached-piece pass: groups of touching shapes, the body that keeps the most voxels, new
// bodies that move like the one they left, the spin of light pieces and the growing window.
#include <gtest/gtest.h>

#include "destruction_world.h"
#include "tlib/base/trandom.h"
#include "world/destruction/destruction_work.h"

namespace {

class DetachTest : public DestructionWorld {
protected:
    // A shape of a solid box on the body, placed at a local offset.
    Shape* boxShape(Body* body, int32_t sx, int32_t sy, int32_t sz, const TVec3& at, float density = 1.0f)
    {
        Shape* shape = addShape(body, solidGrid(sx, sy, sz, kindIndex(MATERIAL_WOOD)), TTransform(at, TQuat()));
        shape->density = density;
        return shape;
    }
    void detachAll(Body* body)
    {
        TArray<Body*> list;
        list.push(body);
        body->updateMass();
        destruction().detachPieces(list, list, body->getWorldBounds());
    }
    static int32_t voxelsOn(const Body* body)
    {
        int32_t n = 0;
        for (Entity* c = body->firstChild; c; c = c->nextSibling)
            if (c->kind == EntityKind::Shape && static_cast<Shape*>(c)->grid)
                n += static_cast<Shape*>(c)->grid->voxelCount;
        return n;
    }
    Body* otherBodyThan(const Body* body)
    {
        Body* found = nullptr;
        for (Entity* e : scene.kindList(EntityKind::Body))
            if (e != body && e->firstChild)
                found = static_cast<Body*>(e);
        return found;
    }
};

TEST_F(DetachTest, OldBodyKeepsTheGroupWithMoreVoxels)
{
    // The first child is the small group; whichever group the pass moves first, the old body
    // (its handle and tags) ends with the larger one.
    for (bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst);
        scene.reset();
        Body* body = makeBody(false);
        body->setTag("keep");
        const int32_t handle = body->handle;
        if (smallFirst) {
            boxShape(body, 2, 2, 2, TVec3(0, 0, 0));
            boxShape(body, 4, 4, 4, TVec3(1, 0, 0));
        } else {
            boxShape(body, 4, 4, 4, TVec3(1, 0, 0));
            boxShape(body, 2, 2, 2, TVec3(0, 0, 0));
        }
        detachAll(body);
        EXPECT_EQ(body->handle, handle);
        EXPECT_EQ(voxelsOn(body), 64);
        Body* other = otherBodyThan(body);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(voxelsOn(other), 8);
        EXPECT_TRUE(other->dynamic);
        EXPECT_TRUE(other->isAwake());
        EXPECT_TRUE(other->hasFlag(EntityFlag::destructionMade));
        EXPECT_TRUE(other->firstChild->hasFlag(EntityFlag::destructionMade));
        EXPECT_FALSE(other->hasTag("keep"));
        // The part left on the static body stays static.
        EXPECT_FALSE(body->dynamic);
    }
}

TEST_F(DetachTest, TouchingShapesStayTogetherEdgeContactDoesNot)
{
    Body* body = makeBody(true);
    // Two face-touching boxes, and a third meeting the second only along an edge.
    boxShape(body, 3, 3, 3, TVec3(0, 0, 0));
    boxShape(body, 3, 3, 3, TVec3(0.3f, 0, 0));
    boxShape(body, 2, 2, 2, TVec3(0.6f, 0.3f, 0));
    detachAll(body);
    EXPECT_EQ(voxelsOn(body), 54);
    Body* other = otherBodyThan(body);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(voxelsOn(other), 8);
}

TEST_F(DetachTest, NewBodiesMoveAsTheModelAndLightOnesSpin)
{
    // The detached shape holds 10 wood voxels: 0.4 kg per unit of density, so 249.75 makes
    // 999 kg and 250 makes 1,000 kg.
    for (const auto& [density, spins] : {std::pair{249.75f, true}, std::pair{250.0f, false}}) {
        SCOPED_TRACE(density);
        scene.reset();
        Body* body = makeBody(true);
        body->velocity = TVec3(1, 2, 3);
        body->angularVelocity = TVec3(0, 0.1f, 0);
        body->friction = 0.2f;
        body->restitution = 0.7f;
        boxShape(body, 5, 2, 2, TVec3(0, 0, 0));
        boxShape(body, 10, 1, 1, TVec3(2, 0, 0), density);
        detachAll(body);
        Body* other = otherBodyThan(body);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(voxelsOn(other), 10);
        const float mass = 1.0f / other->invMass;
        EXPECT_NEAR(mass, spins ? 999.0f : 1000.0f, 0.01f);
        EXPECT_TRUE(vecNear(other->velocity, TVec3(1, 2, 3), 0.0f));
        const float spin = (other->angularVelocity - TVec3(0, 0.1f, 0)).length();
        EXPECT_NEAR(spin, spins ? 0.5f : 0.0f, 1e-5f);
        EXPECT_EQ(other->friction, 0.8f);
        EXPECT_EQ(other->restitution, 0.1f);
        EXPECT_TRUE(vecNear(other->transform.pos, body->transform.pos, 0.0f));
    }
}

TEST_F(DetachTest, PieceFromAStaticBodyFallsAndWakesWhatRestsOnIt)
{
    // A static bar with a hole near one end; a sleeping box rests on the end piece.
    Body* bar = nullptr;
    Shape* barShape = nullptr;
    bar = bodyWith(solidGrid(30, 3, 3, kindIndex(MATERIAL_WOOD)), false, TTransform(), &barShape);
    Body* sleeper = nullptr;
    sleeper = bodyWith(solidGrid(3, 3, 3, kindIndex(MATERIAL_PLASTIC)), true, TTransform(TVec3(0.2f, 0.3f, 0), TQuat()));
    sleeper->setInactive();
    ASSERT_FALSE(sleeper->isAwake());

    destruction().makeHole(nullptr, TVec3(0.75f, 0.15f, 0.15f), 0.6f, 0.0f, 0.0f, false, nullptr);
    EXPECT_FALSE(bar->dynamic);
    // The long end stays on the static bar; the short end is a new dynamic body.
    Body* end = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Body)) {
        Body* b = static_cast<Body*>(e);
        if (b != bar && b != sleeper && b->hasFlag(EntityFlag::destructionMade) && b->firstChild &&
            static_cast<Shape*>(b->firstChild)->worldBounds.min.x < 0.3f)
            end = b;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->dynamic);
    EXPECT_TRUE(end->isAwake());
    EXPECT_GT(voxelsOn(bar), voxelsOn(end));
    EXPECT_TRUE(sleeper->isAwake());
}

TEST_F(DetachTest, WindowGrowsAlongABeamLongerThanTheHoles)
{
    // A 20 m beam cut 2 m from one end: the window has to grow past 4 m steps on the long side
    // before both sides are complete; the long side stays.
    Body* beam = nullptr;
    Shape* shape = nullptr;
    beam = bodyWith(solidGrid(200, 2, 2, kindIndex(MATERIAL_WOOD)), true, TTransform(), &shape);
    const int32_t before = scene.kindList(EntityKind::Body).count();
    TArray<Body*> debris;
    destruction().makeHole(nullptr, TVec3(2.0f, 0.1f, 0.1f), 0.5f, 0.0f, 0.0f, false, &debris);
    int32_t detached = 0;
    for (Entity* e : scene.kindList(EntityKind::Body)) {
        Body* b = static_cast<Body*>(e);
        if (b == beam || debris.contains(b) || !b->firstChild)
            continue;
        detached++;
        EXPECT_LT(voxelsOn(b), voxelsOn(beam));
        EXPECT_GT(voxelsOn(b), 40);
    }
    EXPECT_EQ(detached, 1);
    EXPECT_GT(voxelsOn(beam), 600);
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), before + 1 + debris.count());
}

TEST_F(DetachTest, SwappedGroupsLeaveShapesOutsideEveryWindowInPlace)
{
    // A static body of a big block A, a small block B 0.2 m beside it and a single voxel C 4 m
    // away. A hole on A's face next to B parts A from B; A holds the most voxels, so the old
    // body keeps A and B goes onto a new body. C was never in a window: it stays on the old
    // body, and the new body holds only what touches. With a chain, B carries a rod D whose
    // far end, block E, lies beyond the last window: all of B, D and E go together.
    for (bool chain : {false, true}) {
        SCOPED_TRACE(chain);
        scene.reset();
        Body* body = makeBody(false);
        Shape* b = boxShape(body, 3, 3, 3, TVec3(1.2f, 0.3f, 0.3f));
        Shape* a = boxShape(body, 10, 10, 10, TVec3(0, 0, 0));
        Shape* c = boxShape(body, 1, 1, 1, TVec3(5.5f, 0.5f, -2.0f));
        Shape* d = chain ? boxShape(body, 60, 1, 1, TVec3(1.5f, 0.4f, 0.4f)) : nullptr;
        Shape* e = chain ? boxShape(body, 2, 2, 2, TVec3(7.5f, 0.4f, 0.4f)) : nullptr;
        body->updateMass();
        const TAabb cBounds = c->worldBounds;
        destruction().makeHole(nullptr, TVec3(0.95f, 0.45f, 0.45f), 0.2f, 0.0f, 0.0f, false, nullptr);

        EXPECT_EQ(a->getBody(), body);
        EXPECT_EQ(c->getBody(), body);
        EXPECT_FALSE(body->dynamic);
        EXPECT_TRUE(vecNear(c->worldBounds.min, cBounds.min, 1e-6f));
        Body* moved = b->getBody();
        ASSERT_NE(moved, body);
        EXPECT_TRUE(moved->dynamic);
        TArray<Shape*> shapes;
        moved->getShapes(shapes);
        EXPECT_EQ(shapes.count(), chain ? 3 : 1);
        if (chain) {
            EXPECT_EQ(d->getBody(), moved);
            EXPECT_EQ(e->getBody(), moved);
        }
    }
}

// A block asleep on a plank that is asleep in mid-air: the holes take the plank away under it,
// and the block has to fall as soon as physics runs.
class SupportTest : public DetachTest {
protected:
    Body* plank = nullptr;
    Body* block = nullptr;
    Shape* blockShape = nullptr;

    // A 10 × 1 × 2 wood plank from the origin along x, and a 3 × 3 × 3 plastic block on it at x.
    void build(float blockX)
    {
        plank = bodyWith(solidGrid(10, 1, 2, kindIndex(MATERIAL_WOOD)), true);
        block = bodyWith(solidGrid(3, 3, 3, kindIndex(MATERIAL_PLASTIC)), true, TTransform(TVec3(blockX, 0.1f, 0), TQuat()),
                         &blockShape);
        plank->setInactive();
        block->setInactive();
    }
    // Steps the physics as the scene's frame does; returns how far the block moved.
    float fallAfter(int32_t frames)
    {
        const TVec3 start = block->transform.pos;
        for (int32_t i = 0; i < frames; i++) {
            for (Entity* e : scene.kindList(EntityKind::Body))
                static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
            physics().step(1.0f / 60.0f);
        }
        return start.y - block->transform.pos.y;
    }
};

TEST_F(SupportTest, BlockOnAPlankCutIntoDebrisFalls)
{
    // A small hole in the middle, away from the block: the plank falls apart into pieces small
    // enough to be debris, which never hold a dynamic body up.
    build(0.0f);
    TArray<Body*> debris;
    destruction().makeHole(nullptr, TVec3(0.65f, 0.05f, 0.1f), 0.15f, 0.0f, 0.0f, false, &debris);
    // The block lies outside the holes' box, and every piece of the plank is debris.
    ASSERT_LT(blockShape->worldBounds.max.x, 0.65f - 0.25f);
    for (Entity* e : scene.kindList(EntityKind::Shape))
        if (e != blockShape && static_cast<Shape*>(e)->grid && static_cast<Shape*>(e)->grid->voxelCount > 0) {
            EXPECT_TRUE(static_cast<Shape*>(e)->shapeFlags & ShapeFlag::Small);
        }
    EXPECT_TRUE(block->isAwake());
    EXPECT_GT(fallAfter(20), 0.05f);
}

TEST_F(SupportTest, UnbreakableBlockOnAPlankTheHoleRemovesFalls)
{
    // The hole takes the whole plank; the block, unbreakable, is not carved and is not among
    // the bodies the hole touched.
    build(0.35f);
    blockShape->flags |= EntityFlag::unbreakable;
    destruction().makeHole(nullptr, TVec3(0.5f, 0.05f, 0.1f), 1.0f, 0.0f, 0.0f, false, nullptr);
    ASSERT_EQ(static_cast<Shape*>(plank->firstChild)->grid->voxelCount, 0);
    EXPECT_EQ(blockShape->grid->voxelCount, 27);
    EXPECT_TRUE(block->isAwake());
    EXPECT_GT(fallAfter(20), 0.05f);
}

TEST_F(DetachTest, SingleShapeBodyThatHeldTogetherIsLeftAlone)
{
    Body* body = nullptr;
    Shape* shape = nullptr;
    body = bodyWith(solidGrid(20, 20, 20, kindIndex(MATERIAL_WOOD)), true, TTransform(), &shape);
    TArray<Body*> debris;
    destruction().makeHole(nullptr, TVec3(1.0f, 1.0f, 2.0f), 0.5f, 0.0f, 0.0f, false, &debris);
    int32_t others = 0;
    for (Entity* e : scene.kindList(EntityKind::Body))
        others += e != body && !debris.contains(static_cast<Body*>(e));
    EXPECT_EQ(others, 0);
    EXPECT_EQ(shape->getBody(), body);
    EXPECT_EQ(body->firstChild, shape);
    EXPECT_EQ(shape->nextSibling, nullptr);
}

TEST_F(DetachTest, MoreThan255GroupsShareTheLastAndSayItOnce)
{
    LogCapture log(LOG_WARNING);
    Body* body = makeBody(false);
    // 300 single voxels 0.2 m apart: none touches another.
    for (int i = 0; i < 300; i++)
        boxShape(body, 1, 1, 1, TVec3(0.2f * float(i % 20), 0.2f * float(i / 20), 0));
    detachAll(body);
    EXPECT_EQ(log.count("loose groups"), 1u);
    // Every voxel is still on some body; the groups that shared the last index stayed together.
    int32_t voxels = 0, bodies = 0;
    for (Entity* e : scene.kindList(EntityKind::Body)) {
        voxels += voxelsOn(static_cast<Body*>(e));
        bodies += e->firstChild != nullptr;
    }
    EXPECT_EQ(voxels, 300);
    EXPECT_GT(bodies, 200);
    EXPECT_LT(bodies, 300);
}

} // namespace

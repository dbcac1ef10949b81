// Shapes and bodies made from pieces: one debris body per connected chunk, pieces without a
// physical voxel dropped, and the recipe every piece shape follows.
#include <gtest/gtest.h>

#include "destruction_world.h"
#include "tlib/base/trandom.h"
#include "world/destruction/destruction_work.h"
#include "world/entity/joint.h"

namespace {

class PiecesTest : public DestructionWorld {};

int32_t componentCount(const VoxelObject* grid)
{
    VoxelObject* copy = createVoxelObject();
    copy->setSize(grid->sizeX, grid->sizeY, grid->sizeZ);
    memcpy(copy->voxels, grid->voxels, size_t(grid->getVoxelTotal()));
    TArray<SplitPiece> pieces;
    splitVoxelComponents(*copy, TVec3(), nullptr, pieces);
    const int32_t n = copy->countNonEmptyVoxels() > 0 ? pieces.count() + 1 : pieces.count();
    for (SplitPiece& p : pieces)
        destroyVoxelObject(p.grid);
    destroyVoxelObject(copy);
    return n;
}

TEST_F(PiecesTest, DebrisBodiesAreOneConnectedChunkEachAndFollowTheRecipe)
{
    randomSeed(31);
    Shape* wall = nullptr;
    Body* body = bodyWith(solidGrid(30, 30, 6, kindIndex(MATERIAL_MASONRY)), true,
                          TTransform(TVec3(1, 2, 3), TQuat::fromAxisAngle(kAxisY, 0.4f)), &wall);
    body->velocity = TVec3(0.5f, 0, 0);
    body->angularVelocity = TVec3(0, 0.25f, 0);
    body->friction = 0.3f;
    wall->collisionLayer = 4;
    wall->collisionMask = 0x3;
    wall->density = 2.0f;
    wall->strength = 3.0f;
    wall->texture = 5;
    wall->textureOffset = TVec3(0.3f, 0.2f, 0.1f);
    wall->emissiveScale = 2.0f;
    wall->setTag("inherittags");
    wall->setTag("colour", "red");
    const TVec3 sourceTextureShift = wall->textureOffset - wall->localTransform.pos;

    TArray<Body*> made;
    destruction().makeHole(nullptr, body->transform.transformPoint(TVec3(1.5f, 1.5f, 0.3f)), 1.6f, 1.4f, 0.0f, false, &made);
    ASSERT_GT(made.count(), 1);
    for (Body* debris : made) {
        TArray<Shape*> shapes;
        debris->getShapes(shapes);
        ASSERT_EQ(shapes.count(), 1);
        const Shape* s = shapes[0];
        EXPECT_EQ(componentCount(s->grid), 1);
        EXPECT_TRUE(s->grid->hasSolidVoxel());
        EXPECT_TRUE(debris->hasFlag(EntityFlag::destructionMade));
        EXPECT_TRUE(s->hasFlag(EntityFlag::destructionMade));
        EXPECT_TRUE(debris->isAwake());
        EXPECT_GT(debris->invMass, 0.0f);
        EXPECT_EQ(debris->friction, 0.8f);
        EXPECT_TRUE(vecNear(debris->velocity, body->velocity, 0.0f));
        EXPECT_EQ(s->collisionLayer, 4);
        EXPECT_EQ(s->collisionMask, 0xff);
        EXPECT_EQ(s->density, 2.0f);
        EXPECT_EQ(s->strength, 3.0f);
        EXPECT_EQ(s->texture, 5);
        EXPECT_EQ(s->emissiveScale, 0.0f);
        EXPECT_TRUE(s->broken);
        EXPECT_EQ(s->source, SHAPE_SOURCE_DESTRUCTION);
        EXPECT_TRUE(s->hasTag("colour"));
        // The texture moved with the voxels.
        EXPECT_TRUE(vecNear(s->textureOffset - s->localTransform.pos, sourceTextureShift, 1e-5f));
    }
    // The hit shape stops glowing and is marked broken.
    EXPECT_EQ(wall->emissiveScale, 0.0f);
    EXPECT_TRUE(wall->broken);
}

TEST_F(PiecesTest, PiecesWithoutAPhysicalVoxelMakeNoEntity)
{
    // A debris grid of two parts, one of them only unphysical voxels.
    Shape* source = nullptr;
    bodyWith(solidGrid(6, 6, 6, kindIndex(MATERIAL_WOOD)), false, TTransform(), &source);
    VoxelObject* debris = kindGrid(5, 1, 1, [](int32_t x, int32_t, int32_t) -> uint8_t {
        return x < 2 ? kindIndex(MATERIAL_WOOD) : (x > 2 ? kindIndex(MATERIAL_UNPHYSICAL) : 0);
    });
    TArray<Shape*> shapes;
    shapes.push(source);
    DestructionStages::Damage damage;
    damage.resize(1);
    damage[0].grid = source->grid;
    damage[0].holeCuts.resize(1);
    damage[0].holeCuts[0].debrisGrid = debris;
    damage[0].holeCuts[0].debrisOrigin = TVec3(0.1f, 0.2f, 0.3f);
    damage[0].holeCuts[0].carve.removed = 4;
    const int32_t bodiesBefore = scene.kindList(EntityKind::Body).count();
    DestructionStages::makeDebrisBodies(destruction(), shapes, damage);
    EXPECT_EQ(damage[0].removedCount, 4);
    const HoleCut& cut = damage[0].holeCuts[0];
    ASSERT_EQ(cut.debrisPieces.count(), 2);
    int made = 0;
    for (int32_t p = 0; p < 2; p++) {
        if (!cut.debrisPieces[p].grid) {
            EXPECT_EQ(cut.debrisShapes[p], nullptr);
            continue;
        }
        made++;
        EXPECT_EQ(cut.debrisShapes[p]->grid->countNonEmptyVoxels(), 2);
        // Placed exactly where its voxels were.
        EXPECT_TRUE(vecNear(cut.debrisShapes[p]->localTransform.pos, TVec3(0.1f, 0.2f, 0.3f), 1e-6f));
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodiesBefore + 1);
}

TEST_F(PiecesTest, SplitPiecesStayOnTheBodyUntilDetachedAndKeepTheSourceSettings)
{
    // Two bars joined by a one-voxel bridge that the hole takes: the grid falls in two.
    Shape* shape = nullptr;
    Body* body = bodyWith(kindGrid(21, 3, 3, [](int32_t x, int32_t y, int32_t z) -> uint8_t {
                              if (x == 10 && (y != 1 || z != 1))
                                  return 0;
                              return kindIndex(MATERIAL_GLASS);
                          }),
                          true, TTransform(), &shape);
    shape->collisionMask = 0x1;
    shape->textureOffset = TVec3(1, 1, 1);
    shape->localTransform.pos = TVec3(0.5f, 0, 0);
    body->setTransform(body->transform);
    const TVec3 shift = shape->textureOffset - shape->localTransform.pos;
    destruction().makeHole(nullptr, TVec3(1.55f, 0.15f, 0.15f), 0.1f, 0.0f, 0.0f, false, nullptr);
    const int32_t left = shape->grid->countNonEmptyVoxels();
    EXPECT_GE(left, 80);
    // The other bar is a shape of its own now, on a body of its own (nothing joins them).
    int32_t pieces = 0;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        Shape* s = static_cast<Shape*>(e);
        if (s == shape)
            continue;
        pieces++;
        EXPECT_GE(s->grid->countNonEmptyVoxels(), 80);
        EXPECT_EQ(s->grid->countNonEmptyVoxels() + left, 181 - scene.brokenVoxels);
        EXPECT_EQ(s->collisionMask, 0xff);
        EXPECT_NE(s->getBody(), body);
        EXPECT_TRUE(vecNear(s->textureOffset - s->localTransform.pos, shift, 1e-5f));
    }
    EXPECT_EQ(pieces, 1);
    EXPECT_TRUE(vecNear(shape->textureOffset - shape->localTransform.pos, shift, 1e-5f));
}

TEST_F(PiecesTest, JointsFollowTheVoxelsThatHoldThemOrComeLoose)
{
    // A static wood bar 3 m long cut near its right end: the right part becomes a split shape.
    // Joints to a box hold the bar at its far right end, in the hole and at its left end.
    Shape* bar = nullptr;
    Body* body = bodyWith(solidGrid(30, 3, 3, kindIndex(MATERIAL_WOOD)), false, TTransform(), &bar);
    Body* box = bodyWith(solidGrid(2, 2, 2, kindIndex(MATERIAL_METAL)), true, TTransform(TVec3(0, 1, 0), TQuat()));
    Shape* boxShape = static_cast<Shape*>(box->firstChild);
    const TVec3 anchors[3] = {TVec3(2.85f, 0.15f, 0.15f), TVec3(2.25f, 0.15f, 0.15f), TVec3(0.15f, 0.15f, 0.15f)};
    Joint* joints[3];
    for (int i = 0; i < 3; i++) {
        joints[i] = new Joint(body);
        joints[i]->attach(bar, boxShape);
        joints[i]->anchorA = anchors[i];
    }
    destruction().makeHole(nullptr, TVec3(2.25f, 0.15f, 0.15f), 0.35f, 0.0f, 0.0f, false, nullptr);
    ASSERT_GT(bar->grid->countNonEmptyVoxels(), 0);

    // The far end's joint moved to the piece that holds its anchor; its other side stayed.
    Shape* piece = joints[0]->shapeA;
    ASSERT_NE(piece, nullptr);
    EXPECT_NE(piece, bar);
    EXPECT_EQ(joints[0]->shapeB, boxShape);
    float d = 1.0f;
    EXPECT_TRUE(piece->getClosestPoint(anchors[0], 0.1f, &d, nullptr, nullptr, false, nullptr, nullptr));
    // The joint in the hole came loose; the one at the left end stayed on the bar.
    EXPECT_EQ(joints[1]->connected, 0);
    EXPECT_EQ(joints[1]->shapeA, nullptr);
    EXPECT_EQ(joints[1]->shapeB, boxShape);
    for (Joint* j = bar->firstJoint; j; j = j->nextOn(bar))
        EXPECT_NE(j, joints[1]);
    EXPECT_EQ(joints[2]->shapeA, bar);
    EXPECT_EQ(joints[2]->connected, 1);
}

} // namespace

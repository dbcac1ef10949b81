/*
 * Checks shapes, the voxel grids that hang on bodies: their defaults, transforms, bounds, queries,
 * tags and saved record. The fixture points the step clock at two variables, so a test picks the
 * step number and fraction that interpolated transforms are blended by. Those variables keep their
 * values from one test to the next, so a test whose result depends on them sets them first.
 * Expected positions are worked out by hand from a voxel edge of 0.1. The record tests save a
 * shape to bytes, then load those bytes under several versions and cut at each shorter length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../support/stream_bytes.h"
#include "entity_world.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "world/vox/material_sound.h"

namespace {

// The fake clock's state. The two functions below are handed over as plain function pointers,
// which cannot capture anything, so the values have to live at namespace scope.
int32_t gSteps = 0;
float gFraction = 0.0f;
int32_t testStepCount()
{
    return gSteps;
}
float testStepFraction()
{
    return gFraction;
}

class ShapeTest : public EntityWorld {
protected:
    // The clock is installed for the whole program, not for one object, so the destructor takes it
    // out again and no later fixture runs on this file's variables.
    ShapeTest() { setStepClock(testStepCount, testStepFraction); }
    ~ShapeTest() override { setStepClock(nullptr, nullptr); }
};

TEST_F(ShapeTest, Defaults)
{
    Shape shape(nullptr);
    EXPECT_EQ(shape.kind, EntityKind::Shape);
    EXPECT_EQ(shape.shapeFlags, ShapeFlag::Physical | ShapeFlag::Visible);
    EXPECT_EQ(shape.collisionLayer, 1);
    EXPECT_EQ(shape.collisionMask, 255);
    EXPECT_EQ(shape.density, 1.0f);
    EXPECT_EQ(shape.strength, 1.0f);
    EXPECT_EQ(shape.textureWeight, 1.0f);
    EXPECT_EQ(shape.blendTextureWeight, 1.0f);
    EXPECT_EQ(shape.emissiveScale, 1.0f);
    // -1 means filed in no broad-phase tree, the same value a shape gets back when its grid
    // becomes empty.
    EXPECT_EQ(shape.proxyTree, -1);
    // With step counts from 0 upwards, a stamp of -3 is at least three steps old, the age at which
    // the interpolation test below expects the plain transform and no blending.
    EXPECT_EQ(shape.interpolated.stamp, -3);
    EXPECT_EQ(shape.interpolated.gap, -1);
    EXPECT_EQ(shape.destructionSlot, 255);
    EXPECT_EQ(shape.worldBounds, TAabb());
    // With no grid there is nothing to hit, so all three queries report a miss; the null outputs
    // show that a caller may ask for the yes or no alone.
    EXPECT_FALSE(shape.getClosestPoint(TVec3(), 10, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    EXPECT_FALSE(shape.raycast(TVec3(), kAxisX, 10, nullptr, nullptr, false, nullptr, nullptr));
    EXPECT_FALSE(shape.sphereCast(1, TVec3(), kAxisX, 10, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    // Wood is also the answer for a shape that has no voxels to take a dominant material from.
    EXPECT_EQ(shape.getSoundMaterial(), SOUND_MATERIAL_WOOD);
}

TEST_F(ShapeTest, TranslateLocalFollowsTheShapesOwnAxes)
{
    Body* body = makeBody(true);
    // A quarter turn about y carries the shape's x axis onto the parent's -z, so a local step is
    // easy to tell from a step along the parent's axes.
    Shape* shape = addShape(body, randomGrid(2, 2, 2, 1.0f), TTransform(TVec3(1, 1, 1), TQuat::fromAxisAngle(kAxisY, kPi / 2)));
    shape->textureOffset = TVec3(5, 0, 0);
    // Stamps the interpolation record and, with the next line, marks a previous render transform
    // as present; otherwise the resets checked below would already hold before the move.
    shape->interpolated.get(shape->getWorldTransform());
    shape->hasPreviousRenderTransform = 1;
    shape->translateLocal(TVec3(1, 0, 0));
    // Local (1, 0, 0) turns into (0, 0, -1), taking (1, 1, 1) to (1, 1, 0). The texture offset
    // moves by the same turned step, from (5, 0, 0) to (5, 0, -1).
    EXPECT_TRUE(vecNear(shape->localTransform.pos, TVec3(1, 1, 0), 1e-6f));
    EXPECT_TRUE(vecNear(shape->textureOffset, TVec3(5, 0, -1), 1e-6f));
    EXPECT_EQ(shape->interpolated.stamp, -3);
    EXPECT_EQ(shape->hasPreviousRenderTransform, 0);
}

TEST_F(ShapeTest, InterpolationOfTransformsAndPointsBlendsByTheStepGap)
{
    const TTransform a(TVec3(0, 0, 0), TQuat());
    const TTransform b(TVec3(4, 0, 0), TQuat::fromAxisAngle(kAxisY, 1.0f));
    struct Case {
        int gap;
        float fraction;
        // For a gap of 1 or 2 steps the blend is (gap - 1 + fraction) / gap: a gap of 2 at 0.25
        // gives 1.25 / 2 = 0.625. From a gap of 3 on, the newer transform is used as it is.
        float expectedBlend; // along a → b; 1 means b unblended
    } cases[] = {{1, 0.25f, 0.25f}, {2, 0.25f, 0.625f}, {3, 0.25f, 1.0f}, {7, 0.9f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        InterpolatedTransform it;
        gSteps = 100;
        gFraction = 0.5f;
        // A fresh record answers the plain transform on its first call.
        TTransform first = it.get(a);
        EXPECT_EQ(first.pos, a.pos);
        // Moving the clock on before the next call makes that call start a new pair, with a as the
        // older transform and b as the newer.
        gSteps += c.gap;
        gFraction = c.fraction;
        TTransform t = it.get(b);
        EXPECT_EQ(it.gap, c.gap);
        EXPECT_TRUE(vecNear(t.pos, TVec3(4 * c.expectedBlend, 0, 0), 1e-5f));
        TQuat expected;
        TQuat::slerp(a.rot, b.rot, c.expectedBlend, true, expected);
        // A quaternion and its negative are the same rotation, so the dot product is compared by
        // its absolute value.
        EXPECT_NEAR(fabsf(t.rot.dot(expected)), 1.0f, 1e-6f);
        // More calls within the same step keep blending the same two transforms.
        gFraction = 0.0f;
        // Only a gap of 1 lands exactly on a at fraction 0; a gap of 2 would be halfway, at (1 +
        // 0) / 2, and longer gaps stay on b.
        if (c.gap == 1) {
            EXPECT_TRUE(vecNear(it.get(b).pos, a.pos, 1e-6f));
        }
        // A rope's point blends the same way.
        InterpolatedPoint ip;
        gSteps = 100;
        EXPECT_EQ(ip.get(a.pos), a.pos);
        gSteps += c.gap;
        gFraction = c.fraction;
        EXPECT_TRUE(vecNear(ip.get(b.pos), TVec3(4 * c.expectedBlend, 0, 0), 1e-5f));
    }
}

TEST_F(ShapeTest, RenderTransformOfStaticAndDynamicBodies)
{
    gSteps = 10;
    gFraction = 0.5f;
    Body* ground = makeBody(false, TTransform(TVec3(1, 2, 3), TQuat()));
    Shape* fixed = addShape(ground, randomGrid(2, 2, 2, 1.0f), TTransform(TVec3(0.5f, 0, 0), TQuat()));
    // A static body's shape answers its world transform directly and leaves the interpolation
    // record alone, which the untouched stamp shows.
    EXPECT_EQ(fixed->getRenderTransform().pos, fixed->getWorldTransform().pos);
    EXPECT_EQ(fixed->interpolated.stamp, -3); // untouched

    Body* body = makeBody(true, TTransform(TVec3(0, 0, 0), TQuat()));
    Shape* moving = addShape(body, randomGrid(2, 2, 2, 1.0f));
    EXPECT_EQ(moving->getRenderTransform().pos, TVec3(0, 0, 0)); // first call: the current transform
    body->transform.pos = TVec3(1, 0, 0);
    // One step later at fraction 0.5, the shape is drawn halfway between x = 0 and x = 1.
    gSteps = 11;
    EXPECT_TRUE(vecNear(moving->getRenderTransform().pos, TVec3(0.5f, 0, 0), 1e-6f));
    const TAabb bounds = moving->getRenderBounds();
    // The render bounds follow the blended position, not the body's: 0.5 less a margin of 0.02
    // gives 0.48.
    EXPECT_TRUE(vecNear(bounds.min, TVec3(0.48f, -0.02f, -0.02f), 1e-5f));
    // Forgetting the record makes the next call a first call again, so within the same step the
    // answer jumps from 0.5 to the body's real position. This is what a teleport needs to avoid a
    // smear.
    moving->invalidateCache();
    EXPECT_EQ(moving->getRenderTransform().pos, TVec3(1, 0, 0));
}

TEST_F(ShapeTest, EmptyGridLeavesTheBroadPhase)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, randomGrid(3, 3, 3, 1.0f));
    // The shape must be filed to begin with, or its absence from the tree further down would prove
    // nothing.
    ASSERT_EQ(shape->proxyTree, Physics::kTreeActive);
    shape->grid->cropToBox(VoxelBox::empty()); // sizes 0
    shape->updateWorldBounds(false, false);    // refiled although not asked to
    EXPECT_FALSE(shape->worldBounds.isValid());
    EXPECT_EQ(shape->proxyTree, -1);
    EXPECT_EQ(shape->proxy, nullptr);
    EXPECT_TRUE(physics().trees[Physics::kTreeActive].isEmpty());
    EXPECT_FALSE(shape->getRenderBounds().isValid());
    EXPECT_FALSE(body->getWorldBounds().isValid());
    // A shape without a grid, on a turned body: the empty box, not a box of moved infinities.
    body->transform.rot = TQuat::fromAxisAngle(normalize(TVec3(1, 1, 0)), 0.7f);
    Shape* bare = new Shape(body);
    bare->updateWorldBounds(true, true);
    EXPECT_FALSE(bare->worldBounds.isValid());
    EXPECT_EQ(bare->worldBounds.min.x, TAabb::empty().min.x);
    EXPECT_EQ(bare->proxyTree, -1);
}

TEST_F(ShapeTest, WorldBoundsCoverThePredictedTransformOfDynamicBodies)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, randomGrid(2, 2, 2, 1.0f));
    // Only the predicted transform moves; the body itself stays at the origin, so the two calls
    // below differ by their first argument alone.
    body->predictedTransform = TTransform(TVec3(1, 0, 0), TQuat());
    shape->updateWorldBounds(true, true);
    // Two voxels reach 0.2, the margin makes that 0.22, and the predicted step of 1 along x makes
    // it 1.22. Without the prediction the box ends at 0.22 again.
    EXPECT_TRUE(vecNear(shape->worldBounds.max, TVec3(1.22f, 0.22f, 0.22f), 1e-5f));
    shape->updateWorldBounds(false, true);
    EXPECT_TRUE(vecNear(shape->worldBounds.max, TVec3(0.22f, 0.22f, 0.22f), 1e-5f));
    // The point lies 0.03 beyond the box's face at x = 0.22, so a tolerance of 0.04 reaches it and
    // one of 0.02 does not.
    EXPECT_TRUE(shape->boundsContainPoint(TVec3(0.25f, 0, 0), 0.04f));
    EXPECT_FALSE(shape->boundsContainPoint(TVec3(0.25f, 0, 0), 0.02f));
}

TEST_F(ShapeTest, QueriesInWorldSpace)
{
    // The quarter turn takes local x to world -z and local z to world x, so the single voxel fills
    // x 5 to 5.1, y 1 to 1.1 and z -0.1 to 0.
    const TTransform bodyAt(TVec3(5, 0, 0), TQuat::fromAxisAngle(kAxisY, kPi / 2));
    Body* body = makeBody(false, bodyAt);
    Shape* shape = addShape(body, makeGrid(1, 1, 1, [](int, int, int) { return TestIndex::Metal; }),
                            TTransform(TVec3(0, 1, 0), TQuat()));
    // The voxel's centre in the world: body · local · (0.05, 0.05, 0.05).
    const TVec3 centre = shape->getWorldTransform().transformPoint(TVec3(0.05f, 0.05f, 0.05f));
    EXPECT_TRUE(vecNear(centre, TVec3(5.05f, 1.05f, -0.05f), 1e-6f));

    float distance;
    TVec3 point, normal;
    // The closest point is the voxel's centre, not its surface: from 2 above the centre the
    // distance is the full 2, not 1.95.
    ASSERT_TRUE(shape->getClosestPoint(centre + TVec3(0, 2, 0), 5, &distance, &point, &normal, false, nullptr, nullptr));
    EXPECT_NEAR(distance, 2.0f, 1e-5f);
    EXPECT_TRUE(vecNear(point, centre, 1e-6f));
    EXPECT_TRUE(vecNear(normal, TVec3(0, 1, 0), 1e-6f));

    // A ray from -z in the world crosses the grid's +x face (the body turns x onto -z).
    ASSERT_TRUE(shape->raycast(TVec3(5.05f, 1.05f, -3), TVec3(0, 0, 1), 10, &distance, &normal, false, nullptr, nullptr));
    // The ray does meet the surface: from z = -3 to the face at z = -0.1 is 2.9.
    EXPECT_NEAR(distance, 2.9f, 1e-5f);
    EXPECT_TRUE(vecNear(normal, TVec3(0, 0, -1), 1e-6f));

    ASSERT_TRUE(shape->sphereCast(0.05f, TVec3(5.05f, 1.05f, -3), TVec3(0, 0, 1), 10, &distance, &point, &normal, false,
                                  nullptr, nullptr));
    // The distance is how far the sphere's centre travels, so its radius comes off: 2.9 - 0.05 =
    // 2.85. The reported point is the contact on the face, not the centre.
    EXPECT_NEAR(distance, 2.85f, 1e-4f);
    EXPECT_TRUE(vecNear(point, TVec3(5.05f, 1.05f, -0.1f), 1e-4f));
    EXPECT_TRUE(vecNear(normal, TVec3(0, 0, -1), 1e-5f));
}

TEST_F(ShapeTest, SoundMaterialOfTheDominantIndex)
{
    Body* body = makeBody(false);
    // One wood voxel against two of metal, with wood first, so taking the first voxel's material
    // instead of the most frequent would fail.
    Shape* shape = addShape(body, makeGrid(3, 1, 1, [](int x, int, int) -> uint8_t {
                                return x == 0 ? TestIndex::Wood : TestIndex::Metal;
                            }));
    EXPECT_EQ(shape->getSoundMaterial(), SOUND_MATERIAL_METAL);
    // Several materials share the masonry sound, and numbers outside the known kinds, here 15 and
    // 99, fall back to wood.
    const struct {
        int32_t kind, group;
    } table[] = {{MATERIAL_NONE, SOUND_MATERIAL_MASONRY},      {MATERIAL_GLASS, SOUND_MATERIAL_GLASS},   {MATERIAL_WOOD, SOUND_MATERIAL_WOOD},
                 {MATERIAL_PLASTER, SOUND_MATERIAL_MASONRY},   {MATERIAL_ROCK, SOUND_MATERIAL_MASONRY},  {MATERIAL_DIRT, SOUND_MATERIAL_DIRT},
                 {MATERIAL_HARDMASONRY, SOUND_MATERIAL_MASONRY}, {MATERIAL_ICE, SOUND_MATERIAL_ICE},     {MATERIAL_UNPHYSICAL, SOUND_MATERIAL_PLASTIC},
                 {MATERIAL_FOLIAGE, SOUND_MATERIAL_FOLIAGE},   {15, SOUND_MATERIAL_WOOD},                {99, SOUND_MATERIAL_WOOD}};
    for (const auto& t : table)
        EXPECT_EQ(materialSoundGroup(t.kind), t.group) << t.kind;
}

TEST_F(ShapeTest, InvisibleTagDrivesTheVisibleBit)
{
    Shape* shape = addShape(makeBody(false), randomGrid(1, 1, 1, 1.0f));
    // Setting the tag changes two places at once, the entity flag and the shape's Visible bit, and
    // removing it has to restore both.
    shape->setTag("invisible");
    EXPECT_TRUE(shape->hasFlag(EntityFlag::invisible));
    EXPECT_FALSE(shape->hasShapeFlag(ShapeFlag::Visible));
    shape->removeTag("invisible");
    EXPECT_FALSE(shape->hasFlag(EntityFlag::invisible));
    EXPECT_TRUE(shape->hasShapeFlag(ShapeFlag::Visible));
}

TEST_F(ShapeTest, SourceNames)
{
    EXPECT_STREQ(shapeSourceName(2), "Loaded from scene xml");
    // Numbers past either end of the table give an empty string rather than null, so callers can
    // print the result without a check.
    EXPECT_STREQ(shapeSourceName(6), "");
    EXPECT_STREQ(shapeSourceName(-1), "");
    int32_t n = -7;
    EXPECT_TRUE(shapeSourceFromName("Generated from LUA Script", n));
    EXPECT_EQ(n, 4);
    // An unknown name leaves the output as it was, hence the 4 from the successful lookup still
    // standing below.
    EXPECT_FALSE(shapeSourceFromName("spawned", n));
    EXPECT_EQ(n, 4);
}

std::vector<uint8_t> saved(Shape& shape)
{
    TMemoryStream out;
    BinWriter writer(out);
    shape.save(writer);
    return bytesOf(out);
}

TEST_F(ShapeTest, RecordsWithAndWithoutGridAcrossVersions)
{
    Shape* shape = addShape(makeBody(true), randomGrid(4, 3, 2, 0.5f), TTransform(TVec3(1, 2, 3), TQuat(0, 0, 0.6f, 0.8f)));
    // Values differ from the defaults and mostly from each other, so a field that is skipped or
    // swapped while loading shows up in the comparisons.
    shape->shapeFlags = 0x1234;
    shape->collisionLayer = 3;
    shape->collisionMask = 9;
    shape->density = 2.5f;
    shape->strength = 0.5f;
    shape->texture = -3;
    shape->blendTexture = 7;
    shape->textureWeight = 0.25f;
    shape->blendTextureWeight = 0.75f;
    shape->textureOffset = TVec3(1, -1, 2);
    shape->emissiveScale = 0;
    shape->broken = true;
    shape->source = SHAPE_SOURCE_SPAWNED;
    shape->flags |= EntityFlag::voxScriptMade;
    const std::vector<uint8_t> bytes = saved(*shape);

    for (TVersion version : {TVersion(1, 5, 2), TVersion(1, 5, 3), TVersion(1, 5, 4)}) {
        SCOPED_TRACE(version.text.c_str());
        TMemoryStream in = streamOf(bytes);
        BinReader reader(in);
        // The version has to be set before load, which decides by it whether the trailing source
        // byte is read.
        reader.version = version;
        Shape copy(nullptr);
        ASSERT_TRUE(copy.load(reader));
        EXPECT_EQ(copy.flags, shape->flags);
        EXPECT_EQ(copy.localTransform.pos, shape->localTransform.pos);
        EXPECT_EQ(copy.localTransform.rot, shape->localTransform.rot);
        EXPECT_EQ(copy.shapeFlags, 0x1234);
        EXPECT_EQ(copy.collisionLayer, 3);
        EXPECT_EQ(copy.collisionMask, 9);
        EXPECT_EQ(copy.density, 2.5f);
        EXPECT_EQ(copy.strength, 0.5f);
        EXPECT_EQ(copy.texture, -3);
        EXPECT_EQ(copy.blendTexture, 7);
        EXPECT_EQ(copy.textureWeight, 0.25f);
        EXPECT_EQ(copy.blendTextureWeight, 0.75f);
        EXPECT_EQ(copy.textureOffset, TVec3(1, -1, 2));
        EXPECT_EQ(copy.emissiveScale, 0.0f);
        EXPECT_TRUE(copy.broken);
        ASSERT_NE(copy.grid, nullptr);
        EXPECT_EQ(copy.grid->getVoxelTotal(), 24);
        EXPECT_EQ(memcmp(copy.grid->voxels, shape->grid->voxels, 24), 0);
        // The source byte exists from 1.5.3 on. Read as 1.5.2, the same bytes leave the source
        // unknown although the byte is there.
        EXPECT_EQ(copy.source, version >= TVersion(1, 5, 3) ? SHAPE_SOURCE_SPAWNED : SHAPE_SOURCE_UNKNOWN);
        if (version >= TVersion(1, 5, 3)) {
            EXPECT_EQ(saved(copy), bytes); // reading and writing again gives the same bytes
        } else {
            EXPECT_EQ(in.getReadPos(), bytes.size() - 1); // the source byte stays unread
        }
    }

    // Without a grid: presence byte 0, and the copy has none.
    Shape bare(nullptr);
    std::vector<uint8_t> bareBytes = saved(bare);
    TMemoryStream in = streamOf(bareBytes);
    BinReader reader(in);
    reader.version = TVersion(1, 5, 4);
    Shape copy(nullptr);
    // The copy starts out with a grid, so finding none after loading shows that load itself took
    // it away.
    copy.grid = randomGrid(1, 1, 1, 1.0f);
    ASSERT_TRUE(copy.load(reader));
    EXPECT_EQ(copy.grid, nullptr);
}

TEST_F(ShapeTest, TruncatedRecordsFailWithAnError)
{
    Shape* shape = addShape(makeBody(true), randomGrid(5, 5, 5, 0.5f));
    const std::vector<uint8_t> bytes = saved(*shape);
    LogCapture errors(LOG_ERROR);
    // Runs through each proper prefix, from no bytes to all but one. Under 1.5.4 even the last
    // byte, the source, is required, so the longest prefix must fail too.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        TMemoryStream in = streamOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        BinReader reader(in);
        reader.version = TVersion(1, 5, 4);
        Shape copy(nullptr);
        EXPECT_FALSE(copy.load(reader)) << cut;
        EXPECT_FALSE(errors.take().empty()) << cut;
        // A failed load must not leave a partly read grid behind, wherever in the record the data
        // ran out.
        EXPECT_EQ(copy.grid, nullptr) << cut;
    }
}

} // namespace

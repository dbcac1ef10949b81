// Triggers: containment, signed distance and closest point of the three volumes (a turned box,
// faces and surfaces), bodies inside by their voxels, the ambience ramp and the saved record.
#include <gtest/gtest.h>

#include <cfloat>

#include "entity_world.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "world/entity/trigger.h"

namespace {

using TriggerEntityTest = EntityWorld;

} // namespace

// Distances are negative inside, counted to the nearest face, and positive outside. The volumes
// differ at zero: a point on the sphere's surface is outside, while one on a box face is inside.
TEST_F(TriggerEntityTest, VolumesAnswerContainmentDistanceAndClosestPoint)
{
    Trigger sphere(nullptr);
    sphere.type = Trigger::kSphere;
    sphere.radius = 2.0f;
    Trigger box(nullptr);
    box.type = Trigger::kBox;
    box.halfExtents = TVec3(1, 1, 1);
    // A cube turned by a quarter about y covers the same space, so its expected values read as if
    // it were not turned, while the rotation code still runs.
    box.transform.rot = TQuat::fromAxisAngle(kAxisY, 1.5707963f);
    Trigger prism(nullptr);
    prism.type = Trigger::kPolygon;
    prism.height = 2.0f;
    // The outline lies in the ground plane, its second coordinate being z, and the prism rises
    // from y = 0 to its height of 2. A point at y = 3 is therefore 1 away, and one at y = -0.5 is
    // 0.5 away.
    prism.polygon = TArray<TVec2>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    struct Case {
        const Trigger* trigger;
        TVec3 point;
        bool inside;
        float distance;
    };
    const Case cases[] = {
        {&sphere, {2, 0, 0}, false, 0.0f},  // on the surface: outside
        {&sphere, {1.999f, 0, 0}, true, -0.001f},
        {&sphere, {3, 0, 0}, false, 1.0f},
        {&box, {0.5f, 0, 0.9f}, true, -0.1f},
        {&box, {1, 0, 0}, true, 0.0f},  // on a face: inside
        {&box, {0, 0, 0}, true, -1.0f},
        {&box, {0, 0, 3}, false, 2.0f},
        {&prism, {0, 1, 0}, true, -1.0f},
        {&prism, {0, 3, 0}, false, 1.0f},
        {&prism, {0, -0.5f, 0}, false, 0.5f},
        {&prism, {0, 1, 2}, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.trigger->type << " at " << c.point.x << " " << c.point.y << " " << c.point.z);
        EXPECT_EQ(c.trigger->containsPoint(c.point), c.inside);
        EXPECT_NEAR(c.trigger->signedDistance(c.point), c.distance, 1e-4f);
        // A point inside is its own closest point; from outside the answer has to land on the
        // surface, where the signed distance is 0.
        const TVec3 closest = c.trigger->closestPoint(c.point);
        if (c.inside)
            EXPECT_EQ(closest, c.point);
        else
            EXPECT_NEAR(c.trigger->signedDistance(closest), 0.0f, 1e-4f);
    }
    EXPECT_TRUE(vecNear(box.getBounds().max, TVec3(1, 1, 1), 1e-5f));
    EXPECT_TRUE(vecNear(prism.getBounds().max, TVec3(1, 2, 1), 1e-5f));
    // A trigger whose type was not set holds no point, is infinitely far for practical purposes
    // and has bounds shrunk to the origin.
    Trigger none(nullptr);
    EXPECT_FALSE(none.containsPoint(TVec3()));
    EXPECT_EQ(none.signedDistance(TVec3()), FLT_MAX);
    EXPECT_EQ(none.getBounds(), TAabb(TVec3(), TVec3()));
}

TEST_F(TriggerEntityTest, BodiesAreInsideByTheirSolidVoxels)
{
    Trigger door(nullptr);
    door.type = Trigger::kBox;
    door.halfExtents = TVec3(0.5f, 1.0f, 0.5f);
    door.transform.pos = TVec3(0, 1, 0);
    // A 4 × 4 × 4 crate (0.4 m) whose corner sits at x = 0.46: its box overlaps the trigger,
    // but its nearest voxel centres (x = 0.51) lie just outside.
    Body* crate = makeBody(true, TTransform(TVec3(0.46f, 0.5f, 0), TQuat()));
    addShape(crate, makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    EXPECT_FALSE(door.containsBody(*crate));
    crate->transform.pos = TVec3(0.35f, 0.5f, 0);  // the first column's centres now at x = 0.4
    // Writing the transform directly leaves the shape's stored world bounds at the old place, so
    // they are brought up to date by hand. The cast holds because the crate's one child is the
    // shape added above.
    static_cast<Shape*>(crate->firstChild)->updateWorldBounds(false, false);
    EXPECT_TRUE(door.containsBody(*crate));
}

TEST_F(TriggerEntityTest, AmbienceRampsInAndTheRecordComesBack)
{
    Trigger a(nullptr);
    a.type = Trigger::kPolygon;
    a.polygon = TArray<TVec2>{{0, 0}, {4, 0}, {4, 4}};
    a.height = 3.0f;
    a.transform = TTransform(TVec3(1, 2, 3), TQuat::fromAxisAngle(kAxisY, 0.5f));
    a.sound = "outdoor/wind.ogg";
    a.soundRamp = 2.0f;
    a.soundGroup = 1;
    a.soundVolume = 0.5f;
    Trigger s(nullptr);
    s.type = Trigger::kSphere;
    s.radius = 1.0f;
    s.sound = "hum";
    // The level depends on the distance to the surface, not to the centre: x = 2 is 1 outside a
    // radius of 1 and gives 0.25, anywhere inside gives full level, and 2.5 outside is silent. The
    // ramp is left at its default here.
    EXPECT_FLOAT_EQ(s.soundLevelAt(TVec3(2, 0, 0)), 0.25f);
    EXPECT_FLOAT_EQ(s.soundLevelAt(TVec3(0, 0, 0)), 1.0f);
    EXPECT_FLOAT_EQ(s.soundLevelAt(TVec3(3.5f, 0, 0)), 0.0f);

    TMemoryStream stream;
    {
        BinWriter w(stream);
        a.save(w);
    }
    stream.setReadPos(0);
    Trigger b(nullptr);
    BinReader r(stream);
    ASSERT_TRUE(b.load(r));
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.transform.pos, a.transform.pos);
    // Stops the test on a wrong count, since the next line reads the third point.
    ASSERT_EQ(b.polygon.count(), 3);
    EXPECT_EQ(b.polygon[2], TVec2(4, 4));
    EXPECT_EQ(b.height, 3.0f);
    EXPECT_EQ(b.sound, a.sound);
    EXPECT_EQ(b.soundGroup, 1);
    EXPECT_EQ(b.soundVolume, 0.5f);

    // A record claiming a huge outline is refused before anything is sized by it.
    TMemoryStream bad;
    {
        // The record is written field by field in the order load expects, so that reading gets as
        // far as the outline's count.
        BinWriter w(bad);
        w.writeUInt16(0);
        w.writeTransform(TTransform());
        w.writeInt32(Trigger::kPolygon);
        w.writeFloat(0);
        w.writeVec3(TVec3());
        w.writeFloat(1);
        // The largest signed 32-bit count; at two floats a point it would ask for about 16 GiB.
        w.writeInt32(0x7fffffff);
    }
    bad.setReadPos(0);
    Trigger c(nullptr);
    BinReader rc(bad);
    EXPECT_FALSE(c.load(rc));
}

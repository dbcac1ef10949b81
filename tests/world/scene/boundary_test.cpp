// The play-area boundary: the push of the player and of bounded bodies back inside, the level
// element, and the wall mesh. Expected positions are worked out here from the clearance rule.
#include <cmath>
#include <string>

#include "../../support/scratch_folder.h"
#include "level_test_support.h"
#include "world/entity/vehicle.h"
#include "world/scene/boundary.h"
#include "world/scene/sceneeffects.h"

namespace {

// The player as the boundary sees him: a position and a velocity it may replace.
struct BoundaryPlayer : SceneEffects {
    // Set directly by the tests before a step and read back after it.
    TVec3 position;
    TVec3 velocity;
    // Counts the placements, which shows a push apart from a step that left the player alone, even
    // where the final position is not compared.
    int32_t placed = 0;
    bool getPlayer(ScenePlayerState& out) override
    {
        out.position = position;
        out.velocity = velocity;
        return true;
    }
    // Writes the same fields getPlayer reads, so a second constrain starts from where the first
    // one put him.
    void placePlayer(const TVec3& p, const TVec3& v) override
    {
        position = p;
        velocity = v;
        placed++;
    }
};

// Builds a square around the origin with the corners in ring order, each joined to the next;
// swapping two would make the edges cross. The second coordinate of a corner is the world's z, so
// half = 50 spans x and z from -50 to 50. Clearing first lets it replace an earlier polygon.
void makeSquare(Boundary& b, float half)
{
    b.polygon.clear();
    b.polygon.push(TVec2(-half, -half));
    b.polygon.push(TVec2(half, -half));
    b.polygon.push(TVec2(half, half));
    b.polygon.push(TVec2(-half, half));
}

class BoundaryTest : public LevelFixture {
protected:
    BoundaryTest() { scene.effects = &player; }
    // The player is a member of this class and is destroyed before the base fixture, so the scene
    // must let go of the pointer first or it would dangle during the base's teardown.
    ~BoundaryTest() override { scene.effects = nullptr; }
    BoundaryPlayer player;
};

} // namespace

// The clearance is one metre from the edges and from the ceiling: with edges at 50 and a ceiling
// at 20, the limits are 49 and 19.
TEST_F(BoundaryTest, ThePlayerIsPushedBackInsideAndLosesHisVelocityAcrossTheEdge)
{
    makeSquare(scene.boundary, 50.0f);
    scene.boundary.maxHeight = 20.0f;
    struct Case {
        const char* what;
        TVec3 start;
        TVec3 velocity;
        bool pushed;
        TVec3 expected;      // where he ends (checked when `exact`)
        bool exact;
        TVec3 velocityAfter; // checked when pushed
    };
    // At x = 49.6 the gap is 0.4 m, so he moves 0.6 m to 49.0 and loses his x velocity of 3, while
    // the 2 along the edge stays. The ceiling row does the same with y. The NaN row expects no
    // placement at all, and its position is not compared because NaN is near nothing.
    const Case cases[] = {
        {"0.4 m inside the +x edge", {49.6f, 0, 0}, {3, 0, 2}, true, {49.0f, 0, 0}, true, {0, 0, 2}},
        {"moving inward keeps nothing of it either", {49.6f, 0, 0}, {-3, 1, 0}, true, {49.0f, 0, 0}, true, {0, 1, 0}},
        {"0.3 m below the ceiling", {0, 19.7f, 0}, {0, 2, 1}, true, {0, 19.0f, 0}, true, {0, 0, 1}},
        {"well inside", {10, 0, 10}, {1, 1, 1}, false, {10, 0, 10}, true, {}},
        {"far outside", {80, 0, 30}, {1, 0, 0}, true, {}, false, {}},
        {"not a number", {NAN, 0, 0}, {1, 0, 0}, false, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player.position = c.start;
        player.velocity = c.velocity;
        // The counter runs on across steps, so it is cleared for each row.
        player.placed = 0;
        scene.boundary.constrain(scene);
        EXPECT_EQ(player.placed, c.pushed ? 1 : 0);
        if (c.exact) {
            EXPECT_TRUE(vecNear(player.position, c.expected, 1e-3f));
        }
        if (c.pushed && c.exact) {
            EXPECT_TRUE(vecNear(player.velocity, c.velocityAfter, 1e-3f));
        }
    }
    // The one from far outside ends inside, a metre clear of every edge, within one step.
    player.position = TVec3(80, 0, 30);
    // Only limits are checked here: z = 30 already lies within them, and x has to come from 80 to
    // 49 or less.
    scene.boundary.constrain(scene);
    EXPECT_LE(std::fabs(player.position.x), 49.0f + 1e-3f);
    EXPECT_LE(std::fabs(player.position.z), 49.0f + 1e-3f);
    EXPECT_TRUE(scene.boundary.containsPoint(player.position));
    // Measured distance: the ceiling 0.3 m above is the nearest thing.
    player.position = TVec3(0, 19.7f, 0);
    // The distance is taken from where he stood when the step began. After the push to 19 the gap
    // would be 1 m, not 0.3.
    scene.boundary.constrain(scene);
    EXPECT_NEAR(scene.boundary.distance, 0.3f, 1e-3f);
}

TEST_F(BoundaryTest, ADriverIsHeldThroughHisVehicle)
{
    makeSquare(scene.boundary, 10.0f);
    Vehicle* car = new Vehicle(nullptr);
    Body* body = new Body(car);
    body->setDynamic(true);
    car->body = body;
    body->transform.pos = TVec3(9.6f, 0.5f, 0.0f);
    // A turn of 0.5 rad gives the quaternion a y of about 0.247, so a push that reset the rotation
    // to identity would show.
    body->transform.rot = TQuat::fromAxisAngle(TVec3(0, 1, 0), 0.5f);
    body->velocity = TVec3(6.0f, 0.0f, 2.0f);
    // He stands 10 m outside the square, so any attempt to hold him directly would raise the
    // placed count.
    player.position = TVec3(20.0f, 0.0f, 0.0f);  // the seat's stale place: not his to fix
    scene.drivenVehicle = car;
    scene.boundary.constrain(scene);
    // The same one metre rule applied to the body: the gap of 0.4 m at x = 9.6 is widened to 1 m
    // at 9.0, and the height stays 0.5.
    EXPECT_TRUE(vecNear(body->transform.pos, TVec3(9.0f, 0.5f, 0.0f), 1e-3f));
    EXPECT_TRUE(vecNear(body->velocity, TVec3(0.0f, 0.0f, 2.0f), 1e-3f));
    EXPECT_NEAR(body->transform.rot.y, TQuat::fromAxisAngle(TVec3(0, 1, 0), 0.5f).y, 1e-6f) << "turned as it was";
    EXPECT_NEAR(scene.boundary.distance, 0.4f, 1e-3f) << "measured from the car";
    EXPECT_EQ(player.placed, 0);

    // On foot again, the player is the one held.
    scene.drivenVehicle = nullptr;
    // Nothing but the driven vehicle has changed, so the stale place at x = 20 now gets him placed
    // once.
    scene.boundary.constrain(scene);
    EXPECT_EQ(player.placed, 1);
}

TEST_F(BoundaryTest, OnlyAwakeDynamicBoundedBodiesArePushedAndTwoPointsHoldNothing)
{
    makeSquare(scene.boundary, 10.0f);
    Body* tagged = new Body(nullptr);
    tagged->setDynamic(true);
    tagged->setTag("bounded");
    tagged->transform.pos = TVec3(12.0f, 1.0f, 0.0f);
    tagged->velocity = TVec3(5.0f, 0.0f, 0.0f);
    Body* target = new Body(nullptr);
    target->setDynamic(true);
    target->setTag("target");
    // Half a metre from the edge at z = -10, so it should end at -9.0. It carries the other tag,
    // "target", which is held just like "bounded".
    target->transform.pos = TVec3(0.0f, 1.0f, -9.5f);
    Body* untagged = new Body(nullptr);
    untagged->setDynamic(true);
    untagged->transform.pos = TVec3(12.0f, 1.0f, 0.0f);
    // Awake and dynamic, so the missing tag is the only thing that keeps this body out of the
    // push.
    untagged->wake();
    target->wake();
    // Set after the rest of the set-up, and the assert confirms that the body really is asleep
    // before the step relies on it.
    tagged->activeCountdown = 0;  // asleep
    ASSERT_FALSE(tagged->isAwake());

    player.position = TVec3(0, 0, 0);
    scene.boundary.constrain(scene);
    EXPECT_EQ(tagged->transform.pos.x, 12.0f) << "asleep: left alone";
    EXPECT_TRUE(vecNear(target->transform.pos, TVec3(0.0f, 1.0f, -9.0f), 1e-3f));
    EXPECT_EQ(untagged->transform.pos.x, 12.0f);

    // Waking is the only change. The body goes from x = 12 to 9 or less and loses its outward
    // speed of 5.
    tagged->wake();
    scene.boundary.constrain(scene);
    EXPECT_LE(tagged->transform.pos.x, 9.0f + 1e-3f);
    EXPECT_NEAR(tagged->velocity.x, 0.0f, 1e-3f);

    // The higher index goes first, so 2 still names the third corner when its turn comes. The two
    // points left enclose no area, and a body and a player at x = 30 must both stay put.
    scene.boundary.polygon.removeAt(3);
    scene.boundary.polygon.removeAt(2);
    tagged->transform.pos = TVec3(30.0f, 1.0f, 0.0f);
    player.position = TVec3(30, 0, 0);
    player.placed = 0;
    scene.boundary.constrain(scene);
    EXPECT_EQ(tagged->transform.pos.x, 30.0f);
    EXPECT_EQ(player.placed, 0);
}

TEST_F(BoundaryTest, TheLevelElementPlacesItsVerticesAndTheMeshFollowsThePolygon)
{
    ScratchFolder folder;
    // The element's pos shifts each vertex: -10 + 5 gives -5 and 10 + 5 gives 15. The pads become
    // two offsets, left and top negated in the first, right and bottom as given in the second.
    ScratchFolder::writeFile(folder / "b.xml", R"(<scene shadowVolume="40 15 40">
        <boundary pos="5 0 0" padleft="2" padtop="3" padright="4" padbottom="6" maxheight="12">
          <vertex pos="-10 -10"/><vertex pos="10 -10"/><vertex pos="10 10"/><vertex pos="-10 10"/>
        </boundary></scene>)");
    SceneLevelRequest request;
    request.path = TString((folder / "b.xml").c_str());
    // Everything below reads what the load produced, so a failed load ends the test here.
    ASSERT_EQ(scene.loadLevel(request), SCENE_LOAD_OK);
    Boundary& b = scene.boundary;
    ASSERT_EQ(b.polygon.count(), 4);
    EXPECT_EQ(b.polygon[0].x, -5.0f);
    EXPECT_EQ(b.polygon[1].x, 15.0f);
    EXPECT_EQ(b.maxHeight, 12.0f);
    EXPECT_EQ(b.pad[0].x, -2.0f);
    EXPECT_EQ(b.pad[0].y, -3.0f);
    EXPECT_EQ(b.pad[1].x, 4.0f);
    EXPECT_EQ(b.pad[1].y, 6.0f);
    TVec2 lo(7, 7), hi(7, 7);
    b.getBounds(lo, hi);
    EXPECT_EQ(lo.x, -5.0f);
    EXPECT_EQ(hi.y, 10.0f);
    // Four walls and the ceiling, each a quad; the walls reach 5 m above the shadow volume.
    EXPECT_EQ(b.mesh.vertices.count, 20u);
    EXPECT_EQ(b.mesh.indices.count, 30u);
    // Looks at the third vertex as floats: index 1 is its height and index 3 the first texture
    // coordinate after the position. The height is 15 + 5 = 20, from the middle shadowVolume
    // number and not from maxheight 12; the edge from -5 to 15 is also 20 long.
    const float* top = reinterpret_cast<const float*>(b.mesh.vertices.data + 2 * b.mesh.vertices.stride());
    EXPECT_EQ(top[1], 20.0f);
    EXPECT_EQ(top[3], 20.0f) << "the texture runs along the wall: one edge's length";

    scene.reset();
    EXPECT_TRUE(b.polygon.isEmpty());
    EXPECT_EQ(b.maxHeight, 0.0f);
    // Put back to 7 because the earlier call had overwritten it with -5.
    lo = TVec2(7, 7);
    b.getBounds(lo, hi);
    EXPECT_EQ(lo.x, 7.0f) << "an empty polygon leaves the bounds alone";
    // With no polygon there is nothing to be outside of, so even a point a million metres away
    // counts as inside.
    EXPECT_TRUE(b.containsPoint(TVec3(1e6f, 0, 0)));
}

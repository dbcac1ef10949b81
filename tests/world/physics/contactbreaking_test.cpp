// Contact rows with breaking limits: which contacts become break candidates and the impulse
// limits of their two sides.
#include <gtest/gtest.h>

#include <cfloat>

#include "physics_world.h"
#include "world/entity/joint.h"

namespace {

// Calls addContact directly for one hand-placed contact, so the limits can be read before a solve
// uses them; the last test runs a whole step instead.
class ContactBreakingTest : public PhysicsWorld {
protected:
    struct Side {
        uint8_t index = TestIndex::Wood;
        const char* tag = nullptr; // on the body
        const char* shapeTag = nullptr;
        // Multiplies the material's limit: wood gives 1,200 at 1.0 and 600 at 0.5.
        float strength = 1.0f;
    };
    // Without a candidate both limits are FLT_MAX, so the expected rows of the table must say the
    // same.
    struct Result {
        bool candidate;
        float limitA, limitB;
    };
    // A dynamic shape A moving at `speed` against a static shape B, one contact between them.
    Result contact(const Side& a, const Side& b, float speed, bool jointed = false)
    {
        // One test calls this once per table row, so bodies, tags and joints of the previous row
        // must be gone.
        scene.reset();
        Body* bodyB = makeBody(false, TTransform(TVec3(0, -1, 0), TQuat()));
        Shape* shapeB = addShape(bodyB, makeGrid(4, 4, 4, [&](int32_t, int32_t, int32_t) { return b.index; }));
        Body* bodyA = makeBox(TVec3(5, 0, 0), 4, a.index);
        Shape* shapeA = static_cast<Shape*>(bodyA->firstChild);
        // Body tags and shape tags are set separately because the table uses both: "unbreakable"
        // and "autobreak" on the body, "breakall" on the shape.
        for (auto [entity, tag] : {std::pair<Entity*, const char*>{bodyA, a.tag}, {shapeA, a.shapeTag},
                                   {bodyB, b.tag}, {shapeB, b.shapeTag}})
            if (tag)
                entity->setTag(tag);
        shapeA->strength = a.strength;
        shapeB->strength = b.strength;
        if (jointed)
            (new Joint(bodyA))->attach(shapeB, shapeA);
        stepFrame(); // registers both bodies with the solver
        // Set after the step, which has already let gravity act on the box. With no spin, the
        // speed at the contact point is exactly `speed` along the normal (0, -1, 0).
        bodyA->velocity = TVec3(0, -speed, 0);
        bodyA->angularVelocity = TVec3();
        TArray<BreakCandidate> candidates;
        // The boxes stand about five metres apart, so the step finds no contact between them and
        // this is the only one. Voxel (0, 3, 0) lies in B's top layer.
        physics().addContact(0, shapeA, shapeB, 0, int32_t(shapeB->grid->indexOf(0, 3, 0)), TVec3(5, 0, 0),
                             TVec3(0, -1, 0), 0.0f, 0, candidates);
        if (candidates.isEmpty())
            return {false, FLT_MAX, FLT_MAX};
        EXPECT_EQ(candidates.count(), 1);
        // The order of the shapes must survive, or limitA and limitB would be compared with the
        // wrong sides.
        EXPECT_EQ(candidates[0].shapeA, shapeA);
        EXPECT_EQ(candidates[0].shapeB, shapeB);
        return {true, candidates[0].limitA, candidates[0].limitB};
    }
};

TEST_F(ContactBreakingTest, LimitsComeFromMaterialsStrengthsSpeedAndTags)
{
    struct Case {
        const char* name;
        Side a, b;
        float speed;
        bool jointed;
        Result expected;
    };
    const Side wood, masonry{TestIndex::Masonry};
    const Side halfWood{TestIndex::Wood, nullptr, nullptr, 0.5f};
    const Side none{TestIndex::None};
    const Side unbreakable{TestIndex::Wood, "unbreakable"};
    const Side autobreak{TestIndex::Wood, "autobreak"};
    const Side breakall{TestIndex::Wood, nullptr, "breakall"};
    // Speeds 7 and 6 lie on either side of the impact threshold, which must be exceeded. One
    // breakable side is enough for a candidate, the other then holding FLT_MAX. A breakall shape
    // is itself spared, though made of wood, and lowers the other side to 0.01 at any speed, even
    // across a joint.
    const Case cases[] = {
        {"wood of strength 1 breaks at 1,200", wood, masonry, 7.0f, false, {true, 1200.0f, 2400.0f}},
        {"shape strength scales the limit", halfWood, wood, 7.0f, false, {true, 600.0f, 1200.0f}},
        {"speed 6 without autobreak", wood, masonry, 6.0f, false, {false, FLT_MAX, FLT_MAX}},
        {"autobreak at rest", autobreak, masonry, 0.0f, false, {true, 1200.0f, 2400.0f}},
        {"a material that never breaks", none, wood, 7.0f, false, {true, FLT_MAX, 1200.0f}},
        {"two unbreakable sides", unbreakable, Side{TestIndex::Wood, "unbreakable"}, 9.0f, false,
         {false, FLT_MAX, FLT_MAX}},
        {"a joint between the shapes", wood, masonry, 9.0f, true, {false, FLT_MAX, FLT_MAX}},
        {"breakall at rest", breakall, masonry, 0.0f, false, {true, FLT_MAX, 0.01f}},
        {"breakall across a joint", breakall, masonry, 9.0f, true, {true, FLT_MAX, 0.01f}},
        {"breakall spares the unbreakable", breakall, Side{TestIndex::Wood, "unbreakable"}, 0.0f, false,
         {false, FLT_MAX, FLT_MAX}},
    };
    for (const Case& c : cases) {
        const Result r = contact(c.a, c.b, c.speed, c.jointed);
        EXPECT_EQ(r.candidate, c.expected.candidate) << c.name;
        EXPECT_FLOAT_EQ(r.limitA, c.expected.limitA) << c.name;
        EXPECT_FLOAT_EQ(r.limitB, c.expected.limitB) << c.name;
    }
}

TEST_F(ContactBreakingTest, TheRowsImpulseIsCappedAtTheSmallerLimit)
{
    // A breakall shape lying on a wood shape: the contact may push with 0.01 at most.
    makeGround(20, 2, 20, 0.0f, -0.5f, -0.5f, TestIndex::Wood);
    Body* box = makeBox(TVec3(0, 0, 0));
    box->firstChild->setTag("breakall");
    box->velocity = TVec3(0, -3, 0);
    stepFrame();
    TArray<VoxelContact> contacts;
    physics().getContacts(contacts);
    // Without a contact the box would simply fall and the velocity check below would pass without
    // testing the cap.
    ASSERT_GT(contacts.count(), 0);
    // All its contacts together may take at most 0.01 each off the box's momentum.
    const float mass = 1.0f / box->invMass;
    // Gravity alone takes -3 to about -3.167 in one step of 1/60 s. A contact without the cap
    // would stop the box, a change of about 3, far outside this tolerance; the 1e-4 covers
    // rounding.
    EXPECT_NEAR(box->velocity.y, -3.0f - 10.0f / 60.0f, 0.01f * float(contacts.count()) / mass + 1e-4f);
    // The step empties its candidates once it has read them.
    EXPECT_EQ(physics().breakCandidates().count(), 0);
}

} // namespace

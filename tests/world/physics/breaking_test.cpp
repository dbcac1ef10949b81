// Breaking after the solve: contacts whose impulse reached a limit become holes in the bodies
// that gave way, one hole per pair of bodies within a metre, the bodies taken in handle order.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "physics_world.h"
#include "world/destruction/destruction.h"
#include "world/entity/voxelobject.h"
#include "world/physics/contacts.h"
#include "world/physics/physics_breaking.h"

namespace {

class BreakingTest : public PhysicsWorld {
protected:
    // A static wood slab 3 × 0.4 × 3 m whose corner is at (x0, −0.4, 0), top face at 0.
    Body* slab(float x0 = 0.0f) { return makeGround(30, 4, 30, 0.0f, x0, 0.0f, TestIndex::Wood); }
    static Shape* shapeOf(Body* body) { return static_cast<Shape*>(body->firstChild); }
    static std::vector<uint8_t> voxels(const Shape* shape)
    {
        return std::vector<uint8_t>(shape->grid->voxels, shape->grid->voxels + shape->grid->getVoxelTotal());
    }
    static int32_t filled(Body* body) { return shapeOf(body)->grid->countNonEmptyVoxels(); }
};

TEST_F(BreakingTest, HolesFollowTheRatioAndJoinWithinAMetre)
{
    // The centre of slab voxel (15, 3, 15), and a metal box resting on the slab.
    const TVec3 p(1.55f, -0.05f, 1.55f);
    const TVec3 near = p + TVec3(0.6f, 0.0f, 0.0f);
    const TVec3 apart = p + TVec3(0.0f, 0.0f, 1.0f);
    auto cut = [&](std::vector<uint8_t>& out) {
        Body* wall = slab();
        Body* box = makeBox(TVec3(1.0f, 0.0f, 1.0f), 4, TestIndex::Metal);
        Shape* w = shapeOf(wall);
        Shape* b = shapeOf(box);
        TArray<BreakCandidate> candidates;
        TArray<float> impulses;
        // Over the wood's limit; joined with the next one (0.6 m away); one more than 1 m from
        // the joined centre, with its sides the other way round; one below both limits.
        candidates.push(BreakCandidate{0, b, w, p, FLT_MAX, 1200.0f});
        impulses.push(1500.0f);
        candidates.push(BreakCandidate{0, b, w, near, FLT_MAX, 1200.0f});
        impulses.push(1300.0f);
        candidates.push(BreakCandidate{0, w, b, apart, 1200.0f, FLT_MAX});
        impulses.push(1200.0f);
        candidates.push(BreakCandidate{0, b, w, p, FLT_MAX, 1200.0f});
        impulses.push(100.0f);
        const int32_t boxVoxels = filled(box);
        const int32_t before = scene.brokenVoxels;
        randomSeed(3);
        breakContacts(scene, candidates, impulses);
        EXPECT_TRUE(candidates.isEmpty());
        EXPECT_TRUE(impulses.isEmpty());
        EXPECT_EQ(filled(box), boxVoxels) << "the unbreakable side of a contact stays whole";
        out = voxels(w);
        return scene.brokenVoxels - before;
    };
    std::vector<uint8_t> broken;
    const int32_t removed = cut(broken);
    EXPECT_GT(removed, 0);

    // The same holes asked of the destruction service directly: ratio 1.25 at the joined
    // centre, ratio 1 at the third contact.
    scene.reset();
    Body* wall = slab();
    makeBox(TVec3(1.0f, 0.0f, 1.0f), 4, TestIndex::Metal);
    TArray<HoleRequest> holes;
    holes.push(HoleRequest{(p + near) * 0.5f, 1.2f * 1.25f, 0.8f * 1.25f, 0.0f});
    holes.push(HoleRequest{apart, 1.2f, 0.8f, 0.0f});
    const int32_t before = scene.brokenVoxels;
    randomSeed(3);
    scene.destruction()->makeHoles(wall, holes, true, nullptr);
    EXPECT_EQ(scene.brokenVoxels - before, removed);
    EXPECT_TRUE(voxels(shapeOf(wall)) == broken) << "the slab differs from the one the holes cut directly";
}

TEST_F(BreakingTest, BodiesBreakInOrderOfHandle)
{
    // The first hole of the frame is the one the frame update reports: it belongs to the body
    // with the lower handle, whatever the order of the contacts.
    Body* first = slab(0.0f);
    Body* second = slab(10.0f);
    Body* box = makeBox(TVec3(5.0f, 0.0f, 1.0f), 4, TestIndex::Metal);
    ASSERT_LT(first->handle, second->handle);
    const TVec3 inFirst(1.55f, -0.05f, 1.55f), inSecond(11.55f, -0.05f, 1.55f);
    TArray<BreakCandidate> candidates;
    TArray<float> impulses;
    candidates.push(BreakCandidate{0, shapeOf(box), shapeOf(second), inSecond, FLT_MAX, 1200.0f});
    impulses.push(1200.0f);
    candidates.push(BreakCandidate{0, shapeOf(box), shapeOf(first), inFirst, FLT_MAX, 1200.0f});
    impulses.push(1200.0f);
    scene.breakRecord.active = false;
    breakContacts(scene, candidates, impulses);
    ASSERT_TRUE(scene.breakRecord.active);
    EXPECT_EQ(scene.breakRecord.centre, inFirst);
    EXPECT_LT(filled(first), 30 * 4 * 30);
    EXPECT_LT(filled(second), 30 * 4 * 30);
}

TEST_F(BreakingTest, StepBreaksBreakableSidesOnly)
{
    struct Case {
        const char* name;
        uint8_t boxIndex;
        const char* boxTag;
        const char* slabTag;
        float speed;
        float slabStrength; // scales the wood's limit of 1,200 (so the box's weight can reach it)
        bool slabBreaks;
    };
    const Case cases[] = {
        {"breakall resting on wood", TestIndex::Metal, "breakall", nullptr, 0.0f, 1.0f, true},
        {"metal fast into weak wood", TestIndex::Metal, nullptr, nullptr, 20.0f, 0.05f, true},
        {"both unbreakable, fast", TestIndex::Metal, "unbreakable", "unbreakable", 20.0f, 0.05f, false},
        // Below the impact speed of 6 (breakall acts at any speed), so that only the breakall
        // rule could break anything.
        {"breakall on unbreakable wood", TestIndex::Metal, "breakall", "unbreakable", 5.0f, 0.05f, false},
        {"slow metal on weak wood", TestIndex::Metal, nullptr, nullptr, 1.0f, 0.05f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.reset();
        Body* wall = slab();
        if (c.slabTag)
            wall->setTag(c.slabTag);
        shapeOf(wall)->strength = c.slabStrength;
        Body* box = makeBox(TVec3(1.0f, 0.0f, 1.0f), 8, c.boxIndex);
        if (c.boxTag)
            box->firstChild->setTag(c.boxTag);
        box->velocity = TVec3(0.0f, -c.speed, 0.0f);
        const int32_t before = filled(wall);
        stepFrame(3);
        EXPECT_EQ(filled(wall) < before, c.slabBreaks) << filled(wall) << " of " << before;
        EXPECT_EQ(scene.brokenVoxels > 0, c.slabBreaks);
        EXPECT_EQ(physics().breakCandidates().count(), 0);
    }
}

} // namespace

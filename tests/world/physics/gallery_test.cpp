// A gallery of the ordinary scenes a player builds, each left alone and checked for what the
// player sees: what was built to stand stands, nothing goes faster than gravity gives from the
// scene's height, nothing ends below the ground and no two bodies end inside each other.
//
// The suite runs a table of towers a CI machine steps in seconds; SKV_TOWERS=all runs every
// tower of the full table (scripts/strike_sweep does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "physics_world.h"

namespace {

constexpr float kGravity = 10.0f;
constexpr int kFrames = 600;

// A centred tower of like bodies of w × h × w voxels on a 2 × 0.2 × 2 m slab of masonry
// (800 kg), loose or static, on a wide static floor.
struct Tower {
    int count;
    int width;  // voxels
    int height; // voxels
    uint8_t material;
    bool staticSlab;

    std::string name() const
    {
        const std::string body = height == width ? std::to_string(width) + "-voxel crates"
                                                 : std::to_string(width) + "-voxel plates";
        return std::to_string(count) + " " + (material == TestIndex::Metal ? "metal " : "wooden ") + body + " on a " +
               (staticSlab ? "static" : "loose") + " slab";
    }
    // Towers up to this many bodies stood before the solver's shock pass went up 32 levels.
    bool stands() const { return count <= 24; }
};

constexpr uint8_t kWood = TestIndex::Wood;
constexpr uint8_t kMetal = TestIndex::Metal;

// The suite's towers: the plate tower of every height on a loose slab, and the others of a few
// heights each.
const Tower kSuiteTowers[] = {
    {8, 10, 1, kWood, false},   {12, 10, 1, kWood, false},  {16, 10, 1, kWood, false},
    {24, 10, 1, kWood, false},  {31, 10, 1, kWood, false},  {40, 10, 1, kWood, false},
    {60, 10, 1, kWood, false},  {12, 5, 1, kWood, false},   {14, 5, 1, kWood, false},
    {14, 10, 1, kMetal, false}, {40, 10, 1, kMetal, false}, {16, 10, 1, kWood, true},
    {60, 10, 1, kWood, true},   {24, 5, 1, kMetal, true},   {12, 3, 3, kWood, false},
    {24, 3, 3, kWood, false},   {40, 3, 3, kMetal, true},
};

// Every count with every body and slab.
std::vector<Tower> allTowers()
{
    std::vector<Tower> towers;
    for (int count : {8, 12, 14, 16, 24, 31, 40, 60})
        for (int body = 0; body < 3; body++)
            for (uint8_t material : {kWood, kMetal})
                for (bool staticSlab : {false, true}) {
                    const int width = body == 0 ? 10 : body == 1 ? 5 : 3;
                    towers.push_back(Tower{count, width, body == 2 ? 3 : 1, material, staticSlab});
                }
    return towers;
}

class GalleryTest : public PhysicsWorld {
protected:
    // What a player saw of a scene over its frames.
    struct Seen {
        float topSpeed = 0.0f;
        int topSpeedFrame = -1;
        int belowGround = 0; // bodies whose centre went below the ground's top in any frame
        int insidePairs = 0; // pairs of bodies inside each other at the end
    };

    // A dynamic (or static) box of sx × sy × sz voxels of one material, its corner at `corner`.
    Body* block(const TVec3& corner, int32_t sx, int32_t sy, int32_t sz, uint8_t material, bool dynamic = true)
    {
        Body* body = makeBody(dynamic, TTransform(corner, TQuat()));
        addShape(body, makeGrid(sx, sy, sz, [material](int32_t, int32_t, int32_t) { return material; }));
        body->updateMass();
        body->setTransform(body->transform);
        return body;
    }

    // The tower's bodies, the slab first; the floor's top is at 0.
    TArray<Body*> buildTower(const Tower& t)
    {
        makeGround(240, 2, 240, 0.0f, -12.0f, -12.0f);
        TArray<Body*> bodies;
        bodies.push(block(TVec3(-1.0f, 0.0f, -1.0f), 20, 2, 20, TestIndex::Masonry, !t.staticSlab));
        const float half = 0.05f * float(t.width), h = 0.1f * float(t.height);
        for (int i = 0; i < t.count; i++)
            bodies.push(block(TVec3(-half, 0.2f + h * float(i), -half), t.width, t.height, t.width, t.material));
        return bodies;
    }

    // Steps the scene `frames` frames and sees what a player sees of `bodies`.
    Seen watch(const TArray<Body*>& bodies, int frames)
    {
        Seen seen;
        std::vector<uint8_t> below(size_t(bodies.count()), 0);
        for (int f = 0; f < frames; f++) {
            stepFrame();
            for (int i = 0; i < bodies.count(); i++) {
                const Body* b = bodies[i];
                const float speed = b->velocity.length();
                if (speed > seen.topSpeed) {
                    seen.topSpeed = speed;
                    seen.topSpeedFrame = f;
                }
                below[size_t(i)] |= b->getWorldCenterOfMass().y < 0.0f;
            }
        }
        seen.belowGround = int(std::count(below.begin(), below.end(), uint8_t(1)));
        for (int i = 0; i < bodies.count(); i++)
            for (int j = i + 1; j < bodies.count(); j++)
                if (near(bodies[i], bodies[j]) && (lodged(bodies[i], bodies[j]) > 0 || lodged(bodies[j], bodies[i]) > 0))
                    seen.insidePairs++;
        return seen;
    }

    // Whether two bodies' boxes of voxels may touch: their centres are closer than their reaches.
    static bool near(const Body* a, const Body* b)
    {
        const auto reach = [](const Body* body) {
            const Shape* s = static_cast<const Shape*>(body->firstChild);
            return 0.5f * s->grid->voxelSize * TVec3(float(s->grid->sizeX), float(s->grid->sizeY), float(s->grid->sizeZ)).length();
        };
        return (a->getWorldCenterOfMass() - b->getWorldCenterOfMass()).length() < reach(a) + reach(b);
    }

    // The speed a body gains falling from `height` to the ground.
    static float fallSpeed(float height) { return sqrtf(2.0f * kGravity * height); }
};

TEST_F(GalleryTest, TowersStandOrFallAtTheSpeedsGravityGivesAndNothingEndsInsideAnother)
{
    const bool all = getenv("SKV_TOWERS") && std::string(getenv("SKV_TOWERS")) == "all";
    const std::vector<Tower> towers = all ? allTowers() : std::vector<Tower>(std::begin(kSuiteTowers), std::end(kSuiteTowers));
    ScopedJobManager jobs(0);
    int fallen = 0;
    for (const Tower& t : towers) {
        SCOPED_TRACE(t.name());
        scene.reset();
        const TArray<Body*> bodies = buildTower(t);
        const float top = 0.2f + 0.1f * float(t.height * t.count);
        const Seen seen = watch(bodies, kFrames);
        EXPECT_LE(seen.topSpeed, fallSpeed(top)) << "at frame " << seen.topSpeedFrame;
        EXPECT_EQ(seen.belowGround, 0);
        EXPECT_EQ(seen.insidePairs, 0);
        // Standing: every body's centre within half a metre of the tower's axis, the top one
        // near its height (the weight on each layer presses it a few millimetres into the one
        // below: 40 plates stand 10 to 18 cm lower).
        float offset = 0.0f;
        for (const Body* b : bodies)
            if (b->dynamic) {
                const TVec3 c = b->getWorldCenterOfMass();
                offset = std::max(offset, sqrtf(c.x * c.x + c.z * c.z));
            }
        const float topNow = bodies[bodies.count() - 1]->getWorldCenterOfMass().y + 0.05f * float(t.height);
        const bool standing = offset < 0.5f && topNow > 0.9f * top;
        if (t.stands()) {
            EXPECT_TRUE(standing) << "leans " << offset << " m, its top at " << topNow << " m of " << top;
        }
        fallen += !standing;
        if (all)
            printf("%-45s top speed %6.2f m/s (%5.2f allowed), %s (%.2f m, top %.2f of %.2f), %d below, %d pairs inside\n", t.name().c_str(),
                   seen.topSpeed, fallSpeed(top), standing ? "stands" : "fell", offset, topNow, top, seen.belowGround, seen.insidePairs);
    }
    printf("towers %d: %d fell\n", int(towers.size()), fallen);
}

TEST_F(GalleryTest, AToppledTowerEndsTheSameOnAnyNumberOfWorkers)
{
    // Sixty plates topple, wedge into one another and are stopped short within steps; the shock
    // pass runs in islands taken by any thread.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        const TArray<Body*> bodies = buildTower(Tower{60, 10, 1, kWood, false});
        stepFrame(300);
        runs.push_back(finalStates(bodies));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_EQ(runs[0], runs[i]) << "run " << i;
}

} // namespace

// A gallery of the ordinary scenes a player builds, each left alone and checked for what the
// player sees: what was built to stand stands, nothing goes faster than gravity gives from the
// scene's height, nothing ends below the ground and no two bodies end inside each other.
//
// The suite runs a table of towers and the other scenes at sizes a CI machine steps in seconds;
// SKV_TOWERS=all runs every tower of the full table and SKV_GALLERY=all the other scenes at
// their full sizes (scripts/strike_sweep does both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "physics_world.h"
#include "world/entity/joint.h"

namespace {

constexpr float kGalleryGravity = 10.0f;
constexpr int kGalleryFrames = 600;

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

constexpr uint8_t kTowerWood = TestIndex::Wood;
constexpr uint8_t kTowerMetal = TestIndex::Metal;

// The suite's towers: the plate tower of every height on a loose slab, and the others of a few
// heights each.
const Tower kSuiteTowers[] = {
    {8, 10, 1, kTowerWood, false},   {12, 10, 1, kTowerWood, false},  {16, 10, 1, kTowerWood, false},
    {24, 10, 1, kTowerWood, false},  {31, 10, 1, kTowerWood, false},  {40, 10, 1, kTowerWood, false},
    {60, 10, 1, kTowerWood, false},  {12, 5, 1, kTowerWood, false},   {14, 5, 1, kTowerWood, false},
    {14, 10, 1, kTowerMetal, false}, {40, 10, 1, kTowerMetal, false}, {16, 10, 1, kTowerWood, true},
    {60, 10, 1, kTowerWood, true},   {24, 5, 1, kTowerMetal, true},   {12, 3, 3, kTowerWood, false},
    {24, 3, 3, kTowerWood, false},   {40, 3, 3, kTowerMetal, true},
};

// Every count with every body and slab.
std::vector<Tower> allTowers()
{
    std::vector<Tower> towers;
    for (int count : {8, 12, 14, 16, 24, 31, 40, 60})
        for (int body = 0; body < 3; body++)
            for (uint8_t material : {kTowerWood, kTowerMetal})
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

    // Steps the scene `frames` frames (with the scene's rope step after each) and sees what a
    // player sees of the dynamic ones of `bodies`.
    Seen watch(const TArray<Body*>& bodies, int frames)
    {
        Seen seen;
        std::vector<uint8_t> below(size_t(bodies.count()), 0);
        for (int f = 0; f < frames; f++) {
            stepFrame();
            scene.updateRopes(1.0f / 60.0f);
            for (int i = 0; i < bodies.count(); i++) {
                const Body* b = bodies[i];
                if (!b->dynamic)
                    continue;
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
                if ((bodies[i]->dynamic || bodies[j]->dynamic) && near(bodies[i], bodies[j]) && (lodged(bodies[i], bodies[j]) > 0 || lodged(bodies[j], bodies[i]) > 0))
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

    // A joint holding two bodies at a world point (a ball).
    Joint* ballAt(Body* a, Body* b, const TVec3& at)
    {
        Joint* j = new Joint(nullptr);
        j->attach(static_cast<Shape*>(a->firstChild), static_cast<Shape*>(b->firstChild),
                  a->transform.inverseTransformPoint(at), b->transform.inverseTransformPoint(at));
        j->rotStrength = 0.0f;
        return j;
    }
    // A rope between the nearest shapes of two bodies at its ends.
    Joint* ropeBetween(const TVec3& a, const TVec3& b)
    {
        Joint* j = new Joint(nullptr);
        j->createRope(a, b, 0.1f, TColor(1, 1, 1), 0.0f, 0.0f, 0.0f, nullptr);
        EXPECT_TRUE(j->shapeA && j->shapeB && j->shapeA != j->shapeB);
        return j;
    }

public: // the table's cases build their scenes with these
    // ---- The gallery's scenes: each returns its bodies and how high it reaches -------------
    struct Built {
        TArray<Body*> bodies;
        float height;
        // Where the scene is as it should be at the end (standing, resting as built); empty
        // for a scene whose bodies are meant to fall (a domino row).
        std::function<std::string(const TArray<Body*>&)> asBuilt;
    };
    // Where each body ended farther than `tolerance` from where it was built ("" when none): a
    // pyramid of crates settles by up to 11 cm at its top.
    static std::function<std::string(const TArray<Body*>&)> nearWhereBuilt(const TArray<Body*>& bodies, float tolerance)
    {
        std::vector<TVec3> at;
        for (const Body* b : bodies)
            at.push_back(b->getWorldCenterOfMass());
        return [at, tolerance](const TArray<Body*>& now) {
            for (int i = 0; i < now.count(); i++) {
                const float moved = (now[i]->getWorldCenterOfMass() - at[size_t(i)]).length();
                if (now[i]->dynamic && moved > tolerance) {
                    const TVec3 d = now[i]->getWorldCenterOfMass() - at[size_t(i)];
                    return "body " + std::to_string(i) + " moved " + std::to_string(moved) + " m (" + std::to_string(d.x) + ", " + std::to_string(d.y) + ", " + std::to_string(d.z) + ")";
                }
            }
            return std::string();
        };
    }
    // A pyramid of 0.3 m wooden crates, `rows` at its foot, each row centred on the one below.
    Built pyramid(int rows)
    {
        makeGround(120, 2, 60, 0.0f, -6.0f, -3.0f);
        Built out;
        for (int row = 0; row < rows; row++)
            for (int i = 0; i < rows - row; i++)
                out.bodies.push(block(TVec3(-0.15f * float(rows) + 0.15f * float(row) + 0.3f * float(i), 0.3f * float(row), -0.15f), 3, 3, 3, kTowerWood));
        out.height = 0.3f * float(rows);
        out.asBuilt = nearWhereBuilt(out.bodies, 0.15f);
        return out;
    }
    // A wall of 0.4 x 0.2 x 0.2 m bricks, `courses` high and `bricks` long, each course laid half
    // a brick along from the one below (and one brick shorter, so that none overhangs).
    Built brickWall(int courses, int bricks)
    {
        makeGround(40 + 4 * bricks, 2, 60, 0.0f, -2.0f, -3.0f);
        Built out;
        for (int c = 0; c < courses; c++)
            for (int i = 0; i < bricks - c % 2; i++)
                out.bodies.push(block(TVec3(0.4f * float(i) + (c % 2 ? 0.2f : 0.0f), 0.2f * float(c), -0.1f), 4, 2, 2, TestIndex::Masonry));
        out.height = 0.2f * float(courses);
        out.asBuilt = nearWhereBuilt(out.bodies, 0.15f);
        return out;
    }
    // A row of 0.1 x 0.8 x 0.4 m wooden dominoes 0.4 m apart, the first pushed over.
    Built dominoes(int count)
    {
        makeGround(40 + 4 * count, 2, 60, 0.0f, -2.0f, -3.0f);
        Built out;
        for (int i = 0; i < count; i++)
            out.bodies.push(block(TVec3(0.4f * float(i), 0.0f, -0.2f), 1, 8, 4, kTowerWood));
        out.bodies[0]->angularVelocity = TVec3(0.0f, 0.0f, -2.0f);
        out.height = 0.8f;
        return out;
    }
    // A pile of 0.4 m wooden boxes: n x n x n of them let go just apart, a little staggered.
    Built pile(int n)
    {
        makeGround(160, 2, 160, 0.0f, -8.0f, -8.0f);
        Built out;
        for (int y = 0; y < n; y++)
            for (int z = 0; z < n; z++)
                for (int x = 0; x < n; x++)
                    out.bodies.push(block(TVec3(0.45f * float(x) + 0.05f * float(y % 2), 0.05f + 0.45f * float(y), 0.45f * float(z)), 4, 4, 4, kTowerWood));
        out.height = 0.45f * float(n) + 0.05f;
        return out;
    }
    // A chain of `links` 0.4 m rods on ball joints hanging from a static block, at rest.
    Built hangingChain(int links)
    {
        makeGround(60, 2, 60, 0.0f, -3.0f, -3.0f);
        const float top = 0.4f * float(links) + 1.0f;
        Built out;
        Body* above = block(TVec3(-0.1f, top, -0.1f), 2, 2, 2, TestIndex::Masonry, false);
        for (int k = 0; k < links; k++) {
            Body* link = block(TVec3(-0.05f, top - 0.4f * float(k + 1), -0.05f), 1, 4, 1, TestIndex::Metal);
            ballAt(above, link, TVec3(0.0f, top - 0.4f * float(k), 0.0f));
            out.bodies.push(link);
            above = link;
        }
        out.height = top;
        out.asBuilt = nearWhereBuilt(out.bodies, 0.15f);
        return out;
    }
    // A rope bridge: `planks` 0.4 x 0.1 x 0.6 m wooden planks with 10 cm gaps between two
    // masonry posts, a rope at the front and the back edge of every gap, and a 0.3 m crate
    // on the middle plank.
    Built ropeBridge(int planks)
    {
        makeGround(120, 2, 60, 0.0f, -2.0f, -2.0f);
        const float top = 2.0f;
        Built out;
        block(TVec3(-0.4f, top - 0.4f, 0.0f), 4, 4, 6, TestIndex::Masonry, false);
        block(TVec3(0.5f * float(planks) + 0.1f, top - 0.4f, 0.0f), 4, 4, 6, TestIndex::Masonry, false);
        for (int i = 0; i < planks; i++)
            out.bodies.push(block(TVec3(0.1f + 0.5f * float(i), top - 0.1f, 0.0f), 4, 1, 6, kTowerWood));
        for (int gap = 0; gap <= planks; gap++)
            for (float z : {0.05f, 0.55f})
                ropeBetween(TVec3(0.5f * float(gap) - 0.001f, top - 0.05f, z), TVec3(0.5f * float(gap) + 0.101f, top - 0.05f, z));
        out.bodies.push(block(TVec3(0.1f + 0.5f * float(planks / 2) + 0.05f, top + 0.01f, 0.15f), 3, 3, 3, kTowerWood));
        out.height = top + 0.3f;
        // The deck sags under its weight and the crate's; nothing falls off it.
        out.asBuilt = [top](const TArray<Body*>& now) {
            for (int i = 0; i < now.count(); i++)
                if (now[i]->getWorldCenterOfMass().y < top - 1.0f)
                    return "body " + std::to_string(i) + " fell to " + std::to_string(now[i]->getWorldCenterOfMass().y) + " m";
            return std::string();
        };
        return out;
    }
    // A 3 m wooden plank on a hinge over a static block, a 0.3 m crate at each end, one of
    // metal: the plank tips to the metal crate's side and rests there with both crates on it.
    Built seesaw()
    {
        makeGround(80, 2, 40, 0.0f, -4.0f, -2.0f);
        Built out;
        Body* pivot = block(TVec3(-0.1f, 0.0f, -0.3f), 2, 5, 6, TestIndex::Masonry, false);
        Body* plank = block(TVec3(-1.5f, 0.5f, -0.3f), 30, 1, 6, kTowerWood);
        Joint* hinge = ballAt(pivot, plank, TVec3(0.0f, 0.5f, 0.0f));
        hinge->type = Joint::TYPE_HINGE;
        hinge->axisA = hinge->axisB = TVec3(0.0f, 0.0f, 1.0f);
        out.bodies.push(plank);
        out.bodies.push(block(TVec3(-1.45f, 0.61f, -0.15f), 3, 3, 3, kTowerWood));
        out.bodies.push(block(TVec3(1.15f, 0.61f, -0.15f), 3, 3, 3, kTowerMetal));
        out.height = 1.0f;
        out.asBuilt = [](const TArray<Body*>& now) {
            // Both crates still on the plank: above it and within its length.
            for (int i = 1; i < 3; i++) {
                const TVec3 local = now[0]->transform.inverseTransformPoint(now[i]->getWorldCenterOfMass());
                if (local.x < 0.0f || local.x > 3.0f || local.y < 0.1f)
                    return "crate " + std::to_string(i) + " off the plank";
            }
            return std::string();
        };
        return out;
    }

    // The speed a body gains falling from `height` to the ground.
    static float fallSpeed(float height) { return sqrtf(2.0f * kGalleryGravity * height); }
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
        const Seen seen = watch(bodies, kGalleryFrames);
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

TEST_F(GalleryTest, OrdinaryScenesRestAsBuiltOrFallAsGravityGives)
{
    // SKV_GALLERY=all builds each scene at its full size.
    const bool all = getenv("SKV_GALLERY") && std::string(getenv("SKV_GALLERY")) == "all";
    struct Case {
        std::string name;
        std::function<Built(GalleryTest&)> build;
    };
    const Case cases[] = {
        {"a pyramid of 10 rows of crates", [](GalleryTest& t) { return t.pyramid(10); }},
        {"a wall of bricks", [all](GalleryTest& t) { return t.brickWall(8, all ? 16 : 6); }},
        {"a row of dominoes", [all](GalleryTest& t) { return t.dominoes(all ? 60 : 20); }},
        {"a pile of boxes", [all](GalleryTest& t) { return t.pile(all ? 10 : 5); }},
        {"a hanging chain of 50 links", [](GalleryTest& t) { return t.hangingChain(50); }},
        {"a rope bridge with a crate on it", [all](GalleryTest& t) { return t.ropeBridge(all ? 12 : 6); }},
        {"crates on a plank seesaw", [](GalleryTest& t) { return t.seesaw(); }},
    };
    ScopedJobManager jobs(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.reset();
        const Built built = c.build(*this);
        const Seen seen = watch(built.bodies, kGalleryFrames);
        // Pushed domino and tipping seesaw included, nothing outruns a fall from the top.
        EXPECT_LE(seen.topSpeed, fallSpeed(built.height)) << "at frame " << seen.topSpeedFrame;
        EXPECT_EQ(seen.belowGround, 0);
        EXPECT_EQ(seen.insidePairs, 0);
        if (built.asBuilt) {
            EXPECT_EQ(built.asBuilt(built.bodies), "");
        }
        if (all)
            printf("%-35s %4d bodies, top speed %6.2f m/s (%5.2f allowed), %d below, %d pairs inside\n", c.name.c_str(),
                   built.bodies.count(), seen.topSpeed, fallSpeed(built.height), seen.belowGround, seen.insidePairs);
    }
}

TEST_F(GalleryTest, AToppledTowerEndsTheSameOnAnyNumberOfWorkers)
{
    // Sixty plates topple, wedge into one another and are stopped short within steps; the shock
    // pass runs in islands taken by any thread.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        const TArray<Body*> bodies = buildTower(Tower{60, 10, 1, kTowerWood, false});
        stepFrame(300);
        runs.push_back(finalStates(bodies));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_EQ(runs[0], runs[i]) << "run " << i;
}

} // namespace

// A gallery of the ordinary scenes a player builds, each left alone and checked for what the
// player sees: what was built to stand stands, nothing goes faster than gravity gives from the
// scene's height, nothing ends below the ground and no two bodies end inside each other.
//
// The scenes are the gallery's (tests/support/gallery_scenes.h), which the physics benchmark also
// builds in Bullet. The suite runs a table of towers and the other scenes at sizes a CI machine
// steps in seconds; SKV_TOWERS=all runs every tower of the full table and SKV_GALLERY=all the
// other scenes at their full sizes (scripts/strike_sweep does both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../support/gallery_scenes.h"
#include "physics_world.h"
#include "world/entity/joint.h"

namespace {

using gallery::Tower;

// The suite's towers: the plate tower of every height on a loose slab, and the others of a few
// heights each.
constexpr gallery::Material kWood = gallery::Material::Wood, kMetal = gallery::Material::Metal;
const Tower kSuiteTowers[] = {
    {8, 10, 1, kWood, false},   {12, 10, 1, kWood, false},  {16, 10, 1, kWood, false}, {24, 10, 1, kWood, false},
    {31, 10, 1, kWood, false},  {40, 10, 1, kWood, false},  {60, 10, 1, kWood, false}, {12, 5, 1, kWood, false},
    {14, 5, 1, kWood, false},   {14, 10, 1, kMetal, false}, {40, 10, 1, kMetal, false}, {16, 10, 1, kWood, true},
    {60, 10, 1, kWood, true},   {24, 5, 1, kMetal, true},   {12, 3, 3, kWood, false},  {24, 3, 3, kWood, false},
    {40, 3, 3, kMetal, true},
};

// Every count with every body and slab.
std::vector<Tower> allTowers()
{
    std::vector<Tower> towers;
    for (int count : {8, 12, 14, 16, 24, 31, 40, 60})
        for (int body = 0; body < 3; body++)
            for (gallery::Material material : {kWood, kMetal})
                for (bool fixedSlab : {false, true}) {
                    const int width = body == 0 ? 10 : body == 1 ? 5 : 3;
                    towers.push_back(Tower{count, width, body == 2 ? 3 : 1, material, fixedSlab});
                }
    return towers;
}

class GalleryTest : public PhysicsWorld {
protected:
    // The scene's boxes made in the world in its order, each link right after the box it follows.
    TArray<Body*> build(const gallery::Scene& s)
    {
        TArray<Body*> bodies;
        for (size_t i = 0; i < s.boxes.size(); i++) {
            const gallery::Box& box = s.boxes[i];
            Body* body = makeBody(box.loose, TTransform(box.corner, TQuat()));
            const uint8_t index = box.material == gallery::Material::Wood    ? TestIndex::Wood
                                  : box.material == gallery::Material::Metal ? TestIndex::Metal
                                                                             : TestIndex::Masonry;
            addShape(body, makeGrid(box.sx, box.sy, box.sz, [index](int32_t, int32_t, int32_t) { return index; }));
            body->updateMass();
            if (i > 0) // the floor is made as makeGround makes one
                body->setTransform(body->transform);
            body->angularVelocity = box.spin;
            bodies.push(body);
            for (const gallery::Link& link : s.links)
                if (link.after == int(i))
                    join(link, bodies);
        }
        return bodies;
    }

    // Steps the scene `frames` frames (with the scene's rope step after each) and sees what a
    // player sees of it.
    gallery::Seen watch(const gallery::Scene& s, const TArray<Body*>& bodies, int frames)
    {
        gallery::Seen seen;
        for (int f = 0; f < frames; f++) {
            stepFrame();
            scene.updateRopes(1.0f / 60.0f);
            seen.frame(s, poses(bodies));
        }
        seen.end(s, poses(bodies));
        return seen;
    }

private:
    static std::vector<gallery::Pose> poses(const TArray<Body*>& bodies)
    {
        std::vector<gallery::Pose> out;
        for (const Body* b : bodies)
            out.push_back(gallery::Pose{b->transform, b->velocity});
        return out;
    }

    void join(const gallery::Link& link, const TArray<Body*>& bodies)
    {
        const Joint* j = gallery::makeJoint(link, bodies[link.a], bodies[link.b]);
        EXPECT_TRUE(j->shapeA && j->shapeB && j->shapeA != j->shapeB);
    }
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
        const gallery::Scene s = gallery::tower(t);
        const gallery::Seen seen = watch(s, build(s), gallery::kFrames);
        EXPECT_LE(seen.topSpeed, gallery::fallSpeed(s.height)) << "at frame " << seen.topSpeedFrame;
        EXPECT_EQ(seen.belowGround, 0);
        EXPECT_EQ(seen.insidePairs, 0);
        if (s.mustStand) {
            EXPECT_EQ(seen.asBuilt, "");
        }
        fallen += !seen.stands();
        if (all)
            printf("%-45s top speed %6.2f m/s (%5.2f allowed), %s%s, %d below, %d pairs inside\n", t.name().c_str(), seen.topSpeed,
                   gallery::fallSpeed(s.height), seen.stands() ? "stands" : "fell: ", seen.asBuilt.c_str(), seen.belowGround, seen.insidePairs);
    }
    printf("towers %d: %d fell\n", int(towers.size()), fallen);
}

TEST_F(GalleryTest, OrdinaryScenesRestAsBuiltOrFallAsGravityGives)
{
    // SKV_GALLERY=all builds each scene at its full size.
    const bool all = getenv("SKV_GALLERY") && std::string(getenv("SKV_GALLERY")) == "all";
    ScopedJobManager jobs(0);
    for (const gallery::Scene& s : gallery::ordinaryScenes(all)) {
        SCOPED_TRACE(s.name);
        scene.reset();
        const gallery::Seen seen = watch(s, build(s), gallery::kFrames);
        // Pushed domino and tipping seesaw included, nothing outruns a fall from the top.
        EXPECT_LE(seen.topSpeed, gallery::fallSpeed(s.height)) << "at frame " << seen.topSpeedFrame;
        EXPECT_EQ(seen.belowGround, 0);
        EXPECT_EQ(seen.insidePairs, 0);
        EXPECT_EQ(seen.asBuilt, "");
        if (all)
            printf("%-50s %4d bodies, top speed %6.2f m/s (%5.2f allowed), %d below, %d pairs inside\n", s.name.c_str(),
                   int(std::count_if(s.boxes.begin(), s.boxes.end(), [](const gallery::Box& b) { return b.loose; })), seen.topSpeed,
                   gallery::fallSpeed(s.height), seen.belowGround, seen.insidePairs);
    }
}

TEST(GalleryScenes, EveryBrickOfTheWallIsBorneByTheCourseBelowWithoutOverhang)
{
    // A level author's wall: each course ends flush with the one below, and no brick sticks out
    // past the course it rests on (a brick balanced on the edge of the course below is a scene
    // that cannot rest, whatever the engine does).
    for (int bricks : {6, 16}) {
        const gallery::Scene s = gallery::brickWall(8, bricks);
        SCOPED_TRACE(s.name);
        for (size_t i = 1; i < s.boxes.size(); i++) {
            const gallery::Box& brick = s.boxes[i];
            if (brick.corner.y < 0.1f)
                continue;
            float lowest = INFINITY, highest = -INFINITY;
            for (size_t j = 1; j < s.boxes.size(); j++)
                if (fabsf(s.boxes[j].corner.y + s.boxes[j].size().y - brick.corner.y) < 0.01f) {
                    lowest = std::min(lowest, s.boxes[j].corner.x);
                    highest = std::max(highest, s.boxes[j].corner.x + s.boxes[j].size().x);
                }
            EXPECT_GE(brick.corner.x, lowest - 0.001f) << "brick " << i;
            EXPECT_LE(brick.corner.x + brick.size().x, highest + 0.001f) << "brick " << i;
        }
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
        const TArray<Body*> bodies = build(gallery::tower(Tower{60, 10, 1, kWood, false}));
        stepFrame(300);
        runs.push_back(finalStates(bodies));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_EQ(runs[0], runs[i]) << "run " << i;
}

} // namespace

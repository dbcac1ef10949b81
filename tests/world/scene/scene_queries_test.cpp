// World queries against a brute-force walk over every shape of the scene: boxes, points, rays,
// sphere casts (serial and as jobs) and closest points, with filters; the ray's nearest-first
// order; answers alike whatever the broad phase's filing order; wind; and shape visibility.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "../entity/entity_world.h"
#include "tlib/base/tjobs.h"
#include "world/scene/environment.h"
#include "world/scene/filter.h"

namespace {

// The nearest answers of a brute-force walk: the smallest distance and every shape at it.
struct Nearest {
    float distance = FLT_MAX;
    std::set<Shape*> shapes;
    void offer(Shape* s, float d)
    {
        if (d < distance)
            distance = d, shapes = {s};
        else if (d == distance)
            shapes.insert(s);
    }
};

class QueryTest : public EntityWorld {
protected:
    // Every shape of the scene.
    std::vector<Shape*> shapes() const
    {
        std::vector<Shape*> out;
        for (Entity* e : scene.kindList(EntityKind::Shape))
            out.push_back(static_cast<Shape*>(e));
        return out;
    }
    bool accepted(const Filter& f, const Shape* s) const
    {
        return f.accepts(s->shapeFlags, s->collisionLayer, s->getBody(), s);
    }

    // A scene of static and dynamic bodies, awake and asleep, of sparse grids turned every way.
    void randomScene(int bodies)
    {
        for (int i = 0; i < bodies; i++) {
            const TVec3 at(randomFloat(-4, 4), randomFloat(-2, 2), randomFloat(-4, 4));
            const TQuat turn = TQuat::fromAxisAngle(normalize(TVec3(randomFloat(-1, 1), randomFloat(-1, 1), 1)),
                                                    randomFloat(0, 3));
            Body* body = makeBody(i % 3 != 0, TTransform(at, turn));
            const int shapesOnBody = 1 + i % 2;
            for (int k = 0; k < shapesOnBody; k++) {
                Shape* s = addShape(body, randomGrid(3 + i % 7, 2 + i % 5, 4 + i % 3, 0.5f),
                                    TTransform(TVec3(0.1f * k, 0.3f * k, 0), TQuat()));
                s->collisionLayer = uint8_t(1 << (i % 3));
                if (i % 5 == 4)
                    s->shapeFlags |= ShapeFlag::ToolModel;
            }
            body->updateMass();
            if (i % 4 == 1)
                body->setInactive();
            body->updateShapeBounds(false, true);
        }
    }

    // Filters that each leave out some shapes.
    std::vector<std::pair<const char*, Filter>> filters() const
    {
        std::vector<std::pair<const char*, Filter>> out;
        out.emplace_back("default", Filter());
        Filter f;
        f.mMask = 0x1;
        out.emplace_back("static only", std::move(f));
        f = Filter();
        f.mRequire = ShapeFlag::Dynamic;
        f.mExclude = 0;
        out.emplace_back("dynamic required, nothing excluded", std::move(f));
        f = Filter();
        f.mLayers = 2;
        out.emplace_back("layer 2", std::move(f));
        f = Filter();
        const std::vector<Shape*> all = shapes();
        f.rejectBody(all[1]->getBody());
        f.rejectShape(all[4]);
        out.emplace_back("rejected body and shape", std::move(f));
        return out;
    }
};

} // namespace

// Which shapes the default filter and the any-of mask let through, and bodies reported once.
TEST_F(QueryTest, FiltersChooseTheShapes)
{
    Body* ground = makeBody(false);
    Shape* wall = addShape(ground, makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(1); }));
    Body* crate = makeBody(true, TTransform(TVec3(1, 0, 0), TQuat()));
    Shape* big = addShape(crate, makeGrid(10, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(1); }));
    Shape* second = addShape(crate, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(1); }));
    Body* chip = makeBody(true, TTransform(TVec3(0, 1, 0), TQuat()));
    Shape* debris = addShape(chip, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(1); }));
    Body* hand = makeBody(true, TTransform(TVec3(0, 0, 1), TQuat()));
    Shape* tool = addShape(hand, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(1); }));
    for (Body* b : {ground, crate, chip, hand})
        b->updateMass();
    debris->shapeFlags = uint16_t((debris->shapeFlags & ~ShapeFlag::Large) | ShapeFlag::Small);
    tool->shapeFlags = ShapeFlag::ToolModel;
    for (Body* b : {ground, crate, chip, hand})
        b->updateShapeBounds(false, true);

    struct Case {
        const char* what;
        uint32_t mask;
        std::set<Shape*> expected;
    };
    const Case cases[] = {
        {"default", Filter::kDefaultMask, {wall, big, second, debris}},
        {"static only", 0x1, {wall}},
        {"not debris only", 0x4, {wall, big, second}},
    };
    const TVec3 lo(-5, -5, -5), hi(5, 5, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        f.mMask = c.mask;
        TArray<Shape*> found;
        scene.queryAabbShapes(&found, lo, hi, f);
        EXPECT_EQ(std::set<Shape*>(found.begin(), found.end()), c.expected);
        EXPECT_FALSE(scene.isPointInSolid(TVec3(0.05f, 0.05f, 1.05f), f)) << "the tool model is never solid to a query";
    }
    TArray<Body*> bodies;
    scene.queryAabbBodies(&bodies, lo, hi, Filter());
    EXPECT_EQ(std::count(bodies.begin(), bodies.end(), crate), 1) << "two shapes, one body";
    EXPECT_EQ(bodies.count(), 3);
    TArray<Body*> active;
    scene.queryAabbActiveBodies(&active, lo, hi, Filter());
    EXPECT_EQ(std::set<Body*>(active.begin(), active.end()), (std::set<Body*>{crate, chip}));
    TArray<Shape*> own;
    EXPECT_TRUE(scene.queryBodyShapesInAabb(crate, &own, lo, hi, Filter()));
    EXPECT_EQ(std::set<Shape*>(own.begin(), own.end()), (std::set<Shape*>{big, second}));
}

// Every query against the brute-force answer over all shapes, for several filters.
TEST_F(QueryTest, QueriesMatchABruteForceWalk)
{
    randomScene(18);
    for (const auto& [name, filter] : filters()) {
        SCOPED_TRACE(name);
        for (int trial = 0; trial < 40; trial++) {
            // Aimed near a shape, so that most rays and casts meet something.
            const std::vector<Shape*> all = shapes();
            const TAabb aim = all[size_t(randomInt(0, int(all.size())))]->worldBounds;
            const TVec3 target = aim.center() + randomDirection(randomFloat(0.0f, 0.4f));
            const TVec3 origin = target + randomDirection(randomFloat(1.0f, 6.0f));
            const TVec3 direction = normalize(target - origin);
            const float length = (target - origin).length() + randomFloat(-0.5f, 2.0f);

            // Ray: the nearest hit of any accepted shape (any of them when several tie).
            Nearest ray;
            for (Shape* s : shapes()) {
                float d;
                if (accepted(filter, s) && s->raycast(origin, direction, length, &d, nullptr, false, nullptr, nullptr))
                    ray.offer(s, d);
            }
            float distance = -1.0f;
            Shape* hit = nullptr;
            ASSERT_EQ(scene.raycast(origin, direction, length, filter, &distance, nullptr, &hit, nullptr, nullptr),
                      !ray.shapes.empty())
                << "trial " << trial;
            if (hit) {
                EXPECT_FLOAT_EQ(distance, ray.distance);
                EXPECT_TRUE(ray.shapes.count(hit));
            }

            // Sphere cast: serially, and the same shapes as jobs. A sphere that starts touching
            // several shapes hits them all at 0.
            const float radius = randomFloat(0.05f, 0.6f);
            Nearest sphere;
            TArray<Shape*> withVoxels;
            for (Shape* s : shapes()) {
                float d;
                if (!accepted(filter, s))
                    continue;
                withVoxels.push(s);
                if (s->sphereCast(radius, origin, direction, length, &d, nullptr, nullptr, false, nullptr, nullptr))
                    sphere.offer(s, d);
            }
            TVec3 point, jobPoint;
            hit = nullptr;
            ASSERT_EQ(scene.sphereCast(radius, origin, direction, length, filter, &distance, &point, nullptr, &hit,
                                       nullptr, nullptr),
                      !sphere.shapes.empty());
            float jobBest = FLT_MAX, jobDistance = -1.0f;
            Shape* jobHit = nullptr;
            sphereCheckHitsMultiThread(withVoxels, jobBest, radius, origin, direction, length, filter, &jobDistance,
                                       &jobPoint, nullptr, &jobHit, nullptr, nullptr);
            if (hit) {
                EXPECT_FLOAT_EQ(distance, sphere.distance);
                EXPECT_TRUE(sphere.shapes.count(hit));
                EXPECT_FLOAT_EQ(jobDistance, sphere.distance);
                EXPECT_TRUE(sphere.shapes.count(jobHit));
                if (sphere.shapes.size() == 1) {
                    EXPECT_TRUE(vecNear(point, jobPoint, 1e-4f));
                }
            } else {
                EXPECT_EQ(jobHit, nullptr);
            }

            // Closest point and point in solid.
            const float reach = randomFloat(0.2f, 2.0f);
            Nearest closest;
            bool solid = false;
            for (Shape* s : shapes()) {
                if (!accepted(filter, s))
                    continue;
                float d;
                if (s->getClosestPoint(target, reach, &d, nullptr, nullptr, false, nullptr, nullptr))
                    closest.offer(s, d);
                const TVec3 local = s->getWorldTransform().inverseTransformPoint(target);
                const VoxelObject& g = *s->grid;
                const int x = int(std::floor(local.x / 0.1f)), y = int(std::floor(local.y / 0.1f)),
                          z = int(std::floor(local.z / 0.1f));
                solid = solid || (x >= 0 && y >= 0 && z >= 0 && x < g.sizeX && y < g.sizeY && z < g.sizeZ &&
                                  g.voxels[g.indexOf(x, y, z)] != 0);
            }
            hit = nullptr;
            EXPECT_EQ(scene.queryClosestPoint(target, reach, filter, nullptr, nullptr, &hit, nullptr, nullptr),
                      !closest.shapes.empty());
            if (hit) {
                EXPECT_TRUE(closest.shapes.count(hit));
            }
            EXPECT_EQ(scene.isPointInSolid(target, filter), solid);

            // Boxes: the shapes whose boxes clearly overlap are reported, those clearly apart not.
            const TVec3 lo = target - TVec3(reach, reach, reach), hi = target + TVec3(reach, reach, reach);
            TArray<Shape*> inBox;
            scene.queryAabbShapes(&inBox, lo, hi, filter);
            for (Shape* s : shapes()) {
                const bool reported = inBox.contains(s);
                if (!accepted(filter, s))
                    EXPECT_FALSE(reported);
                else if (s->worldBounds.overlaps(TAabb(lo, hi).grown(0.05f)) !=
                         s->worldBounds.overlaps(TAabb(lo, hi).grown(-0.05f)))
                    continue; // within the trees' margin of the box's faces
                else
                    EXPECT_EQ(reported, s->worldBounds.overlaps(TAabb(lo, hi)));
            }
        }
    }
}

TEST_F(QueryTest, SphereCastsAtTheJobThresholdAgree)
{
    TJobManager::create(3);
    // A sphere of radius 2 swept along x through grids of 32,767 and 32,768 voxels reaches
    // every voxel of them: the first runs serially, the second as jobs in z bands; both find
    // what the shape's own sphere cast finds.
    for (const Int3 size : {Int3(151, 31, 7), Int3(32, 32, 32)}) {
        scene.reset();
        SCOPED_TRACE(size.z);
        Body* body = makeBody(false);
        Shape* s = addShape(body, randomGrid(size.x, size.y, size.z, 0.002f));
        body->updateMass();
        for (int trial = 0; trial < 10; trial++) {
            const TVec3 origin(-5.0f, randomFloat(1.1f, 2.0f), randomFloat(0.0f, 0.5f));
            float expected = FLT_MAX, d = -1;
            const bool any = s->sphereCast(2.0f, origin, TVec3(1, 0, 0), 40, &expected, nullptr, nullptr, false, nullptr,
                                           nullptr);
            EXPECT_EQ(scene.sphereCast(2.0f, origin, TVec3(1, 0, 0), 40, Filter(), &d, nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
                      any);
            if (any) {
                EXPECT_FLOAT_EQ(d, expected);
            }
        }
    }
    TJobManager::destroy();
}

// Candidates are asked nearest box first: of two equally near hits the shape whose box the
// ray enters first wins, even when the trees list the other first; a ray starting inside a
// box asks that shape before any box ahead.
TEST_F(QueryTest, RayAsksNearestBoxesFirst)
{
    Body* ground = makeBody(false);
    // The static shape's voxel face lies at x = 1.5, its box starts at x = 1.5.
    Shape* late = addShape(ground, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(2); }),
                           TTransform(TVec3(1.5f, 0, 0), TQuat()));
    // The dynamic shape's box starts at x = 1.0, its first filled voxel at x = 1.5.
    Body* crate = makeBody(true);
    Shape* early = addShape(crate, makeGrid(10, 2, 2, [](int32_t x, int32_t, int32_t) { return uint8_t(x >= 5 ? 1 : 0); }),
                            TTransform(TVec3(1.0f, 0, 0), TQuat()));
    ground->updateMass();
    crate->updateMass();
    crate->updateShapeBounds(false, true);
    Shape* hit = nullptr;
    float d = 0;
    ASSERT_TRUE(scene.raycast(TVec3(0, 0.1f, 0.1f), TVec3(1, 0, 0), 5, Filter(), &d, nullptr, &hit, nullptr, nullptr));
    EXPECT_FLOAT_EQ(d, 1.5f);
    EXPECT_EQ(hit, early);
    (void)late;
    // From inside the long box the ray meets its voxel first.
    ASSERT_TRUE(scene.raycast(TVec3(1.2f, 0.1f, 0.1f), TVec3(1, 0, 0), 5, Filter(), &d, nullptr, &hit, nullptr, nullptr));
    EXPECT_EQ(hit, early);
    EXPECT_NEAR(d, 0.3f, 1e-5f);
    // Nothing within the limit: false, and the distance keeps the caller's value.
    d = 42.0f;
    EXPECT_FALSE(scene.raycast(TVec3(0, 0.1f, 0.1f), TVec3(1, 0, 0), 1.2f, Filter(), &d, nullptr, &hit, nullptr, nullptr));
    EXPECT_EQ(d, 42.0f);
}

// The answers do not hang on the order the shapes were filed in the broad phase (a level read
// back from a quicksave files them otherwise than the level that was played): every shape
// filed again in the reverse order, the same lists in the same order and the same hits, also
// among twin shapes that tie. A seeded sweep of boxes, rays, casts and closest points.
TEST_F(QueryTest, AnswersDoNotHangOnTheOrderShapesWereFiledIn)
{
    randomSeed(29);
    randomScene(24);
    // Twins: two static bodies with the same grid at the same place, which every query ties.
    for (int i = 0; i < 2; i++) {
        Body* twin = makeBody(false, TTransform(TVec3(0.5f, 0.2f, -0.3f), TQuat()));
        addShape(twin, makeGrid(6, 4, 6, [](int32_t, int32_t, int32_t) { return uint8_t(1); }));
        twin->updateMass();
        twin->updateShapeBounds(false, true);
    }
    const auto answers = [this] {
        randomSeed(31);
        std::vector<int32_t> out;
        for (int trial = 0; trial < 200; trial++) {
            const TVec3 target(randomFloat(-4, 4), randomFloat(-2, 2), randomFloat(-4, 4));
            const TVec3 origin = target + randomDirection(randomFloat(1.0f, 6.0f));
            const TVec3 direction = normalize(target - origin);
            const float reach = randomFloat(0.2f, 3.0f);
            TArray<Shape*> shapesInBox;
            scene.queryAabbShapes(&shapesInBox, target - TVec3(reach, reach, reach), target + TVec3(reach, reach, reach),
                                  Filter());
            for (Shape* s : shapesInBox)
                out.push_back(s->handle);
            out.push_back(-1);
            TArray<Body*> bodiesInBox;
            scene.queryAabbBodies(&bodiesInBox, target - TVec3(reach, reach, reach),
                                  target + TVec3(reach, reach, reach), Filter());
            for (Body* b : bodiesInBox)
                out.push_back(b->handle);
            out.push_back(-2);
            Shape* hit = nullptr;
            scene.raycast(origin, direction, 10.0f, Filter(), nullptr, nullptr, &hit, nullptr, nullptr);
            out.push_back(hit ? hit->handle : 0);
            hit = nullptr;
            scene.sphereCast(0.3f, origin, direction, 10.0f, Filter(), nullptr, nullptr, nullptr, &hit, nullptr, nullptr);
            out.push_back(hit ? hit->handle : 0);
            hit = nullptr;
            scene.queryClosestPoint(target, reach, Filter(), nullptr, nullptr, &hit, nullptr, nullptr);
            out.push_back(hit ? hit->handle : 0);
        }
        return out;
    };
    const std::vector<int32_t> first = answers();
    std::vector<Shape*> all = shapes();
    ASSERT_GT(all.size(), 30u);
    scene.physics()->clearBroadPhase();
    std::reverse(all.begin(), all.end());
    for (Shape* s : all)
        scene.physics()->updateShapeProxy(s);
    EXPECT_EQ(answers(), first);
}

TEST_F(QueryTest, WindBlowsAtLeastOneMetrePerSecond)
{
    EXPECT_TRUE(vecNear(scene.getWindVelocity(TVec3(3, 4, 5), false), TVec3(1, 1, 1), 1e-6f));
    scene.environment().wind = TVec3(2, 0, 0);
    scene.playTime = 2.0f;
    const float t = 1.0f, g = 0.25f * std::sin(1.2f * t) + 1.0f, a = 0.5f;
    const TVec3 p(1, 2, 3), q = p * 0.3f;
    const TVec3 expected(a * std::sin(0.7f * q.x + 0.8f * q.y + 0.9f * q.z + t) + 1 + 2 * g,
                         a * std::sin(1.2f * q.x + 0.9f * q.y + 0.7f * q.z + t) + 1,
                         a * std::sin(1.1f * q.x + 1.2f * q.y + q.z + t) + 1);
    EXPECT_TRUE(vecNear(scene.getWindVelocity(p, false), expected, 1e-5f));
}

TEST_F(QueryTest, ShapeVisibility)
{
    Body* ground = makeBody(false);
    Shape* target = addShape(ground, makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(1); }),
                             TTransform(TVec3(5, 0, 0), TQuat()));
    ground->updateMass();
    float d = 0;
    const TVec3 eye(0, 0.2f, 0.2f);
    EXPECT_TRUE(target->isVisibleFrom(eye, TVec3(1, 0, 0), 20, &d, Filter()));
    EXPECT_NEAR(d, std::sqrt(25.08f), 1e-4f) << "the nearest corners in view";
    EXPECT_FALSE(target->isVisibleFrom(eye, TVec3(0, 0, 1), 20, &d, Filter())) << "more than 36.9 degrees off";
    EXPECT_FALSE(target->isVisibleFrom(eye, TVec3(1, 0, 0), 4.9f, &d, Filter())) << "beyond the distance";

    // A wall in between hides the samples behind it; from inside its own box the shape still
    // sees its corners.
    Shape* wall = addShape(ground, makeGrid(1, 30, 30, [](int32_t, int32_t, int32_t) { return uint8_t(1); }),
                           TTransform(TVec3(2.5f, -1.0f, -1.0f), TQuat()));
    ground->updateMass();
    EXPECT_FALSE(target->isVisibleFrom(eye, TVec3(1, 0, 0), 20, &d, Filter()));
    Filter throughWall;
    throughWall.rejectShape(wall);
    EXPECT_TRUE(target->isVisibleFrom(eye, TVec3(1, 0, 0), 20, &d, throughWall));
    EXPECT_TRUE(target->isVisibleFrom(TVec3(5.01f, 0.2f, 0.2f), TVec3(1, 0, 0), 20, &d, Filter()));
}

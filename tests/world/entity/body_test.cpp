#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../../support/stream_bytes.h"
#include "entity_world.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"

namespace {

class BodyTest : public EntityWorld {
protected:
    VoxelObject* solid(int sx, int sy, int sz, uint8_t index = TestIndex::Wood)
    {
        return makeGrid(sx, sy, sz, [=](int, int, int) { return index; });
    }
};

TEST_F(BodyTest, Defaults)
{
    Body* body = makeBody(false);
    EXPECT_EQ(body->kind, EntityKind::Body);
    EXPECT_EQ(body->friction, 0.8f);
    EXPECT_EQ(body->restitution, 0.1f);
    EXPECT_EQ(body->frictionMode, COMBINE_AVERAGE);
    EXPECT_FALSE(body->dynamic);
    EXPECT_EQ(body->activeCountdown, 0);
    EXPECT_FALSE(body->getWorldBounds().isValid());
    EXPECT_EQ(createEntity(int(EntityKind::Body), nullptr)->kind, EntityKind::Body);
}

// The debris rule: dynamic, every grid small (≤ 7 a side, ≤ 50 voxels) and some physical
// shape broken.
TEST_F(BodyTest, DebrisRule)
{
    struct Case {
        const char* name;
        bool dynamic;
        int size;     // cube side of the first shape
        int voxels;   // filled voxels of the first shape (0: full)
        bool broken;
        bool second;  // a second 3³ shape, not physical
        bool debris;
    } cases[] = {
        {"8³ is large", true, 8, 0, true, false, false},
        {"3³ unbroken", true, 3, 0, false, false, false},
        {"3³ broken", true, 3, 0, true, false, true},
        {"static 3³ broken", false, 3, 0, true, false, false},
        {"51 voxels in 7³", true, 7, 51, true, false, false},
        {"50 voxels in 7³", true, 7, 50, true, false, true},
        {"with a non-physical shape", true, 3, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Body* body = makeBody(c.dynamic);
        int left = c.voxels ? c.voxels : c.size * c.size * c.size;
        Shape* shape = addShape(body, makeGrid(c.size, c.size, c.size, [&](int, int, int) -> uint8_t {
                                    return left-- > 0 ? TestIndex::Wood : 0;
                                }));
        shape->broken = c.broken;
        Shape* other = nullptr;
        if (c.second) {
            other = addShape(body, solid(3, 3, 3));
            other->shapeFlags = ShapeFlag::Visible | ShapeFlag::Large;
        }
        body->updateMass();
        EXPECT_EQ(shape->hasShapeFlag(ShapeFlag::Small), c.debris);
        EXPECT_EQ(shape->hasShapeFlag(ShapeFlag::Large), !c.debris);
        if (other) { // its debris flags stay as they were
            EXPECT_EQ(other->shapeFlags & (ShapeFlag::Small | ShapeFlag::Large), ShapeFlag::Large);
        }
        EXPECT_EQ(shape->hasShapeFlag(ShapeFlag::Dynamic), c.dynamic);
        EXPECT_EQ(shape->hasShapeFlag(ShapeFlag::Static), !c.dynamic);
        delete body;
    }
}

TEST_F(BodyTest, IsDebrisNeedsAnOnlyDestructionMadeSmallShape)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, solid(2, 2, 2));
    shape->broken = true;
    body->updateMass();
    EXPECT_FALSE(body->isDebris());
    body->flags |= EntityFlag::destructionMade;
    shape->flags |= EntityFlag::destructionMade;
    EXPECT_TRUE(body->isDebris());
    EXPECT_TRUE(body->hasSingleShape());
    addShape(body, solid(1, 1, 1));
    EXPECT_FALSE(body->isDebris());
    EXPECT_FALSE(body->hasSingleShape());
}

// Mass and centre of two shapes against the sum over their voxels; principal axes that
// diagonalise the summed tensor.
TEST_F(BodyTest, MassOfSeveralShapes)
{
    Body* body = makeBody(true, TTransform(TVec3(3, 1, 0), TQuat::fromAxisAngle(kAxisY, 1.0f)));
    const TTransform placeA(TVec3(0.2f, 0, 0), TQuat::fromAxisAngle(kAxisZ, 0.3f));
    const TTransform placeB(TVec3(-0.5f, 0.4f, 0.1f), TQuat::fromAxisAngle(normalize(TVec3(1, 2, 3)), 1.1f));
    Shape* a = addShape(body, randomGrid(5, 4, 3, 0.6f, {TestIndex::Metal, TestIndex::Wood}), placeA);
    Shape* b = addShape(body, randomGrid(2, 6, 7, 0.6f, {TestIndex::Masonry}), placeB);
    b->density = 2.0f;
    body->updateMass();

    double m = 0;
    TVec3 weighted;
    std::vector<std::pair<float, TVec3>> points;
    const float factor[9] = {0, 3.0f, 0.8f, 2.0f, 1.5f, 1.0f, 1.5f, 0.7f, 1.0f};
    for (const Shape* s : {a, b}) {
        const VoxelObject& g = *s->grid;
        for (int z = 0; z < g.sizeZ; z++)
            for (int y = 0; y < g.sizeY; y++)
                for (int x = 0; x < g.sizeX; x++) {
                    uint8_t v = g.voxels[g.indexOf(x, y, z)];
                    if (!v)
                        continue;
                    float vm = 0.001f * s->density * 500.0f * factor[v];
                    TVec3 p = s->localTransform.transformPoint(TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * 0.1f);
                    points.push_back({vm, p});
                    m += vm;
                    weighted += p * vm;
                }
    }
    const TVec3 c = weighted / float(m);
    EXPECT_NEAR(1.0f / body->invMass, float(m), float(m) * 1e-5f);
    EXPECT_TRUE(vecNear(body->localCenterOfMass, c, 1e-5f));

    // Point masses plus each voxel's own sphere inertia, about the centre, in the body frame.
    TMat3 inertia;
    for (float& e : inertia.m)
        e = 0;
    for (auto& [vm, p] : points) {
        TVec3 r = p - c;
        float own = 0.4f * vm * 0.0025f;
        inertia.at(0, 0) += own + vm * (r.y * r.y + r.z * r.z);
        inertia.at(1, 1) += own + vm * (r.x * r.x + r.z * r.z);
        inertia.at(2, 2) += own + vm * (r.x * r.x + r.y * r.y);
        inertia.at(0, 1) -= vm * r.x * r.y;
        inertia.at(0, 2) -= vm * r.x * r.z;
        inertia.at(1, 2) -= vm * r.y * r.z;
    }
    inertia.at(1, 0) = inertia.at(0, 1);
    inertia.at(2, 0) = inertia.at(0, 2);
    inertia.at(2, 1) = inertia.at(1, 2);
    // The principal frame turns the tensor diagonal with the inverse moments on it.
    TMat3 r = TMat3::fromQuat(body->principalRotation), rt;
    r.transpose(rt);
    TMat3 d = rt * inertia * r;
    const float scale = inertia.at(0, 0) + inertia.at(1, 1) + inertia.at(2, 2);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(d.at(i, i), 1.0f / body->invInertia[i], scale * 2e-4f) << i;
        for (int j = 0; j < 3; j++)
            if (i != j) {
                EXPECT_NEAR(d.at(i, j), 0.0f, scale * 2e-4f) << i << j;
            }
    }
    // World centre of mass and point velocity follow the transform.
    EXPECT_TRUE(vecNear(body->getWorldCenterOfMass(), body->transform.transformPoint(c), 1e-5f));
    body->angularVelocity = TVec3(0, 2, 0);
    body->velocity = TVec3(1, 0, 0);
    const TVec3 p = body->getWorldCenterOfMass() + TVec3(1, 0, 0);
    EXPECT_TRUE(vecNear(body->getVelocityAtPoint(p), TVec3(1, 0, -2), 1e-5f));
}

TEST_F(BodyTest, LosingShapesOrWeightMakesTheBodyStatic)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, solid(2, 2, 2));
    body->updateMass();
    EXPECT_TRUE(body->dynamic);
    EXPECT_GT(body->invMass, 0.0f);
    // Weightless: static, and the shape says so at once.
    memset(shape->grid->voxels, 0, 8);
    shape->grid->rebuildCaches();
    body->updateMass();
    EXPECT_FALSE(body->dynamic);
    EXPECT_TRUE(shape->hasShapeFlag(ShapeFlag::Static));
    EXPECT_FALSE(shape->hasShapeFlag(ShapeFlag::Dynamic));
    EXPECT_EQ(body->invMass, 0.0f);
    // No shapes at all.
    body->setDynamic(true);
    delete shape;
    body->updateMass();
    EXPECT_FALSE(body->dynamic);
    EXPECT_EQ(body->invMass, 0.0f);
    EXPECT_EQ(body->invInertia, TVec3());
    EXPECT_EQ(body->principalRotation, TQuat());
}

TEST_F(BodyTest, ImpulseLimits)
{
    Body* body = makeBody(true);
    addShape(body, solid(10, 10, 10));
    body->updateMass();
    const TVec3 c = body->getWorldCenterOfMass();

    // At the centre with maxSpeed 0: nothing.
    body->applyImpulse(c, TVec3(0, 100, 0), 0.0f, false);
    EXPECT_EQ(body->velocity, TVec3());
    EXPECT_EQ(body->angularVelocity, TVec3());

    // At the centre: v changes by J / m, up to maxSpeed along J.
    const float mass = 1.0f / body->invMass;
    body->applyImpulse(c, TVec3(0, mass * 0.5f, 0), 10.0f, false);
    EXPECT_TRUE(vecNear(body->velocity, TVec3(0, 0.5f, 0), 1e-5f));
    body->applyImpulse(c, TVec3(0, mass * 100.0f, 0), 2.0f, false);
    EXPECT_TRUE(vecNear(body->velocity, TVec3(0, 2.0f, 0), 1e-4f));
    // Already faster than maxSpeed along the impulse: nothing.
    body->applyImpulse(c, TVec3(0, mass, 0), 1.0f, false);
    EXPECT_TRUE(vecNear(body->velocity, TVec3(0, 2.0f, 0), 1e-4f));

    // A huge off-centre impulse spins the body by at most 20 rad/s.
    body->velocity = TVec3();
    body->applyImpulse(c + TVec3(0.5f, 0, 0), TVec3(0, 0, 1e6f), 1e9f, false);
    EXPECT_NEAR(body->angularVelocity.length(), 20.0f, 1e-3f);
    EXPECT_GT(body->velocity.z, 0.0f);

    // Static bodies take nothing.
    Body* ground = makeBody(false);
    ground->applyImpulse(TVec3(), TVec3(1, 1, 1), 10.0f, true);
    EXPECT_EQ(ground->velocity, TVec3());
    EXPECT_EQ(ground->activeCountdown, 0);
}

// The point speed that an impulse leaves along its direction never passes maxSpeed.
TEST_F(BodyTest, ImpulseKeepsThePointBelowMaxSpeed)
{
    Body* body = makeBody(true, TTransform(TVec3(1, 2, 3), TQuat::fromAxisAngle(normalize(TVec3(1, 1, 1)), 0.8f)));
    addShape(body, randomGrid(6, 3, 9, 0.7f));
    body->updateMass();
    for (int i = 0; i < 200; i++) {
        body->velocity = randomDirection(randomFloat(0, 3));
        body->angularVelocity = randomDirection(randomFloat(0, 3));
        const TVec3 point = body->getWorldCenterOfMass() + randomDirection(0.5f);
        const TVec3 j = randomDirection(randomFloat(0, 20));
        const float maxSpeed = randomFloat(0, 5);
        const TVec3 d = normalize(j);
        const float before = d.dot(body->getVelocityAtPoint(point));
        body->applyImpulse(point, j, maxSpeed, false);
        const float after = d.dot(body->getVelocityAtPoint(point));
        EXPECT_LE(after, fmaxf(before, maxSpeed) + 1e-3f) << i;
    }
}

TEST_F(BodyTest, RecordsAtTheVersionsThatIntroducedTheirFields)
{
    Body* body = makeBody(true, TTransform(TVec3(1, 2, 3), TQuat(0, 0.6f, 0, 0.8f)));
    body->velocity = TVec3(4, 5, 6);
    body->angularVelocity = TVec3(-1, 0, 1);
    body->activeCountdown = 33;
    body->friction = 0.3f;
    body->restitution = 0.9f;
    body->frictionMode = COMBINE_MINIMUM;
    body->restitutionMode = COMBINE_MAXIMUM;
    body->flags |= EntityFlag::unbreakable;
    // The step state the next fixed step starts from.
    body->touching = 1;
    body->frameTransform = TTransform(TVec3(1, 2, 2.5f), TQuat());
    body->solverTransform = TTransform(TVec3(0.5f, 0, 0), TQuat(0, 0.6f, 0, 0.8f));
    // The mass as it was, not as the voxels would give it (a vehicle moves its centre).
    body->invMass = 0.25f;
    body->invInertia = TVec3(1, 2, 3);
    body->localCenterOfMass = TVec3(0.1f, 0.2f, 0.3f);
    body->principalRotation = TQuat(0.6f, 0, 0, 0.8f);
    body->inWater = 1;
    TMemoryStream bytes;
    BinWriter writer(bytes);
    body->save(writer);
    EXPECT_EQ(bytes.getSize(), 2 + 28 + 12 + 12 + 1 + 1 + 4 + 1 + 4 + 1 + 1 + 28 + 28 + 4 + 12 + 12 + 16 + 1);

    for (TVersion version : {TVersion(1, 5, 3), TVersion(1, 5, 4), TVersion(1, 5, 5), TVersion(1, 5, 6)}) {
        SCOPED_TRACE(version.text.c_str());
        TMemoryStream in = streamOf(bytesOf(bytes));
        BinReader reader(in);
        reader.version = version;
        Body copy(nullptr);
        ASSERT_TRUE(copy.load(reader));
        EXPECT_EQ(copy.flags, body->flags);
        EXPECT_EQ(copy.transform.pos, body->transform.pos);
        EXPECT_EQ(copy.transform.rot, body->transform.rot);
        EXPECT_EQ(copy.velocity, body->velocity);
        EXPECT_EQ(copy.angularVelocity, body->angularVelocity);
        EXPECT_TRUE(copy.dynamic);
        EXPECT_EQ(copy.activeCountdown, 33);
        const bool newer = version >= TVersion(1, 5, 4);
        EXPECT_EQ(copy.friction, newer ? 0.3f : 0.8f);
        EXPECT_EQ(copy.restitution, newer ? 0.9f : 0.1f);
        EXPECT_EQ(copy.frictionMode, newer ? COMBINE_MINIMUM : COMBINE_AVERAGE);
        EXPECT_EQ(copy.restitutionMode, newer ? COMBINE_MAXIMUM : COMBINE_AVERAGE);
        // A 1.5.4 record, as the format's table has it, ends with the restitution mode.
        const bool withMass = version >= TVersion(1, 5, 5);
        if (withMass) {
            EXPECT_EQ(copy.touching, 1);
            EXPECT_EQ(copy.frameTransform.pos, body->frameTransform.pos);
            EXPECT_EQ(copy.solverTransform.pos, body->solverTransform.pos);
            EXPECT_EQ(copy.solverTransform.rot, body->solverTransform.rot);
        }
        EXPECT_EQ(copy.inWater, version >= TVersion(1, 5, 6) ? 1 : 0);
        // Once the load has weighed the voxels again (none here), the saved mass comes back.
        copy.restoreSavedMass();
        EXPECT_EQ(copy.invMass, withMass ? 0.25f : 0.0f);
        EXPECT_EQ(copy.invInertia, withMass ? TVec3(1, 2, 3) : TVec3());
        EXPECT_EQ(copy.localCenterOfMass, withMass ? TVec3(0.1f, 0.2f, 0.3f) : TVec3());
        EXPECT_EQ(copy.principalRotation, withMass ? TQuat(0.6f, 0, 0, 0.8f) : TQuat());
    }

    // Every cut of the record fails the load with an ERROR line instead of loading zeros.
    const std::vector<uint8_t> full = bytesOf(bytes);
    LogCapture errors(LOG_ERROR);
    for (size_t cut = 0; cut < full.size(); cut++) {
        TMemoryStream in = streamOf(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
        BinReader reader(in);
        reader.version = TVersion(1, 5, 6);
        Body copy(nullptr);
        EXPECT_FALSE(copy.load(reader)) << cut;
        const std::vector<std::string> lines = errors.take();
        ASSERT_EQ(lines.size(), 1u) << cut;
        EXPECT_NE(lines[0].find("cut short"), std::string::npos) << cut;
    }
}

// Overlapping shapes of one body: the earlier shape gives way to the later one.
TEST_F(BodyTest, RemoveShapeOverlapsAligned)
{
    Body* body = makeBody(true, TTransform(TVec3(4, 0, 0), TQuat::fromAxisAngle(kAxisY, 0.5f)));
    Shape* a = addShape(body, solid(6, 6, 6, TestIndex::Wood));
    // B: a 3³ block, turned 90° about y (still aligned) and placed on whole voxels of A.
    const TTransform placeB(TVec3(0.2f, 0.1f, 0.5f), TQuat::fromAxisAngle(kAxisY, kPi / 2));
    Shape* b = addShape(body, makeGrid(3, 3, 3, [](int x, int, int) -> uint8_t { return x == 1 ? 0 : TestIndex::Metal; }),
                        placeB);
    std::vector<uint8_t> before(a->grid->voxels, a->grid->voxels + 216);
    body->removeShapeOverlaps();
    // A voxel of A goes exactly when its centre lies in a filled voxel of B.
    int cleared = 0;
    for (int z = 0; z < 6; z++)
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 6; x++) {
                const TVec3 p = TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * 0.1f;
                const TVec3 q = placeB.inverseTransformPoint(p) / 0.1f;
                const int bx = int(floorf(q.x)), by = int(floorf(q.y)), bz = int(floorf(q.z));
                const bool underB = bx >= 0 && by >= 0 && bz >= 0 && bx < 3 && by < 3 && bz < 3 && bx != 1;
                const uint8_t v = a->grid->voxels[a->grid->indexOf(x, y, z)];
                EXPECT_EQ(v, underB ? 0 : before[size_t(a->grid->indexOf(x, y, z))]) << x << y << z;
                cleared += underB;
            }
    EXPECT_EQ(cleared, 18);
    EXPECT_EQ(a->grid->voxelCount, 216 - 18); // caches rebuilt
    EXPECT_EQ(a->grid->dropFragments, 1);
    EXPECT_EQ(b->grid->voxelCount, 18);        // the later shape is untouched
}

TEST_F(BodyTest, RemoveShapeOverlapsRotatedNeedsAllEightProbes)
{
    Body* body = makeBody(false);
    Shape* a = addShape(body, solid(10, 10, 10, TestIndex::Wood));
    const TTransform placeB(TVec3(0.5f, 0.2f, 0.2f), TQuat::fromAxisAngle(kAxisZ, kPi / 4));
    Shape* b = addShape(body, solid(4, 4, 4, TestIndex::Metal), placeB);
    body->removeShapeOverlaps();
    int cleared = 0;
    for (int z = 0; z < 10; z++)
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 10; x++) {
                const TVec3 c = TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * 0.1f;
                bool all = true;
                for (int k = 0; k < 8; k++) {
                    const TVec3 probe = c + TVec3(k & 1 ? 0.045f : -0.045f, k & 2 ? 0.045f : -0.045f,
                                                  k & 4 ? 0.045f : -0.045f);
                    const TVec3 q = placeB.inverseTransformPoint(probe);
                    all = all && q.x >= 0 && q.y >= 0 && q.z >= 0 && q.x < 0.4f && q.y < 0.4f && q.z < 0.4f;
                }
                EXPECT_EQ(a->grid->voxels[a->grid->indexOf(x, y, z)] == 0, all) << x << y << z;
                cleared += all;
            }
    EXPECT_GT(cleared, 10);
    EXPECT_EQ(b->grid->voxelCount, 64);
}

TEST_F(BodyTest, HoleIndexCarvesAndDisappears)
{
    Body* body = makeBody(true);
    Shape* wall = addShape(body, solid(5, 5, 1, TestIndex::Masonry));
    Shape* hole = addShape(body, solid(2, 2, 1, TestIndex::Hole), TTransform(TVec3(0.1f, 0.1f, 0), TQuat()));
    body->removeShapeOverlaps();
    EXPECT_EQ(wall->grid->voxelCount, 21);
    for (int y = 1; y <= 2; y++)
        for (int x = 1; x <= 2; x++)
            EXPECT_EQ(wall->grid->voxels[wall->grid->indexOf(x, y, 0)], 0);
    EXPECT_EQ(hole->grid->voxelCount, 0);
    EXPECT_FALSE(hole->grid->hasAnyVoxel());
}

// A level of many small static shapes in the world body: the carve compares the shapes whose
// boxes are near one another, not every pair (40,000 boxes once took 80 s to load). A plane of
// 10,000 boxes, some pairs overlapping, is compared in work near the shape count.
TEST_F(BodyTest, RemoveShapeOverlapsComparesNeighboursNotEveryPair)
{
    Body* body = makeBody(false);
    constexpr int kSide = 100;
    TArray<Shape*> shapes;
    for (int i = 0; i < kSide * kSide; i++) {
        // Two voxels (0.2 m) apart on a 0.3 m lattice; every seventh one nudged onto its neighbour.
        const float shift = i % 7 == 0 ? 0.2f : 0.0f;
        shapes.push(addShape(body, solid(2, 2, 2, TestIndex::Masonry),
                             TTransform(TVec3(0.3f * float(i % kSide) + shift, 0.0f, 0.3f * float(i / kSide)), TQuat())));
    }
    const int64_t compared = body->removeShapeOverlaps();
    EXPECT_LE(compared, 16 * int64_t(shapes.count()));
    // The nudged shapes took voxels from the shape before them, as every pair would.
    int carved = 0;
    for (int i = 1; i < shapes.count(); i++)
        carved += shapes[i - 1]->grid->voxelCount < 8;
    EXPECT_GE(carved, kSide * kSide / 7 - kSide);
}

// The carve finds the pairs through their boxes but carves each pair as a walk of every pair in
// child order does: later shapes carve earlier ones with their voxels as they were. A seeded
// sweep of heaps of shapes - sizes, places, quarter turns and free turns, holes - is checked
// against that walk made of one two-shape body per pair.
TEST_F(BodyTest, RemoveShapeOverlapsCarvesAsEveryPairInOrder)
{
    std::mt19937 rng(93);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int round = 0; round < 12; round++) {
        const int n = 2 + int(rng() % 24);
        const float spread = uniform(0.2f, 2.5f);
        struct Piece {
            std::vector<uint8_t> voxels;
            int sx, sy, sz;
            TTransform place;
        };
        std::vector<Piece> pieces;
        for (int i = 0; i < n; i++) {
            Piece p;
            p.sx = 1 + int(rng() % 6);
            p.sy = 1 + int(rng() % 6);
            p.sz = 1 + int(rng() % 6);
            for (int k = 0; k < p.sx * p.sy * p.sz; k++) {
                const uint32_t r = rng() % 10;
                p.voxels.push_back(r < 2 ? 0 : (r == 2 ? TestIndex::Hole : TestIndex::Wood));
            }
            const TVec3 at(0.1f * float(int(uniform(0.0f, spread) * 10.0f)), 0.1f * float(int(uniform(0.0f, spread) * 10.0f)),
                           0.1f * float(int(uniform(0.0f, spread) * 10.0f)));
            const TQuat turn = rng() % 2 ? TQuat::fromAxisAngle(kAxisY, kPi / 2 * float(rng() % 4))
                                         : TQuat::fromAxisAngle(normalize(TVec3(uniform(-1, 1), 1.0f, uniform(-1, 1))),
                                                                uniform(0.0f, 3.0f));
            p.place = TTransform(at, turn);
            pieces.push_back(p);
        }
        auto gridOf = [&](const Piece& p, const std::vector<uint8_t>& v) {
            return makeGrid(p.sx, p.sy, p.sz, [&](int x, int y, int z) { return v[size_t(x + p.sx * (y + p.sy * z))]; });
        };
        const TTransform at(TVec3(1.0f, 2.0f, 3.0f), TQuat::fromAxisAngle(kAxisY, 0.3f));
        Body* body = makeBody(false, at);
        std::vector<Shape*> shapes;
        for (const Piece& p : pieces)
            shapes.push_back(addShape(body, gridOf(p, p.voxels), p.place));
        body->removeShapeOverlaps();

        // The walk of every pair: shape a against each later b, b as it was.
        for (int a = 0; a < n; a++) {
            std::vector<uint8_t> expected = pieces[size_t(a)].voxels;
            for (int b = a + 1; b < n; b++) {
                Body* pair = makeBody(false, at);
                Shape* first = addShape(pair, gridOf(pieces[size_t(a)], expected), pieces[size_t(a)].place);
                addShape(pair, gridOf(pieces[size_t(b)], pieces[size_t(b)].voxels), pieces[size_t(b)].place);
                pair->removeShapeOverlaps();
                expected.assign(first->grid->voxels, first->grid->voxels + expected.size());
                delete pair;
            }
            for (uint8_t& v : expected)
                v = v == TestIndex::Hole ? 0 : v;
            const VoxelObject& g = *shapes[size_t(a)]->grid;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), g.voxels)) << "round " << round << " shape " << a;
        }
        delete body;
    }
}

TEST_F(BodyTest, SetTransformRefilesAndMarksBothBoxes)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, solid(2, 2, 2));
    const TAabb oldBox = shape->worldBounds;
    scene.dirtyRegions().clear();
    body->setTransform(TTransform(TVec3(10, 0, 0), TQuat()));
    ASSERT_EQ(scene.dirtyRegions().count(), 2);
    EXPECT_EQ(scene.dirtyRegions()[0], oldBox);
    EXPECT_EQ(scene.dirtyRegions()[1], shape->worldBounds);
    EXPECT_TRUE(vecNear(shape->worldBounds.min, TVec3(9.98f, -0.02f, -0.02f), 1e-5f));
    TArray<Shape*> found;
    physics().trees[Physics::kTreeActive].queryAabb(TVec3(10, 0, 0), TVec3(10.1f, 0.1f, 0.1f), found);
    EXPECT_EQ(found.count(), 1);
    EXPECT_TRUE(body->getWorldBounds() == shape->worldBounds);
}

TEST_F(BodyTest, ClosestPointOverShapes)
{
    Body* body = makeBody(false, TTransform(TVec3(0, 0, 0), TQuat()));
    addShape(body, solid(1, 1, 1), TTransform(TVec3(1, 0, 0), TQuat()));
    Shape* nearer = addShape(body, solid(1, 1, 1), TTransform(TVec3(0.3f, 0, 0), TQuat()));
    TVec3 point(-9, -9, -9), normal;
    Shape* which = nullptr;
    ASSERT_TRUE(body->getClosestPoint(TVec3(0, 0.05f, 0.05f), 2.0f, &point, &normal, &which));
    EXPECT_EQ(which, nearer);
    EXPECT_TRUE(vecNear(point, TVec3(0.35f, 0.05f, 0.05f), 1e-5f));
    EXPECT_TRUE(vecNear(normal, TVec3(-1, 0, 0), 1e-5f));
    TVec3 untouched(7, 7, 7);
    EXPECT_FALSE(body->getClosestPoint(TVec3(0, 0.05f, 0.05f), 0.3f, &untouched, nullptr, nullptr));
    EXPECT_EQ(untouched, TVec3(7, 7, 7));
}

} // namespace

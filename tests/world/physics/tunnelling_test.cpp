// Nothing passes a static grid: fast cubes dropped onto and thrown at thin slabs stop at their
// face, however far they move in a step, and bodies that start inside a floor (as destruction
// leaves its debris) come out on top of it rather than fall through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "physics_world.h"

namespace {

constexpr float kGravity = 10.0f;

class TunnellingTest : public PhysicsWorld {
protected:
    // A cube of n voxels with its corner at `corner`.
    Body* cube(const TVec3& corner, int32_t n, float restitution = 0.1f)
    {
        Body* body = makeBox(corner, n);
        body->restitution = restitution;
        return body;
    }
};

TEST_F(TunnellingTest, FastDropsStopOnAThinSlab)
{
    // Cubes of 0.1 and 0.4 m dropped from 20 to 40 m onto a 0.2 m slab arrive at 20 to 28 m/s,
    // 0.33 to 0.47 m a step: often a whole step above the slab and the next below it. None
    // passes; each ends on top. Heights are spread so that the last step before the slab
    // ends at every distance above it.
    for (int32_t n : {1, 4})
        for (int i = 0; i < 48; i++) {
            const float height = 20.0f + 0.4173f * float(i);
            SCOPED_TRACE(testing::Message() << "cube of " << n << " from " << height);
            scene.reset();
            makeGround(20, 2, 20, 0.0f, -1.0f, -1.0f);
            Body* body = cube(TVec3(0.0f, height, 0.0f), n);
            float lowest = height;
            const int frames = int(sqrtf(2.0f * height / kGravity) * 60.0f) + 60;
            for (int f = 0; f < frames && lowest > -1.0f; f++) {
                stepFrame();
                lowest = std::min(lowest, body->transform.pos.y);
            }
            ASSERT_GT(lowest, -Physics::kMaxCorrection);
            EXPECT_NEAR(body->transform.pos.y, 0.0f, Physics::kMaxCorrection);
        }
}

TEST_F(TunnellingTest, FastThrowsStopAtAThinWall)
{
    // Cubes thrown at 30 to 100 m/s (0.5 to 1.7 m a step) at a 0.2 m wall, from start points
    // spread over a step's travel: no part of a cube gets past the wall's near face, and each
    // comes back off it from the face. A cube and wall that do not bounce stop at the face in
    // the step they meet it, wherever within the step that is.
    struct Case {
        int32_t n;
        float speed;
        float restitution;
    };
    const Case cases[] = {{1, 30, 0.1f}, {1, 50, 0.1f}, {1, 70, 0.1f}, {1, 100, 0.1f},
                          {4, 30, 0.1f}, {4, 50, 0.1f}, {4, 100, 0.1f}, {1, 100, 0.0f}};
    for (const Case& c : cases)
        for (int i = 0; i < 10; i++) {
            const float start = -3.0f - 0.1f * float(i) * c.speed / 60.0f;
            SCOPED_TRACE(testing::Message() << "cube of " << c.n << " at " << c.speed << " m/s from " << start
                                            << ", restitution " << c.restitution);
            scene.reset();
            // The wall: 2 voxels thick in x, its near face at x = 0.
            Body* wall = makeBody(false, TTransform(TVec3(0.0f, 0.0f, -2.0f), TQuat()));
            addShape(wall, makeGrid(2, 40, 40, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
            wall->updateMass();
            wall->restitution = c.restitution;
            const float size = 0.1f * float(c.n);
            Body* body = cube(TVec3(start - size, 2.0f, -0.5f * size), c.n, c.restitution);
            body->velocity = TVec3(c.speed, 0.0f, 0.0f);
            float farthest = -10.0f;
            bool back = false;
            for (int f = 0; f < 20 && !back; f++) {
                stepFrame();
                farthest = std::max(farthest, body->transform.pos.x + size);
                back = body->velocity.x < 0.0f;
                if (c.restitution == 0.0f && body->velocity.x < 1.0f) {
                    // Stopped in this step: at the face.
                    EXPECT_NEAR(body->transform.pos.x + size, 0.0f, 0.005f);
                    break;
                }
            }
            // It turns at the face, not short of it: the step that meets the wall ends where
            // the cube is back from it by what it covers in the rest of the step.
            EXPECT_LT(farthest, Physics::kMaxCorrection);
            EXPECT_GT(farthest, -c.restitution * c.speed / 60.0f - 0.01f);
            if (c.restitution > 0.0f) {
                EXPECT_TRUE(back);
                EXPECT_NEAR(body->velocity.x, -c.restitution * c.speed, 0.1f * c.restitution * c.speed);
            } else {
                EXPECT_LT(body->velocity.x, 1.0f);
            }
        }
}

TEST_F(TunnellingTest, ABarSpinningInPlaceStopsAtAThinWall)
{
    // A 1.6 m bar that does not fly but spins at 30 rad/s about its middle, 0.5 m from a 0.2 m
    // wall: its ends move 0.4 m a step and would sweep through the wall between two steps. Both
    // ends stay on the near side of the wall, whichever way the bar starts.
    for (int i = 0; i < 8; i++) {
        const float start = 0.1f * float(i);
        SCOPED_TRACE(testing::Message() << "starting at " << start << " rad");
        scene.reset();
        Body* wall = makeBody(false, TTransform(TVec3(0.0f, 0.0f, -2.0f), TQuat()));
        addShape(wall, makeGrid(2, 20, 40, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        wall->updateMass();
        const TQuat turn = TQuat::fromAxisAngle(kAxisY, start);
        const TVec3 middle(-0.5f, 1.0f, 0.0f);
        Body* bar = makeBody(true, TTransform(middle - TQuat::rotate(turn, TVec3(0.05f, 0.05f, 0.8f)), turn));
        addShape(bar, makeGrid(1, 1, 16, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        bar->updateMass();
        bar->setTransform(bar->transform);
        bar->angularVelocity = TVec3(0.0f, 30.0f, 0.0f);
        float farthest = -10.0f;
        for (int f = 0; f < 30; f++) {
            stepFrame();
            for (float z : {0.05f, 1.55f})
                farthest = std::max(farthest, bar->transform.transformPoint(TVec3(0.05f, 0.05f, z)).x);
        }
        // The end voxels' centres stay half a voxel off the face, less the allowed overlap.
        EXPECT_LT(farthest, -0.05f + Physics::kMaxCorrection);
    }
}

TEST_F(TunnellingTest, BodiesBornInsideAFloorComeOutOnTop)
{
    // Boxes of 1×2×1 to 4×4×4 voxels with their bottom 0.02 to 0.25 m inside a 0.4 m floor,
    // on and off the floor's grid, as debris and not: each is pushed up out of the floor the
    // shortest way and rests on top of it within two seconds, never sinking on the way.
    struct Size {
        int32_t x, y, z;
    };
    for (const Size& s : {Size{1, 2, 1}, Size{2, 1, 1}, Size{2, 2, 2}, Size{3, 2, 4}, Size{4, 4, 4}})
        for (float depth : {0.02f, 0.08f, 0.12f, 0.155f, 0.2f, 0.25f})
            for (float offset : {0.0f, 0.037f})
                for (bool debris : {false, true}) {
                    SCOPED_TRACE(testing::Message() << s.x << "x" << s.y << "x" << s.z << " box " << depth
                                                    << " inside, offset " << offset << (debris ? ", debris" : ""));
                    scene.reset();
                    makeGround(40, 4, 40, 0.0f, -2.0f, -2.0f);
                    Body* box = makeBody(true, TTransform(TVec3(0.3f + offset, -depth, 0.3f + offset), TQuat()));
                    Shape* shape = addShape(box, makeGrid(s.x, s.y, s.z, [](int32_t, int32_t, int32_t) {
                                                return uint8_t(TestIndex::Wood);
                                            }));
                    if (debris) {
                        shape->shapeFlags = uint16_t((shape->shapeFlags & ~ShapeFlag::Large) | ShapeFlag::Small);
                        shape->updateWorldBounds(false, true);
                    }
                    box->updateMass();
                    box->setTransform(box->transform);
                    float lowest = box->transform.pos.y;
                    for (int f = 0; f < 120; f++) {
                        stepFrame();
                        lowest = std::min(lowest, box->transform.pos.y);
                    }
                    EXPECT_GT(lowest, -depth - 0.01f);
                    EXPECT_NEAR(box->transform.pos.y, 0.0f, Physics::kMaxCorrection);
                    EXPECT_NEAR(box->transform.pos.x, 0.3f + offset, 0.01f);
                }

    // Buried 0.15 m deep in the side of a 1 m block, half-way up, a box leaves the shortest
    // way, sideways, and falls past the block.
    scene.reset();
    Body* block = makeBody(false);
    addShape(block, makeGrid(10, 10, 10, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    block->updateMass();
    Body* box = makeBox(TVec3(0.85f, 0.5f, 0.4f), 2);
    stepFrame(30);
    EXPECT_GT(box->transform.pos.x, 1.0f - Physics::kMaxCorrection);
    EXPECT_LT(box->transform.pos.y, 0.0f);
}

TEST_F(TunnellingTest, BodiesBornDeepInAFloorOrInADynamicBodyComeOutOnTop)
{
    // A seeded sweep of boxes of 1 to 4 voxels a side born with their bottom up to 0.40 m deep in
    // a 0.4 m floor, wherever the way up is the shortest out (a 0.4 m box 0.30 to 0.40 m deep was
    // held inside between its upper voxels' contacts upwards and its lower ones' downwards), and
    // born 20 to 60 % of their height deep in the top of a resting 1 m dynamic cube, away from
    // its sides by more than that (they fell through it, or were thrown off sideways at up to
    // 4 m/s). Each comes out upwards, about as fast as the bound on correction allows, and rests
    // on top where it was born.
    randomSeed(8302);
    for (int32_t i = 0; i < 160; i++) {
        const bool inCube = i % 2 == 1;
        const int32_t sx = randomInt(1, 5), sy = randomInt(2, 5), sz = randomInt(1, 5);
        const float height = 0.1f * float(sy);
        // Into the floor: up to 0.40 m and 3 cm short of where the way down would be as short.
        const float deepest = std::min(0.40f, 0.2f + 0.5f * height - 0.03f);
        const float depth = inCube ? height * randomFloat(0.2f, 0.6f) : randomFloat(0.02f, deepest);
        const float offsetX = randomFloat(0.0f, 0.1f), offsetZ = randomFloat(0.0f, 0.1f);
        SCOPED_TRACE(testing::Message() << sx << "x" << sy << "x" << sz << " box " << depth << " m deep in "
                                        << (inCube ? "a dynamic cube" : "a floor") << ", offset " << offsetX << ", "
                                        << offsetZ);
        scene.reset();
        makeGround(40, 4, 40, 0.0f, -2.0f, -2.0f);
        float top = 0.0f;
        TVec3 corner(0.3f + offsetX, -depth, 0.3f + offsetZ);
        Body* cube = nullptr;
        if (inCube) {
            cube = makeBox(TVec3(-0.5f, 0.0f, -0.5f), 10);
            stepFrame(30);
            top = 1.0f;
            // Anywhere on the top away from the cube's sides by more than the depth.
            const float margin = depth + 0.05f;
            auto along = [margin](int32_t voxels, float share) {
                const float room = std::max(0.0f, 1.0f - 2.0f * margin - 0.1f * float(voxels));
                return -0.5f + margin + share * room;
            };
            corner = TVec3(along(sx, offsetX * 10.0f), top - depth, along(sz, offsetZ * 10.0f));
        }
        const TVec3 cubeAt = cube ? cube->transform.pos : TVec3();
        Body* box = makeBody(true, TTransform(corner, TQuat()));
        addShape(box, makeGrid(sx, sy, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        box->updateMass();
        box->setTransform(box->transform);
        float lowest = box->transform.pos.y, fastest = 0.0f;
        for (int f = 0; f < 120; f++) {
            stepFrame();
            lowest = std::min(lowest, box->transform.pos.y);
            fastest = std::max(fastest, box->velocity.length());
        }
        EXPECT_GT(lowest, top - depth - 0.01f) << "it sank on the way";
        // On top where it was born (a thin slab stood on its edge may tip over there).
        const TVec3 half(0.05f * float(sx), 0.05f * float(sy), 0.05f * float(sz));
        float bottom = FLT_MAX;
        for (int32_t c = 0; c < 8; c++) {
            const TVec3 at(c & 1 ? 2.0f * half.x : 0.0f, c & 2 ? 2.0f * half.y : 0.0f, c & 4 ? 2.0f * half.z : 0.0f);
            bottom = std::min(bottom, box->transform.transformPoint(at).y);
        }
        EXPECT_NEAR(bottom, top, Physics::kMaxCorrection) << "resting on top";
        const TVec3 now = box->transform.transformPoint(half) - (corner + half);
        EXPECT_LT(TVec3(now.x, 0.0f, now.z).length(), 0.05f + height) << "where it was born";
        // Near the 0.96 m/s the bound on correction gives.
        EXPECT_LT(fastest, 1.5f) << "pushed out gently";
        if (cube) {
            EXPECT_LT((cube->transform.pos - cubeAt).length(), 0.02f) << "the cube stays where it rests";
        }
    }
}

} // namespace

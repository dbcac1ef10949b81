// Nothing passes a static grid: fast cubes dropped onto and thrown at thin slabs stop at their
// face, however far they move in a step, and bodies that start inside a floor (as destruction
// leaves its debris) come out on top of it rather than fall through. Nor do bodies whose parts
// meet a surface at different gaps in one step (tilted, spinning, of several shapes), bodies
// struck within the step towards a wall (however much heavier the striker), spinning and
// tumbling bars, or fast debris landing on a floor; and where such bodies end does not hang on
// the number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "physics_world.h"
#include "tlib/base/trandom.h"
#include "world/entity/joint.h"

namespace {

constexpr float kTunnellingGravity = 10.0f;

class TunnellingTest : public PhysicsWorld {
protected:
    // A cube of n voxels with its corner at `corner`.
    Body* cube(const TVec3& corner, int32_t n, float restitution = 0.1f)
    {
        Body* body = makeBox(corner, n);
        body->restitution = restitution;
        return body;
    }
    // The bodies below are unbreakable: a contact that may break material has its impulse
    // capped at what the material withstands, and with no destruction here to cut the hole a
    // heavy body would go on through solid voxels.
    // A static block of sx × sy × sz voxels with its corner at `corner`, filled where `fill`
    // says (everywhere without it).
    Body* block(const TVec3& corner, int32_t sx, int32_t sy, int32_t sz,
                const std::function<uint8_t(int32_t, int32_t, int32_t)>& fill = {})
    {
        Body* body = makeBody(false, TTransform(corner, TQuat()));
        addShape(body, makeGrid(sx, sy, sz, fill ? fill : [](int32_t, int32_t, int32_t) {
            return uint8_t(TestIndex::Masonry);
        }));
        body->updateMass();
        body->setTag("unbreakable");
        return body;
    }
    // A dynamic box of sx × sy × sz voxels with its centre at `centre`, turned by `rot`.
    Body* boxAt(const TVec3& centre, int32_t sx, int32_t sy, int32_t sz, const TQuat& rot = TQuat(),
                uint8_t index = TestIndex::Wood)
    {
        const TVec3 half(0.05f * float(sx), 0.05f * float(sy), 0.05f * float(sz));
        Body* body = makeBody(true, TTransform(centre - TQuat::rotate(rot, half), rot));
        addShape(body, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
        body->updateMass();
        body->setTransform(body->transform);
        body->setTag("unbreakable");
        return body;
    }
    // A cube of 3 voxels `ratio` times as heavy as a cube of n voxels of wood, its centre at
    // `centre`, flying at `speed` along x.
    Body* striker(const TVec3& centre, float ratio, int32_t n, float speed)
    {
        Body* body = boxAt(centre, 3, 3, 3);
        static_cast<Shape*>(body->firstChild)->density *= ratio * float(n * n * n) / 27.0f;
        body->updateMass();
        body->velocity = TVec3(speed, 0.0f, 0.0f);
        return body;
    }
    // A Strike's ratio for the 0.3 m metal cube of four times metal's density (metalCube).
    static constexpr float kMetalCube = 0.0f;
    // That cube, its centre at `centre`, flying at `speed` along x.
    Body* metalCube(const TVec3& centre, float speed)
    {
        Body* body = boxAt(centre, 3, 3, 3, TQuat(), TestIndex::Metal);
        static_cast<Shape*>(body->firstChild)->density *= 4.0f;
        body->updateMass();
        body->velocity = TVec3(speed, 0.0f, 0.0f);
        return body;
    }
    // Physics and the scene's rope step, as the scene's fixed step runs them.
    void stepWithRopes(int32_t frames = 1)
    {
        for (int32_t i = 0; i < frames; i++) {
            stepFrame();
            scene.updateRopes(1.0f / 60.0f);
        }
    }
    // The lowest point of the body's solid voxels, each taken as a ball of half a voxel as the
    // contacts take it.
    static float lowestPoint(const Body* body)
    {
        float low = FLT_MAX;
        forEachSolidVoxel(body, [&low](const TVec3& centre, float size) { low = std::min(low, centre.y - 0.5f * size); });
        return low;
    }

    // What holds a struck crate: nothing, a rope from a beam above it, a ball or hinge joint to
    // a second crate beside it, or ball joints to two more in a row (a chain of three).
    enum class Holder { Free, Rope, Ball, Hinge, Chain };
    static const char* holderName(Holder h)
    {
        const char* names[] = {"free", "rope", "ball", "hinge", "chain"};
        return names[int(h)];
    }
    struct Strike {
        Holder holder;
        int32_t n;    // the crates' voxels a side
        float ratio;  // the striker's mass over a crate's
        float speed;  // the striker's, towards the wall
        float gap;    // between the struck crate and the wall
        float offset; // between the striker and the struck crate
    };
    struct Outcome {
        bool past = false;  // a held crate's centre reached the wall's face
        bool lodged = false; // a voxel of a held crate had its centre in the wall
    };
    // A crate (or a jointed group of crates) 0.6 m above the ground on a 1 m rope or standing on
    // it, `gap` from a static 0.2 m wall, struck towards it by a heavier cube; 40 frames.
    Outcome strikeHeldCrate(const Strike& c)
    {
        scene.reset();
        makeGround(140, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        Body* wall = block(TVec3(0.0f, 0.0f, -3.0f), 2, 40, 60);
        const float size = 0.1f * float(c.n);
        const float x = -c.gap - 0.5f * size;
        const float y = c.holder == Holder::Rope ? 0.6f + 0.5f * size : 0.5f * size;
        std::vector<Body*> held{boxAt(TVec3(x, y, 0.0f), c.n, c.n, c.n)};
        if (c.holder == Holder::Rope) {
            const float top = y + 0.5f * size;
            block(TVec3(x - 0.1f, top + 1.0f, -0.1f), 2, 2, 2);
            Joint* rope = new Joint(nullptr);
            rope->createRope(TVec3(x, top + 1.001f, 0.0f), TVec3(x, top - 0.001f, 0.0f), 0.1f, TColor(1, 1, 1), 0.0f,
                             0.0f, 0.0f, nullptr);
            EXPECT_TRUE(rope->shapeA && rope->shapeB);
        }
        const int32_t count = c.holder == Holder::Chain ? 3 : (c.holder == Holder::Ball || c.holder == Holder::Hinge ? 2 : 1);
        for (int32_t k = 1; k < count; k++) {
            // 2 cm apart, the joint in the middle of the gap.
            const float z = float(k) * (size + 0.02f);
            Body* previous = held.back();
            Body* next = boxAt(TVec3(x, y, z), c.n, c.n, c.n);
            const TVec3 at(x, y, z - 0.5f * size - 0.01f);
            Joint* joint = new Joint(nullptr);
            joint->attach(static_cast<Shape*>(previous->firstChild), static_cast<Shape*>(next->firstChild),
                          previous->transform.inverseTransformPoint(at), next->transform.inverseTransformPoint(at));
            joint->rotStrength = 0.0f;
            if (c.holder == Holder::Hinge) {
                joint->type = Joint::TYPE_HINGE;
                joint->axisA = joint->axisB = kAxisY;
            }
            held.push_back(next);
        }
        striker(TVec3(x - 0.5f * size - c.offset - 0.15f, y, 0.0f), c.ratio, c.n, c.speed);
        Outcome out;
        for (int f = 0; f < 40; f++) {
            stepWithRopes();
            for (const Body* crate : held) {
                out.past = out.past || crate->getWorldCenterOfMass().x >= 0.0f;
                out.lodged = out.lodged || lodged(crate, wall) > 0;
            }
        }
        return out;
    }
    // A loose (dynamic) 0.2 × 2 × 4 m masonry wall standing on the ground, awake or asleep, and
    // a crate `gap` from it struck towards it by a heavier cube; 40 frames. Through: the crate's
    // centre crossed the wall's middle within its face, in the wall's frame; inside: voxels of
    // the crate end with their centres in the wall.
    struct LooseOutcome {
        bool through = false;
        bool inside = false;
    };
    LooseOutcome strikeAtLooseWall(const Strike& c, bool asleep)
    {
        scene.reset();
        makeGround(140, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        Body* wall = makeBody(true, TTransform(TVec3(0.0f, 0.0f, -2.0f), TQuat()));
        addShape(wall, makeGrid(2, 20, 40, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        wall->updateMass();
        wall->setTransform(wall->transform);
        wall->setTag("unbreakable");
        for (int f = 0; f < 600 && asleep && wall->activeCountdown != 0; f++)
            stepFrame();
        EXPECT_EQ(asleep, wall->activeCountdown == 0);
        const float size = 0.1f * float(c.n);
        Body* crate = boxAt(TVec3(-c.gap - 0.5f * size, 0.5f * size, 0.0f), c.n, c.n, c.n);
        const TVec3 from(-c.gap - size - c.offset - 0.15f, 0.15f, 0.0f);
        if (c.ratio == kMetalCube)
            metalCube(from, c.speed);
        else
            striker(from, c.ratio, c.n, c.speed);
        LooseOutcome out;
        TVec3 last = wall->transform.inverseTransformPoint(crate->getWorldCenterOfMass());
        for (int f = 0; f < 40; f++) {
            stepFrame();
            const TVec3 now = wall->transform.inverseTransformPoint(crate->getWorldCenterOfMass());
            // Where it crossed the middle, in the wall's frame (a wall knocked over may pass
            // under a crate that flies over its top).
            if (last.x < 0.1f && now.x >= 0.1f) {
                const TVec3 at = last + (now - last) * ((0.1f - last.x) / (now.x - last.x));
                out.through = out.through || (at.y > 0.0f && at.y < 2.0f && at.z > 0.0f && at.z < 4.0f);
            }
            last = now;
        }
        out.inside = lodged(crate, wall) > 0;
        return out;
    }
    // One strike at a loose wall of a table or a sweep (`label` names its case there): a
    // failure naming the strike when the crate passed the wall or ended inside it.
    LooseOutcome expectStrikeStopsAtLooseWall(const Strike& c, bool asleep, const std::string& label)
    {
        const LooseOutcome out = strikeAtLooseWall(c, asleep);
        testing::Message striker;
        if (c.ratio == kMetalCube)
            striker << "the metal cube";
        else
            striker << "a striker " << c.ratio << " times heavier";
        EXPECT_FALSE(out.through || out.inside)
            << label << "crate of " << c.n << " at " << c.gap << " from a " << (asleep ? "sleeping" : "resting")
            << " wall, hit by " << striker << " at " << c.speed << " m/s from " << c.offset
            << (out.inside ? ": inside" : ": through");
        return out;
    }
    // A chain of `links` wood crates of n voxels a side hanging from a static beam on ball
    // joints, 2 cm apart, its bottom link 1 cm off the ground `gap` from a static 0.2 m wall;
    // left to hang still, then a 0.3 m metal cube of four times metal's density slides into the
    // bottom link at `speed` from `offset` away, `side` off its middle; 40 frames.
    struct ChainOutcome {
        int32_t notFinite = 0; // frames with a body whose state is not finite, or put back
        bool past = false;     // a link's centre reached the wall's face
        bool lodged = false;   // a voxel of a link had its centre in the wall
    };
    ChainOutcome strikeHangingChain(int32_t links, float speed, float offset, float side, int32_t n = 2,
                                    float gap = 0.1f)
    {
        scene.reset();
        makeGround(140, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        Body* wall = block(TVec3(0.0f, 0.0f, -3.0f), 2, 40, 60);
        const float size = 0.1f * float(n);
        const float x = -gap - 0.5f * size;
        const float pitch = size + 0.02f;
        const float bottom = 0.01f + 0.5f * size; // the bottom link's centre
        std::vector<Body*> chain;
        Body* previous = block(TVec3(x - 0.3f, bottom + pitch * float(links) - 0.5f * size, -0.3f), 6, 2, 6);
        for (int32_t k = links - 1; k >= 0; k--) {
            const float y = bottom + pitch * float(k);
            Body* link = boxAt(TVec3(x, y, 0.0f), n, n, n);
            const TVec3 at(x, y + 0.5f * pitch, 0.0f);
            Joint* joint = new Joint(nullptr);
            joint->attach(static_cast<Shape*>(previous->firstChild), static_cast<Shape*>(link->firstChild),
                          previous->transform.inverseTransformPoint(at), link->transform.inverseTransformPoint(at));
            joint->rotStrength = 0.0f;
            chain.push_back(link);
            previous = link;
        }
        stepFrame(30);
        chain.push_back(metalCube(TVec3(x - 0.5f * size - offset - 0.15f, 0.16f, side), speed));
        ChainOutcome out;
        for (int f = 0; f < 40; f++) {
            stepFrame();
            bool finite = true;
            for (const Body* b : chain)
                finite = finite && finiteState(b);
            out.notFinite += !finite || physics().nonFiniteCount() > 0;
            for (size_t k = 0; k + 1 < chain.size(); k++) {
                out.past = out.past || chain[k]->getWorldCenterOfMass().x >= 0.0f;
                out.lodged = out.lodged || lodged(chain[k], wall) > 0;
            }
        }
        return out;
    }
    // A crate on a rope (as in strikeHeldCrate) `gap` from a loose upright plank `thickness` thick
    // (0.05 or 0.1 m, 2 × 2 m of wood) standing on the ground, struck towards it by a heavier
    // cube; 40 frames. Deepest: how far the crate's voxels, each a ball of half a voxel as the
    // contacts take them, went into the plank in any frame; through: the crate's centre crossed
    // the plank's middle within its face, in the plank's frame.
    struct PlankOutcome {
        float deepest = -1.0f;
        bool through = false;
    };
    PlankOutcome strikeRopedCrateAtPlank(const Strike& c, float thickness)
    {
        scene.reset();
        makeGround(140, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        const int32_t cells = int32_t(2.0f / thickness + 0.5f);
        Body* plank = makeBody(true, TTransform(TVec3(0.0f, 0.0f, -1.0f), TQuat()));
        VoxelObject* grid = makeGrid(1, cells, cells, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); });
        grid->voxelSize = thickness;
        addShape(plank, grid);
        plank->updateMass();
        plank->setTransform(plank->transform);
        plank->setTag("unbreakable");
        const float size = 0.1f * float(c.n);
        const float x = -c.gap - 0.5f * size, y = 0.6f + 0.5f * size, top = y + 0.5f * size;
        Body* crate = boxAt(TVec3(x, y, 0.0f), c.n, c.n, c.n);
        block(TVec3(x - 0.1f, top + 1.0f, -0.1f), 2, 2, 2);
        Joint* rope = new Joint(nullptr);
        rope->createRope(TVec3(x, top + 1.001f, 0.0f), TVec3(x, top - 0.001f, 0.0f), 0.1f, TColor(1, 1, 1), 0.0f, 0.0f,
                         0.0f, nullptr);
        striker(TVec3(x - 0.5f * size - c.offset - 0.15f, y, 0.0f), c.ratio, c.n, c.speed);
        PlankOutcome out;
        TVec3 last = plank->transform.inverseTransformPoint(crate->getWorldCenterOfMass());
        for (int f = 0; f < 40; f++) {
            stepWithRopes();
            forEachSolidVoxel(crate, [&](const TVec3& centre, float voxel) {
                const TVec3 p = plank->transform.inverseTransformPoint(centre);
                if (p.y > 0.0f && p.y < 2.0f && p.z > 0.0f && p.z < 2.0f)
                    out.deepest = std::max(out.deepest, 0.5f * voxel + std::min(p.x, thickness - p.x));
            });
            const TVec3 now = plank->transform.inverseTransformPoint(crate->getWorldCenterOfMass());
            const float middle = 0.5f * thickness;
            if (last.x < middle && now.x >= middle) {
                const TVec3 at = last + (now - last) * ((middle - last.x) / (now.x - last.x));
                out.through = out.through || (at.y > 0.0f && at.y < 2.0f && at.z > 0.0f && at.z < 2.0f);
            }
            last = now;
        }
        return out;
    }

    // A loose (dynamic) upright wall of sx × sy × sz voxels of 0.1 m standing on the ground,
    // its near face at x = 0 and its side at z = `z0`.
    Body* looseWall(float x, int32_t sx, int32_t sy, int32_t sz, uint8_t index = TestIndex::Masonry, float z0 = -2.0f)
    {
        Body* wall = makeBody(true, TTransform(TVec3(x, 0.0f, z0), TQuat()));
        addShape(wall, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
        wall->updateMass();
        wall->setTransform(wall->transform);
        wall->setTag("unbreakable");
        return wall;
    }
    // Steps until every one of the bodies has fallen asleep where it stands (at most 600 frames).
    void sleepAll(const std::vector<Body*>& bodies)
    {
        auto awake = [&bodies] {
            return std::any_of(bodies.begin(), bodies.end(), [](const Body* b) { return b->activeCountdown != 0; });
        };
        for (int f = 0; f < 600 && awake(); f++)
            stepFrame();
        EXPECT_FALSE(awake()) << "the bodies fell asleep before the strike";
    }
    // Whether a body crossed a wall of sx × sy × sz voxels of 0.1 m within the step: its centre
    // went over the wall's middle within its face, in the wall's frame (a wall knocked over may
    // pass under a body that flies over its top).
    struct Crossing {
        // A centre that crosses within this of the face's edge may have slipped past the edge.
        static constexpr float kEdge = 0.05f;
        const Body* wall;
        TVec3 size;
        TVec3 last;
        bool through = false;
        Crossing(const Body* w, const Body* body, int32_t sx, int32_t sy, int32_t sz)
            : wall(w), size(0.1f * float(sx), 0.1f * float(sy), 0.1f * float(sz)),
              last(w->transform.inverseTransformPoint(body->getWorldCenterOfMass()))
        {
        }
        void update(const Body* body)
        {
            const TVec3 now = wall->transform.inverseTransformPoint(body->getWorldCenterOfMass());
            const float middle = 0.5f * size.x;
            if ((last.x < middle) != (now.x < middle)) {
                const TVec3 at = last + (now - last) * ((middle - last.x) / (now.x - last.x));
                through = through || (at.y > kEdge && at.y < size.y - kEdge && at.z > kEdge && at.z < size.z - kEdge);
            }
            last = now;
        }
    };
    // A one-voxel (0.1 m) metal cube made `tonnes` heavy by its density, its centre at `centre`,
    // flying at `speed` along x.
    Body* denseCube(const TVec3& centre, float tonnes, float speed)
    {
        Body* body = boxAt(centre, 1, 1, 1, TQuat(), TestIndex::Metal);
        Shape* shape = static_cast<Shape*>(body->firstChild);
        shape->density *= tonnes * 1000.0f * body->invMass;
        body->updateMass();
        body->velocity = TVec3(speed, 0.0f, 0.0f);
        return body;
    }
    // A crate of n voxels turned by `rot`, `gap` before a loose wall `thickness` voxels thick (2 m
    // high, 4 m wide, masonry) awake or asleep, struck towards it by a cube `ratio` times the
    // crate's mass at `speed` from `offset` behind it; 40 frames. With n = 0, no crate: a 0.1 m
    // cube of `ratio` tonnes `gap` before the wall, `offset` above 0.5 m, strikes it; 30 frames.
    LooseOutcome strikeTurnedCrateAtLooseWall(const Strike& c, int32_t thickness, const TQuat& rot, bool asleep)
    {
        scene.reset();
        makeGround(140, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        Body* wall = looseWall(0.0f, thickness, 20, 40);
        if (asleep)
            sleepAll({wall});
        LooseOutcome out;
        if (c.n == 0) {
            // No crate: a dense 0.1 m cube of `ratio` tonnes strikes the wall itself.
            Body* cube = denseCube(TVec3(-c.gap - 0.05f, 0.5f + c.offset, 0.0f), c.ratio, c.speed);
            Crossing crossing(wall, cube, thickness, 20, 40);
            for (int f = 0; f < 30; f++) {
                stepFrame();
                crossing.update(cube);
            }
            out.through = crossing.through;
            out.inside = lodged(cube, wall) > 0;
            return out;
        }
        const float size = 0.1f * float(c.n);
        // Lifted so that its turned corners clear the ground.
        const float lift = 0.5f * size * 1.75f;
        const float reach = 0.5f * size * 1.42f;
        Body* crate = boxAt(TVec3(-c.gap - reach, lift, 0.0f), c.n, c.n, c.n, rot);
        Body* cube = striker(TVec3(-c.gap - 2.0f * reach - c.offset - 0.15f, lift, 0.0f), c.ratio, c.n, c.speed);
        Crossing crateCrossing(wall, crate, thickness, 20, 40), cubeCrossing(wall, cube, thickness, 20, 40);
        for (int f = 0; f < 40; f++) {
            stepFrame();
            crateCrossing.update(crate);
            cubeCrossing.update(cube);
        }
        out.through = crateCrossing.through || cubeCrossing.through;
        out.inside = lodged(crate, wall) > 0 || lodged(cube, wall) > 0;
        return out;
    }
    // A row of ten loose wood walls `thickness` voxels thick, 1.5 m high and 2 m wide, 0.6 m
    // apart, with a crate of n voxels standing in each gap, all asleep (or, with `awake`, woken
    // again), struck high on the first wall by a metal cube of `striker` voxels and `tonnes` at
    // `speed` along the row, its centre `height` up; 120 frames, and then up to `settle` more
    // until every wall and crate is asleep. Counts the crates that passed a wall, those that
    // ended inside one and those that were inside one in any of the first `watch` frames; each
    // crate that ended inside a wall is reported, and with `through` each that passed one.
    struct RowStrike {
        int32_t thickness, n;
        float tonnes, speed;
        int32_t striker;
        float height;
        bool awake;
    };
    struct RowCounts {
        int32_t through = 0, inside = 0, driven = 0;
    };
    RowCounts strikeRowOfWalls(const RowStrike& c, int32_t settle, int32_t watch, bool through)
    {
        scene.reset();
        makeGround(200, 2, 60, 0.0f, -4.0f, -3.0f)->setTag("unbreakable");
        std::vector<Body*> walls, crates, all;
        for (int32_t k = 0; k < 10; k++) {
            const float x = float(k) * (0.6f + 0.1f * float(c.thickness));
            walls.push_back(looseWall(x, c.thickness, 15, 20, TestIndex::Wood, -1.0f));
            if (k > 0)
                crates.push_back(boxAt(TVec3(x - 0.3f, 0.05f * float(c.n), 0.0f), c.n, c.n, c.n));
        }
        all = walls;
        all.insert(all.end(), crates.begin(), crates.end());
        sleepAll(all);
        if (c.awake)
            for (Body* body : all)
                body->wake();
        const float reach = 0.05f * float(c.striker);
        Body* striker = boxAt(TVec3(-0.25f - reach, c.height, 0.0f), c.striker, c.striker, c.striker, TQuat(), TestIndex::Metal);
        static_cast<Shape*>(striker->firstChild)->density *= c.tonnes * 1000.0f * striker->invMass;
        striker->updateMass();
        striker->velocity = TVec3(c.speed, 0.0f, 0.0f);
        std::vector<Crossing> crossings;
        for (const Body* crate : crates)
            for (size_t w = 0; w < walls.size(); w++)
                crossings.emplace_back(walls[w], crate, c.thickness, 15, 20);
        auto moving = [&all] {
            return std::any_of(all.begin(), all.end(), [](const Body* b) { return b->activeCountdown != 0; });
        };
        // The most voxels of each crate inside a wall in the watched frames, and when.
        std::vector<int32_t> deepest(crates.size(), 0), deepestAt(crates.size(), 0);
        for (int f = 0; f < 120 + settle && (f < 120 || moving()); f++) {
            stepFrame();
            for (size_t k = 0; k < crossings.size(); k++)
                crossings[k].update(crates[k / walls.size()]);
            for (size_t k = 0; k < crates.size() && f < watch; k++)
                for (const Body* wall : walls) {
                    const int32_t in = lodged(crates[k], wall);
                    if (in > deepest[k]) {
                        deepest[k] = in;
                        deepestAt[k] = f;
                    }
                }
        }
        RowCounts counts;
        for (size_t k = 0; k < crates.size(); k++) {
            bool passed = false;
            int32_t inside = 0;
            for (size_t w = 0; w < walls.size(); w++) {
                passed = passed || crossings[k * walls.size() + w].through;
                inside += lodged(crates[k], walls[w]);
            }
            EXPECT_FALSE((through && passed) || inside > 0)
                << "crate " << k << " of " << c.n << " voxels between " << (c.awake ? "awake " : "sleeping ")
                << 0.1f * float(c.thickness) << " m walls struck by " << c.tonnes << " t (" << c.striker
                << " voxels) at " << c.speed << " m/s " << c.height << " m up" << (passed ? ": through" : "")
                << (inside > 0 ? ": " + std::to_string(inside) + " voxels inside" : std::string())
                << (deepest[k] > 0 ? ", " + std::to_string(deepest[k]) + " in frame " + std::to_string(deepestAt[k])
                                   : std::string());
            counts.through += passed;
            counts.inside += inside > 0;
            counts.driven += deepest[k] > 0;
        }
        return counts;
    }
    // Counts of a sweep of strikes like strikeTurnedCrateAtLooseWall's, seeded: crates of 1 to 8
    // voxels turned up to 45 degrees about any axis, walls 0.1 to 0.3 m, asleep or awake,
    // strikers 1 to 1,000 times the crate's mass at 5 to 40 m/s, and one strike in four a dense
    // cube alone. Each failure is reported.
    struct SweepCounts {
        int32_t strikes = 0, through = 0, inside = 0;
    };
    SweepCounts sweepTurnedStrikes(int32_t seed, int32_t strikes)
    {
        randomSeed(seed);
        SweepCounts counts;
        for (int i = 0; i < strikes; i++) {
            const bool asleep = i % 2 == 0;
            const int32_t thickness = randomInt(1, 4);
            const float speed = randomFloat(5.0f, 40.0f);
            // One strike in four is a dense cube of 1 to 50 t at the wall itself, from 0.2 m and
            // up to a step's travel further off, 0 to 1 m up.
            const bool dense = i % 8 >= 6;
            const Strike c = dense ? Strike{Holder::Free, 0, randomFloat(1.0f, 50.0f), speed,
                                            0.2f + randomFloat(0.0f, speed / 60.0f), randomFloat(0.0f, 1.0f)}
                                   : Strike{Holder::Free, randomInt(1, 9), expf(randomFloat(0.0f, logf(1000.0f))), speed,
                                            randomInt(0, 4) == 0 ? 0.0f : randomFloat(0.0f, 0.3f),
                                            0.3f + randomFloat(0.0f, speed / 60.0f)};
            const TVec3 axis(randomFloat(-1.0f, 1.0f), randomFloat(-1.0f, 1.0f), randomFloat(-1.0f, 1.0f));
            const float angle = randomFloat(0.0f, 0.785f);
            const TQuat rot = axis.length() > 0.01f ? TQuat::fromAxisAngle(axis * (1.0f / axis.length()), angle) : TQuat();
            const LooseOutcome out = strikeTurnedCrateAtLooseWall(c, thickness, rot, asleep);
            if (dense)
                EXPECT_FALSE(out.through || out.inside)
                    << "strike " << i << ": a cube of " << c.ratio << " t at " << speed << " m/s from " << c.gap
                    << " at a " << (asleep ? "sleeping " : "resting ") << 0.1f * float(thickness) << " m wall"
                    << (out.inside ? ": inside" : ": through");
            else
                EXPECT_FALSE(out.through || out.inside)
                << "strike " << i << ": crate of " << c.n << " turned " << angle << " at " << c.gap << " from a "
                << (asleep ? "sleeping " : "resting ") << 0.1f * float(thickness) << " m wall, hit by a striker "
                << c.ratio << " times heavier at " << speed << " m/s from " << c.offset
                << (out.inside ? ": inside" : ": through");
            counts.strikes++;
            counts.through += out.through;
            counts.inside += out.inside && !out.through;
        }
        return counts;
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
            const int frames = int(sqrtf(2.0f * height / kTunnellingGravity) * 60.0f) + 60;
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

TEST_F(TunnellingTest, TiltedAndSpinningBoxesStopOnAThinSlab)
{
    // Boxes of 1-8 × 1-4 × 1-8 voxels dropped from 1 to 40 m onto a 0.2 m slab, three in four of
    // them tilted and spinning at 5 rad/s: their corners meet the slab at different gaps within
    // one step. The first corner to meet decides where the box ends the step; moved by the
    // last one, a box was carried into the slab by the difference. None ends lodged in the slab
    // or gets through it.
    randomSeed(83);
    int32_t lodgedCount = 0, through = 0;
    for (int i = 0; i < 300; i++) {
        scene.reset();
        Body* slab = block(TVec3(-6.0f, -0.2f, -6.0f), 120, 2, 120);
        const int32_t sx = randomInt(1, 9), sy = randomInt(1, 5), sz = randomInt(1, 9);
        const float height = randomFloat(1.0f, 40.0f);
        const bool tilted = randomInt(0, 4) != 0;
        const TQuat rot = tilted ? randomRotation() : TQuat();
        const TVec3 spin = tilted ? normalize(randomDirection(1.0f)) * 5.0f : TVec3();
        Body* body = boxAt(TVec3(randomFloat(-1.0f, 1.0f), height, randomFloat(-1.0f, 1.0f)), sx, sy, sz, rot);
        body->angularVelocity = spin;
        bool below = false;
        const int frames = int(sqrtf(2.0f * height / kTunnellingGravity) * 60.0f) + 90;
        for (int f = 0; f < frames; f++) {
            stepFrame();
            below = below || body->getWorldCenterOfMass().y < -0.2f;
        }
        const bool stuck = lodged(body, slab) > 0;
        EXPECT_FALSE(stuck || below) << sx << "x" << sy << "x" << sz << " box from " << height << " m"
                                     << (tilted ? ", tilted" : "") << (stuck ? ": lodged" : ": through");
        lodgedCount += stuck;
        through += below;
    }
    EXPECT_EQ(lodgedCount, 0);
    EXPECT_EQ(through, 0);
}

TEST_F(TunnellingTest, ABodyOfSeveralShapesStopsAtAThinWall)
{
    // A 2 m chassis with four wheel shapes that stick out before and behind it, at 100 m/s
    // (1.7 m a step) into a 0.2 m wall, from start points spread over a step: the front wheels,
    // the chassis and the rear wheels all meet the wall within one step. It stops at the wall's
    // face (no further in than the solver's bound on correction), none of it lodged in the wall
    // or past it.
    for (int i = 0; i < 30; i++) {
        const float speed = 100.0f;
        const float start = -3.0f - float(i) / 30.0f * speed / 60.0f;
        SCOPED_TRACE(testing::Message() << "front from " << start);
        scene.reset();
        Body* wall = block(TVec3(0.0f, -2.0f, -3.0f), 2, 60, 60);
        Body* car = makeBody(true, TTransform(TVec3(start - 2.15f, 1.0f, -0.5f), TQuat()));
        addShape(car, makeGrid(20, 4, 10, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
        for (float x : {-0.15f, 1.85f})
            for (float z : {-0.3f, 1.0f})
                addShape(car, makeGrid(3, 3, 3, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Plastic); }),
                         TTransform(TVec3(x, -0.2f, z), TQuat()));
        car->updateMass();
        car->setTransform(car->transform);
        car->setTag("unbreakable");
        car->velocity = TVec3(speed, 0.0f, 0.0f);
        float farthest = -10.0f;
        for (int f = 0; f < 30; f++) {
            stepFrame();
            for (const Entity* e = car->firstChild; e; e = e->nextSibling) {
                const Shape* shape = static_cast<const Shape*>(e);
                farthest = std::max(farthest, shape->grid->getLocalBounds().transformed(shape->getWorldTransform()).max.x);
            }
        }
        EXPECT_EQ(lodged(car, wall), 0);
        EXPECT_LT(farthest, Physics::kMaxCorrection);
    }
}

TEST_F(TunnellingTest, RandomDropsOntoAHoledFloorStayOnIt)
{
    // Boxes of 1-6 × 1-4 × 1-6 voxels, turned and spinning at random, dropped from 1 to 30 m
    // onto a 0.2 m floor with holes of one voxel and rows of three: no box's centre crosses the
    // floor where it is solid, and none ends lodged in it.
    randomSeed(831);
    const auto holed = [](int32_t x, int32_t, int32_t z) {
        return uint8_t(((x * 7 + z * 13) % 11 == 0) || ((x / 3 + z / 5) % 7 == 0) ? 0 : TestIndex::Masonry);
    };
    int32_t crossed = 0, lodgedCount = 0;
    for (int i = 0; i < 400; i++) {
        scene.reset();
        Body* floor = block(TVec3(-4.0f, -0.2f, -4.0f), 80, 2, 80, holed);
        const int32_t sx = randomInt(1, 7), sy = randomInt(1, 5), sz = randomInt(1, 7);
        const float height = randomFloat(1.0f, 30.0f);
        Body* body = boxAt(TVec3(randomFloat(-1.5f, 1.5f), height, randomFloat(-1.5f, 1.5f)), sx, sy, sz,
                           randomRotation());
        body->angularVelocity = randomDirection(randomFloat(0.0f, 8.0f));
        bool cross = false;
        TVec3 last = body->getWorldCenterOfMass();
        const int frames = int(sqrtf(2.0f * height / kTunnellingGravity) * 60.0f) + 60;
        for (int f = 0; f < frames; f++) {
            stepFrame();
            // Where the centre passed the floor's middle, the floor's column there is solid.
            const TVec3 now = body->getWorldCenterOfMass();
            if (last.y > -0.1f && now.y <= -0.1f) {
                const TVec3 at = last + (now - last) * ((last.y + 0.1f) / (last.y - now.y));
                const int32_t cx = int32_t(floorf((at.x + 4.0f) * 10.0f)), cz = int32_t(floorf((at.z + 4.0f) * 10.0f));
                cross = cross || (cx >= 0 && cz >= 0 && cx < 80 && cz < 80 && holed(cx, 0, cz) != 0);
            }
            last = now;
        }
        const bool stuck = lodged(body, floor) > 0;
        EXPECT_FALSE(cross || stuck) << sx << "x" << sy << "x" << sz << " box from " << height << " m"
                                     << (stuck ? ": lodged" : ": through solid floor");
        crossed += cross;
        lodgedCount += stuck;
    }
    EXPECT_EQ(crossed, 0);
    EXPECT_EQ(lodgedCount, 0);
}

TEST_F(TunnellingTest, AStruckCubeStopsAtTheWallItRestsBy)
{
    // A cube of 1 or 2 voxels rests on the ground 0 to 0.3 m from a 0.2 m wall; a 0.3 m cube
    // slides into it at 5 to 30 m/s and gives it about that speed within the step, a motion that
    // the swept test, working from where each body was expected to go, never saw. The struck
    // cube stops at the wall: none ends lodged in it or past it.
    int32_t failed = 0;
    for (float speed : {5.0f, 10.0f, 20.0f, 30.0f})
        for (int32_t n : {1, 2})
            for (int i = 0; i < 20; i++) {
                const float gap = 0.3f * float(i % 10) / 9.0f;
                const float offset = 0.3f + float(i / 10) * 0.5f * speed / 60.0f;
                SCOPED_TRACE(testing::Message() << "cube of " << n << " at " << gap << " from the wall, hit at "
                                                << speed << " m/s from " << offset);
                scene.reset();
                makeGround(100, 2, 40, 0.0f, -8.0f, -2.0f)->setTag("unbreakable");
                Body* wall = block(TVec3(0.0f, 0.0f, -2.0f), 2, 20, 40);
                const float size = 0.1f * float(n);
                Body* cube = boxAt(TVec3(-gap - 0.5f * size, 0.5f * size, 0.0f), n, n, n);
                Body* striker = boxAt(TVec3(-gap - size - offset - 0.15f, 0.15f, 0.0f), 3, 3, 3);
                striker->velocity = TVec3(speed, 0.0f, 0.0f);
                float farthest = -10.0f;
                for (int f = 0; f < 40; f++) {
                    stepFrame();
                    farthest = std::max(farthest, cube->getWorldCenterOfMass().x);
                }
                const bool stuck = lodged(cube, wall) > 0;
                EXPECT_FALSE(stuck);
                EXPECT_LT(farthest, 0.0f);
                failed += stuck || farthest >= 0.0f;
            }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, ALightBodyStruckByAHeavyOneStopsAtTheWallItRestsBy)
{
    // A cube of 1 or 2 voxels rests on the ground 0 to 0.3 m from a 0.2 m wall, and a body 27 to
    // 300 times heavier slides into it at 5 to 30 m/s: a 0.3 m cube, or in one case of four a
    // car (a 2 m chassis on four wheels, over 3,000 times heavier) at 70 to 120 km/h; in one
    // case of four the striker is driven on at its speed every frame. The light cube is caught
    // between the heavy body and the wall: none ends lodged in the wall or past it. Where it
    // stands against the wall, the striker stops at it: the cube's centre never gets 5 mm inside
    // the striker (the swept test sees the wall through the cube).
    randomSeed(8304);
    int32_t lodgedCount = 0, pastCount = 0, engulfedCount = 0;
    for (int i = 0; i < 200; i++) {
        const bool car = i % 4 == 3;
        const bool driven = i % 4 == 1;
        const float ratio = expf(randomFloat(logf(27.0f), logf(300.0f)));
        const float speed = car ? randomFloat(70.0f, 120.0f) / 3.6f : randomFloat(5.0f, 30.0f);
        const int32_t n = randomInt(1, 3);
        const float gap = randomInt(0, 3) == 0 ? 0.0f : randomFloat(0.0f, 0.3f);
        const float offset = 0.3f + randomFloat(0.0f, speed / 60.0f);
        const float side = randomFloat(-0.4f, 0.4f);
        const float size = 0.1f * float(n);
        scene.reset();
        makeGround(120, 2, 40, 0.0f, -10.0f, -2.0f)->setTag("unbreakable");
        Body* wall = block(TVec3(0.0f, 0.0f, -2.0f), 2, 20, 40);
        Body* cube = boxAt(TVec3(-gap - 0.5f * size, 0.5f * size, side), n, n, n);
        Body* striker = nullptr;
        if (car) {
            striker = makeBody(true, TTransform(TVec3(-gap - size - offset - 2.15f, 0.0f, side - 0.65f), TQuat()));
            addShape(striker, makeGrid(20, 4, 10, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }),
                     TTransform(TVec3(0.0f, 0.05f, 0.0f), TQuat()));
            for (float x : {-0.15f, 1.85f})
                for (float z : {-0.3f, 1.0f})
                    addShape(striker, makeGrid(3, 3, 3, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Plastic); }),
                             TTransform(TVec3(x, 0.0f, z), TQuat()));
            striker->updateMass();
            striker->setTransform(striker->transform);
            striker->setTag("unbreakable");
        } else {
            striker = boxAt(TVec3(-gap - size - offset - 0.15f, 0.15f, side), 3, 3, 3);
            static_cast<Shape*>(striker->firstChild)->density *= ratio * float(n * n * n) / 27.0f;
            striker->updateMass();
        }
        SCOPED_TRACE(testing::Message() << "case " << i << ": cube of " << n << " at " << gap << " from the wall, "
                                        << (car ? "car" : "cube") << (driven ? " driven" : "") << " "
                                        << cube->invMass / striker->invMass << " times heavier at " << speed << " m/s");
        striker->velocity = TVec3(speed, 0.0f, 0.0f);
        float farthest = -10.0f;
        int32_t stuck = 0;
        bool engulfed = false;
        for (int f = 0; f < 40; f++) {
            if (driven)
                striker->velocity.x = speed;
            stepFrame();
            farthest = std::max(farthest, cube->getWorldCenterOfMass().x);
            stuck = std::max(stuck, lodged(cube, wall));
            const TVec3 centre = cube->getWorldCenterOfMass();
            for (const Entity* e = striker->firstChild; e; e = e->nextSibling) {
                const Shape* shape = static_cast<const Shape*>(e);
                const TVec3 local = shape->getWorldTransform().inverseTransformPoint(centre);
                engulfed = engulfed || shape->grid->getLocalBounds().grown(-0.005f).contains(local);
            }
        }
        EXPECT_EQ(stuck, 0);
        EXPECT_LT(farthest, 0.0f);
        lodgedCount += stuck > 0;
        pastCount += farthest >= 0.0f;
        if (gap == 0.0f) {
            EXPECT_FALSE(engulfed);
            engulfedCount += engulfed;
        }
    }
    EXPECT_EQ(lodgedCount, 0);
    EXPECT_EQ(pastCount, 0);
    EXPECT_EQ(engulfedCount, 0);
}

TEST_F(TunnellingTest, BodiesThrownAtAThinWallStopAtIt)
{
    // Boxes of 1-8 × 1-4 × 1-8 voxels, turned at random and spinning at up to 10 rad/s, thrown
    // at 50 m/s at a 0.2 m wall: none ends lodged in it or past it.
    randomSeed(832);
    int32_t failed = 0;
    for (int i = 0; i < 200; i++) {
        scene.reset();
        Body* wall = block(TVec3(0.0f, -3.0f, -3.0f), 2, 60, 60);
        const int32_t sx = randomInt(1, 9), sy = randomInt(1, 5), sz = randomInt(1, 9);
        Body* body = boxAt(TVec3(-2.0f - randomFloat(0.0f, 1.0f), randomFloat(-0.5f, 0.5f), randomFloat(-0.5f, 0.5f)), sx,
                           sy, sz, randomRotation());
        body->velocity = TVec3(50.0f, 0.0f, 0.0f);
        body->angularVelocity = randomDirection(randomFloat(0.0f, 10.0f));
        bool past = false;
        for (int f = 0; f < 30; f++) {
            stepFrame();
            past = past || body->getWorldCenterOfMass().x > 0.0f;
        }
        const bool stuck = lodged(body, wall) > 0;
        EXPECT_FALSE(stuck || past) << "throw " << i << ": " << sx << "x" << sy << "x" << sz
                                    << (stuck ? " lodged" : " past the wall");
        failed += stuck || past;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, SpinningAndTumblingBarsStopAtAThinWall)
{
    // A 1.6 m bar of 1 × 1 × 16 voxels thrown at a 0.2 m wall: at 20 to 60 m/s spinning at 10
    // to 30 rad/s about the vertical, and at 20 to 60 m/s tumbling end over end at 25 rad/s.
    // One end meets the wall, the bar turns about it, and the other end swings round within the
    // same step. Its centre never crosses the wall's face, and no voxel ends lodged in the wall.
    randomSeed(833);
    int32_t failed = 0;
    for (int i = 0; i < 240; i++) {
        const bool tumble = i >= 160;
        const float speed = tumble ? randomFloat(20.0f, 60.0f) : 20.0f + 40.0f * float(i % 8) / 7.0f;
        const float rate = tumble ? 25.0f : randomFloat(10.0f, 30.0f);
        const TVec3 axis = tumble ? kAxisZ : kAxisY;
        // Tumbling end over end about z, the bar lies along x.
        const TQuat rot = TQuat::fromAxisAngle(axis, randomFloat(0.0f, 6.2832f)) *
                          (tumble ? TQuat::fromAxisAngle(kAxisY, 1.5708f) : TQuat());
        const float start = -1.5f - randomFloat(0.0f, 1.0f);
        const float sign = randomInt(0, 2) ? 1.0f : -1.0f;
        SCOPED_TRACE(testing::Message() << (tumble ? "tumbling" : "spinning") << " bar " << i << " at " << speed
                                        << " m/s, " << sign * rate << " rad/s");
        scene.reset();
        // Wide enough that a bar sliding along it does not come round its side.
        Body* wall = block(TVec3(0.0f, -3.0f, -30.0f), 2, 60, 600);
        Body* bar = boxAt(TVec3(start, 0.0f, 0.0f), 1, 1, 16, rot);
        bar->velocity = TVec3(speed, 0.0f, 0.0f);
        bar->angularVelocity = axis * (sign * rate);
        bool past = false;
        for (int f = 0; f < 30; f++) {
            stepFrame();
            past = past || bar->getWorldCenterOfMass().x > 0.0f;
        }
        const bool stuck = lodged(bar, wall) > 0;
        EXPECT_FALSE(stuck || past) << (stuck ? "lodged" : "past the wall");
        failed += stuck || past;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, FastDebrisLandsWithoutSinking)
{
    // Pieces of 1-4 voxels a side, whole and with voxels missing, debris and not, turned at
    // random and dropped 9 m onto a 0.4 m rock floor: they arrive at 13 m/s, 0.2 m a step. No
    // voxel of a piece goes further into the floor than the solver's bound on correction, on
    // landing or after, and the pieces rest on top of it.
    randomSeed(834);
    for (int i = 0; i < 200; i++) {
        scene.reset();
        makeGround(80, 4, 80, 0.0f, -4.0f, -4.0f)->setTag("unbreakable");
        const int32_t sx = randomInt(1, 5), sy = randomInt(1, 5), sz = randomInt(1, 5);
        const bool whole = randomInt(0, 2) != 0;
        std::vector<uint8_t> fill(size_t(sx * sy * sz));
        for (uint8_t& v : fill)
            v = whole || randomInt(0, 4) != 0 ? uint8_t(TestIndex::Masonry) : 0;
        fill[0] = TestIndex::Masonry;
        Body* piece = makeBody(true, TTransform(TVec3(randomFloat(-1.0f, 1.0f), 9.0f, randomFloat(-1.0f, 1.0f)),
                                                randomRotation()));
        Shape* shape = addShape(piece, makeGrid(sx, sy, sz, [&](int32_t x, int32_t y, int32_t z) {
                                    return fill[size_t(x + sx * (y + sy * z))];
                                }));
        const bool debris = i % 2 == 0;
        if (debris) {
            shape->shapeFlags = uint16_t((shape->shapeFlags & ~ShapeFlag::Large) | ShapeFlag::Small);
            shape->updateWorldBounds(false, true);
        }
        piece->updateMass();
        piece->setTransform(piece->transform);
        piece->setTag("unbreakable");
        float landing = 0.0f;
        for (int f = 0; f < 200; f++) {
            stepFrame();
            landing = std::max(landing, -lowestPoint(piece));
        }
        const float rest = -lowestPoint(piece);
        EXPECT_LE(landing, Physics::kMaxCorrection + 0.002f)
            << sx << "x" << sy << "x" << sz << (whole ? "" : " holed") << (debris ? " debris" : " body") << " piece " << i;
        EXPECT_LE(rest, 0.005f) << "piece " << i;
    }
}

TEST_F(TunnellingTest, ASheetOfSnowHeldByAFewSolidVoxelsHangsThroughAFloorOnThem)
{
    // A bomb on the winter level cuts from the rim of its crater a sheet of snow held by a few
    // voxels of dirt: the snow weighs but meets nothing, so the piece hangs on its dirt, the
    // snow down through the ground and its centre of mass below it. The dirt stays on top. Here
    // a row of five solid voxels along one edge of a sheet of 50 snow voxels (five times the
    // row's weight; the level's piece was near seven), hanging from the row as it drops 0.3 m,
    // or lying flat and thrown across the floor at 4.6 m/s spinning at 10 rad/s as the blast
    // threw the piece, onto a 0.2 m floor. The solid voxels end resting on the floor, none of
    // them in it, and the snow hangs below the floor's bottom (the thrown one still swinging on
    // its row).
    struct Case {
        const char* name;
        TVec3 at; // the grid's corner
        TQuat rot;
        TVec3 velocity, spin;
    };
    const Case cases[] = {
        {"hanging, dropped", TVec3(0.0f, 0.3f - 1.0f, 0.0f), TQuat(), TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, 0.0f)},
        {"flat, thrown", TVec3(0.0f, 0.4f, 0.0f), TQuat::fromAxisAngle(TVec3(1.0f, 0.0f, 0.0f), 1.5707964f),
         TVec3(-4.6f, -1.3f, 0.0f), TVec3(-3.4f, 7.0f, -6.9f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.reset();
        Body* floor = makeGround(60, 2, 60, 0.0f, -3.0f, -3.0f);
        floor->setTag("unbreakable");
        // 5 × 11 × 1 voxels, the solid row at y = 10, 0.3 m above the floor: hanging from it,
        // or the sheet turned flat.
        Body* piece = makeBody(true, TTransform(c.at, c.rot));
        addShape(piece, makeGrid(5, 11, 1, [](int32_t, int32_t y, int32_t) {
                     return uint8_t(y == 10 ? TestIndex::Masonry : TestIndex::Unphysical);
                 }));
        piece->updateMass();
        piece->setTransform(piece->transform);
        piece->setTag("unbreakable");
        piece->velocity = c.velocity;
        piece->angularVelocity = c.spin;
        float deepest = 0.0f;
        for (int f = 0; f < 300; f++) {
            stepFrame();
            deepest = std::max(deepest, -lowestPoint(piece));
        }
        EXPECT_LE(deepest, Physics::kMaxCorrection + 0.002f);
        EXPECT_NEAR(lowestPoint(piece), 0.0f, 0.005f);
        EXPECT_EQ(lodged(piece, floor), 0);
        EXPECT_LT(piece->getWorldCenterOfMass().y, -0.2f);
    }
}

TEST_F(TunnellingTest, WhereMeetingAndStruckBodiesEndDoesNotHangOnTheWorkers)
{
    // A shower of turned, spinning boxes onto a thin slab, some struck by others on the way and
    // some landing on their neighbours, ends in the same state, bit for bit, with 0, 1, 3 and 7
    // workers: the bodies placed after the solve are taken in an order of their own.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        randomSeed(835);
        scene.reset();
        block(TVec3(-3.0f, -0.2f, -3.0f), 60, 2, 60);
        block(TVec3(1.5f, 0.0f, -3.0f), 2, 20, 60);
        TArray<Body*> bodies;
        for (int i = 0; i < 48; i++) {
            Body* body = boxAt(TVec3(randomFloat(-1.5f, 1.2f), randomFloat(0.5f, 6.0f), randomFloat(-1.5f, 1.5f)),
                               randomInt(1, 5), randomInt(1, 4), randomInt(1, 5), randomRotation());
            body->velocity = TVec3(randomFloat(-5.0f, 25.0f), randomFloat(-20.0f, 0.0f), randomFloat(-5.0f, 5.0f));
            body->angularVelocity = randomDirection(randomFloat(0.0f, 10.0f));
            bodies.push(body);
        }
        std::vector<float> state;
        for (int f = 0; f < 90; f++) {
            stepFrame();
            for (const Body* b : bodies)
                for (float v : {b->transform.pos.x, b->transform.pos.y, b->transform.pos.z, b->transform.rot.x,
                                b->transform.rot.y, b->transform.rot.z, b->transform.rot.w})
                    state.push_back(v);
        }
        runs.push_back(state);
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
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

TEST_F(TunnellingTest, StruckCratesHeldByJointsOrRopesStopAtTheWall)
{
    // A crate of 2 or 3 voxels 0 to 0.3 m from a 0.2 m wall, struck towards it at 10 to 30 m/s
    // by a cube 27 times heavier: free, hanging on a rope from a beam, ball- or hinge-jointed to
    // a second crate beside it, or the first of a chain of three. The solve throws the crate and
    // what it is jointed to through the wall within one step, unless the group's motion is swept
    // as one. No crate of a group ends lodged in the wall or gets its centre to its face.
    int32_t past[5] = {}, stuck[5] = {};
    for (Holder holder : {Holder::Free, Holder::Rope, Holder::Ball, Holder::Hinge, Holder::Chain})
        for (int32_t n : {2, 3})
            for (float speed : {10.0f, 20.0f, 30.0f})
                for (int i = 0; i < 8; i++) {
                    const Strike c{holder, n, 27.0f, speed, 0.3f * float(i % 4) / 3.0f,
                                   0.3f + float(i / 4) * 0.5f * speed / 60.0f};
                    SCOPED_TRACE(testing::Message() << holderName(holder) << " crate of " << n << " at " << c.gap
                                                    << " from the wall, hit at " << speed << " m/s from " << c.offset);
                    const Outcome out = strikeHeldCrate(c);
                    EXPECT_FALSE(out.past);
                    EXPECT_FALSE(out.lodged);
                    past[int(holder)] += out.past;
                    stuck[int(holder)] += out.lodged;
                }
    for (Holder holder : {Holder::Free, Holder::Rope, Holder::Ball, Holder::Hinge, Holder::Chain}) {
        EXPECT_EQ(past[int(holder)], 0) << holderName(holder);
        EXPECT_EQ(stuck[int(holder)], 0) << holderName(holder);
    }
}

TEST_F(TunnellingTest, RandomStrikesOnJointedCratesStopAtTheWall)
{
    // The set-ups above over masses 3 to 300 times the crate's, crates of 1 to 4 voxels, gaps of
    // 0 to 0.3 m, speeds of 5 to 30 m/s and every holder.
    randomSeed(9101);
    int32_t failed = 0;
    for (int i = 0; i < 120; i++) {
        const Holder holder = Holder(1 + i % 4);
        const float speed = randomFloat(5.0f, 30.0f);
        const Strike c{holder, randomInt(1, 5), expf(randomFloat(logf(3.0f), logf(300.0f))), speed,
                       randomInt(0, 4) == 0 ? 0.0f : randomFloat(0.0f, 0.3f), 0.3f + randomFloat(0.0f, speed / 60.0f)};
        const Outcome out = strikeHeldCrate(c);
        EXPECT_FALSE(out.past || out.lodged) << "case " << i << ": " << holderName(holder) << " crate of " << c.n
                                             << " at " << c.gap << ", striker " << c.ratio << " times heavier at "
                                             << speed << " m/s from " << c.offset << (out.lodged ? ": lodged" : ": past");
        failed += out.past || out.lodged;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, StruckCratesStopAtALooseWallAwakeOrAsleep)
{
    // A crate of 2 to 4 voxels 0 to 0.3 m from a loose 0.2 m masonry wall standing on the
    // ground, awake or asleep, struck towards it at 20 or 30 m/s by a cube 27 times heavier:
    // the wall is pushed, but the crate does not pass through it, nor end inside it.
    int32_t through = 0, inside = 0;
    for (bool asleep : {false, true})
        for (int32_t n : {2, 4})
            for (float speed : {20.0f, 30.0f})
                for (int i = 0; i < 8; i++) {
                    const Strike c{Holder::Free, n, 27.0f, speed, 0.3f * float(i % 4) / 3.0f,
                                   0.3f + float(i / 4) * 0.5f * speed / 60.0f};
                    const LooseOutcome out = expectStrikeStopsAtLooseWall(c, asleep, "");
                    through += out.through;
                    inside += out.inside;
                }
    EXPECT_EQ(through, 0);
    EXPECT_EQ(inside, 0);
}

TEST_F(TunnellingTest, RandomStrikesAtALooseWallStopAtIt)
{
    // Over strikers 3 to 300 times the crate's mass, crates of 1 to 4 voxels, gaps of 0 to
    // 0.3 m and speeds of 5 to 30 m/s, at a wall awake or asleep.
    randomSeed(9102);
    int32_t failed = 0;
    for (int i = 0; i < 80; i++) {
        const bool asleep = i % 2 == 1;
        const float speed = randomFloat(5.0f, 30.0f);
        const Strike c{Holder::Free, randomInt(1, 5), expf(randomFloat(logf(3.0f), logf(300.0f))), speed,
                       randomInt(0, 4) == 0 ? 0.0f : randomFloat(0.0f, 0.3f), 0.3f + randomFloat(0.0f, speed / 60.0f)};
        const LooseOutcome out = expectStrikeStopsAtLooseWall(c, asleep, "case " + std::to_string(i) + ": ");
        failed += out.through || out.inside;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, AStruckHangingChainStaysFiniteAndStopsAtTheWall)
{
    // A chain of 10, 20 or 30 crates of 2 voxels hanging still on ball joints, its bottom link
    // 0.1 m from a 0.2 m wall, struck towards it at 10 to 30 m/s by a heavy metal cube from four
    // distances. The links hang turned by no more than the solver's rounding, and the swept
    // contacts between the striker and a link were made with normals of nothing, which turned
    // every body of the island into numbers that are not finite from the frame of the hit on.
    // Every state stays finite without the step having to put a body back, and no link ends in
    // the wall or past it.
    int32_t failed = 0;
    for (int32_t links : {10, 20, 30})
        for (float speed : {10.0f, 20.0f, 30.0f})
            for (int i = 0; i < 4; i++) {
                const float offset = 0.3f + float(i) * 0.25f * speed / 60.0f;
                SCOPED_TRACE(testing::Message() << "chain of " << links << " struck at " << speed << " m/s from " << offset);
                const ChainOutcome out = strikeHangingChain(links, speed, offset, 0.0f);
                EXPECT_EQ(out.notFinite, 0);
                EXPECT_FALSE(out.past);
                EXPECT_FALSE(out.lodged);
                failed += out.notFinite > 0 || out.past || out.lodged;
            }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, RandomStrikesOnHangingChainsStayFinite)
{
    // Around the table above: chains of 6 to 34 crates of 1 to 3 voxels, 0 to 0.3 m from the
    // wall, struck at 5 to 35 m/s from 0.3 to 0.9 m, up to 0.1 m off the bottom link's middle.
    randomSeed(10201);
    int32_t failed = 0;
    for (int i = 0; i < 60; i++) {
        const int32_t links = randomInt(6, 35), n = randomInt(1, 4);
        const float speed = randomFloat(5.0f, 35.0f), offset = randomFloat(0.3f, 0.9f);
        const float side = randomFloat(-0.1f, 0.1f), gap = randomFloat(0.0f, 0.3f);
        const ChainOutcome out = strikeHangingChain(links, speed, offset, side, n, gap);
        EXPECT_FALSE(out.notFinite > 0 || out.past || out.lodged)
            << "case " << i << ": chain of " << links << " crates of " << n << " at " << gap << " from the wall, hit at "
            << speed << " m/s from " << offset << ", " << side << " aside: " << out.notFinite << " frames not finite"
            << (out.past ? ", past" : "") << (out.lodged ? ", lodged" : "");
        failed += out.notFinite > 0 || out.past || out.lodged;
    }
    EXPECT_EQ(failed, 0);
}

// A crate of 1, 2 or 4 voxels 0 to 0.3 m before a sleeping loose wall (1,600 kg), struck into it
// by the heavy metal cube at 10, 20 and 30 m/s: pinned between the cube and the wall, it is held
// by the wall, the heavier, and neither passes it nor ends with a voxel's centre in it (a crate of
// one voxel ended inside in 5, 24 and 23 of 40, squeezed into the wall a few centimetres a step).
TEST_F(TunnellingTest, StruckCratesOfOneToFourVoxelsEndOutsideASleepingLooseWall)
{
    int32_t inside = 0, through = 0;
    for (int32_t n : {1, 2, 4})
        for (float speed : {10.0f, 20.0f, 30.0f})
            for (int i = 0; i < 40; i++) {
                const Strike c{Holder::Free, n, kMetalCube, speed, 0.3f * float(i % 10) / 9.0f,
                               0.3f + float(i / 10) * 0.25f * speed / 60.0f};
                const LooseOutcome out = expectStrikeStopsAtLooseWall(c, true, "");
                inside += out.inside;
                through += out.through;
            }
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(through, 0);
}

TEST_F(TunnellingTest, ACrateDrivenSlowlyIntoATurnedLooseWallStaysOutOfIt)
{
    // A crate of one voxel driven at 0.5 m/s by a cube of 3, 10 or 30 t into a loose 1,600 kg
    // wall, the crate and the wall turned half a turn about the vertical: the same bodies in the
    // same places as unturned, only their axes turned. The crate keeps out of the wall as it
    // does of the wall unturned. The wall pushed away, its speed read along its own axes as if
    // they were the world's, seemed to drive into the crate, was no base for it, and the crate
    // sank 1.7 cm into it.
    const TQuat half = TQuat::fromAxisAngle(TVec3(0, 1, 0), 3.14159265f);
    for (float tonnes : {3.0f, 10.0f, 30.0f}) {
        SCOPED_TRACE(testing::Message() << tonnes << " t");
        scene.reset();
        makeGround(300, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        // 0.2 x 2 x 4 m, its near face at x = 0.
        Body* wall = makeBody(true, TTransform(TVec3(0.1f, 1.0f, 0.0f) - half * TVec3(0.1f, 1.0f, 2.0f), half));
        addShape(wall, makeGrid(2, 20, 40, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        wall->updateMass();
        wall->setTransform(wall->transform);
        wall->setTag("unbreakable");
        Body* crate = boxAt(TVec3(-0.051f, 0.35f, 0.0f), 1, 1, 1, half);
        Body* cube = boxAt(TVec3(-0.352f, 0.25f, 0.0f), 5, 5, 5, TQuat(), TestIndex::Metal);
        static_cast<Shape*>(cube->firstChild)->density *= tonnes * 1000.0f * cube->invMass;
        cube->updateMass();
        crate->velocity = TVec3(0.5f, 0.0f, 0.0f);
        float deepest = 0.0f;
        for (int f = 0; f < 90; f++) {
            cube->velocity.x = 0.5f;
            stepFrame();
            forEachSolidVoxel(crate, [&](const TVec3& centre, float voxel) {
                const TVec3 p = wall->transform.inverseTransformPoint(centre);
                if (p.y > 0.0f && p.y < 2.0f && p.z > 0.0f && p.z < 4.0f)
                    deepest = std::max(deepest, 0.5f * voxel + std::min(p.x, 0.2f - p.x));
            });
        }
        EXPECT_LT(deepest, 0.005f);
    }
}

TEST_F(TunnellingTest, RandomStrikesByAHeavyCubeEndOutsideASleepingLooseWall)
{
    // Around the table: crates of 1 to 4 voxels, speeds of 10 to 35 m/s, gaps of 0 to 0.35 m and
    // the cube's start up to a step's travel further off. The wall, pushed at its foot, topples
    // back onto the crate and the cube: a crate and the cube pressed into each other on the
    // ground held each other up and were solved one above the other in turn, a crate wedged
    // off the ground under the leaning wall had no base (the wall, its heaviest neighbour,
    // rests on it), and the wall sank into a crate 2 to 4 mm a step, too slowly to wake the
    // pass that stops it; 2 of these 300 ended with the crate inside the wall.
    randomSeed(10204);
    int32_t failed = 0;
    for (int i = 0; i < 300; i++) {
        const float speed = randomFloat(10.0f, 35.0f);
        const Strike c{Holder::Free, randomInt(1, 5), kMetalCube, speed,
                       randomInt(0, 4) == 0 ? 0.0f : randomFloat(0.0f, 0.35f),
                       0.3f + randomFloat(0.0f, speed / 60.0f)};
        const LooseOutcome out = expectStrikeStopsAtLooseWall(c, true, "case " + std::to_string(i) + ": ");
        failed += out.through || out.inside;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, CratesWedgedUnderALeaningLooseWallByAModeratelyHeavierCubeEndOutsideIt)
{
    // A crate of 3 or 4 voxels struck at a sleeping loose wall by the metal cube, only 6 to 15
    // times heavier than it: the wall, pushed at its foot, leans back onto the crate, which is
    // wedged off the ground between the wall (resting on it, so no base for it) and the cube.
    // The 0.4 m crate at 22 m/s had no base while the cube was under ten times its mass, and
    // ended inside the wall; the strikes around it are kept in the table.
    int32_t failed = 0;
    for (int32_t n : {3, 4})
        for (float speed : {21.0f, 22.0f, 23.0f})
            for (float gap : {0.05f, 0.1f, 0.15f})
                for (int32_t k : {3, 4, 5}) {
                    const Strike c{Holder::Free, n, kMetalCube, speed, gap, 0.3f + 0.1f * float(k) * speed / 60.0f};
                    const LooseOutcome out = expectStrikeStopsAtLooseWall(c, true, "");
                    failed += out.through || out.inside;
                }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, RopeHeldCratesStruckAtAThinLoosePlankStayOnTheirSide)
{
    // A crate of 1 to 4 voxels on a rope, 0 to 0.3 m before a loose upright plank 0.05 or 0.1 m
    // thick, struck towards it at 10 to 30 m/s by a cube 3 to 300 times heavier from up to a
    // step's travel further off. The plank, pushed at the crate's height, topples back onto the
    // crate, up to two hundred times heavier than it: the rope holds the crate as a static
    // body would, so the plank stops at it. A one-voxel crate was pushed through a 0.05 m plank
    // in 2 of 1,000 such strikes; no crate's voxel gets more than 8 cm into the plank (most go
    // 2 cm in, the deepest under 4). The sweep stopped the toppling plank within a step, and a
    // crate that went as the near phase expected was not swept and went on into it: a crate
    // struck by a 283 times heavier cube ended a step through a 0.05 m plank, 1 of these 1,000.
    randomSeed(10203);
    int32_t through = 0;
    float deepest[2] = {-1.0f, -1.0f};
    for (int i = 0; i < 1000; i++) {
        const int32_t plank = i % 2;
        const float speed = randomFloat(10.0f, 30.0f);
        const Strike c{Holder::Rope, randomInt(1, 5), expf(randomFloat(logf(3.0f), logf(300.0f))), speed,
                       randomFloat(0.0f, 0.3f), 0.3f + randomFloat(0.0f, speed / 60.0f)};
        const PlankOutcome out = strikeRopedCrateAtPlank(c, plank == 0 ? 0.05f : 0.1f);
        EXPECT_FALSE(out.through || out.deepest > 0.08f)
            << "case " << i << ": crate of " << c.n << " at " << c.gap << " from a " << (plank == 0 ? 0.05f : 0.1f)
            << " m plank, hit by a striker " << c.ratio << " times heavier at " << speed << " m/s from " << c.offset
            << ": " << out.deepest << " m in" << (out.through ? ", through" : "");
        through += out.through;
        deepest[plank] = std::max(deepest[plank], out.deepest);
    }
    EXPECT_EQ(through, 0);
    EXPECT_LT(deepest[0], 0.08f);
    EXPECT_LT(deepest[1], 0.08f);
}

TEST_F(TunnellingTest, DenseCubesStopAtASleepingLooseWallAsAtAnAwakeOne)
{
    // A 0.1 m cube of 10 or 50 tonnes (a level's density makes one) flying at 10 to 40 m/s at a
    // loose masonry wall 0.1 or 0.2 m thick, from eight distances across one step's travel.
    // Asleep, the wall was woken by the strike but kept its place and no speed for that step,
    // while the cube had handed it its momentum in the solve and went on: straight through in
    // up to 6 of 8. The wall is knocked away, awake or asleep, and the cube never passes it
    // nor ends inside it.
    int32_t failed = 0;
    for (bool asleep : {true, false})
        for (int32_t thickness : {1, 2})
            for (float tonnes : {10.0f, 50.0f})
                for (float speed : {10.0f, 20.0f, 40.0f})
                    for (int i = 0; i < 8; i++) {
                        scene.reset();
                        makeGround(140, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
                        Body* wall = looseWall(0.0f, thickness, 20, 40);
                        if (asleep)
                            sleepAll({wall});
                        const float offset = 0.2f + float(i) / 8.0f * speed / 60.0f;
                        Body* cube = denseCube(TVec3(-offset, 1.0f, 0.0f), tonnes, speed);
                        Crossing crossing(wall, cube, thickness, 20, 40);
                        for (int f = 0; f < 30; f++) {
                            stepFrame();
                            crossing.update(cube);
                        }
                        const bool inside = lodged(cube, wall) > 0;
                        EXPECT_FALSE(crossing.through || inside)
                            << tonnes << " t at " << speed << " m/s from " << offset << " at a "
                            << (asleep ? "sleeping " : "resting ") << 0.1f * float(thickness) << " m wall"
                            << (inside ? ": inside" : ": through");
                        EXPECT_GT(wall->velocity.length() + (wall->getWorldCenterOfMass().x - 0.05f * float(thickness)), 0.5f)
                            << "the wall was knocked away";
                        failed += crossing.through || inside;
                    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, ARowOfSleepingLooseWallsKnockedOverKeepsTheCratesBetweenThemOutside)
{
    // Ten loose wood walls 0.1 or 0.2 m thick, 1.5 m high and 2 m wide, 0.6 m apart, with a crate
    // of 1 to 4 voxels standing in each gap, all asleep; a 300 kg cube strikes the first wall
    // high at 2 to 18 m/s and the row is driven onto the crates, each wall striking the next body
    // in its sleep. A crate woken under a wall had no ground under it for that step and was
    // driven into the wall (1 of these 360 before). No crate ends inside a wall or passes one.
    int32_t failed = 0;
    for (int32_t thickness : {1, 2})
        for (int32_t n : {1, 2, 3, 4})
            for (float speed : {2.0f, 4.0f, 6.0f, 12.0f, 18.0f}) {
                const RowCounts counts = strikeRowOfWalls(RowStrike{thickness, n, 0.3f, speed, 1, 1.3f, false}, 0, 0, true);
                failed += counts.through + counts.inside;
            }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, ARowOfLooseWallsStruckByHeavyBodiesEndsWithNoCrateInsideAWall)
{
    // The row above, asleep or awake, struck by a metal cube of 1 to 3 t (0.1 or 0.3 m) at 10 to
    // 30 m/s, 0.3 to 1.4 m up, seeded, and left to come to rest. The walls drive the crates into
    // the walls ahead, a row of bodies each stopped short by the next within the step, and the
    // walls topple onto them. The stop was handed back two bodies at most, and the wall behind
    // went on into the crate the third had stopped short; a crate squeezed between two walls
    // leaning on each other, or under a wall lying on it, was left in the overlap and ended
    // inside the wall. No crate passes a wall or ends inside one. SKV_ROWS sets how many rows run
    // (scripts/strike_sweep runs 120); the crates inside a wall in the first half second and
    // those that passed one are counted and printed.
    const char* env = getenv("SKV_ROWS");
    const int32_t rows = env && atoi(env) > 0 ? atoi(env) : 24;
    randomSeed(10802);
    std::vector<RowStrike> strikes;
    for (int32_t i = 0; i < rows; i++)
        strikes.push_back(RowStrike{randomInt(1, 3), randomInt(1, 5), randomFloat(1.0f, 3.0f), randomFloat(10.0f, 30.0f),
                                    randomInt(0, 2) == 0 ? 1 : 3, randomFloat(0.3f, 1.4f), i % 2 == 1});
    RowCounts total;
    for (const RowStrike& strike : strikes) {
        const RowCounts counts = strikeRowOfWalls(strike, 480, 30, true);
        total.through += counts.through;
        total.inside += counts.inside;
        total.driven += counts.driven;
    }
    printf("rows %d: of %d crates, %d inside a wall in the first half second, %d through a wall, %d ended inside one\n",
           rows, rows * 9, total.driven, total.through, total.inside);
    EXPECT_EQ(total.through, 0);
    EXPECT_EQ(total.inside, 0);
}

TEST_F(TunnellingTest, ACratePinnedBetweenTwoWallsFarDownAToppledRowStaysOutOfBoth)
{
    // Two strikes of the seeded rows above (the 97th and 115th of scripts/strike_sweep's 120),
    // and the strikes around them a little faster, slower, higher and lower. The walls far down
    // the row topple onto the crates, each lying on a crate that lies on the next wall, and the
    // shock pass raises each body a level above the one it presses on: a crate and the wall 75
    // times heavier lying on it reached the eighth and last level together, where they were
    // solved against each other a mass's share at a time, and the wall sank into the crate a few
    // centimetres a step until the crate had passed the 0.1 or 0.2 m wall under it (one ended
    // inside it; 3 through and 2 inside of these 10 rows).
    const RowStrike seeded[] = {{2, 2, 2.5531955f, 24.795826f, 3, 0.85624427f, false},
                                {1, 1, 1.6733198f, 23.543306f, 3, 0.31608069f, false}};
    RowCounts total;
    for (const RowStrike& strike : seeded)
        for (float speed : {1.0f, 0.97f, 1.03f})
            for (float lift : {0.0f, -0.03f, 0.03f}) {
                if (speed != 1.0f && lift != 0.0f)
                    continue;
                RowStrike c = strike;
                c.speed *= speed;
                c.height += lift;
                const RowCounts counts = strikeRowOfWalls(c, 480, 0, true);
                total.through += counts.through;
                total.inside += counts.inside;
            }
    EXPECT_EQ(total.through, 0);
    EXPECT_EQ(total.inside, 0);
}

TEST_F(TunnellingTest, APileOfCratesStruckTowardsASleepingLooseWallStaysOnItsSide)
{
    // Fifty wood crates of 2 to 4 voxels dropped into a heap before a loose masonry wall 0.2 m
    // thick, 2 m high and 4 m wide, all asleep, struck towards the wall by a metal cube of 0.5 m
    // (1 to 3 t) at 10 to 30 m/s, seeded. A crate crossed the wall in one step (0.41 m through
    // it) in 1 of 500. No crate passes the wall or ends inside it.
    const char* env = getenv("SKV_PILES");
    const int32_t piles = env && atoi(env) > 0 ? atoi(env) : 10;
    randomSeed(10803);
    int32_t through = 0, inside = 0;
    for (int32_t p = 0; p < piles; p++) {
        scene.reset();
        makeGround(240, 2, 60, 0.0f, -12.0f, -3.0f)->setTag("unbreakable");
        Body* wall = looseWall(0.0f, 2, 20, 40);
        std::vector<Body*> crates, all{wall};
        for (int32_t k = 0; k < 50; k++) {
            const int32_t n = randomInt(2, 5);
            const TVec3 at(-0.35f - 0.45f * float(k % 5) + randomFloat(-0.05f, 0.05f),
                           0.05f * float(n) + 0.01f + 0.45f * float(k / 25),
                           -1.0f + 0.45f * float((k / 5) % 5) + randomFloat(-0.05f, 0.05f));
            crates.push_back(boxAt(at, n, n, n));
            all.push_back(crates.back());
        }
        sleepAll(all);
        const float tonnes = randomFloat(1.0f, 3.0f), speed = randomFloat(10.0f, 30.0f);
        const float height = randomFloat(0.3f, 0.8f), across = randomFloat(-0.6f, 0.6f);
        Body* cube = boxAt(TVec3(-3.0f, height, across), 5, 5, 5, TQuat(), TestIndex::Metal);
        static_cast<Shape*>(cube->firstChild)->density *= tonnes * 1000.0f * cube->invMass;
        cube->updateMass();
        cube->velocity = TVec3(speed, 0.0f, 0.0f);
        std::vector<Crossing> crossings;
        for (const Body* crate : crates)
            crossings.emplace_back(wall, crate, 2, 20, 40);
        for (int f = 0; f < 90; f++) {
            stepFrame();
            for (size_t k = 0; k < crates.size(); k++)
                crossings[k].update(crates[k]);
        }
        for (size_t k = 0; k < crates.size(); k++) {
            const int32_t in = lodged(crates[k], wall);
            EXPECT_FALSE(crossings[k].through || in > 0)
                << "pile " << p << ", crate " << k << ", struck by " << tonnes << " t at " << speed << " m/s "
                << height << " m up: " << (crossings[k].through ? "through" : "") << (in > 0 ? " inside" : "");
            through += crossings[k].through;
            inside += !crossings[k].through && in > 0;
        }
    }
    printf("piles %d: of %d crates, %d through the wall, %d ended inside it\n", piles, piles * 50, through, inside);
    EXPECT_EQ(through, 0);
    EXPECT_EQ(inside, 0);
}

TEST_F(TunnellingTest, AHeavyBoxDrivenIntoASleepingLoosePanelPushesItAway)
{
    // A 2,000 kg box (as heavy as a car, 2 × 1 × 1 m) sliding at 13.9 m/s (50 km/h) into a
    // sleeping loose wood panel 0.1 m thick, 1.5 m high and 4 m wide, from eight distances
    // across one step's travel: the panel was woken with no speed and the box went on into
    // it, carrying it along with voxels inside it. The box pushes the panel away and none of
    // its voxels ends inside it.
    int32_t failed = 0;
    for (int i = 0; i < 8; i++) {
        scene.reset();
        makeGround(200, 2, 60, 0.0f, -8.0f, -3.0f)->setTag("unbreakable");
        Body* panel = looseWall(0.0f, 1, 15, 40, TestIndex::Wood);
        sleepAll({panel});
        const float offset = 0.2f + float(i) / 8.0f * 13.9f / 60.0f;
        Body* box = boxAt(TVec3(-offset - 1.0f, 0.52f, 0.0f), 20, 10, 10, TQuat(), TestIndex::Metal);
        Shape* shape = static_cast<Shape*>(box->firstChild);
        shape->density *= 2000.0f * box->invMass;
        box->updateMass();
        box->velocity = TVec3(13.9f, 0.0f, 0.0f);
        Crossing crossing(panel, box, 1, 15, 40);
        for (int f = 0; f < 60; f++) {
            stepFrame();
            crossing.update(box);
        }
        const int32_t inside = lodged(box, panel);
        EXPECT_FALSE(crossing.through || inside > 0)
            << "from " << offset << ": " << inside << " voxels inside" << (crossing.through ? ", through" : "");
        failed += crossing.through || inside > 0;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(TunnellingTest, RandomStrikesOfTurnedCratesAtLooseWallsEndOutsideThem)
{
    // A share of the sweep that scripts/strike_sweep runs in full (8,000 strikes): crates of 1
    // to 8 voxels turned up to 45 degrees, walls 0.1 to 0.3 m asleep or awake, strikers 1 to
    // 1,000 times heavier at 5 to 40 m/s, and dense cubes of 1 to 50 t alone. SKV_STRIKES sets
    // how many strikes run. A sleeping wall woken by a dense cube kept its place and no speed
    // for the step, and the cube went on through it: 4 of the first 200 strikes.
    const char* env = getenv("SKV_STRIKES");
    const int32_t strikes = env && atoi(env) > 0 ? atoi(env) : 600;
    const SweepCounts counts = sweepTurnedStrikes(10801, strikes);
    printf("strikes %d: through %d, inside %d\n", counts.strikes, counts.through, counts.inside);
    EXPECT_EQ(counts.through, 0);
    EXPECT_EQ(counts.inside, 0);
}

TEST_F(TunnellingTest, WhereStruckJointedCratesAndLooseWallsEndDoesNotHangOnTheWorkers)
{
    // A chain of three and a crate on a rope struck at a static wall, a crate struck at a
    // sleeping loose one, and a row of sleeping loose walls with crates between them struck by
    // 2 t, end bit for bit alike with 0, 1, 3 and 7 workers.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        std::vector<float> state;
        const Holder holders[] = {Holder::Chain, Holder::Rope, Holder::Free};
        for (int k = 0; k < 4; k++) {
            if (k == 3)
                strikeRowOfWalls(RowStrike{1, 2, 2.0f, 20.0f, 3, 0.8f, false}, 480, 0, false);
            else if (holders[k] == Holder::Free)
                strikeAtLooseWall(Strike{holders[k], 3, 80.0f, 20.0f, 0.1f, 0.35f}, true);
            else
                strikeHeldCrate(Strike{holders[k], 3, 80.0f, 20.0f, 0.1f, 0.35f});
            TArray<Body*> bodies;
            for (Entity* e : scene.kindList(EntityKind::Body))
                bodies.push(static_cast<Body*>(e));
            const std::vector<float> end = finalStates(bodies);
            state.insert(state.end(), end.begin(), end.end());
        }
        runs.push_back(state);
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
}

} // namespace

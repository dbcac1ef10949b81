// No body ends a step faster than the world's speed limit or past its bound, whatever the
// joints, motors and contacts of the step gave it: the limit cut when a step begins is kept
// at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "physics_world.h"
#include "world/entity/joint.h"

namespace {

class SpeedLimitTest : public PhysicsWorld {
public: // the table's cases build their scenes with these
    static Shape* shapeOf(Body* b) { return static_cast<Shape*>(b->firstChild); }
    // A dynamic box of sx × sy × sz voxels of wood with its corner at `corner`.
    Body* box(const TVec3& corner, int32_t sx, int32_t sy, int32_t sz)
    {
        Body* body = makeBody(true, TTransform(corner, TQuat()));
        addShape(body, makeGrid(sx, sy, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        body->updateMass();
        body->setTransform(body->transform);
        return body;
    }
    Joint* ballAt(Body* a, Body* b, const TVec3& at)
    {
        Joint* j = new Joint(nullptr);
        j->attach(shapeOf(a), shapeOf(b), a->transform.inverseTransformPoint(at), b->transform.inverseTransformPoint(at));
        j->rotStrength = 0.0f;
        return j;
    }
    // A chain of `links` loose 0.4 m rods hanging from one another, each on a ball joint to the
    // one above; the first, at the top, is free as well.
    TArray<Body*> chain(int32_t links)
    {
        TArray<Body*> bodies;
        for (int32_t k = 0; k < links; k++) {
            Body* link = box(TVec3(-0.05f, 30.0f - 0.4f * float(k + 1), -0.05f), 1, 4, 1);
            if (k > 0)
                ballAt(bodies[k - 1], link, TVec3(0.0f, 30.0f - 0.4f * float(k), 0.0f));
            bodies.push(link);
        }
        return bodies;
    }
    // A string of `crates` loose 0.3 m crates hanging 0.5 m below one another on ropes; the
    // first, at the top, is free as well.
    TArray<Body*> ropeString(int32_t crates)
    {
        TArray<Body*> bodies;
        for (int32_t k = 0; k < crates; k++) {
            const float bottom = 30.0f - 0.8f * float(k + 1);
            bodies.push(box(TVec3(-0.15f, bottom, -0.15f), 3, 3, 3));
            if (k > 0) {
                // From just inside the bottom face of the crate above to just inside the top of this one.
                Joint* rope = new Joint(nullptr);
                rope->createRope(TVec3(0.0f, bottom + 0.8f + 0.001f, 0.0f), TVec3(0.0f, bottom + 0.3f - 0.001f, 0.0f), 0.1f,
                                 TColor(1, 1, 1), 0.0f, 0.0f, 0.0f, nullptr);
                EXPECT_TRUE(rope->shapeA && rope->shapeB && rope->shapeA != rope->shapeB);
            }
        }
        return bodies;
    }
    // Moves the body as a script's SetBodyTransform does.
    static void moveBy(Body* body, const TVec3& offset)
    {
        TTransform t = body->transform;
        t.pos += offset;
        body->setTransform(t);
        body->wake();
    }
    // A post and a door side by side, both loose, on a slider along x with the given limits
    // (and a motor when `motorSpeed` is not 0).
    TArray<Body*> slider(float limitMin, float limitMax, float motorSpeed)
    {
        Body* post = box(TVec3(-0.2f, 20.0f, -0.2f), 4, 4, 4);
        Body* door = box(TVec3(0.2f, 20.0f, -0.2f), 4, 4, 4);
        Joint* j = new Joint(nullptr);
        j->attachPrismatic(TTransform(TVec3(0.2f, 20.2f, 0.0f), TQuat::fromAxisAngle(TVec3(0, 1, 0), 1.5707963f)), 0.1f,
                           false, limitMin, limitMax, nullptr);
        EXPECT_TRUE(j->shapeA && j->shapeB);
        if (motorSpeed != 0.0f) {
            j->motorVelocity = motorSpeed;
            j->motorStrength = 1.0e6f;
        }
        TArray<Body*> bodies;
        bodies.push(post);
        bodies.push(door);
        return bodies;
    }
};

TEST_F(SpeedLimitTest, JointsAndMotorsLeaveNoBodyFasterThanTheLimitAtTheEndOfAStep)
{
    struct Case {
        std::string name;
        std::function<TArray<Body*>(SpeedLimitTest&)> build;
        // Done before each frame's step (a script's move).
        std::function<void(const TArray<Body*>&, int)> everyFrame;
    };
    const Case cases[] = {
        {"a 50-link chain moved 20 m by one end", [](SpeedLimitTest& t) { return t.chain(50); },
         [](const TArray<Body*>& b, int f) {
             if (f == 0)
                 moveBy(b[0], TVec3(20.0f, 0.0f, 0.0f));
         }},
        {"a 50-link chain moved 1 km by one end", [](SpeedLimitTest& t) { return t.chain(50); },
         [](const TArray<Body*>& b, int f) {
             if (f == 0)
                 moveBy(b[0], TVec3(1000.0f, 0.0f, 0.0f));
         }},
        {"a string of 20 crates on ropes moved 20 m by one end", [](SpeedLimitTest& t) { return t.ropeString(20); },
         [](const TArray<Body*>& b, int f) {
             if (f == 0)
                 moveBy(b[0], TVec3(20.0f, 0.0f, 0.0f));
         }},
        {"a string of 20 crates on ropes moved 1 km by one end", [](SpeedLimitTest& t) { return t.ropeString(20); },
         [](const TArray<Body*>& b, int f) {
             if (f == 0)
                 moveBy(b[0], TVec3(1000.0f, 0.0f, 0.0f));
         }},
        {"two jointed crates, one moved 500 m a frame, a crate standing by",
         [](SpeedLimitTest& t) {
             TArray<Body*> b;
             b.push(t.box(TVec3(0.0f, 20.0f, 0.0f), 4, 4, 4));
             b.push(t.box(TVec3(0.4f, 20.0f, 0.0f), 4, 4, 4));
             t.ballAt(b[0], b[1], TVec3(0.4f, 20.2f, 0.2f));
             // Beside the pair, in the way of the one dragged back and forth.
             b.push(t.box(TVec3(0.8f, 20.0f, 0.0f), 4, 4, 4));
             return b;
         },
         [](const TArray<Body*>& b, int f) {
             if (f < 10)
                 moveBy(b[0], TVec3(f % 2 ? -500.0f : 500.0f, 0.0f, 0.0f));
         }},
        {"a slider of two loose bodies, limits -10 -5", [](SpeedLimitTest& t) { return t.slider(-10.0f, -5.0f, 0.0f); },
         [](const TArray<Body*>&, int) {}},
        {"a slider of two loose bodies, limits -200 -100",
         [](SpeedLimitTest& t) { return t.slider(-200.0f, -100.0f, 0.0f); }, [](const TArray<Body*>&, int) {}},
        {"a slider of two loose bodies, limits -1e6 -1e6",
         [](SpeedLimitTest& t) { return t.slider(-1.0e6f, -1.0e6f, 0.0f); }, [](const TArray<Body*>&, int) {}},
        {"a slider motor at the speed limit", [](SpeedLimitTest& t) { return t.slider(0.0f, 0.0f, 500.0f); },
         [](const TArray<Body*>&, int) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.reset();
        makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
        const TArray<Body*> bodies = c.build(*this);
        float top = 0.0f;
        int topFrame = -1;
        auto measure = [&](int f) {
            for (const Entity* e : scene.kindList(EntityKind::Body)) {
                const Body* body = static_cast<const Body*>(e);
                ASSERT_TRUE(finiteState(body)) << "frame " << f;
                if (body->velocity.length() > top) {
                    top = body->velocity.length();
                    topFrame = f;
                }
            }
        };
        for (int f = 0; f < 60 && !HasFatalFailure(); f++) {
            c.everyFrame(bodies, f);
            stepFrame();
            measure(f);
            // The scene's rope step follows each physics step, as in the game.
            scene.updateRopes(1.0f / 60.0f);
            measure(f);
        }
        // A speed cut to the limit reads back within a rounding of it.
        EXPECT_LE(top, Physics::kMaxBodySpeed + 0.01f) << "at frame " << topFrame;
    }
}

TEST_F(SpeedLimitTest, ABodyMovedByPhysicsStaysWithinTheWorldsBound)
{
    // Set just inside the bound at the speed limit, outwards: it stops at the bound.
    for (int axis = 0; axis < 3; axis++)
        for (float sign : {1.0f, -1.0f}) {
            scene.reset();
            TVec3 at(0.0f, 0.0f, 0.0f);
            at[axis] = sign * (Physics::kMaxBodyCoordinate - 0.1f);
            Body* body = box(at, 2, 2, 2);
            TVec3 v;
            v[axis] = sign * Physics::kMaxBodySpeed;
            body->velocity = v;
            for (int f = 0; f < 10; f++) {
                stepFrame();
                EXPECT_LE(fabsf(body->transform.pos[axis]), Physics::kMaxBodyCoordinate) << "axis " << axis << " frame " << f;
            }
        }
}

} // namespace

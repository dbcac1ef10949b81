// The fixed step: the pre-step's wind and spin limits, the sleep pass, bodies woken by
// contacts, debris woken by destruction and the frame's tree optimisation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "../../support/log_capture.h"
#include "physics_world.h"
#include "world/entity/script.h"
#include "world/scene/environment.h"

namespace {

class StepTest : public PhysicsWorld {
protected:
    int32_t indexOf(const Body* body) const { return scene.kindList(EntityKind::Body).indexOf(const_cast<Body*>(static_cast<const Body*>(body))); }
};

TEST_F(StepTest, LargeIslandsSleepWithThreeTimesTheThreshold)
{
    // Rows of cubes side by side on the ground form one island each. Every body is made to look
    // as if it moved by `offset` since the frame began.
    struct Case {
        int32_t bodies;
        float offset;
        bool counts;
    };
    const Case cases[] = {{8, 0.03f, true}, {18, 0.03f, false}, {18, 0.07f, true}};
    for (const Case& c : cases) {
        scene.reset();
        makeGround(80, 2, 10, 0.0f, -0.5f, -0.5f);
        TArray<Body*> row;
        for (int32_t i = 0; i < c.bodies; i++)
            row.push(makeBox(TVec3(i * 0.4f, 0, 0)));
        stepFrame(3);
        const int32_t before = row[0]->activeCountdown;
        for (Body* b : row)
            b->frameTransform.pos = b->transform.pos + TVec3(c.offset, 0, 0);
        physics().step(1.0f / 60.0f);
        const int32_t expected = c.counts ? std::min(before + 5, 60) - 1 : before - 1;
        for (Body* b : row)
            ASSERT_EQ(b->activeCountdown, expected) << c.bodies << " bodies, offset " << c.offset;
    }
}

TEST_F(StepTest, ABodyFallenOutOfTheWorldGoesToSleep)
{
    Body* body = makeBox(TVec3(0, -25, 0));
    Shape* shape = static_cast<Shape*>(body->firstChild);
    stepFrame();
    EXPECT_EQ(body->activeCountdown, 0);
    EXPECT_EQ(shape->proxyTree, Physics::kTreeAsleep);
    stepFrame();
    EXPECT_EQ(body->velocity, TVec3());
    EXPECT_EQ(physics().registeredBodies().count(), 0);
}

TEST_F(StepTest, ABodyWokenByAContactTakesItsShareOfTheStrikeInTheSameStep)
{
    // A box sliding at 5 m/s into a box of its mass standing on the ground, asleep or awake: the
    // struck box moves off in the step of the strike, as fast either way, and stands on the
    // ground it slept on (not pushed into it). Asleep, it was woken with its place and no speed
    // for that step, and the striker, which had given it its momentum in the solve, went on.
    struct Result {
        int32_t frame = -1;
        float speed = 0.0f;
        float sank = 0.0f;
    };
    Result results[2];
    for (int32_t asleep = 0; asleep < 2; asleep++) {
        scene.reset();
        makeGround(40, 2, 20, 0.0f, -2.0f, -0.5f);
        Body* struck = makeBox(TVec3(0, 0, 0));
        stepFrame(2);
        if (asleep)
            struck->setInactive();
        else
            struck->wake();
        const float restY = struck->transform.pos.y;
        Body* striker = makeBox(TVec3(-0.45f, restY, 0));
        striker->velocity = TVec3(5, 0, 0);
        Result& r = results[asleep];
        for (int32_t f = 0; f < 10 && r.frame < 0; f++) {
            stepFrame();
            if (struck->velocity.x > 0.5f) {
                r.frame = f;
                r.speed = struck->velocity.x;
                r.sank = restY - struck->transform.pos.y;
                EXPECT_TRUE(physics().registeredBodies().contains(struck));
            }
        }
    }
    EXPECT_GE(results[0].frame, 0) << "the awake box was struck";
    EXPECT_EQ(results[1].frame, results[0].frame) << "in the same step asleep or awake";
    EXPECT_NEAR(results[1].speed, results[0].speed, 0.2f * results[0].speed);
    EXPECT_LT(results[1].sank, 0.002f);
}

TEST_F(StepTest, AResetForgetsTheLastStep)
{
    makeGround(20, 2, 20, 0.0f, -0.5f, -0.5f);
    makeBox(TVec3(0, 0, 0))->velocity = TVec3(0, -2, 0);
    stepFrame();
    TArray<VoxelContact> contacts;
    physics().getContacts(contacts);
    ASSERT_GT(contacts.count(), 0);
    ASSERT_EQ(physics().registeredBodies().count(), 1);
    ASSERT_GT(physics().impacts().count(), 0);
    scene.reset(); // deletes the bodies and shapes those lists named
    contacts.clear();
    physics().getContacts(contacts);
    EXPECT_EQ(contacts.count(), 0);
    EXPECT_EQ(physics().registeredBodies().count(), 0);
    EXPECT_EQ(physics().impacts().count(), 0);
    EXPECT_EQ(solver().getBodyCount(), 0);
    EXPECT_EQ(solver().getIslandCount(), 0);
}

TEST_F(StepTest, WindMovesLightBodiesOnly)
{
    Body* body = makeBox(TVec3(0, 5, 0));
    const float voxels = 64.0f;
    struct Case {
        float massPerVoxel;
        float weight;
    };
    for (const Case& c : {Case{0.5f, 0.01f}, Case{0.25f, 0.01f}, Case{1.0f, 0.005f}, Case{1.5f, 0.0f}, Case{3.0f, 0.0f}}) {
        body->invMass = 1.0f / (c.massPerVoxel * voxels);
        EXPECT_NEAR(Physics::windWeight(*body), c.weight, 1e-6f) << c.massPerVoxel;
    }
    Body* empty = makeBody(true);
    addShape(empty, makeGrid(2, 2, 2));
    empty->invMass = 1.0f;
    EXPECT_EQ(Physics::windWeight(*empty), 0.0f);

    // With the scene's wind on, a light body's velocity moves 1 % of the way to the wind.
    body->invMass = 1.0f / (0.5f * voxels);
    body->velocity = TVec3();
    scene.windActive = true;
    physics().windSampler = [](const Scene&, const TVec3&) { return TVec3(10, 0, 0); };
    physics().preStepBody(indexOf(body), indexOf(body));
    EXPECT_TRUE(vecNear(body->velocity, TVec3(0.1f, 0, 0), 1e-6f));

    // Without a sampler the body feels the scene's own wind at its centre of mass.
    physics().windSampler = nullptr;
    scene.environment().wind = TVec3(0, 0, 4);
    body->velocity = TVec3();
    const TVec3 wind = scene.getWindVelocity(body->getWorldCenterOfMass(), true);
    physics().preStepBody(indexOf(body), indexOf(body));
    EXPECT_TRUE(vecNear(body->velocity, wind * 0.01f, 1e-6f));
    EXPECT_GT(body->velocity.z, 0.0f);
    scene.windActive = false;
}

TEST_F(StepTest, PreStepBoundsSpin)
{
    Body* body = makeBox(TVec3(0, 5, 0));
    const int32_t i = indexOf(body);
    body->angularVelocity = TVec3(100, -100, 3);
    physics().preStepBody(i, i);
    EXPECT_TRUE(vecNear(body->angularVelocity, TVec3(40, -40, 3 * 0.996f), 1e-5f));
    EXPECT_EQ(body->touching, 0);
    // Touched: damped more, and more again with a small inertia.
    body->angularVelocity = TVec3(1, 0, 0);
    body->touching = 1;
    body->invInertia = TVec3(200, 1, 1);
    physics().preStepBody(i, i);
    EXPECT_NEAR(body->angularVelocity.x, 0.996f * 0.999f * 0.93f, 1e-6f);
    // The predicted transform leads by one fixed step.
    body->velocity = TVec3(6, 0, 0);
    body->angularVelocity = TVec3();
    physics().preStepBody(i, i);
    EXPECT_TRUE(vecNear(body->predictedTransform.pos, body->transform.pos + TVec3(0.1f, 0, 0), 1e-5f));
}

TEST_F(StepTest, DestructionWakesDebrisInItsBox)
{
    auto debris = [&](const TVec3& at) {
        Body* body = makeBox(at, 3);
        Shape* shape = static_cast<Shape*>(body->firstChild);
        shape->shapeFlags |= ShapeFlag::Small;
        body->setInactive();
        physics().updateBodyProxies(body);
        EXPECT_EQ(shape->proxyTree, Physics::kTreeAsleepDebris);
        return body;
    };
    Body* near = debris(TVec3(0, 0, 0));
    Body* far = debris(TVec3(5, 0, 0));
    // The box ends 0.04 short of the near debris' box; the 0.05 growth reaches it.
    physics().wakeDebrisInBox(TVec3(-1, -1, -1), TVec3(-0.06f, 1, 1));
    EXPECT_NE(near->activeCountdown, 0);
    EXPECT_EQ(far->activeCountdown, 0);
}

TEST_F(StepTest, OptimisingTheTreesKeepsEveryShapeFiled)
{
    ScopedJobManager jobs(2);
    makeGround(20, 2, 20);
    for (int i = 0; i < 40; i++)
        makeBox(TVec3(float(i % 7), 1.0f + float(i / 7), 0));
    int32_t leaves[Physics::kTreeCount];
    for (int32_t t = 0; t < Physics::kTreeCount; t++)
        leaves[t] = physics().trees[t].leafCount();
    physics().startOptimizeDbvt();
    physics().finishOptimizeDbvt();
    physics().finishOptimizeDbvt(); // a second finish has nothing to wait for
    for (int32_t t = 0; t < Physics::kTreeCount; t++)
        EXPECT_EQ(physics().trees[t].leafCount(), leaves[t]);
    TArray<Shape*> found;
    physics().trees[Physics::kTreeActive].queryAabb(TVec3(-1, -1, -1), TVec3(8, 8, 1), found);
    EXPECT_EQ(found.count(), 40);
}

TEST_F(StepTest, NoStateTheStepHandsOnIsNotFinite)
{
    // A number that is not finite anywhere in a body's state spreads through every row it
    // shares and on into the broad phase's boxes. A box on the ground is given such a speed
    // or spin by a caller, or a row to a second box with a target that is not a number (from a
    // producer that does not check what it is given); a third box falls beside them, apart. After each of five steps every
    // state is finite and every shape's box is a box; the faulty body is where it was when the
    // fault came, at rest, the falling box falls as if nothing happened, and one WARNING says so.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    enum class Fault { Speed, Spin, RowTarget };
    for (Fault fault : {Fault::Speed, Fault::Spin, Fault::RowTarget}) {
        SCOPED_TRACE(int(fault));
        scene.reset();
        LogCapture log(LOG_WARNING);
        makeGround(40, 2, 20, 0.0f, -1.0f, -1.0f);
        Body* box = makeBox(TVec3(0, 0, 0));
        Body* other = makeBox(TVec3(0.6f, 0, 0));
        Body* falling = makeBox(TVec3(2.5f, 2, 0));
        stepFrame(2);
        const TTransform before = box->transform;
        const float fallingSpeed = falling->velocity.y;
        Script* script = new Script(nullptr);
        for (int f = 0; f < 5; f++) {
            switch (fault) {
            case Fault::Speed:
                if (f == 0)
                    box->velocity = TVec3(nan, 0, 0);
                break;
            case Fault::Spin:
                if (f == 0)
                    box->angularVelocity = TVec3(0, inf, 0);
                break;
            case Fault::RowTarget: {
                ScriptConstraintRow row;
                row.bodyA = box;
                row.bodyB = other;
                row.axis = TVec3(1, 0, 0);
                row.target = nan;
                row.minImpulse = -FLT_MAX;
                row.maxImpulse = FLT_MAX;
                script->constraintRows.push(row);
                break;
            }
            }
            stepFrame();
            for (Entity* e : scene.kindList(EntityKind::Body)) {
                const Body* b = static_cast<const Body*>(e);
                ASSERT_TRUE(finiteState(b)) << "body " << b->handle << " after step " << f;
                for (const Entity* c = b->firstChild; c; c = c->nextSibling) {
                    const TAabb bounds = static_cast<const Shape*>(c)->worldBounds;
                    ASSERT_TRUE(std::isfinite(bounds.min.x + bounds.min.y + bounds.min.z + bounds.max.x + bounds.max.y +
                                              bounds.max.z))
                        << "body " << b->handle << " after step " << f;
                }
            }
        }
        EXPECT_GT(physics().nonFiniteCount(), 0);
        EXPECT_LT((box->transform.pos - before.pos).length(), 0.01f);
        EXPECT_LT(box->velocity.length(), 0.2f);
        EXPECT_NEAR(falling->velocity.y, fallingSpeed - 5.0f * 10.0f / 60.0f, 0.05f);
        EXPECT_EQ(log.count("not a number"), 1u) << log.text();
    }
}

} // namespace

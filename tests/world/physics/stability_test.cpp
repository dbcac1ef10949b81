// Piles of voxel boxes come to rest on a voxel ground without sinking into it, gaining energy
// or staying awake, with no worker thread and with all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "physics_world.h"

namespace {

class StabilityTest : public PhysicsWorld, public testing::WithParamInterface<int> {
protected:
    // The lowest point of any of the boxes.
    static float lowest(const TArray<Body*>& boxes)
    {
        float low = FLT_MAX;
        for (const Body* b : boxes) {
            const Shape* s = static_cast<const Shape*>(b->firstChild);
            TVec3 corners[8];
            s->grid->getLocalBounds().getCorners(corners);
            for (const TVec3& c : corners)
                low = std::min(low, s->getWorldTransform().transformPoint(c).y);
        }
        return low;
    }
    // Kinetic energy plus potential energy above the ground's top (at height 0).
    static double energy(const TArray<Body*>& boxes)
    {
        double e = 0.0;
        for (const Body* b : boxes) {
            const double m = 1.0 / b->invMass;
            e += 0.5 * m * b->velocity.lengthSquared() + m * 10.0 * b->getWorldCenterOfMass().y;
            // The spin's share, in the principal frame where the inertia is diagonal.
            const TVec3 w = TQuat::rotateInverse(b->transform.rot * b->principalRotation, b->angularVelocity);
            e += 0.5 * (w.x * w.x / b->invInertia.x + w.y * w.y / b->invInertia.y + w.z * w.z / b->invInertia.z);
        }
        return e;
    }
    static int asleep(const TArray<Body*>& boxes)
    {
        return int(std::count_if(boxes.begin(), boxes.end(), [](const Body* b) { return b->activeCountdown == 0; }));
    }
};

TEST_P(StabilityTest, ALatticeOfBoxesSettlesOnTheGround)
{
    const int workers = GetParam() >= 0 ? GetParam() : std::max(1, TJobManager::processorCount() - 1);
    ScopedJobManager jobs(workers);
    makeGround(50, 2, 50, 0.0f, -1.5f, -1.5f);
    TArray<Body*> boxes;
    for (int y = 0; y < 5; y++)
        for (int z = 0; z < 5; z++)
            for (int x = 0; x < 5; x++)
                boxes.push(makeBox(TVec3(x * 0.5f + 0.05f * float(y % 2), 0.3f + y * 0.5f, z * 0.5f) - TVec3(0.2f, 0.2f, 0.2f)));
    const double start = energy(boxes);
    double most = start;
    float low = 0.0f;
    for (int step = 0; step < 600; step++) {
        stepFrame();
        low = std::min(low, lowest(boxes));
        most = std::max(most, energy(boxes));
    }
    EXPECT_EQ(asleep(boxes), 125);
    EXPECT_GE(low, -Physics::kMaxCorrection);
    EXPECT_LE(most, start * 1.01);
}

TEST_P(StabilityTest, AStackOfEightStandsAndSleeps)
{
    const int workers = GetParam() >= 0 ? GetParam() : std::max(1, TJobManager::processorCount() - 1);
    ScopedJobManager jobs(workers);
    makeGround(20, 2, 20, 0.0f, -0.8f, -0.8f);
    TArray<Body*> stack;
    for (int i = 0; i < 8; i++)
        stack.push(makeBox(TVec3(0, i * 0.4f, 0)));
    stepFrame(300);
    EXPECT_EQ(asleep(stack), 8);
    // Standing: every box upright on the one below it. (Eight iterations without warm starting
    // let a tall stack lean by a few centimetres before it sleeps, and its boxes sink into each
    // other by up to 3 mm a layer: the overlap is what pushes back the weight the iterations do
    // not carry.)
    for (int i = 0; i < 8; i++) {
        const Body* b = stack[i];
        EXPECT_NEAR(b->transform.pos.y, i * 0.4f, 0.003f * float(i + 1)) << i;
        EXPECT_GT(TQuat::rotate(b->transform.rot, kAxisY).y, 0.998f) << i;
        const TVec3 below = i > 0 ? stack[i - 1]->transform.pos : TVec3();
        EXPECT_LT(TVec3(b->transform.pos.x - below.x, 0, b->transform.pos.z - below.z).length(), 0.05f) << i;
    }
}

TEST_F(PhysicsWorld, AReplayedPileEndsTheSameBitForBit)
{
    // Rows are ordered by keys made from handles, not addresses: a pile built again (at other
    // addresses) and stepped again on four workers ends in the same state.
    ScopedJobManager jobs(4);
    std::vector<std::vector<float>> runs;
    for (int run = 0; run < 2; run++) {
        scene.reset();
        makeGround(30, 2, 30, 0.0f, -0.5f, -0.5f);
        TArray<Body*> boxes;
        // The second run hands the allocator blocks back in a shuffled order first, so that
        // the new bodies and shapes take them in an order unlike the first run's.
        if (run == 1) {
            std::vector<void*> blocks;
            for (int i = 0; i < 64; i++)
                blocks.push_back(::operator new(std::max(sizeof(Shape), sizeof(Body))));
            for (int i = 0; i < 64; i++)
                ::operator delete(blocks[size_t((i * 37) % 64)]);
        }
        for (int i = 0; i < 12; i++)
            boxes.push(makeBox(TVec3(0.45f * float(i % 4), 0.2f + 0.45f * float(i / 4), 0.1f * float(i % 3))));
        stepFrame(90);
        runs.push_back(finalStates(boxes));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// 0 workers, and one per processor but the calling thread's.
INSTANTIATE_TEST_SUITE_P(Workers, StabilityTest, testing::Values(0, -1));

} // namespace

TEST_F(PhysicsWorld, APileEndsTheSameBitForBitOnAnyNumberOfWorkers)
{
    // Rows are solved in the order of their keys and then of the two shapes they join, never
    // of the job that found them: a pile of 64 boxes dropped in loose layers ends in the same
    // state with 0, 1, 3 and 7 workers.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        makeGround(30, 2, 30, 0.0f, -0.5f, -0.5f);
        TArray<Body*> boxes;
        for (int i = 0; i < 64; i++)
            boxes.push(makeBox(TVec3(0.45f * float(i % 4) + 0.03f * float(i / 16), 0.2f + 0.45f * float(i / 16),
                                          0.45f * float(i / 4 % 4) + 0.02f * float(i % 3))));
        stepFrame(150);
        runs.push_back(finalStates(boxes));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
}

TEST_F(PhysicsWorld, BodiesWokenTogetherEndTheSameOnAnyNumberOfWorkers)
{
    // A board dropped onto 36 boxes asleep side by side on the ground wakes most of them in one
    // step, through contacts found by as many collect jobs as there are workers. The order in
    // which they wake orders their places in the solve and in the broad phase, where from the
    // next step on they meet each other: the scene ends in the same state with 0, 1, 3 and 7
    // workers.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        makeGround(40, 2, 40, 0.0f, -0.5f, -0.5f);
        TArray<Body*> bodies;
        for (int i = 0; i < 36; i++) {
            Body* box = makeBox(TVec3(0.4f * float(i % 6), 0.0f, 0.4f * float(i / 6)));
            box->setInactive();
            bodies.push(box);
        }
        Body* board = makeBody(true, TTransform(TVec3(-0.1f, 0.405f, -0.1f), TQuat()));
        addShape(board, makeGrid(28, 1, 28, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        board->updateMass();
        board->setTransform(board->transform);
        bodies.push(board);
        stepFrame();
        int woken = 0;
        for (int i = 0; i < 36; i++)
            woken += bodies[i]->isAwake();
        ASSERT_GE(woken, 20) << "the board woke many boxes in its first step";
        stepFrame(60);
        runs.push_back(finalStates(bodies));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
}

TEST_F(PhysicsWorld, SmallPiecesDroppedOnTheGroundComeToRest)
{
    // Pieces of the size a hole leaves (one voxel thick, two to four long, lying flat, turned or
    // tilted onto a rim) dropped 25 cm onto the ground and set spinning: each rests within 10 s,
    // where it landed. A 2 x 1 x 1 piece rocked on the rims of its face at 5 to 10 cm/s for ever,
    // its corners within a few millimetres of one place.
    makeGround(60, 4, 20, 0.0f, -3.0f, -1.0f);
    struct Piece {
        int32_t x, y, z;
        float tilt, yaw; // degrees, about the piece's length and then about the vertical
    };
    const Piece pieces[] = {{2, 1, 1, 0, 0},  {2, 1, 1, 0, 30}, {2, 1, 1, 16, 0},  {2, 1, 1, 30, 20},
                            {2, 1, 1, 45, 0}, {3, 1, 1, 0, 0},  {4, 1, 1, 16, 70}, {2, 2, 1, 20, 10}};
    TArray<Body*> bodies;
    float x = -2.5f;
    for (const Piece& p : pieces) {
        bodies.push(dropSpinningPiece(x, p.x, p.y, p.z, p.tilt, p.yaw,
                                      [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        x += 0.6f;
    }
    stepFrame(600);
    for (int32_t i = 0; i < bodies.count(); i++) {
        const Body* b = bodies[i];
        SCOPED_TRACE(testing::Message() << "piece " << i);
        EXPECT_FALSE(b->isAwake()) << "still moving at " << b->velocity.length() << " m/s, spinning at "
                                   << b->angularVelocity.length() << " rad/s";
        EXPECT_NEAR(b->getWorldCenterOfMass().y, 0.05f * float(pieces[i].y), 0.06f) << "it lies on the ground";
        EXPECT_LT(std::fabs(b->getWorldCenterOfMass().x - (-2.5f + 0.6f * float(i))), 0.3f);
    }
}

TEST_F(PhysicsWorld, PiecesOfOneSolidVoxelCarryingSnowComeToRest)
{
    // A blast on snowy ground frees pieces of one voxel of dirt with a voxel of snow on it or
    // beside it: the snow weighs but meets nothing, so the piece stands on the one contact of its
    // dirt voxel with the weight off to a side. Forty of them, dropped 25 cm at seeded tilts and
    // turns and set spinning, apart from one another: nearly all rocked on that contact at 1 to
    // 4 rad/s for ever (36 to 39 of 40 awake after 10 s), their corners swinging a few centimetres
    // about a centre of mass that stayed in place. Those rest now; what stays awake twists on its
    // contact, its corners passing the rest limit.
    makeGround(60, 4, 60, 0.0f, -3.0f, -3.0f, TestIndex::Dirt);
    struct Piece {
        int32_t x, y, z;
        int32_t snowX, snowY, snowZ;  // the snow voxel; the dirt voxel is at (0, 0, 0)
    };
    const Piece kinds[] = {{1, 2, 1, 0, 1, 0}, {2, 1, 1, 1, 0, 0}, {1, 1, 2, 0, 0, 1}};
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> tilt(0.0f, 40.0f), yaw(0.0f, 90.0f);
    TArray<Body*> bodies;
    for (int i = 0; i < 40; i++) {
        const Piece& p = kinds[i % 3];
        Body* b = dropSpinningPiece(-2.5f + 0.6f * float(i % 8), p.x, p.y, p.z, tilt(rng), yaw(rng),
                                    [&p](int32_t x, int32_t y, int32_t z) {
                                        if (x == 0 && y == 0 && z == 0)
                                            return uint8_t(TestIndex::Dirt);
                                        return uint8_t(x == p.snowX && y == p.snowY && z == p.snowZ ? TestIndex::Unphysical : 0);
                                    });
        b->transform.pos.z = -2.4f + 1.2f * float(i / 8);
        b->setTransform(b->transform);
        bodies.push(b);
    }
    stepFrame(600);
    int awake = 0;
    for (int32_t i = 0; i < bodies.count(); i++) {
        awake += bodies[i]->isAwake();
        // Resting or not, each stays about where it landed.
        EXPECT_LT(std::fabs(bodies[i]->getWorldCenterOfMass().x - (-2.5f + 0.6f * float(i % 8))), 0.3f) << i;
    }
    EXPECT_LE(awake, 20);
}

TEST_F(PhysicsWorld, LightBoxesSetOnAnEdgeFallBeforeTheyRest)
{
    // Boxes of one to three voxels a side set on one edge at seeded tilts half a degree to 4
    // degrees off the one where they balance, half of them turning slowly about that edge. Each
    // falls onto a face, or onto another edge that a face then follows: each box asleep after
    // 10 s lies on a face, within 10 degrees. A box one voxel wide across the face it fell on
    // rocked 17 degrees off that face, its rim 1.5 cm into the ground, and 211 of these 800 fell
    // asleep so, tilted on an edge.
    //
    // The same with gravity turned along +x and the whole scene turned with it, the ground a
    // wall: what lies along gravity is the ground there. Taken for the side of a cell, as the
    // wall's face is under gravity downwards, 213 of these 800 fell asleep tilted on an edge.
    struct World {
        const char* name;
        TQuat turn; // takes the usual scene to this one
    };
    const World worlds[] = {
        {"gravity downwards", TQuat()},
        {"gravity along +x", TQuat::fromAxisAngle(TVec3(0, 0, 1), 3.14159265f / 2.0f)},
    };
    const uint32_t seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float degrees = 3.14159265f / 180.0f;
    for (const World& world : worlds)
        for (uint32_t seed : seeds) {
            SCOPED_TRACE(testing::Message() << world.name << ", seed " << seed);
            scene.reset();
            solver().gravity = world.turn * TVec3(0.0f, -10.0f, 0.0f);
            Body* ground = makeGround(160, 2, 160, 0.0f, -8.0f, -8.0f);
            ground->setTransform(TTransform(world.turn * ground->transform.pos, world.turn));
            std::mt19937 rng(seed);
            std::uniform_int_distribution<int32_t> side(1, 3);
            std::uniform_real_distribution<float> offBalance(0.5f, 4.0f), yaw(0.0f, 360.0f), turn(-0.4f, 0.4f);
            std::bernoulli_distribution backwards;
            TArray<Body*> boxes;
            for (int i = 0; i < 100; i++) {
                const int32_t sx = side(rng), sy = side(rng), sz = side(rng);
                // Turned about its z edge through the body's origin, which touches the ground:
                // the centre of mass lies over that edge at atan(width / height).
                const float balance = std::atan2(0.1f * float(sx), 0.1f * float(sy));
                const float off = offBalance(rng) * degrees;
                const float tilt = backwards(rng) ? balance - off : balance + off;
                const TQuat turned = TQuat::fromAxisAngle(TVec3(0, 1, 0), yaw(rng) * degrees);
                const TQuat rot = turned * TQuat::fromAxisAngle(TVec3(0, 0, 1), tilt);
                const TVec3 at(-7.0f + 1.5f * float(i % 10), 0.002f, -7.0f + 1.5f * float(i / 10));
                Body* b = makeBody(true, TTransform(world.turn * at, world.turn * rot));
                addShape(b, makeGrid(sx, sy, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
                b->updateMass();
                b->setTransform(b->transform);
                const float spin = turn(rng);
                if (i % 2)
                    b->angularVelocity = world.turn * (turned * TVec3(0, 0, spin));
                boxes.push(b);
            }
            stepFrame(600);
            const TVec3 up = world.turn * TVec3(0, 1, 0);
            for (int32_t i = 0; i < boxes.count(); i++) {
                if (boxes[i]->isAwake())
                    continue;
                // The axis of the box nearest the way up.
                float upright = 0.0f;
                for (const TVec3& axis : {TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)})
                    upright = std::max(upright, std::fabs(TQuat::rotate(boxes[i]->transform.rot, axis).dot(up)));
                EXPECT_LT(std::acos(std::min(1.0f, upright)) / degrees, 10.0f) << "box " << i << " sleeps tilted";
            }
        }
}

TEST_F(PhysicsWorld, AHeapOfBoxesDroppedLooseSettlesWithoutItsBoxesSlidingOffAndStrikingOthers)
{
    // 343 boxes of 0.4 m in loose layers, jittered and turned a little, fall into a heap. Once it
    // has fallen (after 5 s) its boxes settle: none gains more than 0.3 J/kg in a step, as a box
    // does when one that slid off the heap falls onto it. Rocked up and down every other
    // step, the heap's boxes slid off its flanks: 15 such gains in its sixth to twelfth second.
    ScopedJobManager jobs(1);
    makeGround(300, 2, 300, 0.0f, -13.0f, -13.0f);
    std::mt19937 rng(2u);
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
    std::uniform_real_distribution<float> turn(-10.0f, 10.0f);
    const float degrees = 3.14159265f / 180.0f;
    std::vector<Body*> boxes;
    for (int y = 0; y < 7; y++)
        for (int z = 0; z < 7; z++)
            for (int x = 0; x < 7; x++) {
                const TQuat rot = TQuat::fromAxisAngle(TVec3(0, 1, 0), turn(rng) * degrees) *
                                  TQuat::fromAxisAngle(TVec3(1, 0, 0), turn(rng) * degrees);
                boxes.push_back(makeBox(TVec3(0.5f * float(x) + jitter(rng), 0.6f + 0.55f * float(y), 0.5f * float(z) + jitter(rng)),
                                        4, TestIndex::Wood, rot));
            }
    // Energy per kilogram: kinetic, spin and height above the ground's top.
    auto energy = [](const Body* b) {
        const TVec3 w = TQuat::rotateInverse(b->transform.rot * b->principalRotation, b->angularVelocity);
        const float spin = 0.5f * (w.x * w.x / b->invInertia.x + w.y * w.y / b->invInertia.y + w.z * w.z / b->invInertia.z) * b->invMass;
        return 0.5f * b->velocity.lengthSquared() + 10.0f * b->getWorldCenterOfMass().y + spin;
    };
    std::vector<float> last(boxes.size());
    int gains = 0;
    std::string first;
    for (int step = 0; step < 720; step++) {
        stepFrame();
        for (size_t i = 0; i < boxes.size(); i++) {
            const float now = energy(boxes[i]);
            if (step >= 300 && now - last[i] > 0.3f && gains++ == 0)
                first = "box " + std::to_string(i) + " gained " + std::to_string(now - last[i]) + " J/kg in step " + std::to_string(step);
            last[i] = now;
        }
    }
    EXPECT_EQ(gains, 0) << "the first: " << first;
}

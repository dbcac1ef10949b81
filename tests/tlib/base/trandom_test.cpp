// The engine's own generator: its sequence, per-thread state and the derived draws.
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "tlib/base/trandom.h"
#include "tlib/base/trandom_clock.h"

namespace {

// Reseeds the calling thread to the default so that tests do not see each other's draws.
class RandomTest : public ::testing::Test {
protected:
    void SetUp() override { randomSeed(1); }
    void TearDown() override { randomSeed(1); }
};

// How many draws after seeding with 1 come before the first 32767.
int drawsBeforeMaximum() {
    randomSeed(1);
    for (int i = 0; i < 10000000; ++i)
        if (randomNext() == kRandomMax)
            return i;
    return -1;
}

}  // namespace

TEST_F(RandomTest, SequenceAndSeeding) {
    // The classic runtime-library sequence for seed 1.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int v : expected)
        EXPECT_EQ(randomNext(), v);

    randomSeed(1234);
    int a = randomNext(), b = randomNext();
    randomSeed(1234);
    EXPECT_EQ(randomNext(), a);
    EXPECT_EQ(randomNext(), b);
}

// Draws made for looks (nested scopes included) leave the main sequence where it stood, and
// the looks' own sequence goes on from scope to scope rather than repeating.
TEST_F(RandomTest, DrawsForLooksLeaveTheMainSequenceWhereItStands) {
    randomSeed(7);
    const int first = randomNext(), second = randomNext();
    randomSeed(7);
    EXPECT_EQ(randomNext(), first);
    int looks[4] = {};
    {
        RandomEffectScope scope;
        looks[0] = randomNext();
        {
            RandomEffectScope nested;
            looks[1] = randomNext();
            randomFloat(0.0f, 1.0f);
            randomDirection(1.0f);
        }
        looks[2] = randomNext();
    }
    EXPECT_EQ(randomNext(), second);
    {
        RandomEffectScope again;
        looks[3] = randomNext();
    }
    EXPECT_FALSE(looks[0] == looks[1] && looks[1] == looks[2] && looks[2] == looks[3]);
    EXPECT_NE(looks[3], looks[0]) << "a new scope goes on with the looks' sequence";
}

TEST_F(RandomTest, StateIsPerThreadAndUnseededThreadsDiffer) {
    randomSeed(99);
    randomNext();
    // Threads that never seed: each starts elsewhere, none where an unseeded thread of the
    // classic generator would (41, 18467, ...), so ids drawn on workers do not repeat.
    std::vector<std::vector<int>> drawn(4, std::vector<int>(4));
    for (std::vector<int>& draws : drawn) {
        std::thread t([&] {
            for (int& v : draws)
                v = randomNext();
        });
        t.join();
    }
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NE(drawn[i], (std::vector<int>{41, 18467, 6334, 26500}));
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(drawn[i], drawn[j]) << i << " " << j;
    }
    // A thread that seeds repeats its sequence, whatever the others did.
    int seeded[2] = {};
    std::thread t([&] {
        randomSeed(5);
        seeded[0] = randomNext();
        randomSeed(5);
        seeded[1] = randomNext();
    });
    t.join();
    EXPECT_EQ(seeded[0], seeded[1]);
    randomSeed(99);
    int first = randomNext();
    randomSeed(99);
    EXPECT_EQ(randomNext(), first);  // the other threads did not advance this one
}

namespace {

// A driven clock for the unseeded starts: counts from `gDrivenStart`, one a reading.
uint64_t gDrivenNext = 0;
uint64_t drivenClock() { return gDrivenNext++; }

// What the unseeded starts give in one run from `start`: three states taken from the clock (as a
// voxel script takes one at each load, run and Randomize()), and the first draws of two threads
// that never seeded.
std::vector<int64_t> unseededStarts(uint64_t start) {
    gDrivenNext = start;
    std::vector<int64_t> got;
    for (int i = 0; i < 3; i++) {
        uint32_t state = 0;
        randomStateFromClock(state);
        got.push_back(state);
    }
    for (int i = 0; i < 2; i++) {
        int draws[2] = {};
        std::thread t([&] {
            draws[0] = randomNext();
            draws[1] = randomNext();
        });
        t.join();
        got.push_back(draws[0]);
        got.push_back(draws[1]);
    }
    return got;
}

}  // namespace

TEST_F(RandomTest, UnseededStartsFollowASetClock) {
    // A run that must repeat itself (the fuzz check's) sets a clock of its own: the same readings
    // give the same states and the same first draws, whenever and however fast the run goes.
    setRandomClock(&drivenClock);
    for (uint64_t start : {uint64_t(0), uint64_t(1), uint64_t(12345), uint64_t(1) << 40, ~uint64_t(0) - 7}) {
        const std::vector<int64_t> first = unseededStarts(start);
        EXPECT_EQ(unseededStarts(start), first) << start;
        EXPECT_EQ(first[0], int64_t(start % 4294967295ull)) << start;
        EXPECT_NE(first[3], first[5]) << "threads started at other readings start elsewhere";
    }
    setRandomClock(nullptr);
    // Back on the monotonic counter: the set clock is read no more.
    const uint64_t readings = gDrivenNext;
    uint32_t state = 0;
    randomStateFromClock(state);
    std::thread([] { randomNext(); }).join();
    EXPECT_EQ(gDrivenNext, readings);
}

TEST_F(RandomTest, FloatRangeReachesJustAboveTheTop) {
    int skip = drawsBeforeMaximum();
    ASSERT_GE(skip, 0);
    randomSeed(1);
    for (int i = 0; i < skip; ++i)
        randomNext();
    EXPECT_FLOAT_EQ(randomFloat(0.0f, 1.0f), 1.0000305f);

    randomSeed(1);
    EXPECT_FLOAT_EQ(randomFloat(10.0f, 20.0f), 10.0f + 41.0f / 32766.0f * 10.0f);
}

TEST_F(RandomTest, IntRangeStaysBelowTheTop) {
    EXPECT_EQ(randomInt(5, 5), 4);
    EXPECT_EQ(randomInt(5, 2), 1);
    bool seen[10] = {};
    for (int i = 0; i < 20000; ++i) {
        int v = randomInt(0, 10);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 10);
        seen[v] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    // The widest range does not overflow.
    for (int i = 0; i < 1000; ++i) {
        int v = randomInt(INT_MIN, INT_MAX);
        ASSERT_LT(v, INT_MAX);
    }
    int skip = drawsBeforeMaximum();
    randomSeed(1);
    for (int i = 0; i < skip; ++i)
        randomNext();
    EXPECT_EQ(randomInt(-3, 7), 6);  // the draw that overshoots is clamped
}

TEST_F(RandomTest, DirectionsAndRotations) {
    for (int i = 0; i < 200; ++i) {
        EXPECT_NEAR(randomDirection(3.0f).length(), 3.0f, 1e-5f);
        EXPECT_NEAR(randomDirection2D(2.0f).length(), 2.0f, 1e-4f);
        TQuat q = randomRotation();
        EXPECT_NEAR(q.dot(q), 1.0f, 1e-5f);
    }
    // Three draws x, y, z: seed 1 gives 41, 18467, 6334.
    randomSeed(1);
    TVec3 d = randomDirection(1.0f);
    TVec3 raw(41.0f / 32766 * 2 - 1, 18467.0f / 32766 * 2 - 1, 6334.0f / 32766 * 2 - 1);
    EXPECT_NEAR(d.x, raw.x / raw.length(), 1e-6f);
    EXPECT_NEAR(d.z, raw.z / raw.length(), 1e-6f);
}

TEST_F(RandomTest, HashGeneratorIsDeterministic) {
    uint32_t a = 77, b = 77;
    TVec3 va = randomUnitVectorFromState(a);
    TVec3 vb = randomUnitVectorFromState(b);
    EXPECT_EQ(va, vb);
    EXPECT_EQ(a, 77u + 2709051u);
    EXPECT_NEAR(va.length(), 1.0f, 1e-5f);
    EXPECT_NE(randomUnitVectorFromState(a), va);
    uint32_t wrap = 0xFFFFFFF0u;
    randomUnitVectorFromState(wrap);
    EXPECT_EQ(wrap, 0xFFFFFFF0u + 2709051u);  // wraps at 2^32
}

TEST_F(RandomTest, DistributeOnSphereSpreadsPoints) {
    struct Point {
        TVec3 p;
        float pad;  // a stride larger than the vector
    };
    for (bool hemisphere : {false, true}) {
        std::vector<Point> points(40);
        distributeOnSphere(0, points.data(), 40, sizeof(Point), hemisphere);
        auto minDistance = [&] {
            float best = 10;
            for (size_t j = 0; j < points.size(); ++j)
                for (size_t k = j + 1; k < points.size(); ++k)
                    best = std::min(best, (points[k].p - points[j].p).length());
            return best;
        };
        float before = minDistance();
        randomSeed(1);
        distributeOnSphere(20, points.data(), 40, sizeof(Point), hemisphere);
        for (const Point& pt : points) {
            // Flattening a negative y after the normalisation leaves hemisphere points a little short.
            EXPECT_NEAR(pt.p.length(), 1.0f, hemisphere ? 0.01f : 1e-4f);
            if (hemisphere) {
                EXPECT_GE(pt.p.y, 0.0f);
            }
        }
        EXPECT_GT(minDistance(), before);
    }
}

// Key-frame curves and the key sort behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tlib/base/tcurve.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tsort.h"
#include "tlib/base/tstring.h"

// Covers a curve with no keys (0 everywhere), with one key (its y everywhere) and with several,
// where x outside the keys gives the y of the nearest end.
TEST(TCurveTest, EvaluatesCatmullRomAndClampsAtTheEnds) {
    TCurve empty;
    EXPECT_EQ(empty.evaluate(3.0f), 0.0f);

    TCurve single(TVec2(2, 7));
    for (float x : {-100.0f, 2.0f, 5.0f})
        EXPECT_EQ(single.evaluate(x), 7.0f);

    TCurve c(TVec2(0, 0));
    c.addKey(TVec2(1, 1));
    c.addKey(TVec2(2, 0));
    struct Case {
        float x, y;
    };
    // Halfway between two keys the spline gives (-y0 + 9*y1 + 9*y2 - y3) / 16. At 0.5 the missing
    // key before the first repeats its y, so (0 + 0 + 9 - 0) / 16 = 0.5625.
    const Case cases[] = {{0.5f, 0.5625f}, {1.5f, 0.5625f}, {1.0f, 1.0f}, {-1.0f, 0.0f}, {5.0f, 0.0f}, {0.0f, 0.0f}};
    for (const Case& k : cases)
        EXPECT_FLOAT_EQ(c.evaluate(k.x), k.y) << k.x;

    // The outer keys' x spacing is ignored: only their y values shape the segment.
    TCurve wide(TVec2(-50, 0));
    wide.addKey(TVec2(1, 0));
    wide.addKey(TVec2(2, 1));
    wide.addKey(TVec2(90, 0));
    EXPECT_FLOAT_EQ(wide.evaluate(1.5f), 0.5625f);
}

TEST(TCurveTest, KeysStaySortedAndPrint) {
    TCurve c(TVec2(3, 30));
    // The order puts new keys at the front (1, 0), at the back (5) and in between (2, 4).
    const float xs[] = {1, 5, 2, 4, 0};
    for (float x : xs) {
        c.addKey(TVec2(x, x * 10));
        for (int i = 1; i < c.keyCount(); ++i)
            ASSERT_LE(c.keys()[i - 1].x, c.keys()[i].x);
    }
    EXPECT_EQ(c.keyCount(), 6);
    TCurve copy(c);
    EXPECT_EQ(copy.keyCount(), 6);
    EXPECT_FLOAT_EQ(copy.evaluate(2.0f), 20.0f);

    TCurve small(TVec2(0.5f, 1));
    small.addKey(TVec2(-1, 0.25f));
    EXPECT_STREQ(small.toString().c_str(), "((-1.0,0.25)(0.5,1.0))");
}

TEST(SortCurveKeysTest, SortsEveryShapeOfInput) {
    // Sizes around the switch from insertion sort to partitioning, and orders that hurt a
    // naive quicksort.
    randomSeed(7);
    for (int n : {2, 63, 64, 65, 66, 200, 5000}) {
        std::vector<std::vector<TVec2>> inputs(5);
        for (int i = 0; i < n; ++i) {
            // y holds the index in each input, so keys with equal x stay distinguishable and a
            // lost or doubled key shows up.
            inputs[0].push_back(TVec2(randomFloat(-100, 100), float(i)));
            inputs[1].push_back(TVec2(float(i), float(i)));
            inputs[2].push_back(TVec2(float(n - i), float(i)));
            inputs[3].push_back(TVec2(float(i % 3), float(i)));
            inputs[4].push_back(TVec2(float(i < n / 2 ? i : n - i), float(i)));  // organ pipe
        }
        for (std::vector<TVec2> keys : inputs) {
            std::vector<TVec2> expected = keys;
            std::sort(expected.begin(), expected.end(), [](const TVec2& a, const TVec2& b) {
                return a.x < b.x || (a.x == b.x && a.y < b.y);
            });
            // The last argument is the index of the last key, not a count.
            sortCurveKeys(keys.data(), 0, n - 1);
            for (int i = 1; i < n; ++i)
                ASSERT_LE(keys[i - 1].x, keys[i].x) << "n=" << n;
            // Same keys: equal x may be reordered, so compare after ordering ties by y.
            std::sort(keys.begin(), keys.end(), [](const TVec2& a, const TVec2& b) {
                return a.x < b.x || (a.x == b.x && a.y < b.y);
            });
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(keys[i], expected[i]);
        }
    }
}

TEST(SortCurveKeysTest, NaNKeysDoNotHangOrOverrun) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int nanAt : {0, 50, 99}) {
        std::vector<TVec2> keys;
        // 37 and 100 share no factor, so the x values are 0 to 99, each once, in mixed order
        // before one is replaced by NaN.
        for (int i = 0; i < 100; ++i)
            keys.push_back(TVec2(i == nanAt ? nan : float((i * 37) % 100), 0));
        keys.push_back(TVec2(-1, 0));  // guard: must stay outside the sorted range
        // Comparisons with NaN are false, so a scan that relies on one to stop could run past the
        // range and pull in the guard, the smallest x.
        sortCurveKeys(keys.data(), 0, 99);
        EXPECT_EQ(keys[100].x, -1.0f);
        int nans = 0;
        for (int i = 0; i < 100; ++i)
            nans += std::isnan(keys[i].x) ? 1 : 0;
        // Exactly one NaN means it was neither lost nor copied over another key.
        EXPECT_EQ(nans, 1);
    }
}

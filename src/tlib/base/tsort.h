// The quicksort that keeps curve keys ordered by x. Small ranges (64 keys or fewer) use an
// insertion sort; keys with equal x may change their order. Pure function on the caller's keys.
#pragma once

#include <utility>

#include "tlib/base/tvec.h"

// Sorts keys[first..last] (inclusive) by x.
inline void sortCurveKeys(TVec2* keys, int first, int last) {
    while (first < last) {
        int n = last - first + 1;
        if (n <= 64) {
            for (int i = first + 1; i <= last; ++i) {
                TVec2 k = keys[i];
                int j = i - 1;
                while (j >= first && keys[j].x > k.x) {
                    keys[j + 1] = keys[j];
                    --j;
                }
                keys[j + 1] = k;
            }
            return;
        }

        // Middle key as the pivot, parked at the front.
        std::swap(keys[first + n / 2], keys[first]);
        float p = keys[first].x;
        int i = first - 1;
        int j = last;
        for (;;) {
            if (keys[j].x <= p) {
                while (keys[i + 1].x < p)
                    ++i;
                if (i + 1 >= j)
                    break;
                std::swap(keys[j], keys[i + 1]);
                ++i;
            }
            --j;
            if (j < first) {
                // Only reachable when nothing compares with the pivot (a NaN x): give the pivot
                // its own part so the loop still moves on.
                j = first;
                break;
            }
        }
        // Now keys[first..j] ≤ p ≤ keys[j+1..last]. Recurse into the smaller part and loop on the
        // larger one, so the stack stays logarithmic whatever the input order.
        if (j - first < last - j) {
            sortCurveKeys(keys, first, j);
            first = j + 1;
        } else {
            sortCurveKeys(keys, j + 1, last);
            last = j;
        }
    }
}

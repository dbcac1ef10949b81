/*
 * Checks the sampler preset table against literal rows, so that reordering the presets or changing
 * a filter or address mode fails at the row's index.
 */
#include "tlib/base/tsampler.h"

#include <gtest/gtest.h>

namespace {

TEST(SamplerPresetTest, TableRowsInOrder)
{
    // Pairs are filter first, then address mode.
    const struct {
        uint8_t filter, addressMode;
    } expected[kSamplerPresetCount] = {{3, 2}, {0, 1}, {3, 1}, {4, 1}, {7, 1}, {7, 0},
                                       {3, 0}, {0, 0}, {3, 3}, {7, 3}, {0, 3}};
    for (int i = 0; i < kSamplerPresetCount; i++) {
        EXPECT_EQ(samplerPresets[i].filter, expected[i].filter) << i;
        EXPECT_EQ(samplerPresets[i].addressMode, expected[i].addressMode) << i;
        EXPECT_EQ(samplerPresets[i].borderColor, TColor(0, 0, 0, 0)) << i;  // transparent black
        EXPECT_TRUE(samplerPresets[i].name.isEmpty()) << i;
    }
}

}  // namespace

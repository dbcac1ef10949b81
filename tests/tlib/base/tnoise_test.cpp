// Lattice noise and kernel images.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tlib/base/tnoise.h"

TEST(NoiseTest, FractalNoiseInterpolatesTheLattice) {
    EXPECT_EQ(fractalNoise(0.3f, 0.7f, 4.0f, 1.0f, 0), 0.0f);
    // On lattice points the one-octave sum is the smoothed lattice value itself.
    for (int ix : {0, 3, -2})
        for (int iy : {0, 5, -7})
            EXPECT_FLOAT_EQ(fractalNoise(float(ix) / 4.0f, float(iy) / 4.0f, 4.0f, 2.0f, 1), 2.0f * smoothNoise(ix, iy));
    // Values stay within the integer noise's -1..1 range.
    for (int i = -200; i < 200; ++i) {
        float v = smoothNoise(i * 7919, i * 104729);
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(NoiseTest, ImagesFillEveryPixel) {
    const int w = 17, h = 9;
    std::vector<float> f(w * h, -99.0f);
    std::vector<uint8_t> b(w * h + 1, 7);
    noiseImageFloat(f.data(), w, h, 3.0f, 1.0f, 4);
    noiseImage8(b.data(), w, h, 3.0f, 1.0f, 4);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_NE(f[i], -99.0f);
        float mapped = std::min(std::max(f[i] * 0.5f + 0.5f, 0.0f), 1.0f);
        EXPECT_EQ(b[i], uint8_t(mapped * 255.0f));
    }
    EXPECT_EQ(b[w * h], 7);  // nothing written past the image

    std::vector<uint8_t> g(16 * 16);
    std::vector<float> gf(16 * 16);
    gaussianKernel8(g.data(), 16, 16, 1.0f);
    gaussianKernelFloat(gf.data(), 16, 16, 0.5f);
    EXPECT_EQ(g[8 * 16 + 8], 255);  // the centre: e^0 = 1
    EXPECT_LT(g[0], 2);
    EXPECT_FLOAT_EQ(gf[8 * 16 + 8], 4.0f);  // unclamped (1/s)²
}

// Lattice value noise and kernel images.
#include "tlib/base/tnoise.h"

#include <algorithm>
#include <cmath>

#include "tlib/base/tvec.h"

namespace {

// The classic integer hash noise, in wrapping 32-bit arithmetic (unsigned here, so that the
// wrap is defined), mapped to -1..1.
float latticeNoise(uint32_t m) {
    m = m ^ (m << 13);
    uint32_t v = (m * (m * m * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
    // v spans 31 bits, more than a float holds exactly, so the division is done in double. For m =
    // 0, v is 1376312589 and the result about -0.28.
    return float(1.0 - double(v) / 1073741824.0);
}

// Truncation toward zero as a cast would do, but saturating (and NaN to 0) instead of undefined.
int32_t toLattice(float t) {
    // Only NaN differs from itself; it must go first because clamp would pass it on to the cast.
    if (!(t == t))
        return 0;
    // The limit is the largest float below 2^31; it also leaves room for the ix + 1 and iy + 1 of
    // fractalNoise.
    return int32_t(std::clamp(t, -2147483520.0f, 2147483520.0f));
}

float gauss(float u, float s) { return (1.0f / s) * std::exp(-kPi * (u / s) * (u / s)); }

}  // namespace

float smoothNoise(int32_t ix, int32_t iy) {
    // A step in y is 57, so the diagonal neighbours lie at ±56 and ±58. Unsigned arithmetic lets
    // negative coordinates wrap.
    uint32_t n = uint32_t(ix) + 57u * uint32_t(iy);
    float sides = latticeNoise(n - 1) + latticeNoise(n + 1) + latticeNoise(n - 57) + latticeNoise(n + 57);
    float corners = latticeNoise(n - 58) + latticeNoise(n - 56) + latticeNoise(n + 56) + latticeNoise(n + 58);
    // The weights add up to 1 (4/8 + 4/16 + 1/4, halved for the sides as 1/2), keeping the result
    // within -1..1.
    return sides / 8.0f + corners / 16.0f + latticeNoise(n) / 4.0f;
}

float fractalNoise(float x, float y, float frequency, float amplitude, int32_t octaves) {
    float sum = 0.0f;
    for (int32_t o = 0; o < octaves; ++o) {
        // Each octave doubles the frequency and halves the weight: three octaves use 1, 2, 4 and
        // 1, 1/2, 1/4, so |sum| is at most 1.75 × |amplitude|.
        float f = std::ldexp(1.0f, o) * frequency;
        float fx = x * f, fy = y * f;
        float tx = std::trunc(fx), ty = std::trunc(fy);
        int32_t ix = toLattice(tx), iy = toLattice(ty);
        // Cosine easing: 0 at the lattice point, 0.5 halfway, with zero slope at both ends.
        float wx = (1.0f - std::cos((fx - tx) * kPi)) * 0.5f;
        float wy = (1.0f - std::cos((fy - ty) * kPi)) * 0.5f;
        float v = (smoothNoise(ix, iy) * (1.0f - wx) + smoothNoise(ix + 1, iy) * wx) * (1.0f - wy) +
                  (smoothNoise(ix, iy + 1) * (1.0f - wx) + smoothNoise(ix + 1, iy + 1) * wx) * wy;
        sum += v * std::ldexp(1.0f, -o) * amplitude;
    }
    return sum;
}

void noiseImage8(uint8_t* pixels, int32_t width, int32_t height, float frequency, float amplitude,
                 int32_t octaves) {
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col) {
            float s = fractalNoise(float(col) / float(width), float(row) / float(height), frequency, amplitude, octaves);
            // A sum of 0 becomes 0.5 and is stored as 127; octaves can add up past ±1, hence the
            // clamp.
            float v = std::clamp(s * 0.5f + 0.5f, 0.0f, 1.0f);
            pixels[int64_t(row) * width + col] = uint8_t(v * 255.0f);
        }
}

// Stores the raw sums, which can be negative or exceed 1.
void noiseImageFloat(float* pixels, int32_t width, int32_t height, float frequency, float amplitude,
                     int32_t octaves) {
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col)
            pixels[int64_t(row) * width + col] =
                fractalNoise(float(col) / float(width), float(row) / float(height), frequency, amplitude, octaves);
}

void gaussianKernel8(uint8_t* pixels, int32_t width, int32_t height, float s) {
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j) {
            // Width 4 samples u at -1, -0.5, 0 and 0.5, so the peak sits at index width / 2.
            float v = gauss(2.0f * float(j) / float(width) - 1.0f, s) * gauss(2.0f * float(i) / float(height) - 1.0f, s);
            // The peak is 1/s²: s = 0.5 gives 4, which saturates to 255.
            pixels[int64_t(i) * width + j] = uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        }
}

// Keeps values above 1 that the 8-bit form clamps; the pixels are not scaled to sum to 1.
void gaussianKernelFloat(float* pixels, int32_t width, int32_t height, float s) {
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j)
            pixels[int64_t(i) * width + j] =
                gauss(2.0f * float(j) / float(width) - 1.0f, s) * gauss(2.0f * float(i) / float(height) - 1.0f, s);
}

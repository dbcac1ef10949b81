// Value noise on an integer lattice, its fractal sum, and images filled with noise or a
// Gaussian kernel. Pure functions of their inputs; safe on any thread.
#pragma once

#include <cstdint>

// The lattice value at (ix, iy), smoothed over its eight neighbours; roughly -1..1.
float smoothNoise(int32_t ix, int32_t iy);
// Sum over `octaves` of cosine-interpolated lattice noise, frequency doubling and amplitude
// halving at each octave.
float fractalNoise(float x, float y, float frequency, float amplitude, int32_t octaves);

// width × height images, row by row, sampling the fractal noise at (column/width, row/height).
// The byte form maps the sum s to (0.5·s + 0.5) clamped to 0..1, times 255.
void noiseImage8(uint8_t* pixels, int32_t width, int32_t height, float frequency, float amplitude,
                 int32_t octaves);
void noiseImageFloat(float* pixels, int32_t width, int32_t height, float frequency, float amplitude,
                     int32_t octaves);

// A separable Gaussian bump centred in the image; `s` widens it. The byte form clamps to 0..1
// before scaling to 255.
void gaussianKernel8(uint8_t* pixels, int32_t width, int32_t height, float s);
void gaussianKernelFloat(float* pixels, int32_t width, int32_t height, float s);

// Colour helpers that renderer code shares: packing TColor into 8-bit RGBA for the GPU, clamping,
// its text form, and conversions between RGB and HSV. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// Each byte / 255, red from the lowest byte.
TColor colorFromRgba8(uint32_t rgba);
// Each channel × 255 truncated toward zero and clamped to 0..255; red in the lowest byte.
uint32_t colorToRgba8(const TColor& color);
// Each channel clamped to [0, 1].
TColor colorSaturate(const TColor& color);
// "(r, g, b, a)" with the engine's float text (precision 5).
TString colorToString(const TColor& color);

// Hue in degrees [0, 360), saturation and value, from r, g, b in [0, 1].
void rgbToHsv(float r, float g, float b, float& hue, float& saturation, float& value);
// The inverse; a saturation of 0 gives grey whatever the hue.
void hsvToRgb(float hue, float saturation, float value, float& r, float& g, float& b);

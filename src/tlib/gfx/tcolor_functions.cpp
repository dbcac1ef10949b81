/*
 * Converts colours between float channels, packed bytes, text and HSV. Packing sends each channel
 * through channelToByte, which limits the range itself, so colours need no colorSaturate first.
 * The two HSV functions share a hue circle of six 60-degree sectors: rgbToHsv places the hue by
 * the largest channel, and hsvToRgb picks its case by sector.
 */
#include "tlib/gfx/tcolor_functions.h"

#include <cmath>

namespace {

uint32_t channelToByte(float v)
{
    // NaN fails both tests and ends as 0.
    const float scaled = v * 255.0f;
    // Must precede the cast, since converting a negative or NaN float to unsigned is undefined.
    // 0.5 scales to 127.5 and gives 127.
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return uint32_t(scaled);
}

float clamp01(float v)
{
    // NaN fails both comparisons and is returned unchanged.
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

TColor colorFromRgba8(uint32_t rgba)
{
    return TColor(float(rgba & 0xFF) / 255.0f, float((rgba >> 8) & 0xFF) / 255.0f, float((rgba >> 16) & 0xFF) / 255.0f,
                  float(rgba >> 24) / 255.0f);
}

uint32_t colorToRgba8(const TColor& color)
{
    return channelToByte(color.r) | (channelToByte(color.g) << 8) | (channelToByte(color.b) << 16) |
           (channelToByte(color.a) << 24);
}

TColor colorSaturate(const TColor& color)
{
    return TColor(clamp01(color.r), clamp01(color.g), clamp01(color.b), clamp01(color.a));
}

TString colorToString(const TColor& color)
{
    TString text("(");
    text += color.r;
    text += ", ";
    text += color.g;
    text += ", ";
    text += color.b;
    text += ", ";
    text += color.a;
    text += ")";
    return text;
}

void rgbToHsv(float r, float g, float b, float& hue, float& saturation, float& value)
{
    const float maxC = fmaxf(r, fmaxf(g, b));
    const float minC = fminf(r, fminf(g, b));
    value = maxC;
    // Black leaves here, before the division by maxC.
    if (maxC <= 0.0f) {
        hue = saturation = value = 0.0f;
        return;
    }
    const float delta = maxC - minC;
    saturation = delta / maxC;
    if (delta <= 0.0f) {
        hue = 0.0f;  // grey: no hue
        return;
    }
    float h;
    // On a tie red wins over green: (1, 1, 0) gives h = 1, so 60 degrees.
    if (maxC == r)
        h = (g - b) / delta;
    else if (maxC == g)
        h = (b - r) / delta + 2.0f;
    else
        h = (r - g) / delta + 4.0f;
    hue = 60.0f * h;
    // Red with more blue than green lands below zero: (1, 0, 0.5) gives -30, which becomes 330.
    if (hue < 0.0f)
        hue += 360.0f;
}

void hsvToRgb(float hue, float saturation, float value, float& r, float& g, float& b)
{
    if (saturation == 0.0f) {
        r = g = b = value;
        return;
    }
    const float sector = hue / 60.0f;
    // Hue 210 at full saturation and value gives sector 3.5, i = 3, f = 0.5, hence (0, 0.5, 1).
    const int i = int(floorf(sector));
    const float f = sector - float(i);
    const float p = (1.0f - saturation) * value;
    const float q = (1.0f - f * saturation) * value;
    const float t = (1.0f - (1.0f - f) * saturation) * value;
    switch (i) {
    case 0: r = value; g = t; b = p; break;
    case 1: r = q; g = value; b = p; break;
    case 2: r = p; g = value; b = t; break;
    case 3: r = p; g = q; b = value; break;
    case 4: r = t; g = p; b = value; break;
    // Sector 5, from 300 degrees, is handled here.
    default: r = value; g = p; b = q; break;
    }
}

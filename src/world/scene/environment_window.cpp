// The developer window of the level's environment: one widget per setting, angles and
// directions in degrees, every change applied at once so the view shows it in the same frame.
// Drawn between the UI's newFrame and render, on the main thread.
#include <imgui.h>

#include <cmath>
#include <cstring>

#include "tlib/base/tmath.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "world/scene/environment.h"

namespace {

// Degrees per radian: multiply to show an angle, divide to store it.
constexpr float kDegrees = 180.0f / 3.14159265f;

// A direction as altitude above the horizontal plane and azimuth about the up axis (degrees).
void toAltitudeAzimuth(const TVec3& d, float& altitude, float& azimuth)
{
    // Asin and atan2 need a unit vector. Rounding can leave n.y just past 1, where asin gives NaN,
    // hence the clamp.
    const TVec3 n = normalize(d);
    altitude = std::asin(clampf(n.y, -1.0f, 1.0f)) * kDegrees;
    // Azimuth 0 is +z and 90 is +x: (1, 0, 0) gives altitude 0, azimuth 90. Straight down, (0, -1,
    // 0), gives altitude -90, azimuth 0.
    azimuth = std::atan2(n.x, n.z) * kDegrees;
}

// Inverse of toAltitudeAzimuth; the result has unit length. Altitude 30 and azimuth 90 give about
// (0.87, 0.5, 0).
TVec3 fromAltitudeAzimuth(float altitude, float azimuth)
{
    const float a = altitude / kDegrees, b = azimuth / kDegrees;
    return TVec3(std::cos(a) * std::sin(b), std::sin(a), std::cos(a) * std::cos(b));
}

// Two sliders over one direction. The angles are derived from the vector again on each call, so
// nothing is kept between frames.
bool directionWidgets(const char* altitudeLabel, const char* azimuthLabel, TVec3& direction)
{
    float altitude = 0.0f, azimuth = 0.0f;
    toAltitudeAzimuth(direction, altitude, azimuth);
    bool changed = ImGui::SliderFloat(altitudeLabel, &altitude, -90.0f, 90.0f, "%.1f");
    changed |= ImGui::SliderFloat(azimuthLabel, &azimuth, -180.0f, 180.0f, "%.1f");
    // Written back only after an edit, so an untouched vector keeps its exact value and length
    // instead of taking on the rounding of the round trip.
    if (changed)
        direction = fromAltitudeAzimuth(altitude, azimuth);
    return changed;
}

// Edits r, g and b and leaves the alpha as it was. The HDR flag lets components go above 1.
bool colour3(const char* label, TColor& c)
{
    float rgb[3] = {c.r, c.g, c.b};
    if (!ImGui::ColorEdit3(label, rgb, ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR))
        return false;
    c.r = rgb[0];
    c.g = rgb[1];
    c.b = rgb[2];
    return true;
}

bool colour4(const char* label, TColor& c)
{
    float rgba[4] = {c.r, c.g, c.b, c.a};
    if (!ImGui::ColorEdit4(label, rgba, ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR))
        return false;
    c = TColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    return true;
}

} // namespace

// The widgets write straight into the members, and one apply at the end derives the colours from
// them.
bool Environment::showWindow(bool* open)
{
    setNextWindowPosScaled(400.0f, 400.0f, ImGuiCond_FirstUseEver);
    setNextWindowSizeScaled(500.0f, 900.0f, ImGuiCond_FirstUseEver);
    bool hovered = false;
    // Opened from the developer tools, it leaves the keyboard where it was.
    if (ImGui::Begin("Environment", open, ImGuiWindowFlags_NoFocusOnAppearing)) {
        // A local flag that hides the member of the same name, which stays untouched here. It is
        // gathered with |= because || would skip drawing the later widgets once one had changed.
        bool changed = false;
        char path[256];
        std::strncpy(path, skyboxPath.c_str(), sizeof path - 1);
        // strncpy writes no terminator when the path fills the buffer, so the last byte is set by
        // hand.
        path[sizeof path - 1] = 0;
        if (ImGui::InputText("Cubemap", path, sizeof path)) {
            skyboxPath = path;
            changed = true;
        }
        changed |= colour3("Cubemap tint", skyboxTint);
        changed |= ImGui::SliderFloat("Cubemap scale", &skyboxBrightness, 0.0f, 10.0f);
        // The member stays in radians; the slider works on a copy in degrees. A slider at 90
        // stores about 1.571.
        float rotation = skyboxRotation * kDegrees;
        if (ImGui::SliderFloat("Cubemap rotation", &rotation, -180.0f, 180.0f, "%.1f")) {
            skyboxRotation = rotation / kDegrees;
            changed = true;
        }

        ImGui::Separator();
        changed |= colour3("Sun tint", sunColorTint);
        changed |= ImGui::Checkbox("Auto sun dir", &autoSunDirection);
        // With the automatic direction on, apply overwrites sunDirection, so the sliders show only
        // when it is off.
        if (!autoSunDirection)
            changed |= directionWidgets("Sun altitude", "Sun azimuth", sunDirection);
        changed |= ImGui::SliderFloat("Sun brightness", &sunBrightness, 0.0f, 20.0f);
        changed |= ImGui::SliderFloat("Sun spread", &sunSpread, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Sun length", &sunLength, 0.0f, 256.0f);
        changed |= ImGui::SliderFloat("Sun fog scale", &sunFogScale, 0.0f, 10.0f);
        changed |= ImGui::SliderFloat("Sun glare", &sunGlare, 0.0f, 10.0f);

        ImGui::Separator();
        changed |= colour4("Ambient constant", ambientConstant);
        changed |= ImGui::SliderFloat("Ambient", &ambient, 0.0f, 10.0f);
        changed |= ImGui::SliderFloat("Ambient exponent", &ambientExponent, 0.1f, 10.0f);
        // The slider edits two floats from &exposure.x on, so x (min) and y (max) must lie next to
        // each other.
        changed |= ImGui::SliderFloat2("Exposure", &exposure.x, 0.0f, 20.0f);
        changed |= ImGui::SliderFloat("Brightness", &exposureScale, 0.0f, 10.0f);

        ImGui::Separator();
        changed |= colour4("Fog colour", fogColor);
        // Likewise four adjacent floats: start, range, clamp and vertical clamp.
        changed |= ImGui::SliderFloat4("Fog params", &fogParams.x, 0.0f, 500.0f);
        changed |= ImGui::SliderFloat("Fog scale", &fogScale, 0.0f, 10.0f);

        ImGui::Separator();
        changed |= ImGui::SliderFloat("Wetness", &wetness, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Puddle amount", &puddleAmount, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Puddle frequency", &puddleFrequency, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Rain", &rain, 0.0f, 1.0f);
        changed |= ImGui::Checkbox("Night light", &nightLight);
        changed |= ImGui::SliderFloat("Ambience volume", &ambienceVolume, 0.0f, 1.0f);

        ImGui::Separator();
        changed |= directionWidgets("Snow altitude", "Snow azimuth", snowDirection);
        changed |= ImGui::SliderFloat("Snow spread", &snowSpread, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Snow amount", &snowAmount, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Snow speed", &snowSpeed, 0.0f, 10.0f);
        changed |= ImGui::Checkbox("Snow on ground", &snowOnGround);

        ImGui::Separator();
        // The wind as a direction and a speed.
        float speed = wind.length();
        // Still air has no direction, so +z stands in and the division by zero is avoided.
        TVec3 heading = speed > 0.0f ? wind / speed : TVec3(0.0f, 0.0f, 1.0f);
        bool windChanged = directionWidgets("Wind altitude", "Wind azimuth", heading);
        windChanged |= ImGui::SliderFloat("Wind speed", &speed, 0.0f, 50.0f);
        if (windChanged) {
            // The heading is a unit vector, so the speed becomes the wind's length: (3, 0, 4)
            // shows speed 5, and sliding it to 10 stores (6, 0, 8).
            wind = heading * speed;
            changed = true;
        }
        changed |= ImGui::SliderFloat("Slippery", &slippery, 0.0f, 1.0f);
        changed |= ImGui::SliderFloat("Water hurt", &waterHurt, 0.0f, 10.0f);

        // Once per frame at most, however many widgets changed, since apply also loads the sky.
        if (changed)
            apply();
        // The flags keep this true while a popup such as the colour picker is open or a slider is
        // being dragged.
        hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                         ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    }
    // ImGui wants End after every Begin, even one that returned false for a collapsed window;
    // hovered is then false.
    ImGui::End();
    return hovered;
}

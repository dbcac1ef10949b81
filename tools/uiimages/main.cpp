// uiimages: draws the images of the game's own screens and writes them as PNG files through the
// engine's coder: the logo of the menu and splash (a panel holding a row of coloured voxel
// blocks), the nine-part box behind buttons, the slider thumb and the mods page's switch, and "common/loading.png", which the UI shows in
// place of an image that is still downloading. Shapes are filled with 4 x 4 samples per pixel,
// so a rerun writes the same bytes.
//
//   uiimages data        # writes data/ui/images/logo.png, data/ui/images/box.png,
//                        # data/common/loading.png, the slider thumb and the switch images,
//                        # and the gamepad button glyphs under data/ui/gamepadbuttons/
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/timagecoder_png.h"

namespace {

struct Rgba {
    float r, g, b, a;
};

class Canvas {
public:
    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * h, Rgba{0, 0, 0, 0}) {}

    // Lays the colour over every pixel by the share of its 16 samples inside the shape.
    void fill(const std::function<bool(float, float)>& inside, const Rgba& colour)
    {
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int hits = 0;
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++)
                        hits += inside(float(x) + (float(sx) + 0.5f) / 4.0f, float(y) + (float(sy) + 0.5f) / 4.0f);
                if (hits)
                    over(pixels[size_t(y) * width + x], colour, colour.a * float(hits) / 16.0f);
            }
        }
    }

    bool write(const TString& path) const
    {
        std::vector<uint8_t> bytes(pixels.size() * 4);
        for (size_t i = 0; i < pixels.size(); i++) {
            const Rgba& p = pixels[i];
            const float c[4] = {p.r, p.g, p.b, p.a};
            for (int k = 0; k < 4; k++)
                bytes[i * 4 + k] = uint8_t(std::lround(std::fmin(std::fmax(c[k], 0.0f), 1.0f) * 255.0f));
        }
        createFolder(getPathFolder(path));
        TFileOutputStream out(path, false);
        TPngEncoder png;
        return out.isOpen() && png.begin(&out, width, height) && png.encode(bytes.data(), false) && out.close();
    }

    int width, height;

private:
    static void over(Rgba& d, const Rgba& s, float a)
    {
        const float outA = a + d.a * (1.0f - a);
        if (outA <= 0.0f)
            return;
        d.r = (s.r * a + d.r * d.a * (1.0f - a)) / outA;
        d.g = (s.g * a + d.g * d.a * (1.0f - a)) / outA;
        d.b = (s.b * a + d.b * d.a * (1.0f - a)) / outA;
        d.a = outA;
    }

    std::vector<Rgba> pixels;
};

std::function<bool(float, float)> roundedRect(float x0, float y0, float x1, float y1, float r)
{
    return [=](float x, float y) {
        const float cx = std::fmin(std::fmax(x, x0 + r), x1 - r);
        const float cy = std::fmin(std::fmax(y, y0 + r), y1 - r);
        return x >= x0 && x < x1 && y >= y0 && y < y1 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

std::function<bool(float, float)> rect(float x0, float y0, float x1, float y1)
{
    return [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// The logo, 512 x 160: a dark panel with a lighter rim and five voxel blocks, each a front face
// with a lighter top and a darker side. The block faces are the colours the menu test finds.
bool writeLogo(const TString& path)
{
    Canvas c(512, 160);
    c.fill(roundedRect(0, 0, 512, 160, 24), {0.30f, 0.34f, 0.42f, 1});
    c.fill(roundedRect(4, 4, 508, 156, 20), {0.12f, 0.14f, 0.19f, 1});
    const Rgba faces[5] = {{0.91f, 0.51f, 0.17f, 1}, {0.18f, 0.66f, 0.62f, 1}, {0.95f, 0.80f, 0.25f, 1},
                           {0.62f, 0.29f, 0.22f, 1}, {0.35f, 0.55f, 0.85f, 1}};
    for (int i = 0; i < 5; i++) {
        const float x = 46.0f + float(i) * 88.0f, y = 50.0f, s = 64.0f, d = 14.0f;
        const Rgba& f = faces[i];
        // Top and side in parallelograms, then the front.
        c.fill([=](float px, float py) { return py >= y - d && py < y && px >= x + (y - py) && px < x + s + (y - py); },
               {std::fmin(f.r * 1.3f, 1.0f), std::fmin(f.g * 1.3f, 1.0f), std::fmin(f.b * 1.3f, 1.0f), 1});
        c.fill([=](float px, float py) { return px >= x + s && px < x + s + d && py >= y - (px - x - s) && py < y + s - (px - x - s); },
               {f.r * 0.6f, f.g * 0.6f, f.b * 0.6f, 1});
        c.fill(rect(x, y, x + s, y + s), f);
    }
    return c.write(path);
}

// The button box, 48 x 48 with 12-pixel borders: a translucent dark fill inside a light rim.
bool writeBox(const TString& path)
{
    Canvas c(48, 48);
    c.fill(roundedRect(0, 0, 48, 48, 10), {0.85f, 0.88f, 0.95f, 0.9f});
    c.fill(roundedRect(3, 3, 45, 45, 8), {0.10f, 0.12f, 0.18f, 1});
    c.fill(roundedRect(3, 3, 45, 45, 8), {0.22f, 0.26f, 0.36f, 0.35f});
    return c.write(path);
}

// "common/loading.png", 64 x 64: a ring of eight dots, fading round it.
bool writeLoading(const TString& path)
{
    Canvas c(64, 64);
    for (int i = 0; i < 8; i++) {
        const float a = float(i) * 0.785398f;
        const float x = 32.0f + std::cos(a) * 22.0f, y = 32.0f + std::sin(a) * 22.0f;
        c.fill([=](float px, float py) { return (px - x) * (px - x) + (py - y) * (py - y) <= 36.0f; },
               {0.85f, 0.87f, 0.92f, 0.25f + 0.75f * float(i) / 7.0f});
    }
    return c.write(path);
}

// The slider thumb, 24 x 40: a light rounded bar with a darker groove down its middle.
bool writeSliderThumb(const TString& path)
{
    Canvas c(24, 40);
    c.fill(roundedRect(0, 0, 24, 40, 8), {0.85f, 0.88f, 0.95f, 1});
    c.fill(rect(10, 8, 14, 32), {0.45f, 0.50f, 0.60f, 1});
    return c.write(path);
}

// The mods page's switch, 96 x 48: a rounded track with its knob at the right in the title's
// gold when on, at the left in grey when off.
bool writeSwitch(const TString& path, bool on)
{
    Canvas c(96, 48);
    const Rgba track = on ? Rgba{0.95f, 0.75f, 0.30f, 1} : Rgba{0.30f, 0.34f, 0.42f, 1};
    c.fill(roundedRect(0, 0, 96, 48, 24), track);
    const float x = on ? 72.0f : 24.0f;
    c.fill([=](float px, float py) { return (px - x) * (px - x) + (py - 24.0f) * (py - 24.0f) <= 18.0f * 18.0f; },
           {0.93f, 0.94f, 0.97f, 1});
    return c.write(path);
}

// ---- Gamepad button glyphs -------------------------------------------------------------------
// 64 x 64 each: a dark disc (a rounded square for shoulder buttons) with a light symbol drawn
// from strokes on a unit grid, so that no font is needed.

struct Stroke {
    float x0, y0, x1, y1;
};

std::function<bool(float, float)> strokes(std::vector<Stroke> lines, float width)
{
    return [=](float x, float y) {
        const float px = x / 64.0f, py = y / 64.0f;
        for (const Stroke& s : lines) {
            const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
            const float len2 = dx * dx + dy * dy;
            float t = len2 > 0.0f ? ((px - s.x0) * dx + (py - s.y0) * dy) / len2 : 0.0f;
            t = std::fmin(std::fmax(t, 0.0f), 1.0f);
            const float ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
            if (ex * ex + ey * ey <= width * width)
                return true;
        }
        return false;
    };
}

std::function<bool(float, float)> ring(float cx, float cy, float r, float width)
{
    return [=](float x, float y) {
        const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        return std::fabs(d - r) <= width;
    };
}

std::function<bool(float, float)> disc(float cx, float cy, float r)
{
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

const Rgba kGlyphBack = {0.16f, 0.18f, 0.24f, 1};
const Rgba kGlyphInk = {0.93f, 0.94f, 0.97f, 1};

bool writeGlyph(const TString& folder, const char* name, bool shoulder, const Rgba& ink,
                const std::function<bool(float, float)>& symbol)
{
    Canvas c(64, 64);
    if (shoulder)
        c.fill(roundedRect(2, 10, 62, 54, 12), kGlyphBack);
    else
        c.fill(disc(32, 32, 30), kGlyphBack);
    c.fill(symbol, ink);
    return c.write(folder + "/" + name + ".png");
}

bool writeGamepadGlyphs(const TString& data)
{
    const TString f = data + "/ui/gamepadbuttons";
    const float w = 0.06f;
    const Rgba green = {0.45f, 0.85f, 0.35f, 1}, red = {0.95f, 0.35f, 0.30f, 1}, blue = {0.35f, 0.60f, 0.95f, 1},
               yellow = {0.98f, 0.82f, 0.25f, 1}, pink = {0.95f, 0.55f, 0.80f, 1}, teal = {0.35f, 0.85f, 0.75f, 1};
    bool ok = true;
    // Xbox-style face buttons by letter.
    ok = writeGlyph(f, "xbox_a", false, green, strokes({{0.32f, 0.76f, 0.5f, 0.24f}, {0.5f, 0.24f, 0.68f, 0.76f}, {0.39f, 0.58f, 0.61f, 0.58f}}, w)) && ok;
    ok = writeGlyph(f, "xbox_b", false, red,
                    strokes({{0.36f, 0.24f, 0.36f, 0.76f}, {0.36f, 0.24f, 0.58f, 0.24f}, {0.58f, 0.24f, 0.64f, 0.36f},
                             {0.64f, 0.36f, 0.58f, 0.49f}, {0.36f, 0.49f, 0.6f, 0.49f}, {0.6f, 0.49f, 0.67f, 0.62f},
                             {0.67f, 0.62f, 0.6f, 0.76f}, {0.36f, 0.76f, 0.6f, 0.76f}}, w)) && ok;
    ok = writeGlyph(f, "xbox_x", false, blue, strokes({{0.32f, 0.24f, 0.68f, 0.76f}, {0.68f, 0.24f, 0.32f, 0.76f}}, w)) && ok;
    ok = writeGlyph(f, "xbox_y", false, yellow, strokes({{0.32f, 0.24f, 0.5f, 0.5f}, {0.68f, 0.24f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.76f}}, w)) && ok;
    // PlayStation face buttons by symbol.
    ok = writeGlyph(f, "ps_cross", false, blue, strokes({{0.3f, 0.3f, 0.7f, 0.7f}, {0.7f, 0.3f, 0.3f, 0.7f}}, w)) && ok;
    ok = writeGlyph(f, "ps_circle", false, red, ring(32, 32, 14, 3.5f)) && ok;
    ok = writeGlyph(f, "ps_square", false, pink, strokes({{0.3f, 0.3f, 0.7f, 0.3f}, {0.7f, 0.3f, 0.7f, 0.7f}, {0.7f, 0.7f, 0.3f, 0.7f}, {0.3f, 0.7f, 0.3f, 0.3f}}, w)) && ok;
    ok = writeGlyph(f, "ps_triangle", false, teal, strokes({{0.5f, 0.27f, 0.72f, 0.68f}, {0.72f, 0.68f, 0.28f, 0.68f}, {0.28f, 0.68f, 0.5f, 0.27f}}, w)) && ok;
    // Shoulder buttons: a bar at the side of the pad they sit on, triggers with a second bar.
    const struct {
        const char* name;
        bool right, trigger;
    } shoulders[] = {{"xbox_lb", false, false}, {"xbox_rb", true, false}, {"xbox_lt", false, true}, {"xbox_rt", true, true},
                     {"ps_l1", false, false},   {"ps_r1", true, false},   {"ps_l2", false, true},   {"ps_r2", true, true}};
    for (const auto& sh : shoulders) {
        const float x0 = sh.right ? 0.55f : 0.2f, x1 = sh.right ? 0.8f : 0.45f;
        std::vector<Stroke> lines = {{x0, 0.4f, x1, 0.4f}};
        if (sh.trigger)
            lines.push_back({x0, 0.6f, x1, 0.6f});
        ok = writeGlyph(f, sh.name, true, kGlyphInk, strokes(lines, 0.07f)) && ok;
    }
    // Small buttons.
    ok = writeGlyph(f, "xbox_view", false, kGlyphInk, strokes({{0.3f, 0.35f, 0.55f, 0.35f}, {0.55f, 0.35f, 0.55f, 0.55f}, {0.45f, 0.45f, 0.7f, 0.45f}, {0.7f, 0.45f, 0.7f, 0.65f}, {0.7f, 0.65f, 0.45f, 0.65f}, {0.45f, 0.65f, 0.45f, 0.45f}}, 0.04f)) && ok;
    ok = writeGlyph(f, "xbox_menu", false, kGlyphInk, strokes({{0.32f, 0.36f, 0.68f, 0.36f}, {0.32f, 0.5f, 0.68f, 0.5f}, {0.32f, 0.64f, 0.68f, 0.64f}}, 0.045f)) && ok;
    ok = writeGlyph(f, "xbox_share", false, kGlyphInk, strokes({{0.5f, 0.7f, 0.5f, 0.3f}, {0.5f, 0.3f, 0.38f, 0.42f}, {0.5f, 0.3f, 0.62f, 0.42f}}, 0.045f)) && ok;
    ok = writeGlyph(f, "ps_share", false, kGlyphInk, strokes({{0.5f, 0.7f, 0.5f, 0.3f}, {0.5f, 0.3f, 0.38f, 0.42f}, {0.5f, 0.3f, 0.62f, 0.42f}}, 0.045f)) && ok;
    ok = writeGlyph(f, "ps_options", false, kGlyphInk, strokes({{0.32f, 0.36f, 0.68f, 0.36f}, {0.32f, 0.5f, 0.68f, 0.5f}, {0.32f, 0.64f, 0.68f, 0.64f}}, 0.045f)) && ok;
    ok = writeGlyph(f, "ps_touchpad", true, kGlyphInk, strokes({{0.25f, 0.35f, 0.75f, 0.35f}, {0.75f, 0.35f, 0.75f, 0.65f}, {0.75f, 0.65f, 0.25f, 0.65f}, {0.25f, 0.65f, 0.25f, 0.35f}}, 0.04f)) && ok;
    // The direction pad: a cross with the named arm (or pair of arms) lit.
    const struct {
        const char* name;
        bool left, right, up, down;
    } pads[] = {{"dpad_left", true, false, false, false}, {"dpad_right", false, true, false, false},
                {"dpad_up", false, false, true, false},   {"dpad_down", false, false, false, true},
                {"dpad_leftright", true, true, false, false}, {"dpad_updown", false, false, true, true}};
    for (const auto& p : pads) {
        Canvas c(64, 64);
        c.fill(disc(32, 32, 30), kGlyphBack);
        const Rgba dim = {0.45f, 0.48f, 0.56f, 1};
        c.fill(rect(24, 12, 40, 52), dim);
        c.fill(rect(12, 24, 52, 40), dim);
        if (p.left)
            c.fill(rect(12, 24, 26, 40), kGlyphInk);
        if (p.right)
            c.fill(rect(38, 24, 52, 40), kGlyphInk);
        if (p.up)
            c.fill(rect(24, 12, 40, 26), kGlyphInk);
        if (p.down)
            c.fill(rect(24, 38, 40, 52), kGlyphInk);
        ok = c.write(f + "/" + p.name + ".png") && ok;
    }
    // Sticks: a ring; pressed, with its middle filled. Left and right differ by a mark.
    for (int right = 0; right < 2; right++)
        for (int press = 0; press < 2; press++) {
            Canvas c(64, 64);
            c.fill(disc(32, 32, 30), kGlyphBack);
            c.fill(ring(32, 32, 17, 3.0f), kGlyphInk);
            if (press)
                c.fill(disc(32, 32, 9), kGlyphInk);
            c.fill(disc(right ? 52.0f : 12.0f, 32, 4), kGlyphInk);
            const TString name = TString(right ? "stick_right" : "stick_left") + (press ? "_press" : "");
            ok = c.write(f + "/" + name + ".png") && ok;
        }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const TString data = argc > 1 ? TString(argv[1]) : TString("data");
    bool ok = writeLogo(data + "/ui/images/logo.png");
    ok = writeBox(data + "/ui/images/box.png") && ok;
    ok = writeLoading(data + "/common/loading.png") && ok;
    ok = writeSliderThumb(data + "/ui/images/slider_thumb.png") && ok;
    ok = writeSwitch(data + "/ui/images/switch_on.png", true) && ok;
    ok = writeSwitch(data + "/ui/images/switch_off.png", false) && ok;
    ok = writeGamepadGlyphs(data) && ok;
    if (!ok)
        fprintf(stderr, "uiimages: could not write every image under %s\n", data.c_str());
    return ok ? 0 : 1;
}

// uiimages: draws the images of the game's own screens and writes them as PNG files through the
// engine's coder: the logo of the menu and splash (a panel holding a row of coloured voxel
// blocks), the nine-part box behind buttons, the slider thumb and the mods page's switch, and "common/loading.png", which the UI shows in
// place of an image that is still downloading. Shapes are filled with 4 x 4 samples per pixel,
// so a rerun writes the same bytes.
//
//   uiimages data        # writes data/ui/images/logo.png, data/ui/images/box.png,
//                        # data/common/loading.png, the slider thumb and the switch images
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
    if (!ok)
        fprintf(stderr, "uiimages: could not write every image under %s\n", data.c_str());
    return ok ? 0 : 1;
}

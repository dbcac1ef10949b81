// gfxgen: makes the scene renderer's textures (data/gfx) from fixed seeds, so the committed
// files can be made again byte for byte:
//   bluenoise512rgb.png  512 × 512, three independent blue-noise channels (void and cluster)
//   perlin.png           256 × 256 tileable gradient noise, a different octave mix per channel
//   albedo.png           4 × 8 tiles of 64 × 64: brightness detail that multiplies voxel colours
//   normal.png           the same tiles as albedo.png, their surface slopes (x, y around 0.5)
//   blend.png            4 × 4 tiles of 64 × 64: dirt and rust overlays, coverage in alpha
//   window.png           64 × 64 glass tint, and window_normal.png its ripples
//   cursor.png           24 × 24 arrow pointer of the screens in the world, white in black
//   glare.png            128 × 128 white glow of a bright light: a soft core, a wide halo and
//                        four faint rays, its strength in alpha
//   boundary.png         64 × 64 tile of the play-area walls, one metre square: a frame along
//                        its edges and diagonal stripes, white with the coverage in alpha
//   lensdirt.png         256 × 144 smudges and specks on the lens that bright glares light up
//   particles.png        4 × 4 tiles of 64 × 64: the particles' shapes (puffs, foam, spark,
//                        flame, chip, dot, flake, droplets, rain, splashes): the coverage in
//                        every channel, sRGB-encoded in the colour ones (the atlas is read as
//                        sRGB and the particle pass takes red); tile t is column t mod 4, row
//                        t / 4 from the top
//   foam.png             256 × 256 tileable foam on water: bubbly patches along noise ridges,
//                        their whiteness in every channel
//   usage: gfxgen <folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tlib/base/tfilestream.h"
#include "tlib/gfx/timagecoder_png.h"

namespace {

// ---- Small deterministic tools ----------------------------------------------------------------

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 32);
    }
    float unit() { return float(next() >> 8) / float(1u << 24); }
};

struct Image {
    int w, h;
    std::vector<uint8_t> rgba;
    Image(int width, int height) : w(width), h(height), rgba(size_t(width) * height * 4, 255) {}
    uint8_t* at(int x, int y) { return &rgba[(size_t(y) * w + x) * 4]; }
};

bool writePng(const Image& image, const std::string& path)
{
    TFileOutputStream out(path.c_str(), false);
    TPngEncoder encoder;
    if (!encoder.begin(&out, image.w, image.h) || !encoder.encode(image.rgba.data(), false) || !out.close()) {
        fprintf(stderr, "gfxgen: cannot write %s\n", path.c_str());
        return false;
    }
    printf("wrote %s (%d x %d)\n", path.c_str(), image.w, image.h);
    return true;
}

uint8_t toByte(float v)
{
    return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Tileable gradient noise with `period` lattice cells across the unit square.
struct GradientNoise {
    std::vector<float> gx, gy;
    int period;
    GradientNoise(int cells, uint64_t seed) : gx(size_t(cells) * cells), gy(size_t(cells) * cells), period(cells)
    {
        Rng rng(seed);
        for (size_t i = 0; i < gx.size(); i++) {
            const float a = rng.unit() * 6.2831853f;
            gx[i] = std::cos(a);
            gy[i] = std::sin(a);
        }
    }
    float dotGrad(int ix, int iy, float dx, float dy) const
    {
        const size_t i = size_t(((iy % period) + period) % period) * period + size_t(((ix % period) + period) % period);
        return gx[i] * dx + gy[i] * dy;
    }
    // u, v in 0..1; about -0.7..0.7.
    float sample(float u, float v) const
    {
        const float x = u * float(period), y = v * float(period);
        const int ix = int(std::floor(x)), iy = int(std::floor(y));
        const float fx = x - float(ix), fy = y - float(iy);
        const auto fade = [](float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); };
        const float a = dotGrad(ix, iy, fx, fy), b = dotGrad(ix + 1, iy, fx - 1, fy);
        const float c = dotGrad(ix, iy + 1, fx, fy - 1), d = dotGrad(ix + 1, iy + 1, fx - 1, fy - 1);
        const float sx = fade(fx), sy = fade(fy);
        return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
    }
};

// A noise field of `octaves` from `cells` lattice cells up, amplitudes halving; about -1..1.
std::vector<float> fractalField(int size, int cells, int octaves, uint64_t seed)
{
    std::vector<float> field(size_t(size) * size, 0.0f);
    float norm = 0.0f, amplitude = 1.0f;
    for (int o = 0; o < octaves; o++) {
        GradientNoise noise(cells << o, seed + uint64_t(o) * 7919);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                field[size_t(y) * size + x] += noise.sample((x + 0.5f) / size, (y + 0.5f) / size) * amplitude;
        norm += amplitude;
        amplitude *= 0.5f;
    }
    for (float& f : field)
        f = f / norm * 1.4f;
    return field;
}

// ---- Blue noise: void and cluster -------------------------------------------------------------

// Ranks 0..n-1 of a size × size toroidal blue-noise pattern: each step takes the tightest cluster
// of the pattern (or fills its largest void), measured by a Gaussian energy of sigma 1.9. Row
// extremes are kept so that a step scans rows, not every pixel.
std::vector<uint32_t> voidAndCluster(int size, uint64_t seed)
{
    const int n = size * size;
    const float sigma = 1.9f;
    const int radius = 6;
    std::vector<float> kernel(size_t(2 * radius + 1) * (2 * radius + 1));
    for (int dy = -radius; dy <= radius; dy++)
        for (int dx = -radius; dx <= radius; dx++)
            kernel[size_t(dy + radius) * (2 * radius + 1) + (dx + radius)] =
                std::exp(-float(dx * dx + dy * dy) / (2.0f * sigma * sigma));

    std::vector<uint8_t> on(size_t(n), 0);
    std::vector<float> energy(size_t(n), 0.0f);
    std::vector<int> rowMax(static_cast<size_t>(size)), rowMin(static_cast<size_t>(size));  // best ones, zeros per row

    const auto splat = [&](int p, float sign) {
        const int px = p % size, py = p / size;
        for (int dy = -radius; dy <= radius; dy++) {
            const int y = (py + dy + size) % size;
            for (int dx = -radius; dx <= radius; dx++) {
                const int x = (px + dx + size) % size;
                energy[size_t(y) * size + x] += sign * kernel[size_t(dy + radius) * (2 * radius + 1) + (dx + radius)];
            }
        }
    };
    const auto refreshRow = [&](int y) {
        int best1 = -1, best0 = -1;
        for (int x = 0; x < size; x++) {
            const int p = y * size + x;
            if (on[size_t(p)]) {
                if (best1 < 0 || energy[size_t(p)] > energy[size_t(best1)])
                    best1 = p;
            } else if (best0 < 0 || energy[size_t(p)] < energy[size_t(best0)]) {
                best0 = p;
            }
        }
        rowMax[size_t(y)] = best1;
        rowMin[size_t(y)] = best0;
    };
    const auto refreshAround = [&](int p) {
        const int py = p / size;
        for (int dy = -radius; dy <= radius; dy++)
            refreshRow((py + dy + size) % size);
    };
    const auto tightestCluster = [&]() {
        int best = -1;
        for (int y = 0; y < size; y++) {
            const int p = rowMax[size_t(y)];
            if (p >= 0 && (best < 0 || energy[size_t(p)] > energy[size_t(best)]))
                best = p;
        }
        return best;
    };
    const auto largestVoid = [&]() {
        int best = -1;
        for (int y = 0; y < size; y++) {
            const int p = rowMin[size_t(y)];
            if (p >= 0 && (best < 0 || energy[size_t(p)] < energy[size_t(best)]))
                best = p;
        }
        return best;
    };
    const auto set = [&](int p, bool value) {
        on[size_t(p)] = value;
        splat(p, value ? 1.0f : -1.0f);
        refreshAround(p);
    };

    // The initial pattern: a tenth of the pixels at random, relaxed until the tightest cluster is
    // also the largest void.
    Rng rng(seed);
    const int ones = n / 10;
    for (int placed = 0; placed < ones;) {
        const int p = int(rng.next() % uint32_t(n));
        if (!on[size_t(p)]) {
            on[size_t(p)] = 1;
            splat(p, 1.0f);
            placed++;
        }
    }
    for (int y = 0; y < size; y++)
        refreshRow(y);
    for (int i = 0; i < n; i++) {
        const int cluster = tightestCluster();
        set(cluster, false);
        const int hole = largestVoid();
        set(hole, true);
        if (hole == cluster)
            break;
    }
    const std::vector<uint8_t> initial = on;
    const std::vector<float> initialEnergy = energy;

    std::vector<uint32_t> rank(size_t(n), 0);
    // Phase 1: take the clusters of the initial pattern away, highest ranks first.
    for (int r = ones - 1; r >= 0; r--) {
        const int p = tightestCluster();
        rank[size_t(p)] = uint32_t(r);
        set(p, false);
    }
    // Phase 2: from the initial pattern, fill the largest voids to the end.
    on = initial;
    energy = initialEnergy;
    for (int y = 0; y < size; y++)
        refreshRow(y);
    for (int r = ones; r < n; r++) {
        const int p = largestVoid();
        rank[size_t(p)] = uint32_t(r);
        set(p, true);
    }
    return rank;
}

// ---- The textures -----------------------------------------------------------------------------

bool makeBlueNoise(const std::string& folder)
{
    const int size = 512;
    Image image(size, size);
    for (int c = 0; c < 3; c++) {
        const std::vector<uint32_t> rank = voidAndCluster(size, 1001 + uint64_t(c) * 31);
        for (int i = 0; i < size * size; i++)
            image.rgba[size_t(i) * 4 + size_t(c)] = uint8_t(uint64_t(rank[size_t(i)]) * 256 / uint64_t(size * size));
        printf("blue noise channel %d done\n", c);
    }
    return writePng(image, folder + "/bluenoise512rgb.png");
}

bool makePerlin(const std::string& folder)
{
    const int size = 256;
    Image image(size, size);
    const std::vector<float> r = fractalField(size, 4, 5, 11), g = fractalField(size, 8, 4, 23),
                             b = fractalField(size, 16, 3, 37);
    for (int i = 0; i < size * size; i++) {
        image.rgba[size_t(i) * 4 + 0] = toByte(r[size_t(i)] * 0.5f + 0.5f);
        image.rgba[size_t(i) * 4 + 1] = toByte(g[size_t(i)] * 0.5f + 0.5f);
        image.rgba[size_t(i) * 4 + 2] = toByte(b[size_t(i)] * 0.5f + 0.5f);
    }
    return writePng(image, folder + "/perlin.png");
}

// One detail tile: brightness around 0.85 with a pattern of its kind, and the height it
// implies (for the normal map).
void detailTile(int kind, int tile, std::vector<float>& brightness, std::vector<float>& height)
{
    const int s = 64;
    brightness.assign(size_t(s) * s, 1.0f);
    height.assign(size_t(s) * s, 0.0f);
    const std::vector<float> fine = fractalField(s, 8, 3, 500 + uint64_t(tile));
    const std::vector<float> coarse = fractalField(s, 2, 3, 900 + uint64_t(tile));
    Rng rng(77 + uint64_t(tile));
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            const size_t i = size_t(y) * s + x;
            float b = 0.85f, h = 0.0f;
            switch (kind) {
            case 0:  // speckled stone and concrete
                b += fine[i] * 0.12f + coarse[i] * 0.05f + (rng.unit() - 0.5f) * 0.06f;
                h = fine[i];
                break;
            case 1: {  // wood grain along x
                const float ring = std::sin((float(y) + coarse[i] * 6.0f) * 0.9f);
                b += ring * 0.08f + fine[i] * 0.05f;
                h = ring * 0.5f;
                break;
            }
            case 2: {  // bricks of 16 × 8 with mortar lines
                const int row = y / 8;
                const int bx = (x + (row & 1) * 8) % 16, by = y % 8;
                const bool mortar = bx == 0 || by == 0;
                b = mortar ? 0.65f : 0.88f + fine[i] * 0.08f;
                h = mortar ? -1.0f : fine[i] * 0.3f;
                break;
            }
            case 3:  // plates with rivets
                b += ((x % 32 == 0 || y % 32 == 0) ? -0.2f : 0.0f) + fine[i] * 0.04f;
                h = (x % 32 == 0 || y % 32 == 0) ? -1.0f : 0.0f;
                break;
            default:  // snow and soft ground: bright with gentle bumps
                b = 0.97f + fine[i] * 0.03f;
                h = coarse[i];
                break;
            }
            brightness[i] = b;
            height[i] = h;
        }
}

bool makeAlbedoAndNormal(const std::string& folder)
{
    const int s = 64;
    Image albedo(4 * s, 8 * s), normal(4 * s, 8 * s);
    for (int tile = 0; tile < 32; tile++) {
        const int kind = tile == 12 ? 4 : (tile % 4);
        std::vector<float> b, h;
        detailTile(kind, tile, b, h);
        const int ox = (tile % 4) * s, oy = (tile / 4) * s;
        for (int y = 0; y < s; y++)
            for (int x = 0; x < s; x++) {
                const float v = b[size_t(y) * s + x];
                uint8_t* a = albedo.at(ox + x, oy + y);
                a[0] = a[1] = a[2] = toByte(v);
                const float dx = h[size_t(y) * s + (x + 1) % s] - h[size_t(y) * s + (x + s - 1) % s];
                const float dy = h[size_t((y + 1) % s) * s + x] - h[size_t((y + s - 1) % s) * s + x];
                uint8_t* n = normal.at(ox + x, oy + y);
                n[0] = toByte(0.5f - dx * 0.25f);
                n[1] = toByte(0.5f - dy * 0.25f);
                n[2] = 255;
            }
    }
    return writePng(albedo, folder + "/albedo.png") && writePng(normal, folder + "/normal.png");
}

bool makeBlend(const std::string& folder)
{
    const int s = 64;
    Image blend(4 * s, 4 * s);
    const float colours[4][3] = {{0.35f, 0.27f, 0.18f}, {0.45f, 0.22f, 0.10f}, {0.25f, 0.28f, 0.20f}, {0.2f, 0.2f, 0.2f}};
    for (int tile = 0; tile < 16; tile++) {
        const std::vector<float> coverage = fractalField(s, 2, 4, 1300 + uint64_t(tile));
        const float* c = colours[tile % 4];
        const int ox = (tile % 4) * s, oy = (tile / 4) * s;
        for (int y = 0; y < s; y++)
            for (int x = 0; x < s; x++) {
                const float k = coverage[size_t(y) * s + x];
                uint8_t* p = blend.at(ox + x, oy + y);
                p[0] = toByte(c[0] * (1.0f + k * 0.2f));
                p[1] = toByte(c[1] * (1.0f + k * 0.2f));
                p[2] = toByte(c[2] * (1.0f + k * 0.2f));
                p[3] = toByte((k + 0.1f) * 2.0f);
            }
    }
    return writePng(blend, folder + "/blend.png");
}

bool makeWindow(const std::string& folder)
{
    const int s = 64;
    Image tint(s, s), ripples(s, s);
    const std::vector<float> streaks = fractalField(s, 2, 3, 2100);
    const std::vector<float> waves = fractalField(s, 4, 2, 2200);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            const size_t i = size_t(y) * s + x;
            uint8_t* t = tint.at(x, y);
            t[0] = t[1] = t[2] = toByte(0.5f + streaks[i] * 0.15f);
            const float dx = waves[size_t(y) * s + (x + 1) % s] - waves[size_t(y) * s + (x + s - 1) % s];
            const float dy = waves[size_t((y + 1) % s) * s + x] - waves[size_t((y + s - 1) % s) * s + x];
            uint8_t* n = ripples.at(x, y);
            n[0] = toByte(0.5f + dx * 1.5f);
            n[1] = toByte(0.5f + dy * 1.5f);
            n[2] = toByte(0.5f);
        }
    return writePng(tint, folder + "/window.png") && writePng(ripples, folder + "/window_normal.png");
}

// The arrow's outline, its tip at the top-left corner (pixel units).
bool insideArrow(float x, float y)
{
    static const float kOutline[][2] = {{0, 0}, {0, 17}, {4, 13}, {7, 20}, {9.5f, 19}, {6.5f, 12}, {12, 12}};
    constexpr int n = int(sizeof(kOutline) / sizeof(kOutline[0]));
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const float* a = kOutline[i];
        const float* b = kOutline[j];
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
            inside = !inside;
    }
    return inside;
}

bool makeCursor(const std::string& folder)
{
    const int s = 24;
    Image cursor(s, s);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            // White where the pixel's centre is inside, a black rim one pixel wide around it.
            const bool fill = insideArrow(float(x) + 0.5f, float(y) + 0.5f);
            bool rim = false;
            for (int dy = -1; dy <= 1 && !fill && !rim; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    rim = rim || insideArrow(float(x + dx) + 0.5f, float(y + dy) + 0.5f);
            uint8_t* p = cursor.at(x, y);
            const uint8_t v = fill ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = fill || rim ? 255 : 0;
        }
    return writePng(cursor, folder + "/cursor.png");
}

bool makeGlare(const std::string& folder)
{
    const int s = 128;
    Image glare(s, s);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            const float u = (float(x) + 0.5f) / s * 2.0f - 1.0f, v = (float(y) + 0.5f) / s * 2.0f - 1.0f;
            const float r2 = u * u + v * v;
            const float edge = std::clamp(1.0f - std::sqrt(r2), 0.0f, 1.0f);
            const float core = std::exp(-r2 * 80.0f);
            const float halo = 0.1f * std::exp(-r2 * 14.0f);
            const float rays = 0.12f * (std::exp(-u * u * 900.0f) + std::exp(-v * v * 900.0f)) * edge * edge;
            uint8_t* p = glare.at(x, y);
            p[0] = p[1] = p[2] = 255;
            p[3] = toByte((core + halo + rays) * edge);
        }
    return writePng(glare, folder + "/glare.png");
}

bool makeBoundary(const std::string& folder)
{
    const int s = 64;
    Image tile(s, s);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            // Two pixels of frame on each side make a four-pixel line where tiles meet.
            const bool frame = x < 2 || y < 2 || x >= s - 2 || y >= s - 2;
            const bool stripe = (x + y) % 16 < 5;
            uint8_t* p = tile.at(x, y);
            p[0] = p[1] = p[2] = 255;
            p[3] = frame ? 255 : (stripe ? 110 : 40);
        }
    return writePng(tile, folder + "/boundary.png");
}

bool makeLensDirt(const std::string& folder)
{
    const int w = 256, h = 144;
    std::vector<float> dirt(size_t(w) * h, 0.0f);
    Rng rng(33);
    // Soft smudges, then small sharp specks; denser towards the edges of the lens. The specks
    // stay faint: the dirt lies over the whole picture whenever the sun is in view, and it
    // should read as a dirty lens, not as snow.
    for (int i = 0; i < 220; i++) {
        const bool speck = i >= 60;
        const float cx = rng.unit() * w, cy = rng.unit() * h;
        const float radius = speck ? 1.0f + rng.unit() * 2.5f : 8.0f + rng.unit() * 22.0f;
        const float strength = speck ? 0.12f + rng.unit() * 0.28f : 0.08f + rng.unit() * 0.15f;
        const float ex = cx / w * 2.0f - 1.0f, ey = cy / h * 2.0f - 1.0f;
        const float edge = 0.4f + 0.6f * std::min(1.0f, ex * ex + ey * ey);
        for (int y = std::max(0, int(cy - radius * 2)); y < std::min(h, int(cy + radius * 2) + 1); y++)
            for (int x = std::max(0, int(cx - radius * 2)); x < std::min(w, int(cx + radius * 2) + 1); x++) {
                const float d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
                dirt[size_t(y) * w + x] += strength * edge * std::exp(-d2 * 2.0f);
            }
    }
    Image image(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const float v = std::min(dirt[size_t(y) * w + x], 1.0f);
            uint8_t* p = image.at(x, y);
            p[0] = toByte(v);
            p[1] = toByte(v * 0.97f);
            p[2] = toByte(v * 0.92f);
            p[3] = 255;
        }
    return writePng(image, folder + "/lensdirt.png");
}

// The coverage of one particle tile at (u, v) in -1..1 across the tile (v down), 0..1. Every
// shape fades to nothing before the tile's edge, so that neighbours never bleed in.
float particleCoverage(int tile, float u, float v, const std::vector<float>& noise, int s, int x, int y)
{
    const float r2 = u * u + v * v, r = std::sqrt(r2);
    const float edge = std::clamp((0.95f - r) * 8.0f, 0.0f, 1.0f);
    const float n = noise[size_t(y) * s + x];
    switch (tile) {
    case 0: case 1: case 2:  // smoke and dust puffs: soft, ragged blobs, three variants
        return std::clamp((1.0f - r2) * (0.75f + 0.45f * n), 0.0f, 1.0f) * edge;
    case 3:  // foam: a dense, rounded puff
        return std::clamp((1.0f - r2) * 1.6f, 0.0f, 1.0f) * (0.85f + 0.15f * n) * edge;
    case 4:  // spark: a hot point with a small glow
        return std::clamp(std::exp(-r2 * 40.0f) + 0.25f * std::exp(-r2 * 8.0f), 0.0f, 1.0f) * edge;
    case 5: {  // flame: a tongue, wide below and pointed above
        const float w = 0.55f * (1.0f - (-v)) * 0.5f + 0.15f;  // half width shrinks upwards
        const float across = std::clamp(1.0f - std::fabs(u) / std::max(w, 0.05f), 0.0f, 1.0f);
        const float along = std::clamp((0.9f - std::fabs(v + 0.1f)) * 2.0f, 0.0f, 1.0f);
        return std::clamp(across * along * (0.8f + 0.3f * n), 0.0f, 1.0f) * edge;
    }
    case 6: {  // chip: a hard, irregular flake
        const float a = std::atan2(v, u);
        const float bound = 0.6f + 0.2f * std::sin(a * 3.0f + 1.0f) + 0.1f * std::sin(a * 5.0f);
        return r < bound ? 1.0f : 0.0f;
    }
    case 7:  // soft dot
        return std::exp(-r2 * 4.0f) * edge;
    case 8:  // snow flake: a small soft dot in the middle; the quad around it is large (its
             // radius is the weather's, most of a metre), the flake itself a few centimetres
        return std::clamp(1.4f * std::exp(-r2 / (0.045f * 0.045f)), 0.0f, 1.0f);
    case 9: case 10: case 11:  // droplets: round with a brighter rim, three sizes
        return std::clamp((0.4f + 0.2f * float(tile - 9) - r) * 10.0f, 0.0f, 1.0f) * (0.7f + 0.3f * r);
    case 12:  // rain drop: a thin vertical streak
        return std::clamp(1.0f - std::fabs(u) * 12.0f, 0.0f, 1.0f) * std::clamp((0.9f - std::fabs(v)) * 4.0f, 0.0f, 1.0f);
    case 13: {  // rain sheet: several streaks at random heights
        const int column = int((u + 1.0f) * 4.0f);
        const float cu = (u + 1.0f) * 4.0f - float(column) - 0.5f;
        const float offset = 0.3f * std::sin(float(column) * 2.3f);
        const float streak = std::clamp(1.0f - std::fabs(cu) * 8.0f, 0.0f, 1.0f);
        return streak * std::clamp((0.6f - std::fabs(v - offset)) * 4.0f, 0.0f, 1.0f) * edge;
    }
    case 14:  // splash: an open ring
        return std::clamp(1.0f - std::fabs(r - 0.6f) * 10.0f, 0.0f, 1.0f);
    default:  // 15, splash on a surface: a ring with a soft inside
        return std::clamp(1.0f - std::fabs(r - 0.7f) * 8.0f, 0.0f, 1.0f) + 0.2f * std::clamp(0.7f - r, 0.0f, 1.0f);
    }
}

bool makeParticles(const std::string& folder)
{
    const int tile = 64, s = tile * 4;
    const std::vector<float> noise = fractalField(s, 8, 4, 91);
    Image atlas(s, s);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            const int t = (y / tile) * 4 + x / tile;
            const float u = (float(x % tile) + 0.5f) / tile * 2.0f - 1.0f;
            const float v = (float(y % tile) + 0.5f) / tile * 2.0f - 1.0f;
            uint8_t* p = atlas.at(x, y);
            const float coverage = particleCoverage(t, u, v, noise, s, x, y);
            const float encoded = coverage <= 0.0031308f ? coverage * 12.92f
                                                         : 1.055f * std::pow(coverage, 1.0f / 2.4f) - 0.055f;
            p[0] = p[1] = p[2] = toByte(encoded);
            p[3] = toByte(coverage);
        }
    return writePng(atlas, folder + "/particles.png");
}

bool makeFoam(const std::string& folder)
{
    const int size = 256;
    const std::vector<float> coarse = fractalField(size, 8, 4, 61), fine = fractalField(size, 32, 2, 67);
    Image image(size, size);
    for (int i = 0; i < size * size; i++) {
        // Foam gathers where the coarse field crosses zero (ridges), broken up by fine bubbles.
        const float ridge = std::clamp(1.0f - std::fabs(coarse[size_t(i)]) * 4.0f, 0.0f, 1.0f);
        const float bubbles = std::clamp(fine[size_t(i)] * 1.5f + 0.6f, 0.0f, 1.0f);
        const uint8_t v = toByte(ridge * ridge * bubbles);
        uint8_t* p = &image.rgba[size_t(i) * 4];
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
    }
    return writePng(image, folder + "/foam.png");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: gfxgen <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = makePerlin(folder) && makeAlbedoAndNormal(folder) && makeBlend(folder) && makeWindow(folder) &&
                    makeCursor(folder) && makeBlueNoise(folder) && makeGlare(folder) &&
                    makeBoundary(folder) && makeLensDirt(folder) && makeParticles(folder) && makeFoam(folder);
    return ok ? 0 : 1;
}

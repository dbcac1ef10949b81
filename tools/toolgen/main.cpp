// toolgen: writes the data of the player's tools that is not text: the voxel models of the
// seventeen tools (data/vox/tool/<tool>.vox) and of the objects they place (data/vox/pipebomb.vox,
// bomb, booster, turbo, explosive), and the short sound whose envelope the firing effects rumble
// with (data/haptic/shot.wav). Models are built from boxes and cylinders on a small palette and
// written as plain .vox files (SIZE, XYZI and RGBA chunks). Standard library only; a rerun
// writes the same bytes.
//
//   toolgen data          # writes data/vox/... and data/haptic/shot.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The models' colours (kPalette's rows), each written at a palette index of its material below.
enum Colour : uint8_t {
    METAL = 1,
    WOOD = 2,
    RED = 3,
    GREY = 4,
    BLACK = 5,
    GREEN = 6,
    YELLOW = 7,
    ORANGE = 8,
    WHITE = 9,
    BLUE = 10,
};

const uint8_t kPalette[][3] = {
    {0, 0, 0},       {62, 64, 70},   {128, 88, 50},  {186, 32, 30},  {140, 140, 136}, {24, 24, 26},
    {46, 146, 62},   {222, 188, 46}, {230, 118, 32}, {228, 228, 222}, {44, 82, 196},
};

// The palette index each colour is written at. The engine reads a voxel's material from the range
// its index lies in (1-8 glass, 57-72 wood, 121-136 metal, 153-168 plastic, ...): the metal parts
// are metal and the wood wood, and the painted and coloured parts plastic, so that a thrown pipe
// bomb or a placed charge is no more brittle than what it is made of.
const uint8_t kIndexOf[] = {0, 121, 57, 153, 122, 154, 155, 156, 157, 158, 159};

// A model: a box of voxels, 0 empty. Coordinates as the .vox file has them (z up).
struct Model {
    int sx, sy, sz;
    std::vector<uint8_t> voxels;

    Model(int x, int y, int z) : sx(x), sy(y), sz(z), voxels(size_t(x) * y * z, 0) {}

    void set(int x, int y, int z, uint8_t c)
    {
        if (x >= 0 && y >= 0 && z >= 0 && x < sx && y < sy && z < sz)
            voxels[(size_t(z) * sy + y) * sx + x] = c;
    }
    // Half-open box [x0, x1) × [y0, y1) × [z0, z1).
    Model& box(int x0, int y0, int z0, int x1, int y1, int z1, uint8_t c)
    {
        for (int z = z0; z < z1; z++)
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    set(x, y, z, c);
        return *this;
    }
    // A cylinder along z of the given radius round (cx, cy), in voxel centres.
    Model& cylinder(float cx, float cy, float r, int z0, int z1, uint8_t c)
    {
        for (int z = z0; z < z1; z++)
            for (int y = 0; y < sy; y++)
                for (int x = 0; x < sx; x++)
                    if ((x + 0.5f - cx) * (x + 0.5f - cx) + (y + 0.5f - cy) * (y + 0.5f - cy) <= r * r)
                        set(x, y, z, c);
        return *this;
    }
};

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& content)
{
    out.insert(out.end(), id, id + 4);
    put32(out, uint32_t(content.size()));
    put32(out, 0);
    out.insert(out.end(), content.begin(), content.end());
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    FILE* f = fopen(path.string().c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool writeVox(const std::filesystem::path& path, const Model& m)
{
    std::vector<uint8_t> size, xyzi, rgba, children;
    put32(size, uint32_t(m.sx));
    put32(size, uint32_t(m.sy));
    put32(size, uint32_t(m.sz));
    std::vector<uint8_t> records;
    uint32_t count = 0;
    for (int z = 0; z < m.sz; z++)
        for (int y = 0; y < m.sy; y++)
            for (int x = 0; x < m.sx; x++) {
                const uint8_t c = m.voxels[(size_t(z) * m.sy + y) * m.sx + x];
                if (c == 0)
                    continue;
                records.insert(records.end(), {uint8_t(x), uint8_t(y), uint8_t(z), kIndexOf[c]});
                count++;
            }
    put32(xyzi, count);
    xyzi.insert(xyzi.end(), records.begin(), records.end());
    // The RGBA chunk's entry k is palette index k + 1: each colour at its index, grey elsewhere.
    const size_t n = sizeof kPalette / sizeof kPalette[0];
    for (int k = 0; k < 256; k++) {
        const int index = k + 1;
        const uint8_t* c = kPalette[GREY];
        for (size_t colour = 1; colour < n; colour++)
            if (kIndexOf[colour] == index)
                c = kPalette[colour];
        rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    }
    putChunk(children, "SIZE", size);
    putChunk(children, "XYZI", xyzi);
    putChunk(children, "RGBA", rgba);

    std::vector<uint8_t> file{'V', 'O', 'X', ' '};
    put32(file, 150);
    file.insert(file.end(), {'M', 'A', 'I', 'N'});
    put32(file, 0);
    put32(file, uint32_t(children.size()));
    file.insert(file.end(), children.begin(), children.end());
    return writeFile(path, file);
}

// ---- The models (long axis along y, the muzzle or head at high y) ------------------------------

Model sledge()
{
    Model m(5, 18, 5);
    m.box(2, 0, 2, 3, 13, 3, WOOD);
    return m.box(0, 13, 1, 5, 18, 4, METAL);
}

Model spraycan()
{
    Model m(4, 4, 10);
    m.cylinder(2, 2, 2, 0, 8, RED);
    m.cylinder(2, 2, 1.2f, 8, 9, GREY);
    return m.box(1, 2, 9, 2, 3, 10, BLACK);
}

Model extinguisher()
{
    Model m(6, 6, 13);
    m.cylinder(3, 3, 2.6f, 0, 10, RED);
    m.box(2, 2, 10, 4, 4, 12, BLACK);
    return m.box(2, 0, 11, 3, 2, 12, BLACK);
}

Model blowtorch()
{
    Model m(5, 5, 12);
    m.cylinder(2.5f, 2.5f, 2.2f, 0, 6, BLUE);
    m.box(2, 2, 6, 3, 3, 11, METAL);
    return m.box(2, 2, 11, 3, 3, 12, ORANGE);
}

Model shotgun()
{
    Model m(3, 22, 5);
    m.box(0, 0, 0, 3, 7, 3, WOOD);
    m.box(1, 7, 2, 2, 22, 3, METAL);
    return m.box(1, 7, 1, 2, 16, 2, METAL);
}

Model plank()
{
    Model m(4, 16, 1);
    return m.box(0, 0, 0, 4, 16, 1, WOOD);
}

Model pipebomb()
{
    Model m(4, 4, 8);
    m.cylinder(2, 2, 1.6f, 1, 7, GREY);
    m.cylinder(2, 2, 2, 0, 1, METAL);
    m.cylinder(2, 2, 2, 7, 8, METAL);
    return m.box(2, 2, 7, 3, 3, 8, RED);
}

Model gun()
{
    Model m(3, 9, 6);
    m.box(1, 0, 0, 2, 3, 4, BLACK);
    return m.box(0, 0, 4, 3, 9, 6, METAL);
}

Model bomb()
{
    Model m(6, 6, 4);
    m.box(0, 0, 0, 6, 6, 3, GREY);
    m.box(1, 1, 3, 3, 3, 4, RED);
    return m.box(3, 3, 3, 5, 5, 4, BLACK);
}

Model wire()
{
    Model m(6, 6, 3);
    m.cylinder(3, 3, 3, 0, 3, YELLOW);
    return m.cylinder(3, 3, 1, 0, 3, BLACK);
}

Model rocket()
{
    Model m(4, 20, 6);
    m.box(1, 4, 0, 3, 6, 2, BLACK);
    for (int y = 0; y < 20; y++)
        for (int z = 2; z < 6; z++)
            for (int x = 0; x < 4; x++)
                if ((x - 1.5f) * (x - 1.5f) + (z - 3.5f) * (z - 3.5f) <= 4.0f)
                    m.set(x, y, z, GREEN);
    return m;
}

Model booster()
{
    Model m(4, 4, 8);
    m.cylinder(2, 2, 2, 2, 8, WHITE);
    m.cylinder(2, 2, 1.2f, 0, 2, METAL);
    return m.box(1, 1, 7, 3, 3, 8, RED);
}

Model leafblower()
{
    Model m(5, 13, 6);
    m.box(0, 0, 0, 5, 5, 6, ORANGE);
    return m.box(1, 5, 2, 4, 13, 5, BLACK);
}

Model turbo()
{
    Model m(5, 5, 7);
    m.cylinder(2.5f, 2.5f, 2.5f, 1, 7, METAL);
    m.cylinder(2.5f, 2.5f, 1.5f, 0, 1, ORANGE);
    return m;
}

Model explosive()
{
    Model m(4, 4, 7);
    m.cylinder(2, 2, 2, 0, 5, GREEN);
    m.cylinder(2, 2, 1, 5, 6, GREEN);
    return m.box(1, 1, 6, 3, 3, 7, WHITE);
}

Model rifle()
{
    Model m(3, 26, 7);
    m.box(0, 0, 0, 3, 8, 3, WOOD);
    m.box(1, 8, 2, 2, 26, 3, METAL);
    m.box(1, 9, 4, 2, 16, 6, BLACK);
    return m.box(1, 10, 3, 2, 11, 4, BLACK);
}

Model steroid()
{
    Model m(3, 9, 3);
    m.box(1, 0, 1, 2, 6, 2, WHITE);
    m.box(1, 2, 1, 2, 5, 2, GREEN);
    m.box(0, 0, 0, 3, 1, 3, GREY);
    return m.box(1, 6, 1, 2, 9, 2, METAL);
}

// ---- The haptic sound -----------------------------------------------------------------------------

// A shot: a sharp attack decaying over a quarter of a second, mono 16-bit at 8 kHz.
std::vector<uint8_t> shotWav()
{
    const int rate = 8000, frames = rate / 4;
    std::vector<uint8_t> data;
    uint32_t noise = 0x12345678u;
    for (int i = 0; i < frames; i++) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const float t = float(i) / float(rate);
        const float envelope = std::exp(-t * 18.0f);
        const float v = (float(noise & 0xffff) / 32768.0f - 1.0f) * envelope * 0.9f;
        const int16_t s = int16_t(std::lround(v * 32767.0f));
        data.push_back(uint8_t(s & 0xff));
        data.push_back(uint8_t((s >> 8) & 0xff));
    }
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    put32(out, uint32_t(36 + data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    out.insert(out.end(), {1, 0, 1, 0});  // PCM, mono
    put32(out, rate);
    put32(out, rate * 2);
    out.insert(out.end(), {2, 0, 16, 0});  // block align, bits
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: toolgen <data folder>\n");
        return 2;
    }
    const std::filesystem::path data = argv[1];
    struct Entry {
        const char* path;
        Model (*make)();
    };
    const Entry entries[] = {
        {"vox/tool/sledge.vox", sledge},         {"vox/tool/spraycan.vox", spraycan},
        {"vox/tool/extinguisher.vox", extinguisher}, {"vox/tool/blowtorch.vox", blowtorch},
        {"vox/tool/shotgun.vox", shotgun},       {"vox/tool/plank.vox", plank},
        {"vox/tool/pipebomb.vox", pipebomb},     {"vox/tool/gun.vox", gun},
        {"vox/tool/bomb.vox", bomb},             {"vox/tool/wire.vox", wire},
        {"vox/tool/rocket.vox", rocket},         {"vox/tool/booster.vox", booster},
        {"vox/tool/leafblower.vox", leafblower}, {"vox/tool/turbo.vox", turbo},
        {"vox/tool/explosive.vox", explosive},   {"vox/tool/rifle.vox", rifle},
        {"vox/tool/steroid.vox", steroid},
        // What the tools place: the same shapes at full size.
        {"vox/pipebomb.vox", pipebomb},          {"vox/bomb.vox", bomb},
        {"vox/booster.vox", booster},            {"vox/turbo.vox", turbo},
        {"vox/explosive.vox", explosive},
    };
    int failed = 0;
    for (const Entry& e : entries) {
        if (!writeVox(data / e.path, e.make())) {
            fprintf(stderr, "toolgen: cannot write %s\n", (data / e.path).string().c_str());
            failed++;
        }
    }
    if (!writeFile(data / "haptic/shot.wav", shotWav())) {
        fprintf(stderr, "toolgen: cannot write the haptic sound\n");
        failed++;
    }
    return failed == 0 ? 0 : 1;
}

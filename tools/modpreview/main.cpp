// modpreview: draws the preview picture a new local mod starts with - a 512 x 512 square with a
// dark blue gradient and a small stack of coloured voxel blocks, each block lit from the upper
// left - and writes it as "default_preview.jpg" in the folder given. Deterministic: a rerun
// writes the same bytes.
//
//   modpreview data        # writes data/default_preview.jpg
#include <cstdio>
#include <vector>

#include "tlib/base/tfilestream.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/timagecoder_jpeg.h"

namespace {

constexpr int kSize = 512;

struct Block {
    int x, y;  // grid cell, 0..7
    unsigned char r, g, b;
};

void shade(std::vector<unsigned char>& rgb, int x, int y, const Block& b)
{
    const int cell = kSize / 8;
    const int px = x - b.x * cell, py = y - b.y * cell;
    if (px < 3 || py < 3 || px >= cell - 3 || py >= cell - 3)
        return;  // the seam between blocks shows the background
    // Lighter towards the upper left edge, darker towards the lower right.
    float light = 1.0f;
    if (px < 10 || py < 10)
        light = 1.25f;
    else if (px >= cell - 10 || py >= cell - 10)
        light = 0.7f;
    unsigned char* p = &rgb[(size_t(y) * kSize + x) * 3];
    const float c[3] = {float(b.r), float(b.g), float(b.b)};
    for (int i = 0; i < 3; i++) {
        const float v = c[i] * light;
        p[i] = (unsigned char)(v > 255.0f ? 255.0f : v);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: modpreview <data folder>\n");
        return 2;
    }
    std::vector<unsigned char> rgb(size_t(kSize) * kSize * 3);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            unsigned char* p = &rgb[(size_t(y) * kSize + x) * 3];
            p[0] = (unsigned char)(20 + y * 30 / kSize);
            p[1] = (unsigned char)(28 + y * 40 / kSize);
            p[2] = (unsigned char)(52 + y * 70 / kSize);
        }
    const Block blocks[] = {
        {2, 5, 196, 84, 52},  {3, 5, 212, 160, 60}, {4, 5, 88, 150, 80}, {5, 5, 70, 120, 190},
        {3, 4, 150, 150, 158}, {4, 4, 196, 84, 52}, {3, 3, 212, 160, 60}, {4, 3, 70, 120, 190},
        {2, 6, 110, 84, 60},  {3, 6, 110, 84, 60},  {4, 6, 110, 84, 60},  {5, 6, 110, 84, 60},
    };
    for (const Block& b : blocks)
        for (int y = b.y * kSize / 8; y < (b.y + 1) * kSize / 8; y++)
            for (int x = b.x * kSize / 8; x < (b.x + 1) * kSize / 8; x++)
                shade(rgb, x, y, b);

    const TString path = TString(argv[1]) + "/default_preview.jpg";
    TFileOutputStream out;
    if (!out.open(path, false)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    TJpegEncoder jpeg(&out, kSize, kSize, 85);
    if (!jpeg.encode(rgb.data(), false) || !out.close()) {
        fprintf(stderr, "cannot encode %s\n", path.c_str());
        return 1;
    }
    printf("wrote %s\n", path.c_str());
    return 0;
}

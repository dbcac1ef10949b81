// The checked font reader's outline bound and its distance fields: every glyph of the game's own
// fonts still comes out as stb_truetype draws it, byte for byte, whether made at once or a few
// pixels at a time; a glyph of more points than any real font has is refused before it is drawn.
#include "tlib/gfx/text/ttruetype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <stb/stb_truetype.h>

#include "../../../support/scratch_folder.h"
#include "../../../support/truetype_writer.h"
#include "tlib/base/tmem/tmem.h"

// The built-in Bitstream Vera Sans Mono the build embeds (text.cmake).
extern const unsigned char kVeraMonoData[];
extern const unsigned long kVeraMonoSize;

namespace {

const uint8_t* fontBytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

struct Field {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0, xoff = 0, yoff = 0;
};

bool sameField(const Field& a, const Field& b)
{
    if ((a.pixels == nullptr) != (b.pixels == nullptr))
        return false;
    return !a.pixels || (a.width == b.width && a.height == b.height && a.xoff == b.xoff && a.yoff == b.yoff &&
                         memcmp(a.pixels, b.pixels, size_t(a.width) * size_t(a.height)) == 0);
}

} // namespace

// The bitmaps the game drew before its distance fields could be made in steps are stb's own: the
// UI fonts (DejaVu) and the built-in Vera Sans Mono of the debug text and the console.
TEST(FontFile, DistanceFieldsAreStbsByteForByteWholeOrInSteps)
{
    for (const char* path : {"data/ui/font/DejaVuSans.ttf", "data/ui/font/DejaVuSans-Bold.ttf",
                             "data/ui/font/DejaVuSansMono.ttf", "veramono"}) {
        SCOPED_TRACE(path);
        const std::string bytes = std::string(path) == "veramono"
                                      ? std::string(reinterpret_cast<const char*>(kVeraMonoData), kVeraMonoSize)
                                      : ScratchFolder::readFile(path);
        ASSERT_FALSE(bytes.empty()) << "the build copies it from fonts-dejavu-core and ttf-bitstream-vera";
        TTrueTypeFile file;
        ASSERT_TRUE(file.open(fontBytesOf(bytes), bytes.size(), nullptr));
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, fontBytesOf(bytes), 0));
        int32_t ascent, descent, gap;
        file.getVMetrics(ascent, descent, gap);
        int compared = 0;
        for (int32_t pixels : {11, 26, 64}) {
            const float scale = float(pixels) / float(ascent - descent);
            std::vector<uint32_t> codePoints = {0x416, 0x3A9, 0x263A, 0x4E00};
            for (uint32_t c = 32; c < 256; c++)
                codePoints.push_back(c);
            for (uint32_t c : codePoints) {
                const int32_t glyph = file.findGlyphIndex(c);
                Field stb, whole, steps;
                int w, h, xo, yo;
                stb.pixels = stbtt_GetGlyphSDF(&info, scale, glyph, 4, 127, 32.0f, &w, &h, &xo, &yo);
                stb.width = w, stb.height = h, stb.xoff = xo, stb.yoff = yo;
                whole.pixels = file.renderSdf(glyph, scale, 4, 127, 32.0f, 4096, whole.width, whole.height, whole.xoff,
                                              whole.yoff);
                TGlyphSdf sdf;
                if (sdf.begin(file, glyph, scale, 4, 127, 32.0f, 4096) == TGlyphSdf::Started) {
                    int advances = 0;
                    while (!sdf.advance(997))
                        advances++;
                    EXPECT_LE(advances, sdf.totalTests() / 997 + 1);
                    steps.pixels = sdf.takeBitmap(steps.width, steps.height, steps.xoff, steps.yoff);
                }
                EXPECT_TRUE(sameField(stb, whole)) << "U+" << std::hex << c << " at " << std::dec << pixels;
                EXPECT_TRUE(sameField(stb, steps)) << "U+" << std::hex << c << " at " << std::dec << pixels;
                compared += stb.pixels != nullptr;
                stbtt_FreeSDF(stb.pixels, nullptr);
                TFreeFunc(whole.pixels);
                TFreeFunc(steps.pixels);
            }
        }
        EXPECT_GT(compared, 3 * 180);
    }
}

// Points and contours of a glyph, its components counted as placed: real fonts pass (the
// heaviest glyph of DejaVu Sans has 852 points), a star of more points than the bound or a
// composite that places an honest outline 255 times does not, and is told apart from damage.
TEST(FontFile, GlyphsOfMorePointsThanRealFontsHaveAreTooComplex)
{
    TrueTypeWriter writer;
    const uint16_t most = writer.addStar(TTrueTypeFile::kMaxGlyphPoints);
    const uint16_t past = writer.addStar(TTrueTypeFile::kMaxGlyphPoints + 1);
    const uint16_t small = writer.addStar(100);
    const uint16_t placedOften = writer.addComposite(small, 255);
    const uint16_t placedTwice = writer.addComposite(small, 2);
    writer.map('A', most);
    const std::string bytes = writer.bytes();
    TTrueTypeFile file;
    ASSERT_TRUE(file.open(fontBytesOf(bytes), bytes.size(), nullptr));
    EXPECT_EQ(file.checkOutline(most), TTrueTypeFile::Outline::Readable);
    EXPECT_EQ(file.checkOutline(past), TTrueTypeFile::Outline::TooComplex);
    EXPECT_EQ(file.checkOutline(placedOften), TTrueTypeFile::Outline::TooComplex);
    EXPECT_EQ(file.checkOutline(placedTwice), TTrueTypeFile::Outline::Readable);
    TGlyphSdf sdf;
    EXPECT_EQ(sdf.begin(file, past, 0.01f, 4, 127, 32.0f, 256), TGlyphSdf::TooComplex);
    EXPECT_EQ(sdf.begin(file, most, 0.01f, 4, 127, 32.0f, 256), TGlyphSdf::Started);

    const std::string sans = ScratchFolder::readFile("data/ui/font/DejaVuSans.ttf");
    TTrueTypeFile real;
    ASSERT_TRUE(real.open(fontBytesOf(sans), sans.size(), nullptr));
    for (int32_t g = 0; g < real.getGlyphCount(); g++)
        ASSERT_EQ(real.checkOutline(g), TTrueTypeFile::Outline::Readable) << "glyph " << g;
}

#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/timagecoder_jpga.h"
#include "tlib/gfx/timagecoder_png.h"

#include "../../support/declared_png.h"
#include "../../support/log_capture.h"
#include "../../support/progressive_jpeg.h"
#include "../../support/stopped_clock.h"
#include "../../support/stream_bytes.h"
#include "os/os_stop.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A test pattern whose every row and channel differs, so flips and channel mix-ups show.
Bytes pattern(int w, int h, int components)
{
    Bytes out(size_t(w) * h * components);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < components; c++)
                out[(size_t(y) * w + x) * components + c] = uint8_t(x * 16 + y * 40 + c * 60);
    return out;
}

Bytes flipRows(const Bytes& in, int w, int h, int components)
{
    Bytes out(in.size());
    size_t stride = size_t(w) * components;
    for (int y = 0; y < h; y++)
        memcpy(&out[size_t(h - 1 - y) * stride], &in[size_t(y) * stride], stride);
    return out;
}

// ---- Files written straight through the libraries, in shapes the encoders never make ----

struct PngSpec {
    int width = 4, height = 3;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    Bytes trns;             // palette alpha
    Bytes rows;             // packed rows in the file's own format
};

void appendToVector(png_structp png, png_bytep data, size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes writePng(const PngSpec& spec)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToVector, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.trns.empty())
        png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> rows(spec.height);
    size_t stride = spec.rows.size() / spec.height;
    for (int y = 0; y < spec.height; y++)
        rows[y] = const_cast<png_bytep>(&spec.rows[y * stride]);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes writeJpeg(int w, int h, J_COLOR_SPACE space, int components, const Bytes& pixels, const Bytes& app1 = {})
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(cinfo.next_scanline) * w * components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + memSize);
    free(mem);
    return out;
}

struct Decoded {
    bool opened = false;
    bool decoded = false;
    int width = 0, height = 0, components = 0;
    Bytes pixels;
};

Decoded decodeWith(TImageDecoder& decoder, const Bytes& file, bool flip = false)
{
    Decoded d;
    TMemoryStream s = streamOf(file);
    d.opened = decoder.open(&s, file.size());
    if (!d.opened)
        return d;
    d.width = decoder.width();
    d.height = decoder.height();
    d.components = decoder.components();
    d.pixels.assign(size_t(d.width) * d.height * d.components, 0xCD);
    d.decoded = decoder.decode(d.pixels.data(), flip);
    return d;
}

Bytes encodeWith(TImageEncoder& encoder, int w, int h, const Bytes& pixels, bool flip = false)
{
    TMemoryStream out;
    EXPECT_TRUE(encoder.begin(&out, w, h));
    EXPECT_TRUE(encoder.encode(pixels.data(), flip));
    return bytesOf(out);
}

int maxDifference(const Bytes& a, const Bytes& b)
{
    int worst = a.size() == b.size() ? 0 : 1000;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// ---- PNG ---------------------------------------------------------------------------------------

TEST(PngCoderTest, RoundTripsAndFlipsRows)
{
    const int w = 5, h = 4;
    Bytes rgba = pattern(w, h, 4);
    TPngEncoder encoder;
    Bytes file = encodeWith(encoder, w, h, rgba);

    TPngDecoder decoder;
    Decoded d = decodeWith(decoder, file);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.components, 4);
    EXPECT_TRUE(decoder.hasAlpha());
    EXPECT_EQ(d.pixels, rgba);

    TPngDecoder flipping;
    EXPECT_EQ(decodeWith(flipping, file, true).pixels, flipRows(rgba, w, h, 4));

    // Encoding with flip stores the buffer's last row as the image's first.
    TPngEncoder flipEncoder;
    TPngDecoder again;
    EXPECT_EQ(decodeWith(again, encodeWith(flipEncoder, w, h, rgba, true)).pixels, flipRows(rgba, w, h, 4));
}

TEST(PngCoderTest, AlphaFlagChoosesThreeOrFourComponents)
{
    const int w = 3, h = 2;
    Bytes rgb = pattern(w, h, 3);
    TPngEncoder encoder;
    encoder.setAlpha(false);
    Bytes file = encodeWith(encoder, w, h, rgb);

    TPngDecoder withAlpha;
    Decoded d = decodeWith(withAlpha, file);
    ASSERT_TRUE(d.decoded);
    EXPECT_FALSE(withAlpha.hasAlpha());
    ASSERT_EQ(d.components, 4);
    for (int i = 0; i < w * h; i++) {
        EXPECT_EQ(memcmp(&d.pixels[i * 4], &rgb[i * 3], 3), 0);
        EXPECT_EQ(d.pixels[i * 4 + 3], 255);
    }

    TMemoryStream s = streamOf(file);
    TPngDecoder noAlpha(&s, file.size(), false);
    ASSERT_TRUE(noAlpha.isOpen());
    EXPECT_EQ(noAlpha.components(), 3);
    Bytes out(rgb.size());
    ASSERT_TRUE(noAlpha.decode(out.data(), false));
    EXPECT_EQ(out, rgb);

    TPngEncoder rgbaEncoder;
    Bytes rgbaFile = encodeWith(rgbaEncoder, w, h, pattern(w, h, 4));
    TMemoryStream s2 = streamOf(rgbaFile);
    TPngDecoder stripped(&s2, rgbaFile.size(), false);
    EXPECT_EQ(stripped.components(), 3);
}

TEST(PngCoderTest, OtherColourTypesBecomeRgba)
{
    // Palette with transparency: the tRNS entries become alpha.
    PngSpec palette;
    palette.width = 4;
    palette.height = 1;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    palette.trns = {0, 128};
    palette.rows = {0, 1, 2, 1};
    // Grey: (g, g, g, 255).
    PngSpec grey;
    grey.width = 3;
    grey.height = 1;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.rows = {0, 100, 255};
    // Two-bit grey expands its samples to eight bits.
    PngSpec grey2;
    grey2.width = 4;
    grey2.height = 1;
    grey2.colorType = PNG_COLOR_TYPE_GRAY;
    grey2.bitDepth = 2;
    grey2.rows = {0b00011011};
    // Grey with alpha.
    PngSpec greyAlpha;
    greyAlpha.width = 2;
    greyAlpha.height = 1;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.rows = {10, 20, 30, 40};
    // Sixteen-bit RGB comes out as eight bits per sample, the size callers allocate.
    PngSpec deep;
    deep.width = 2;
    deep.height = 1;
    deep.bitDepth = 16;
    deep.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x01};

    struct Case {
        const char* what;
        PngSpec spec;
        Bytes expected;
    };
    const Case cases[] = {
        {"palette with tRNS", palette, {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 0, 255, 0, 128}},
        {"grey", grey, {0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255}},
        {"2-bit grey", grey2, {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {"grey alpha", greyAlpha, {10, 10, 10, 20, 30, 30, 30, 40}},
        {"16-bit RGB", deep, {0x12, 0x56, 0x9A, 255, 0xFF, 0x00, 0x80, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPngDecoder decoder;
        Decoded d = decodeWith(decoder, writePng(c.spec));
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(d.components, 4);
        EXPECT_EQ(d.pixels, c.expected);
    }
}

TEST(PngCoderTest, WithoutAlphaEveryFileGivesThreeComponents)
{
    // Grey with alpha and transparency chunks carry alpha too; a decoder asked for none must
    // still hand out the 3 components its callers allocate for.
    PngSpec palette;
    palette.width = 3;
    palette.height = 1;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    palette.trns = {0, 128};
    palette.rows = {0, 1, 2};
    PngSpec greyAlpha;
    greyAlpha.width = 2;
    greyAlpha.height = 1;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.rows = {10, 20, 30, 40};
    PngSpec rgbAlpha;
    rgbAlpha.width = 1;
    rgbAlpha.height = 1;
    rgbAlpha.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgbAlpha.rows = {1, 2, 3, 4};
    struct Case {
        const char* what;
        PngSpec spec;
        Bytes expected;
    };
    const Case cases[] = {
        {"palette with tRNS", palette, {255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"grey alpha", greyAlpha, {10, 10, 10, 30, 30, 30}},
        {"RGBA", rgbAlpha, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = writePng(c.spec);
        TMemoryStream s = streamOf(file);
        TPngDecoder decoder(&s, file.size(), false);
        ASSERT_TRUE(decoder.isOpen());
        ASSERT_EQ(decoder.components(), 3);
        Bytes out(size_t(decoder.width()) * decoder.height() * 3, 0xCD);
        ASSERT_TRUE(decoder.decode(out.data(), false));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PngCoderTest, InterlacedImageDecodesLikeAPlainOne)
{
    PngSpec spec;
    spec.width = 9;
    spec.height = 7;
    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.rows = pattern(9, 7, 4);
    spec.interlaced = true;
    TPngDecoder decoder;
    Decoded d = decodeWith(decoder, writePng(spec), true);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, flipRows(spec.rows, 9, 7, 4));
}

TEST(PngCoderTest, BadFilesFailCleanly)
{
    TPngEncoder encoder;
    Bytes file = encodeWith(encoder, 16, 16, pattern(16, 16, 4));

    Bytes noSignature = file;
    noSignature[1] = 'X';
    TPngDecoder a;
    EXPECT_FALSE(decodeWith(a, noSignature).opened);
    TPngDecoder b;
    EXPECT_FALSE(decodeWith(b, Bytes(file.begin(), file.begin() + 5)).opened);

    // Cut inside the pixel data: the header opens, decoding fails.
    TPngDecoder c;
    Decoded cut = decodeWith(c, Bytes(file.begin(), file.end() - 30));
    EXPECT_TRUE(cut.opened);
    EXPECT_FALSE(cut.decoded);
    EXPECT_FALSE(c.decode(cut.pixels.data(), false)); // spent after a failure

    // A corrupt header chunk (bad CRC) fails in open.
    Bytes badCrc = file;
    badCrc[29] ^= 0xFF;
    TPngDecoder d;
    EXPECT_FALSE(decodeWith(d, badCrc).opened);

    // Dimensions beyond the limit are refused before anything is sized by them.
    PngSpec wide;
    wide.width = TImageDecoder::kMaxDimension + 1;
    wide.height = 1;
    wide.colorType = PNG_COLOR_TYPE_GRAY;
    wide.bitDepth = 1;
    wide.rows.assign((wide.width + 7) / 8, 0);
    TPngDecoder e;
    EXPECT_FALSE(decodeWith(e, writePng(wide)).opened);

    // A header claiming far more pixels than the file could deflate to (CRC kept valid).
    Bytes claimsHuge = file;
    for (size_t at : {16, 20}) {
        claimsHuge[at + 2] = 0x3E; // 16000 = 0x3E80
        claimsHuge[at + 3] = 0x80;
    }
    uint32_t crc = uint32_t(crc32(0, &claimsHuge[12], 17));
    for (int i = 0; i < 4; i++)
        claimsHuge[29 + i] = uint8_t(crc >> (24 - 8 * i));
    TPngDecoder g;
    EXPECT_FALSE(decodeWith(g, claimsHuge).opened);

    // Nothing to decode without a successful open.
    TPngDecoder f;
    uint8_t pixel[4];
    EXPECT_FALSE(f.decode(pixel, false));
    EXPECT_FALSE(f.open(nullptr, 100));
}

// Chunks the engine never uses, many of them before the pixels, each a few kilobytes of deflate
// that would inflate to nearly 8 MB: a header read and a decode skip them unread, so the
// library holds about what the image needs and the read spends a small fraction of the
// allowance, by the units (the clock is stopped).
std::string deflated(size_t bytes)
{
    std::vector<uint8_t> plain(bytes, 'a');
    uLongf size = compressBound(uLong(bytes));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, plain.data(), uLong(bytes), 9);
    out.resize(size);
    return out;
}

Bytes withChunksBeforePixels(const Bytes& png, const std::string& chunk, int count)
{
    const size_t afterHeader = 8 + 25;  // the signature and IHDR
    Bytes out(png.begin(), png.begin() + afterHeader);
    for (int i = 0; i < count; i++)
        out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + afterHeader, png.end());
    return out;
}

TEST(PngCoderTest, UnusedChunksAreSkippedUnreadWithinTheImagesMemoryAndAllowance)
{
    const std::string bomb = deflated(7'900'000);
    const std::string profileBomb = deflated(8 << 20);
    const std::string plainText(64 << 10, 't');
    const std::string string0("\0", 1);
    struct Case {
        const char* name;
        std::string chunk;
        int count;
    };
    const Case cases[] = {
        {"100 zTXt", pngChunk("zTXt", "Comment" + string0 + string0 + bomb), 100},
        {"100 iTXt", pngChunk("iTXt", "Comment" + string0 + "\1" + string0 + "en" + string0 + string0 + bomb), 100},
        {"300 zTXt", pngChunk("zTXt", "Comment" + string0 + string0 + bomb), 300},
        {"one 8 MB iCCP", pngChunk("iCCP", "icc" + string0 + string0 + profileBomb), 1},
        {"100 tEXt", pngChunk("tEXt", "Comment" + string0 + plainText), 100},
        {"100 unknown", pngChunk("quKn", plainText), 100},
    };
    TPngEncoder encoder;
    const Bytes pixels = pattern(64, 64, 4);
    const Bytes image = encodeWith(encoder, 64, 64, pixels);
    const uint64_t imageBytes = 64 * 64 * 4;
    TCostAccount::setProcessorClock(stoppedClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = withChunksBeforePixels(image, c.chunk, c.count);
        LogCapture log(LOG_WARNING);
        TChargeTo charge(TCostAccount::of("png-chunks-test"));
        const std::string name = std::string("mods/png/") + c.name + ".png";
        TWorkOn on(name.c_str());

        TMemoryStream header = streamOf(file);
        TPngDecoder sizer;
        ASSERT_TRUE(sizer.readHeader(&header, file.size()));
        EXPECT_EQ(sizer.width(), 64);
        EXPECT_LT(sizer.libraryBytes(), 64u << 10) << "the header read inflated a chunk";

        TPngDecoder decoder;
        Decoded d = decodeWith(decoder, file);
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(d.pixels, pixels);
        EXPECT_LT(decoder.libraryBytes(), (64u << 10) + imageBytes);
        EXPECT_LT(TCostAccount::workSpent(), TCostAccount::kDefaultWorkUnits / 100);
        EXPECT_FALSE(TCostAccount::workRefused());
        EXPECT_EQ(log.count("PNG"), 0u) << log.text();
    }
    TCostAccount::setProcessorClock(nullptr);
}

// Reading and decoding spend the allowance while they run (the bytes as they are read, the rows
// as they come), so a large legal image stops where the allowance ends with one WARNING and no
// error of its own, plain or interlaced; a small one decodes within it.
TEST(PngCoderTest, DecodingSpendsTheAllowanceAndStopsWhenItIsSpent)
{
    struct Case {
        int side;
        bool interlaced;
        bool decodes;
    };
    const Case cases[] = {{64, false, true}, {64, true, true}, {1024, false, false}, {1024, true, false}};
    const int64_t allowance = 20'000;  // units: 64 x 64 spends about a thousand
    TCostAccount::setWorkAllowance(allowance, 0);
    TCostAccount::setProcessorClock(stoppedClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << (c.interlaced ? " interlaced" : ""));
        PngSpec spec;
        spec.width = spec.height = c.side;
        spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        spec.rows = pattern(c.side, c.side, 4);
        spec.interlaced = c.interlaced;
        const Bytes file = writePng(spec);
        LogCapture log(LOG_WARNING);
        TChargeTo charge(TCostAccount::of("png-work-test"));
        const std::string name = "mods/png/" + std::to_string(c.side) + (c.interlaced ? "i" : "") + ".png";
        TWorkOn on(name.c_str());
        TPngDecoder decoder;
        Decoded d = decodeWith(decoder, file);
        EXPECT_TRUE(d.opened);
        EXPECT_EQ(d.decoded, c.decodes);
        EXPECT_LE(TCostAccount::workSpent(), allowance + c.side * 4 / 16 + 1);
        if (c.decodes) {
            EXPECT_EQ(d.pixels, spec.rows);
            EXPECT_FALSE(log.contains("stopped")) << log.text();
        } else {
            EXPECT_EQ(log.count(name + " stopped"), 1u) << log.text();
            EXPECT_EQ(log.errorCount(), 0u) << log.text();
        }
    }
    TCostAccount::setWorkAllowance(0, 0);
    TCostAccount::setProcessorClock(nullptr);
}

TEST(PngCoderTest, EncoderRefusesWhatItCannotWrite)
{
    TMemoryStream out;
    TPngEncoder encoder;
    EXPECT_FALSE(encoder.begin(&out, 0, 4));
    EXPECT_FALSE(encoder.begin(nullptr, 4, 4));
    EXPECT_FALSE(encoder.encode(pattern(4, 4, 4).data(), false));
}

// ---- JPEG --------------------------------------------------------------------------------------

// Flat 16 × 16 blocks (a whole subsampled MCU) survive JPEG almost unchanged, so rows can be compared closely.
Bytes blockyPattern(int w, int h)
{
    Bytes out(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                out[(size_t(y) * w + x) * 3 + c] = uint8_t(40 + ((x / 16) * 30 + (y / 16) * 40 + c * 20) % 160);
    return out;
}

// Noise: the scan data dominates the file, so a cut lands in it.
Bytes noise(int w, int h)
{
    Bytes out(size_t(w) * h * 3);
    uint32_t seed = 7;
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

TEST(JpegCoderTest, RoundTripsAndFlipsRows)
{
    const int w = 32, h = 24;
    Bytes rgb = blockyPattern(w, h);
    TJpegEncoder encoder;
    encoder.setQuality(95);
    Bytes file = encodeWith(encoder, w, h, rgb);

    TJpegDecoder decoder;
    Decoded d = decodeWith(decoder, file);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.components, 3);
    EXPECT_LE(maxDifference(d.pixels, rgb), 16);

    TJpegDecoder flipping;
    EXPECT_LE(maxDifference(decodeWith(flipping, file, true).pixels, flipRows(rgb, w, h, 3)), 16);

    TJpegEncoder flipEncoder(nullptr, 0, 0, 95);
    TJpegDecoder again;
    EXPECT_LE(maxDifference(decodeWith(again, encodeWith(flipEncoder, w, h, rgb, true)).pixels, flipRows(rgb, w, h, 3)), 16);
}

TEST(JpegCoderTest, GreyJpegRepeatsItsSample)
{
    Bytes grey = {0, 0, 0, 0, 0, 0, 0, 0};
    grey.resize(64, 200);
    TJpegDecoder decoder;
    Decoded d = decodeWith(decoder, writeJpeg(8, 8, JCS_GRAYSCALE, 1, grey));
    ASSERT_TRUE(d.decoded);
    ASSERT_EQ(d.components, 3);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 1]);
        EXPECT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 2]);
    }
    EXPECT_NEAR(d.pixels[63 * 3], 200, 8);
}

TEST(JpegCoderTest, BadFilesFailCleanly)
{
    Bytes file = writeJpeg(64, 64, JCS_RGB, 3, noise(64, 64));
    TJpegDecoder a;
    EXPECT_FALSE(decodeWith(a, Bytes{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}).opened);
    TJpegDecoder b;
    EXPECT_FALSE(decodeWith(b, Bytes(file.begin(), file.begin() + 100)).opened);
    TJpegDecoder c;
    EXPECT_FALSE(decodeWith(c, {}).opened);

    // A frame header claiming far more blocks than the data has bits.
    Bytes claimsHuge = file;
    for (size_t at = 2; at + 8 < claimsHuge.size(); at++) {
        if (claimsHuge[at] == 0xFF && claimsHuge[at + 1] == 0xC0) {
            claimsHuge[at + 5] = 0x3E; // height 16000
            claimsHuge[at + 6] = 0x80;
            claimsHuge[at + 7] = 0x3E; // width 16000
            claimsHuge[at + 8] = 0x80;
            break;
        }
    }
    TJpegDecoder f;
    EXPECT_FALSE(decodeWith(f, claimsHuge).opened);

    // Cut inside the scan data: opens, then the missing rows make decoding fail.
    TJpegDecoder d;
    Decoded cut = decodeWith(d, Bytes(file.begin(), file.begin() + file.size() * 2 / 3));
    EXPECT_TRUE(cut.opened);
    EXPECT_FALSE(cut.decoded);

    // The byte count bounds the reading even when the stream holds more.
    TMemoryStream s = streamOf(file);
    TJpegDecoder e;
    ASSERT_TRUE(e.open(&s, file.size() / 2));
    Bytes out(64 * 64 * 3);
    EXPECT_FALSE(e.decode(out.data(), false));
    EXPECT_LE(e.bytesRead(), file.size() / 2);
}

// A progressive file's every scan walks every block of its components, whatever few bytes it
// holds: the decode spends the running work allowance scan by scan and ends when it is spent,
// with one WARNING naming the file. Run at a tenth of the game's allowance (the hostile rows
// would spend any allowance); an ordinary progressive file decodes well within that.
TEST(JpegCoderTest, ProgressiveScansSpendTheWorkAllowanceAndStopWhenItIsSpent)
{
    struct Case {
        int side;
        int scans;
        bool decodes;
    };
    const Case cases[] = {{2048, 10, true}, {2048, 1000, false}, {2048, 12000, false}, {4096, 1000, false}};
    const int64_t allowance = TCostAccount::kDefaultWorkUnits / 10;
    TCostAccount::setWorkAllowance(allowance, 0);
    TCostAccount::setProcessorClock(stoppedClock);  // the units decide, not this machine's speed
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << "^2 with " << c.scans << " scans");
        const Bytes file = progressiveJpeg(c.side, c.scans);
        LogCapture log(LOG_WARNING);
        TChargeTo charge(TCostAccount::of("jpeg-work-test"));
        const std::string name = "mods/jpeg/" + std::to_string(c.side) + "-" + std::to_string(c.scans) + ".jpg";
        TWorkOn on(name.c_str());
        TJpegDecoder decoder;
        Decoded d = decodeWith(decoder, file);
        EXPECT_EQ(d.opened && d.decoded, c.decodes);
        const int64_t blocksPerScan = int64_t(c.side / 8) * (c.side / 8) + 1;
        EXPECT_LE(TCostAccount::workSpent(), allowance + blocksPerScan);
        if (c.decodes) {
            EXPECT_FALSE(log.contains("stopped")) << log.text();
        } else {
            EXPECT_GT(TCostAccount::workSpent(), allowance);
            EXPECT_EQ(log.count(name + " stopped"), 1u) << log.text();
            EXPECT_EQ(log.errorCount(), 0u) << "the allowance's WARNING says it all: " << log.text();
        }
    }
    TCostAccount::setWorkAllowance(0, 0);
    TCostAccount::setProcessorClock(nullptr);
}

// A stop signal during a long decode (half a minute of scans on the main thread) ends it at its
// next scan, as a spent allowance does, so that the player's files are written within the few
// seconds a shutting-down system allows. The signal comes at a scan chosen by a seeded sweep:
// the decode spends at most one more scan after it.
namespace {
std::atomic<int> gClockReads{0};
std::atomic<int> gStopAtRead{-1};
uint64_t clockThatStopsTheRun()
{
    if (gClockReads.fetch_add(1) + 1 == gStopAtRead.load())
        osRequestStop();  // what the SIGTERM handler does, from within the decode
    return 0;
}
}  // namespace

TEST(JpegCoderTest, AStopSignalEndsALongDecodeAtItsNextScan)
{
    const Bytes file = progressiveJpeg(1024, 3000);  // far more work than the allowance holds
    const int64_t blocksPerScan = int64_t(1024 / 8) * (1024 / 8) + 1;
    TCostAccount::setProcessorClock(clockThatStopsTheRun);
    std::mt19937 random(109);
    for (int trial = 0; trial < 6; trial++) {
        const int stopAt = 2 + int(random() % 400);
        SCOPED_TRACE(testing::Message() << "the signal at clock read " << stopAt);
        gClockReads.store(0);
        gStopAtRead.store(stopAt);
        LogCapture log(LOG_INFO);
        int64_t spent = 0;
        int reads = 0;
        bool decoded = false;
        {
            TChargeTo charge(TCostAccount::of("jpeg-stop-test"));
            TWorkOn on("mods/jpeg/long.jpg");
            TJpegDecoder decoder;
            const Decoded d = decodeWith(decoder, file);
            decoded = d.opened && d.decoded;
            spent = TCostAccount::workSpent();
            reads = gClockReads.load();
        }
        const bool stopped = osStopRequested();
        osStopDisarm();
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(decoded);
        EXPECT_LE(reads, stopAt + 1) << "no spend after the one that saw the flag";
        EXPECT_LE(spent, int64_t(stopAt + 1) * blocksPerScan);
        EXPECT_EQ(log.count("mods/jpeg/long.jpg stopped at its next step: the game is ending"), 1u) << log.text();
        EXPECT_EQ(log.errorCount(), 0u) << log.text();
    }
    TCostAccount::setProcessorClock(nullptr);
}

// A baseline image coded arithmetically with a restart marker after every block is one scan of
// megabytes: the allowance is spent by the coded bytes as they come in and by the rows, so it
// stops inside the scan with one WARNING, where an ordinary baseline file decodes.
Bytes arithmeticRestartJpeg(int side)
{
    const Bytes pixels = noise(side, side);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.arith_code = TRUE;
    cinfo.restart_interval = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(cinfo.next_scanline) * side * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + memSize);
    free(mem);
    return out;
}

TEST(JpegCoderTest, OneLargeScanSpendsTheAllowanceWhileItDecodes)
{
    struct Case {
        const char* name;
        Bytes file;
        bool decodes;
    };
    const Case cases[] = {
        {"baseline", writeJpeg(1024, 1024, JCS_RGB, 3, blockyPattern(1024, 1024)), true},
        {"arithmetic restarts", arithmeticRestartJpeg(1024), false},
    };
    const int64_t allowance = TCostAccount::kDefaultWorkUnits / 10;
    TCostAccount::setWorkAllowance(allowance, 0);
    TCostAccount::setProcessorClock(stoppedClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(LOG_WARNING);
        TChargeTo charge(TCostAccount::of("jpeg-scan-test"));
        const std::string name = std::string("mods/jpeg/") + c.name + ".jpg";
        TWorkOn on(name.c_str());
        TJpegDecoder decoder;
        Decoded d = decodeWith(decoder, c.file);
        EXPECT_EQ(d.opened && d.decoded, c.decodes);
        EXPECT_LE(TCostAccount::workSpent(), allowance + 3 * 8192);
        if (c.decodes) {
            EXPECT_FALSE(log.contains("stopped")) << log.text();
        } else {
            EXPECT_EQ(log.count(name + " stopped"), 1u) << log.text();
            EXPECT_EQ(log.errorCount(), 0u) << log.text();
        }
    }
    TCostAccount::setWorkAllowance(0, 0);
    TCostAccount::setProcessorClock(nullptr);
}

TEST(JpegCoderTest, AFileWithoutItsEndMarkerDecodesWhole)
{
    // Only the last two bytes (FF D9) are gone: every row is there, so the image decodes, the
    // same as the whole file, with the library's warning in the log rather than on stderr.
    Bytes file = writeJpeg(64, 48, JCS_RGB, 3, noise(64, 48));
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    ASSERT_EQ(file[file.size() - 1], 0xD9);
    TJpegDecoder whole;
    Decoded expected = decodeWith(whole, file);
    ASSERT_TRUE(expected.decoded);

    LogCapture warnings(LOG_WARNING);
    TJpegDecoder cut;
    Decoded d = decodeWith(cut, Bytes(file.begin(), file.end() - 2));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, expected.pixels);
    EXPECT_EQ(warnings.count("JPEG warning: Premature end of JPEG file"), 1u);
}

TEST(JpegCoderTest, CmykAndYcckFilesComeOutAsRgb)
{
    // Print files: the inks as the programs that write them store them (inverted, with an Adobe
    // marker), red, green, blue, white and black in 16 x 16 blocks (a whole MCU each, so that
    // YCCK's halved chroma keeps them clean).
    const int w = 80, h = 16;
    const uint8_t inks[5][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}};
    const uint8_t rgb[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    // Stored values are 255 - ink: cyan ink 0 reads 255. Red is magenta and yellow ink.
    Bytes cmyk(size_t(w) * h * 4), expected(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
                cmyk[(size_t(y) * w + x) * 4 + c] = inks[x / 16][c];
                if (c < 3)
                    expected[(size_t(y) * w + x) * 3 + c] = rgb[x / 16][c];
            }
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* mem = nullptr;
        unsigned long memSize = 0;
        jpeg_mem_dest(&cinfo, &mem, &memSize);
        cinfo.image_width = w;
        cinfo.image_height = h;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, stored); // writes the Adobe marker
        jpeg_set_quality(&cinfo, 95, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = &cmyk[size_t(cinfo.next_scanline) * w * 4];
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        Bytes file(mem, mem + memSize);
        free(mem);

        TJpegDecoder decoder;
        Decoded d = decodeWith(decoder, file);
        ASSERT_TRUE(d.opened);
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(d.components, 3);
        // Inside each block (JPEG rings at the edges between such colours).
        int worst = 0;
        for (int y = 4; y < 12; y++)
            for (int x = 0; x < w; x++)
                if (x % 16 >= 4 && x % 16 < 12)
                    for (int c = 0; c < 3; c++)
                        worst = std::max(worst, std::abs(int(d.pixels[(size_t(y) * w + x) * 3 + c]) -
                                                         int(expected[(size_t(y) * w + x) * 3 + c])));
        EXPECT_LE(worst, 12);
    }
}

TEST(JpegCoderTest, ExifBlockIsCopiedWhenAsked)
{
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    Bytes file = writeJpeg(8, 8, JCS_RGB, 3, blockyPattern(8, 8), exif);

    TMemoryStream s = streamOf(file);
    TJpegDecoder withExif(&s, file.size(), true);
    TMemoryStream out;
    ASSERT_TRUE(withExif.readExif(out));
    EXPECT_EQ(bytesOf(out), exif);

    TMemoryStream s2 = streamOf(file);
    TJpegDecoder withoutExif(&s2, file.size(), false);
    TMemoryStream out2;
    EXPECT_FALSE(withoutExif.readExif(out2));
}

// ---- jpga --------------------------------------------------------------------------------------

Bytes rgbaWithAlpha(int w, int h)
{
    Bytes rgb = blockyPattern(w, h);
    Bytes out(size_t(w) * h * 4);
    for (int i = 0; i < w * h; i++) {
        memcpy(&out[i * 4], &rgb[i * 3], 3);
        out[i * 4 + 3] = uint8_t(i * 37 + (i >> 3));
    }
    return out;
}

// Field offsets of a jpga file: n at 12, the JPEG at 16, m behind it.
uint32_t readU32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void writeU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

TEST(JpgaCoderTest, KeepsAlphaExactlyAndColourClosely)
{
    const int w = 40, h = 24;
    Bytes rgba = rgbaWithAlpha(w, h);
    TJpgaEncoder encoder;
    encoder.setQuality(95);
    Bytes file = encodeWith(encoder, w, h, rgba);
    ASSERT_GT(file.size(), 24u);
    EXPECT_EQ(memcmp(file.data(), "jpga", 4), 0);
    EXPECT_EQ(readU32(file, 4), uint32_t(w));
    EXPECT_EQ(readU32(file, 8), uint32_t(h));
    uint32_t n = readU32(file, 12);
    uint32_t m = readU32(file, 16 + n);
    EXPECT_EQ(file.size(), 20u + n + m);

    TJpgaDecoder decoder;
    Decoded d = decodeWith(decoder, file);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.components, 4);
    int worstColour = 0;
    for (int i = 0; i < w * h; i++) {
        ASSERT_EQ(d.pixels[i * 4 + 3], rgba[i * 4 + 3]) << i;
        for (int c = 0; c < 3; c++)
            worstColour = std::max(worstColour, std::abs(int(d.pixels[i * 4 + c]) - int(rgba[i * 4 + c])));
    }
    EXPECT_LE(worstColour, 16);
}

TEST(JpgaCoderTest, MismatchedOrDamagedPartsFail)
{
    TJpgaEncoder encoder;
    Bytes file = encodeWith(encoder, 64, 64, rgbaWithAlpha(64, 64));

    // The header says 64 × 32 while the JPEG is 64 × 64.
    Bytes shorter = file;
    writeU32(shorter, 8, 32);
    // The alpha stream inflates to one byte short: re-encode a 64 × 64 JPEG with 4095 alpha bytes.
    Bytes oneShort;
    {
        TJpgaEncoder small;
        Bytes full = encodeWith(small, 4095, 1, rgbaWithAlpha(4095, 1));
        uint32_t n = readU32(full, 12);
        uint32_t fn = readU32(file, 12);
        oneShort.assign(file.begin(), file.begin() + 16 + fn);
        oneShort.insert(oneShort.end(), full.begin() + 16 + n, full.end());
    }
    Bytes badMagic = file;
    badMagic[3] = 'b';
    Bytes noColour = file;
    writeU32(noColour, 12, 0);
    Bytes cutAlpha(file.begin(), file.end() - 5);

    struct Case {
        const char* what;
        Bytes bytes;
        bool opens;
    };
    const Case cases[] = {
        {"header size differs from the JPEG", shorter, true},
        {"alpha one byte short", oneShort, true},
        {"wrong magic", badMagic, false},
        {"no colour part", noColour, true},
        {"alpha cut short", cutAlpha, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TJpgaDecoder decoder;
        Decoded d = decodeWith(decoder, c.bytes);
        EXPECT_EQ(d.opened, c.opens);
        EXPECT_FALSE(d.decoded);
    }

    TJpgaEncoder noStream;
    EXPECT_FALSE(noStream.encode(rgbaWithAlpha(2, 2).data(), false));
}

} // namespace

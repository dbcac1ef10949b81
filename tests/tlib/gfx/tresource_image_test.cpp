// Loading images as resources: the decoder guess and the second pass over all decoders, the
// placeholder for undecodable bytes, the ".skv" twin, DDS row flipping, and content paths
// that may not name files outside the program's folder.
#include "tlib/gfx/tresource_image.h"

#include "../../support/chunky_png.h"
#include "../../support/declared_png.h"
#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/test_data.h"
#include "../../support/working_folder.h"

#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/ttextureformat.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::string;

// A 3 x 2 picture, a dark row over a light one (grey, so that JPEG keeps it closely), as RGBA.
std::vector<uint8_t> picture()
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            rgba.insert(rgba.end(), {uint8_t(y * 200 + x), uint8_t(y * 200), uint8_t(y * 200), 255});
    return rgba;
}

Bytes streamBytes(const TMemoryStream& s)
{
    return Bytes(reinterpret_cast<const char*>(s.getData()), s.getSize());
}

Bytes pngFile()
{
    TMemoryStream out;
    TPngEncoder png(&out, 3, 2, true);
    EXPECT_TRUE(png.encode(picture().data(), false));
    return streamBytes(out);
}

Bytes jpegFile()
{
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> rgba = picture();
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    TMemoryStream out;
    TJpegEncoder jpeg(&out, 3, 2, 95);
    EXPECT_TRUE(jpeg.encode(rgb.data(), false));
    return streamBytes(out);
}

void put(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(char(v >> (8 * i)));
}

// An uncompressed RGBA8 DDS of 2 x 4 pixels with its 1 x 2 mip; pixel bytes count up from 0.
Bytes ddsFile()
{
    Bytes out = "DDS ";
    uint32_t header[31] = {124, 0x21007, 4, 2, 8, 0, 2};
    header[18] = 32;         // pixel format size
    header[19] = 0x41;       // RGB with alpha
    header[21] = 32;         // bits
    header[22] = 0xff;       // masks: R, G, B, A
    header[23] = 0xff00;
    header[24] = 0xff0000;
    header[25] = 0xff000000;
    header[26] = 0x401008;   // texture with mips
    for (uint32_t v : header)
        put(out, v);
    for (int i = 0; i < (2 * 4 + 1 * 2) * 4; i++)
        out.push_back(char(i));
    return out;
}

// A JPEG whose frame header declares width x height, after an application segment, up to the
// start of its scan (a header libjpeg reads whole); `stray` goes between the two segments.
Bytes declaredJpeg(uint16_t width, uint16_t height, const Bytes& stray = Bytes())
{
    Bytes out("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    out += stray;
    out += Bytes("\xff\xc0\x00\x11\x08", 5);
    out.push_back(char(height >> 8));
    out.push_back(char(height));
    out.push_back(char(width >> 8));
    out.push_back(char(width));
    out += Bytes("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    out += Bytes("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 14);
    return out;
}

// An RGBA8 DDS header of width x height (no pixels behind it), a cube map when asked.
Bytes declaredDds(uint32_t width, uint32_t height, bool cube)
{
    Bytes out = ddsFile().substr(0, 128);
    for (int i = 0; i < 4; i++) {
        out[12 + i] = char(height >> (8 * i));
        out[16 + i] = char(width >> (8 * i));
        out[28 + i] = 0;  // one mip level
        out[112 + i] = char((cube ? 0xFE00u : 0u) >> (8 * i));
    }
    return out;
}

bool decode(const Bytes& bytes, TImage& image, bool flip, int32_t guess)
{
    TMemoryStream s;
    s.write(bytes.data(), bytes.size());
    return loadImageFromMemory(s, image, flip, guess);
}

} // namespace

TEST(ResourceImageTest, DecodesWhateverTheNameSays)
{
    EXPECT_EQ(guessImageDecoder("a/B.PNG"), IMAGE_DECODER_PNG);
    EXPECT_EQ(guessImageDecoder("b.Jpeg"), IMAGE_DECODER_JPEG);
    EXPECT_EQ(guessImageDecoder("c.jpg"), IMAGE_DECODER_JPEG);
    EXPECT_EQ(guessImageDecoder("d.dds"), IMAGE_DECODER_DDS);
    EXPECT_EQ(guessImageDecoder("e.png.txt"), IMAGE_DECODER_NONE);

    struct Case {
        const char* what;
        Bytes bytes;
        int32_t guess;
    } cases[] = {
        {"png as png", pngFile(), IMAGE_DECODER_PNG},
        {"jpeg as jpeg", jpegFile(), IMAGE_DECODER_JPEG},
        {"jpeg named png", jpegFile(), IMAGE_DECODER_PNG}, // found in the second pass
        {"png named dds", pngFile(), IMAGE_DECODER_DDS},
        {"png without a guess", pngFile(), IMAGE_DECODER_NONE},
        {"png with a guess outside the table", pngFile(), 99},
    };
    for (const Case& c : cases) {
        TImage image;
        image.mipOffsets.push(123); // left from an earlier use
        ASSERT_TRUE(decode(c.bytes, image, false, c.guess)) << c.what;
        EXPECT_EQ(image.width, 3) << c.what;
        EXPECT_EQ(image.height, 2) << c.what;
        EXPECT_EQ(image.format, TF_RGBA8_UNORM) << c.what;
        EXPECT_EQ(image.pixels.count(), 3 * 2 * 4) << c.what;
        ASSERT_EQ(image.mipOffsets.count(), 1) << c.what;
        EXPECT_EQ(image.mipOffsets[0], 0) << c.what;
        EXPECT_EQ(image.pixels[3], 255) << c.what; // JPEG gained its alpha
        EXPECT_NEAR(image.pixels[4 * 3], 200, 8) << c.what; // the second row
    }

    // Flipped, the bottom row comes first.
    TImage flipped;
    ASSERT_TRUE(decode(pngFile(), flipped, true, IMAGE_DECODER_PNG));
    EXPECT_EQ(flipped.pixels[0], 200);
    EXPECT_EQ(flipped.pixels[4 * 3], 0);
}

TEST(ResourceImageTest, UndecodableBytesGiveThePlaceholder)
{
    LogCapture log;

    // No bytes: nothing happens at all.
    TImage untouched;
    untouched.width = 7;
    TMemoryStream empty;
    EXPECT_FALSE(loadImageFromMemory(empty, untouched, false));
    EXPECT_EQ(untouched.width, 7);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    // Bytes no decoder takes, including ones that look like each format at first.
    Bytes junk[] = {
        Bytes("random bytes that are no image at all"),
        pngFile().substr(0, 40),
        jpegFile().substr(0, 30),
        ddsFile().substr(0, 100),
    };
    for (const Bytes& bytes : junk) {
        TImage image;
        image.width = 64;
        image.format = TF_RGBA8_UNORM;
        image.pixels.resize(16);
        image.mipOffsets.push(0);
        EXPECT_FALSE(decode(bytes, image, false, IMAGE_DECODER_PNG));
        EXPECT_EQ(image.pixels.count(), 0);
        EXPECT_EQ(image.width, 1);
        EXPECT_EQ(image.height, 1);
        EXPECT_EQ(image.mipCount, 1);
        EXPECT_EQ(image.format, 0);
        EXPECT_EQ(image.mipOffsets.count(), 0);
    }
    EXPECT_TRUE(log.contains("Failed to load texture!"));
}

TEST(ResourceImageTest, DdsFlipSwapsOnlyTheFirstImage)
{
    TImage image;
    ASSERT_TRUE(decode(ddsFile(), image, true, IMAGE_DECODER_DDS));
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 4);
    ASSERT_EQ(image.mipCount, 2);
    ASSERT_EQ(image.pixels.count(), 40);
    // Row r of the file (8 bytes) is now row 3 - r.
    for (int row = 0; row < 4; row++)
        EXPECT_EQ(image.pixels[row * 8], (3 - row) * 8) << row;
    // The mip is as stored.
    EXPECT_EQ(image.pixels[image.mipOffsets[1]], 32);
    EXPECT_EQ(image.pixels[image.mipOffsets[1] + 4], 36);
}

TEST(ResourceImageTest, LoadsFilesAndTheirEncipheredTwins)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path());
    mkdir("data", 0755);
    mkdir("data/gfx", 0755);
    mkdir("gfx", 0755);
    Bytes plain = pngFile();
    Bytes twin = plain;
    unscrambleBuffer(twin.data(), 0, twin.size());
    ScratchFolder::writeFile("gfx/direct.png", plain);
    ScratchFolder::writeFile("data/gfx/resource.jpg", jpegFile());
    ScratchFolder::writeFile("data/gfx/secret.png.skv", twin);

    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"gfx/direct.png", true},      // the path itself
        {"gfx/resource.jpg", true},    // a resource path under data
        {"gfx/secret.png", true},      // only its ".skv" twin exists
        {"gfx/missing.png", false},
    };
    for (const Case& c : cases) {
        TImage image;
        image.width = 99;
        EXPECT_EQ(loadImageGlobal(c.path, image, false), c.found) << c.path;
        EXPECT_EQ(image.width, c.found ? 3 : 99) << c.path; // a missing file leaves the image alone
    }
}

TEST(ResourceImageTest, ContentCannotNameFilesOutsideTheProgramFolder)
{
    ScratchFolder outside;
    ScratchFolder::writeFile(outside / "private.png", pngFile());
    mkdir((outside / "game").c_str(), 0755);
    WorkingFolder cwd(outside / "game");

    const std::string paths[] = {outside / "private.png", "../private.png", "RAW:../private.png"};
    for (const std::string& path : paths) {
        TImage image;
        image.width = 99;
        EXPECT_FALSE(loadImageGlobal(path.c_str(), image, false)) << path;
        EXPECT_EQ(image.width, 99) << path;
        // The player's own pick is loaded.
        EXPECT_TRUE(loadImageGlobal(path.c_str(), image, false, ResourceOrigin::User)) << path;
    }
}

// Sizes come from the headers alone, whatever the name says, and every file that is no image of
// these (or is cut before its size) has none.
TEST(ResourceImageTest, ImageSizesAreReadFromTheHeadersAlone)
{
    const struct {
        Bytes bytes;
        bool found;
        int32_t width, height;
        int64_t pixels;
    } cases[] = {
        {pngFile(), true, 3, 2, 6},
        {jpegFile(), true, 3, 2, 6},
        {ddsFile(), true, 2, 4, 8},
        {declaredPng(16384, 16384, 16), true, 16384, 16384, int64_t(16384) * 16384},
        {declaredJpeg(65500, 65500), true, 65500, 65500, int64_t(65500) * 65500},
        {declaredJpeg(65535, 65535), false, 0, 0, 0},  // past what libjpeg decodes at all
        {declaredDds(1024, 512, true), true, 1024, 512, int64_t(1024) * 512 * 6},
        {declaredPng(0, 5, 0), false, 0, 0, 0},
        {pngFile().substr(0, 20), false, 0, 0, 0},
        {jpegFile().substr(0, 12), false, 0, 0, 0},
        {ddsFile().substr(0, 60), false, 0, 0, 0},
        {Bytes("GIF89a, not one of ours"), false, 0, 0, 0},
        {Bytes(), false, 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        TMemoryStream s;
        s.write(cases[i].bytes.data(), cases[i].bytes.size());
        TImageSize size;
        ASSERT_EQ(readImageSize(s, size), cases[i].found) << i;
        EXPECT_EQ(s.getReadPos(), 0u) << i;
        if (!cases[i].found)
            continue;
        EXPECT_EQ(size.width, cases[i].width) << i;
        EXPECT_EQ(size.height, cases[i].height) << i;
        EXPECT_EQ(size.pixels, cases[i].pixels) << i;
    }
}

// A file of a megabyte may declare 16384 x 16384 pixels (a gigabyte to decode into): it is
// refused by its header, with a WARNING naming the file, before any decoder sizes anything -
// PNG, JPEG and DDS alike, from a file or from memory, whatever the name says.
TEST(ResourceImageTest, ImagesDeclaringMoreThanTheBoundAreRefusedBeforeDecoding)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path());
    mkdir("gfx", 0755);
    const struct {
        const char* name;
        Bytes bytes;
    } bombs[] = {
        {"gfx/bomb.png", declaredPng(16384, 16384, 1 << 20)},
        {"gfx/bomb.jpg", declaredJpeg(16384, 16384)},
        {"gfx/bomb.dds", declaredDds(8192, 8192, true)},
        {"gfx/named.jpg", declaredPng(8193, 8192, 1 << 10)},
    };
    for (const auto& b : bombs) {
        ScratchFolder::writeFile(b.name, b.bytes);
        LogCapture log(LOG_DEBUG);
        TImage image;
        EXPECT_FALSE(loadImageGlobal(b.name, image, false)) << b.name;
        EXPECT_EQ(image.format, int32_t(TF_INVALID)) << b.name;
        EXPECT_TRUE(log.contains(std::string("Image ") + b.name + " refused: its header declares")) << b.name;
        // No decoder ran: no error of one.
        EXPECT_EQ(log.errorCount(), 0u) << b.name;
        TImage fromMemory;
        EXPECT_FALSE(decode(b.bytes, fromMemory, false, IMAGE_DECODER_NONE)) << b.name;
        EXPECT_TRUE(log.contains("Image in memory refused")) << b.name;
        TImageSize size;
        EXPECT_TRUE(readImageFileSize(b.name, ResourceOrigin::Content, size)) << b.name;
        EXPECT_GT(size.pixels, kMaxImagePixels) << b.name;
    }
    // At the bound the decoder has its say (here: the pixels are missing).
    LogCapture log(LOG_DEBUG);
    TImage image;
    EXPECT_FALSE(decode(declaredDds(8192, 8192, false), image, false, IMAGE_DECODER_DDS));
    EXPECT_FALSE(log.contains("refused"));
    EXPECT_GT(log.errorCount(), 0u);
}

// The size is the one the decoder that will decode reads, wherever the header stands: libpng
// skips unknown ancillary chunks before the PNG header, libjpeg skips stray bytes and fill bytes
// before a marker. A gigabyte bomb whose header stands there is refused like any other (a size reader
// of its own once missed it and let it through to the decoder).
TEST(ResourceImageTest, TheDeclaredSizeIsTheDecodersWhereverTheHeaderStands)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path());
    mkdir("gfx", 0755);
    const struct {
        const char* name;
        Bytes bytes;
    } bombs[] = {
        {"gfx/private-first.png", declaredPng(16384, 16384, 1 << 20, pngChunk("wwww", Bytes(13, 'w')))},
        {"gfx/stray.jpg", declaredJpeg(16384, 16384, Bytes("\x00", 1))},
        {"gfx/strays.jpg", declaredJpeg(16384, 16384, Bytes("junk\xff\xff\xff", 7))},
    };
    for (const auto& b : bombs) {
        TMemoryStream s;
        s.write(b.bytes.data(), b.bytes.size());
        TImageSize size;
        ASSERT_TRUE(readImageSize(s, size)) << b.name;
        EXPECT_EQ(size.pixels, int64_t(16384) * 16384) << b.name;
        ScratchFolder::writeFile(b.name, b.bytes);
        LogCapture log(LOG_DEBUG);
        TImage image;
        EXPECT_FALSE(loadImageGlobal(b.name, image, false)) << b.name;
        EXPECT_TRUE(log.contains(std::string("Image ") + b.name + " refused: its header declares 16384 x 16384"))
            << b.name << "\n" << log.text();
    }

    // The fuzzer's finding: a private chunk before the header of a 6 x 3 picture that decodes.
    const std::string found = ScratchFolder::readFile(sourceFolder() + "/fuzz/corpus/png/chunk_before_header.png");
    ASSERT_FALSE(found.empty());
    TMemoryStream s;
    s.write(found.data(), found.size());
    TImageSize size;
    ASSERT_TRUE(readImageSize(s, size));
    TPngDecoder png;
    ASSERT_TRUE(png.open(&s, s.getSize()));
    EXPECT_EQ(size.width, png.width());
    EXPECT_EQ(size.height, png.height());
}

// A header no decoder can read is refused with a WARNING naming the file, and nothing is decoded.
TEST(ResourceImageTest, AnUnreadableHeaderIsRefused)
{
    const Bytes unreadable[] = {
        declaredPng(16384, 16384, 1 << 10, Bytes("\0\0\0\x04IDAT", 8)),  // a chunk cut before the header
        Bytes("\xff\xd8\xff\xc0\x00\x11", 6) + Bytes(1 << 10, '\x55'),
        Bytes("DDS ") + Bytes(20, '\0'),
    };
    for (const Bytes& bytes : unreadable) {
        LogCapture log(LOG_DEBUG);
        TImage image;
        EXPECT_FALSE(decode(bytes, image, false, IMAGE_DECODER_NONE));
        EXPECT_EQ(image.format, int32_t(TF_INVALID));
        EXPECT_TRUE(log.contains("Image in memory refused: no decoder can read its header")) << log.text();
    }
}

// Random pictures, with random ancillary chunks before the PNG header and random stray and fill
// bytes before the JPEG frame: the declared size is the decoded size, or neither is read.
TEST(ResourceImageTest, RandomFormsOfAHeaderReadAsTheDecoderReadsThem)
{
    randomSeed(9393);
    for (int round = 0; round < 200; round++) {
        const int width = 1 + randomNext() % 40, height = 1 + randomNext() % 40;
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (uint8_t& v : rgba)
            v = uint8_t(randomNext());
        Bytes file;
        if (round % 2 == 0) {
            TMemoryStream out;
            TPngEncoder png(&out, width, height, true);
            ASSERT_TRUE(png.encode(rgba.data(), false));
            file = streamBytes(out);
            Bytes before;
            for (int k = randomNext() % 4; k > 0; k--) {
                static const char* const types[] = {"tEXt", "zzzz", "gAMA", "wwww", "iTXt"};
                before += pngChunk(types[randomNext() % 5], Bytes(size_t(randomNext() % 64), char(randomNext())));
            }
            file.insert(8, before);
        } else {
            std::vector<uint8_t> rgb;
            for (size_t i = 0; i < rgba.size(); i += 4)
                rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
            TMemoryStream out;
            TJpegEncoder jpeg(&out, width, height, 80);
            ASSERT_TRUE(jpeg.encode(rgb.data(), false));
            file = streamBytes(out);
            Bytes stray;
            for (int k = randomNext() % 5; k > 0; k--)
                stray.push_back(randomNext() % 2 ? '\xff' : char(randomNext() % 255));
            file.insert(2 + 18, stray);  // after the application segment the encoder writes first
        }
        TMemoryStream s;
        s.write(file.data(), file.size());
        TImageSize size;
        const bool sized = readImageSize(s, size);
        TImage image;
        const bool decoded = loadImageFromMemory(s, image, false);
        ASSERT_EQ(sized, decoded) << round;
        if (decoded) {
            EXPECT_EQ(size.width, image.width) << round;
            EXPECT_EQ(size.height, image.height) << round;
        }
    }
}

// Photos carry colour profiles and metadata before their pixels, megabytes of them at times: the
// size is read by the decoder's own header read from the file as far as the header goes, so such
// a file is sized and loaded like any other, from a file as from memory.
TEST(ResourceImageTest, ManyMegabytesOfChunksBeforeThePixelsAreReadThrough)
{
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"300 zTXt", pngWithChunksBeforeItsPixels(inflatingTextChunk(), 300)},
        {"a 4 MB iCCP", pngWithChunksBeforeItsPixels(colourProfileChunk(4 << 20), 1)},
        {"1.2 MB of empty unknown chunks", pngWithChunksBeforeItsPixels(pngChunk("prVt", Bytes()), 100'000)},
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.file.size(), size_t(1) << 20);
        const std::string path = scratch / "chunky.png";
        ScratchFolder::writeFile(path, c.file);
        LogCapture log(LOG_WARNING);
        TImageSize size;
        bool found = false;
        EXPECT_TRUE(readImageFileSize(TString(path.c_str()), ResourceOrigin::User, size, &found));
        EXPECT_TRUE(found);
        EXPECT_EQ(size.width, 64);
        EXPECT_EQ(size.height, 64);
        TImage image;
        TImageCharge charge;
        EXPECT_TRUE(loadContentImage(TString(path.c_str()), image, false, ResourceOrigin::User, false, charge));
        EXPECT_EQ(image.width, 64);
        if (charge.account)
            charge.account->release(charge.bytes);
        EXPECT_FALSE(log.contains("PNG error")) << log.text();
    }
}

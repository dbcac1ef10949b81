/*
 * Checks how an image lays out its faces and mips in one pixel block, and how that block is
 * expanded, exchanged and copied. The layout is computed from the header fields, so the tests fill
 * these first and then compare the byte offsets and the size of the block. Failed calls are
 * checked as well, for what they leave behind in the image. The last test ties the texture format
 * table to the DXGI codes in both directions.
 */
#include "tlib/gfx/timage.h"
#include "tlib/gfx/ttextureformat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> offsetsOf(const TImage& img)
{
    return std::vector<int32_t>(img.mipOffsets.begin(), img.mipOffsets.end());
}

// One header and the layout it must give: offsets holds the byte where each mip starts, and total
// is the size of the whole block.
struct LayoutCase {
    const char* what;
    uint8_t type;
    int32_t width, height, depth, arraySize, mipCount, format;
    std::vector<int32_t> offsets;
    int32_t total;
};

TEST(TImageTest, MipLayoutPacksFacesAndMipsTightly)
{
    // Each level halves the sides, down to 1, and starts where the one before ends. In the first
    // case 256 * 128 * 4 = 131072 bytes come before mip 1, which adds 128 * 64 * 4 = 32768 and
    // puts mip 2 at 163840. Blocks round up: 5x3 in BC7 is 2x1 blocks of 16 bytes, so mip 1 starts
    // at 32.
    const LayoutCase cases[] = {
        {"RGBA8 chain", TImage::TYPE_2D, 256, 128, 1, 1, 9, TF_RGBA8_UNORM,
         {0, 131072, 163840, 172032, 174080, 174592, 174720, 174752, 174760}, 174764},
        {"BC1 mips never below one block", TImage::TYPE_2D, 4, 4, 1, 1, 3, TF_BC1_UNORM, {0, 8, 16}, 24},
        {"BC3 cube", TImage::TYPE_CUBE, 16, 16, 1, 6, 1, TF_BC3_UNORM, {0, 256, 512, 768, 1024, 1280}, 1536},
        {"BC7 odd size rounds up to blocks", TImage::TYPE_2D, 5, 3, 1, 1, 2, TF_BC7_UNORM, {0, 32}, 48},
        {"volume halves its depth", TImage::TYPE_VOLUME, 4, 4, 4, 1, 3, TF_R8_UNORM, {0, 64, 72}, 73},
        {"depth ignored for 2D", TImage::TYPE_2D, 2, 2, 8, 1, 1, TF_R8_UNORM, {0}, 4},
        {"96-bit pixels", TImage::TYPE_2D, 3, 1, 1, 1, 2, TF_RGB32_FLOAT, {0, 36}, 48},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        TImage img;
        img.type = c.type;
        img.width = c.width;
        img.height = c.height;
        img.depth = c.depth;
        img.arraySize = c.arraySize;
        img.mipCount = c.mipCount;
        img.format = c.format;
        ASSERT_TRUE(img.computeMipOffsets());
        EXPECT_EQ(offsetsOf(img), c.offsets);
        EXPECT_EQ(img.pixels.count(), c.total);
    }
}

TEST(TImageTest, ImpossibleLayoutsFailWithoutSizingPixels)
{
    struct Bad {
        const char* what;
        int32_t width, height, arraySize, mipCount, format;
    };
    // The first case would need 2^36 bytes. In the second, a single face is 2^30 bytes and fits a
    // signed 32-bit count, but six together do not, so the sum over the faces has to be checked
    // too.
    const Bad cases[] = {
        {"beyond the byte limit", 65536, 65536, 1, 1, TF_RGBA32_FLOAT},
        {"limit reached over faces", 16384, 16384, 6, 1, TF_RGBA8_UNORM},
        {"no format", 4, 4, 1, 1, TF_INVALID},
        {"format outside the table", 4, 4, 1, 1, 72},
        {"zero width", 0, 4, 1, 1, TF_R8_UNORM},
        {"zero mips", 4, 4, 1, 0, TF_R8_UNORM},
        {"more mips than any chain", 4, 4, 1, 33, TF_R8_UNORM},
        {"absurd face count", 1, 1, 1 << 30, 1, TF_R8_UNORM},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        TImage img;
        img.width = c.width;
        img.height = c.height;
        img.arraySize = c.arraySize;
        img.mipCount = c.mipCount;
        img.format = c.format;
        EXPECT_FALSE(img.computeMipOffsets());
        // A refused layout leaves both arrays empty, so no offsets remain that point into pixels
        // that were not allocated.
        EXPECT_EQ(img.pixels.count(), 0);
        EXPECT_EQ(img.mipOffsets.count(), 0);
    }
}

TEST(TImageTest, ExpandToRgbaFillsMissingChannels)
{
    struct Case {
        int32_t components;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // Each input is two pixels in one row. A single channel is repeated into red, green and blue,
    // a missing blue becomes 0 and a missing alpha 255.
    const Case cases[] = {
        {1, {10, 20}, {10, 10, 10, 255, 20, 20, 20, 255}},
        // Two channels are red and green, not grey with alpha.
        {2, {10, 20, 30, 40}, {10, 20, 0, 255, 30, 40, 0, 255}},
        {3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components);
        TImage img;
        img.setPixels(TArray<uint8_t>(c.in.data(), int32_t(c.in.size())));
        ASSERT_TRUE(img.expandToRgba(c.components, 2, 1));
        EXPECT_EQ(std::vector<uint8_t>(img.pixels.begin(), img.pixels.end()), c.out);
    }

    // Two pixels of three channels need 6 bytes and only 3 are there. The call fails and leaves
    // the block at its old size.
    TImage shortImage;
    shortImage.setPixels(TArray<uint8_t>{1, 2, 3});
    EXPECT_FALSE(shortImage.expandToRgba(3, 2, 1));
    EXPECT_EQ(shortImage.pixels.count(), 3);
}

TEST(TImageTest, TakeExchangesBlocksAndCopiesHeader)
{
    TImage a, b;
    b.type = TImage::TYPE_CUBE;
    b.width = b.height = 4;
    b.arraySize = 6;
    b.mipCount = 3;
    b.format = TF_BC1_UNORM;
    ASSERT_TRUE(b.computeMipOffsets());
    // Gives a a block and a list of its own, so the checks can tell an exchange from a plain move:
    // b must end up with these.
    a.pixels.resize(7);
    a.mipOffsets.push(0);
    a.mipOffsets.push(1); // both offset lists now on the heap
    const uint8_t* bBlock = b.pixels.data();
    const uint8_t* aBlock = a.pixels.data();

    a.take(b);
    EXPECT_EQ(a.pixels.data(), bBlock);
    EXPECT_EQ(b.pixels.data(), aBlock);
    EXPECT_EQ(a.mipOffsets.count(), 18);
    // Offsets run face by face, so entry 17 is face 5, mip 2 (5 * 3 + 2). Each BC1 mip of a 4x4
    // face takes one 8-byte block, so a face is 24 bytes and its mip 2 starts 16 bytes in.
    EXPECT_EQ(a.mipOffsets[17], 5 * 24 + 16);
    EXPECT_EQ(b.mipOffsets.count(), 2);
    EXPECT_EQ(a.type, TImage::TYPE_CUBE);
    EXPECT_EQ(a.arraySize, 6);
    EXPECT_EQ(a.format, TF_BC1_UNORM);

    // A list still in its inline room is copied; the other image keeps its own.
    TImage c, d;
    d.mipOffsets.push(42);
    c.take(d);
    EXPECT_EQ(c.mipOffsets.count(), 1);
    EXPECT_EQ(c.mipOffsets[0], 42);
    EXPECT_EQ(d.mipOffsets.count(), 1);

    TImage e;
    // Copies just the bytes, into a block of e's own; the mip offsets do not come along.
    e.copyPixelsFrom(a);
    EXPECT_EQ(e.pixels.count(), a.pixels.count());
    EXPECT_NE(e.pixels.data(), a.pixels.data());
    EXPECT_EQ(e.mipOffsets.count(), 0);
}

TEST(TImageTest, FormatTableAgreesWithDxgiCodes)
{
    EXPECT_EQ(textureFormatFromDxgi(28), TF_RGBA8_UNORM);
    EXPECT_EQ(textureFormatFromDxgi(99), TF_BC7_UNORM_SRGB);
    // Code 1 is a typeless DXGI format, which has no entry in the table; it gives TF_INVALID just
    // as the unknown code 0 does.
    EXPECT_EQ(textureFormatFromDxgi(1), TF_INVALID);
    EXPECT_EQ(textureFormatFromDxgi(0), TF_INVALID);
    // The round trip also shows that no two of these formats share a DXGI code, since the lookup
    // could return only one of them.
    for (int32_t i = 1; i < TF_COUNT; i++)
        EXPECT_EQ(textureFormatFromDxgi(textureFormatInfo(i).dxgi), i) << textureFormatInfo(i).name;
    // An index outside the table yields the invalid entry, so a caller can read the name without
    // checking the range.
    EXPECT_STREQ(textureFormatInfo(-1).name, "INVALID");
}

} // namespace

/*
 * Builds DDS files in memory, runs them through readDdsFile and checks either the resulting image
 * or the error code. A test starts from a DdsFields, whose defaults give a valid 4 × 4 RGBA8
 * picture, and changes only the fields it is about. ddsBytes turns the fields into a file, which
 * readBytes or an OpaqueStream then hands to the reader. Some cases damage the finished bytes
 * instead, so they depend on the exact header offsets that ddsBytes produces. The work allowance
 * test also changes static settings of TCostAccount, which must be put back before other tests
 * run.
 */
#include "tlib/gfx/tdds.h"

#include "../../support/log_capture.h"
#include "../../support/stopped_clock.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/ttextureformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Packs the first character into the lowest byte, so that put() writes the four characters back in
// reading order. It reads c[0] to c[3] unconditionally, hence the argument needs four readable
// bytes: "q\0\0\0" gives 113.
constexpr uint32_t code(const char* c)
{
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// The fields of a DDS file that the tests vary; everything else is as a common writer leaves it.
struct DdsFields {
    uint32_t width = 4, height = 4, depth = 0, mips = 1;
    // Tests that raise mips leave these flags alone, so the reader is expected to take the mip
    // count from its field without any further flag.
    uint32_t flags = 0x1007;
    uint32_t caps2 = 0;
    uint32_t pfFlags = 0x41, fourCC = 0, bits = 32;
    uint32_t masks[4] = {0xff, 0xff00, 0xff0000, 0xff000000};
    bool dx10 = false;
    // These reach the file only when dx10 is set; otherwise ddsBytes ignores them.
    uint32_t dxgi = 28, dimension = 3, misc = 0, arraySize = 1;
};

DdsFields fourCCFile(const char* c, uint32_t pfFlags = 0x4)
{
    DdsFields f;
    f.pfFlags = pfFlags;
    f.fourCC = code(c);
    // The code alone describes the format here, so the bit count and masks of the RGBA8 defaults
    // are cleared to keep them from describing a second one.
    f.bits = 0;
    for (uint32_t& m : f.masks)
        m = 0;
    return f;
}

DdsFields dx10File(uint32_t dxgi, uint32_t dimension, uint32_t misc, uint32_t arraySize)
{
    DdsFields f = fourCCFile("DX10");
    // The "DX10" code tells the reader that five more words follow the header, and this flag makes
    // ddsBytes write them. One without the other would shift the pixels by 20 bytes.
    f.dx10 = true;
    f.dxgi = dxgi;
    f.dimension = dimension;
    f.misc = misc;
    f.arraySize = arraySize;
    return f;
}

void put(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The file's bytes, followed by `pixelBytes` bytes counting up from 0.
std::vector<uint8_t> ddsBytes(const DdsFields& f, size_t pixelBytes)
{
    std::vector<uint8_t> out;
    put(out, code("DDS "));
    // The header size counts itself but not the magic: 31 words of 4 bytes are 124, so pixels
    // start at byte 128, or at 148 with the DX10 words.
    put(out, 124);
    put(out, f.flags);
    // Height comes before width in the file. Square test images would not notice a swap, which is
    // why one test uses 8 × 4.
    put(out, f.height);
    put(out, f.width);
    put(out, 0);
    put(out, f.depth);
    put(out, f.mips);
    for (int i = 0; i < 11; i++)
        put(out, 0);
    // The pixel format block is 8 words including this size. It starts 18 words into the header,
    // at file offset 4 + 72 = 76, where a later test damages it.
    put(out, 32);
    put(out, f.pfFlags);
    put(out, f.fourCC);
    put(out, f.bits);
    for (uint32_t m : f.masks)
        put(out, m);
    put(out, 0x1000);
    put(out, f.caps2);
    for (int i = 0; i < 3; i++)
        put(out, 0);
    if (f.dx10) {
        put(out, f.dxgi);
        put(out, f.dimension);
        put(out, f.misc);
        put(out, f.arraySize);
        put(out, 0);
    }
    // Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. The pattern repeats only after 256
    // bytes, so data read from a slightly wrong offset fails a comparison.
    for (size_t i = 0; i < pixelBytes; i++)
        out.push_back(uint8_t(i * 7));
    return out;
}

struct ReadResult {
    bool ok;
    int32_t error;
};

ReadResult readBytes(const std::vector<uint8_t>& bytes, TDdsFile& dds)
{
    TMemoryStream s;
    s.write(bytes.data(), bytes.size());
    bool ok = readDdsFile(dds, s);
    return {ok, dds.error()};
}

TEST(DdsFileTest, LegacyPixelFormatsMatchExactlyThenByCode)
{
    struct Case {
        const char* what;
        DdsFields fields;
        int32_t format;
    };
    DdsFields rgbx;
    rgbx.pfFlags = 0x40;
    rgbx.masks[3] = 0;
    DdsFields bgra;
    // Swapping the first and third masks moves red to the third byte; the green and alpha masks
    // stay as in RGBA8.
    bgra.masks[0] = 0xff0000;
    bgra.masks[2] = 0xff;
    DdsFields bgraSrgb = bgra;
    bgraSrgb.pfFlags |= 0x1000000;
    DdsFields r5g6b5;
    r5g6b5.pfFlags = 0x40;
    r5g6b5.bits = 16;
    r5g6b5.masks[0] = 0xf800;
    r5g6b5.masks[1] = 0x7e0;
    r5g6b5.masks[2] = 0x1f;
    r5g6b5.masks[3] = 0;
    const Case cases[] = {
        {"RGBA8", DdsFields(), TF_RGBA8_UNORM},
        {"RGBA8 without alpha", rgbx, TF_RGBA8_UNORM},
        {"BGRA8", bgra, TF_BGRA8_UNORM},
        {"BGRA8 sRGB", bgraSrgb, TF_BGRA8_UNORM_SRGB},
        {"B5G6R5", r5g6b5, TF_B5G6R5_UNORM},
        {"DXT1", fourCCFile("DXT1"), TF_BC1_UNORM},
        {"DXT1 sRGB", fourCCFile("DXT1", 0x1000004), TF_BC1_UNORM_SRGB},
        {"DXT1 with other flags falls back to the code", fourCCFile("DXT1", 0x80004), TF_BC1_UNORM},
        {"DXT5", fourCCFile("DXT5"), TF_BC3_UNORM},
        {"ATI1", fourCCFile("ATI1"), TF_BC4_UNORM},
        {"numeric code 113", fourCCFile("q\0\0\0"), TF_RGBA16_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDdsFile dds;
        // 256 bytes cover the largest format in the table, RGBA16F with 4 * 4 * 8 = 128 bytes. The
        // surplus is ignored by the reader.
        ReadResult r = readBytes(ddsBytes(c.fields, 256), dds);
        ASSERT_TRUE(r.ok) << dds.errorText();
        EXPECT_EQ(dds.image().format, c.format);
        EXPECT_EQ(dds.image().type, TImage::TYPE_2D);
    }

    // Nothing matches: masks no entry has, a code no entry has, a code flag with no code.
    DdsFields oddMasks;
    // One differing mask is enough to refuse the file, since masks have to match as a whole and
    // there is no code to fall back on.
    oddMasks.masks[0] = 0xf;
    DdsFields noCode = fourCCFile("DXT1");
    noCode.fourCC = 0;
    for (const DdsFields& f : {oddMasks, fourCCFile("XYZW"), noCode}) {
        TDdsFile dds;
        EXPECT_EQ(readBytes(ddsBytes(f, 256), dds).error, TDdsFile::ERROR_UNSUPPORTED);
    }
}

TEST(DdsFileTest, PixelsAreReadVerbatimInMipLayout)
{
    DdsFields f;
    f.width = 8;
    f.height = 4;
    f.mips = 4;
    // The levels take 128, 32, 8 and 4 bytes. The height reaches 1 a level before the width and
    // stays there, so the last level is 1 × 1 and not 1 × 0. The running sums are the offsets
    // checked below: 0, 128, 160, 168.
    const size_t total = 8 * 4 * 4 + 4 * 2 * 4 + 2 * 1 * 4 + 1 * 1 * 4;
    std::vector<uint8_t> bytes = ddsBytes(f, total);
    bytes.push_back(0xEE); // trailing bytes are ignored
    TDdsFile dds;
    ASSERT_TRUE(readBytes(bytes, dds).ok);
    const TImage& img = dds.image();
    EXPECT_EQ(img.width, 8);
    EXPECT_EQ(img.height, 4);
    EXPECT_EQ(img.mipCount, 4);
    ASSERT_EQ(img.pixels.count(), int32_t(total));
    EXPECT_EQ(memcmp(img.pixels.data(), bytes.data() + 128, total), 0);
    EXPECT_EQ(std::vector<int32_t>(img.mipOffsets.begin(), img.mipOffsets.end()), (std::vector<int32_t>{0, 128, 160, 168}));
    EXPECT_EQ(dds.error(), TDdsFile::ERROR_NONE);
    EXPECT_STREQ(dds.errorText(), "No error");
}

TEST(DdsFileTest, ShapesFromDx10AndLegacyHeaders)
{
    struct Case {
        const char* what;
        DdsFields fields;
        bool ok;
        int32_t error;
        uint8_t type;
        int32_t arraySize, depth, format;
    };
    DdsFields legacyCube = fourCCFile("DXT1");
    // 0x200 marks a cube and 0xFC00 holds six bits, one per face. The five-face case drops the
    // highest of them, and an incomplete cube is refused.
    legacyCube.caps2 = 0x200 | 0xFC00;
    DdsFields fiveFaces = legacyCube;
    fiveFaces.caps2 = 0x200 | 0x7C00;
    DdsFields legacyVolume;
    legacyVolume.flags |= 0x800000;
    legacyVolume.depth = 4;
    legacyVolume.caps2 = 0x200 | 0xFC00; // the depth flag wins over the cube bits
    // The header flags keep their default here, without the depth flag the legacy volume needs:
    // dimension 4 alone makes this a volume.
    DdsFields dx10Volume = dx10File(61, 4, 0, 1);
    dx10Volume.depth = 3;
    const Case cases[] = {
        {"DX10 2D", dx10File(98, 3, 0, 1), true, 0, TImage::TYPE_2D, 1, 1, TF_BC7_UNORM},
        {"DX10 cube with array size 1 has six faces", dx10File(28, 3, 0x4, 1), true, 0, TImage::TYPE_CUBE, 6, 1, TF_RGBA8_UNORM},
        {"DX10 volume", dx10Volume, true, 0, TImage::TYPE_VOLUME, 1, 3, TF_R8_UNORM},
        {"DX10 array of 2", dx10File(28, 3, 0, 2), false, TDdsFile::ERROR_UNSUPPORTED, 0, 0, 0, 0},
        {"DX10 1D texture", dx10File(28, 2, 0, 1), false, TDdsFile::ERROR_UNSUPPORTED, 0, 0, 0, 0},
        {"DX10 unknown DXGI format", dx10File(1, 3, 0, 1), false, TDdsFile::ERROR_UNSUPPORTED, 0, 0, 0, 0},
        {"legacy cube", legacyCube, true, 0, TImage::TYPE_CUBE, 6, 1, TF_BC1_UNORM},
        {"legacy cube with five faces", fiveFaces, false, TDdsFile::ERROR_UNSUPPORTED, 0, 0, 0, 0},
        {"legacy volume", legacyVolume, true, 0, TImage::TYPE_VOLUME, 1, 4, TF_RGBA8_UNORM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDdsFile dds;
        ReadResult r = readBytes(ddsBytes(c.fields, 4096), dds);
        ASSERT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        // A refused file has no image to compare, so the zeros in the remaining columns of those
        // cases are only fillers.
        if (!c.ok)
            continue;
        const TImage& img = dds.image();
        EXPECT_EQ(img.type, c.type);
        EXPECT_EQ(img.arraySize, c.arraySize);
        EXPECT_EQ(img.depth, c.depth);
        EXPECT_EQ(img.format, c.format);
        // With one mip there is one offset per face. The slices of a volume get none of their own:
        // the volume of depth 4 still has a single offset.
        EXPECT_EQ(img.mipOffsets.count(), c.arraySize);
    }
}

TEST(DdsFileTest, BrokenAndHostileFilesFailWithTheirCode)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t error;
    };
    std::vector<uint8_t> good = ddsBytes(DdsFields(), 64);
    std::vector<uint8_t> badMagic = good;
    badMagic[3] = 'X';
    std::vector<uint8_t> badSize = good;
    // Lowest byte of the header size, which follows the 4 bytes of magic: 124 becomes 120.
    badSize[4] = 120;
    std::vector<uint8_t> badPfSize = good;
    badPfSize[4 + 72] = 24;

    DdsFields huge;
    // As a signed 32-bit number this would be -1, so the size has to be checked before it is
    // narrowed.
    huge.width = huge.height = 0xFFFFFFFF;
    DdsFields manyMips;
    // A 4 × 4 image has only three levels: 4, 2 and 1.
    manyMips.mips = 1000;
    DdsFields gigabyte;          // a plausible header whose data is not there
    gigabyte.width = gigabyte.height = 8192;
    // 8192 is 2 to the 13th, so 14 levels are a full chain and the mip count is valid. The 67 M
    // pixels of the top level are still allowed, hence the expected failure is a read error and
    // not a refusal.
    gigabyte.mips = 14;
    DdsFields gigapixels;        // a header past the pixels of any image: refused before reading
    gigapixels.width = gigapixels.height = 16384;
    gigapixels.mips = 15;
    DdsFields cube = dx10File(28, 3, 0x4, 1);  // six faces of 4096² RGBA8: 100 M pixels
    // One such face has 16.8 M pixels, far fewer than the 8192² image that passes the limit, so
    // this is refused only if the faces are counted together.
    cube.width = cube.height = 4096;
    std::vector<uint8_t> dx10Header = ddsBytes(dx10File(28, 3, 0, 1), 0);
    DdsFields tooBig = dx10File(2, 3, 0x4, 1); // six faces of 16384² RGBA32F: beyond 2 GB
    // One face is 16384 * 16384 * 16 bytes, exactly 2 to the 32nd, which would wrap to 0 in 32-bit
    // arithmetic and look like a tiny image.
    tooBig.width = tooBig.height = 16384;

    const Case cases[] = {
        {"empty", {}, TDdsFile::ERROR_INVALID},
        {"wrong magic", badMagic, TDdsFile::ERROR_INVALID},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 60), TDdsFile::ERROR_READ},
        {"header size", badSize, TDdsFile::ERROR_INVALID},
        {"pixel format size", badPfSize, TDdsFile::ERROR_INVALID},
        {"DX10 header cut short", std::vector<uint8_t>(dx10Header.begin(), dx10Header.end() - 4), TDdsFile::ERROR_READ},
        {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), TDdsFile::ERROR_READ},
        {"huge dimensions", ddsBytes(huge, 64), TDdsFile::ERROR_UNSUPPORTED},
        {"mip count beyond any chain", ddsBytes(manyMips, 64), TDdsFile::ERROR_INVALID},
        {"data far shorter than the header says", ddsBytes(gigabyte, 4096), TDdsFile::ERROR_READ},
        {"more than an image can hold", ddsBytes(tooBig, 64), TDdsFile::ERROR_UNSUPPORTED},
        {"more pixels than an image may have", ddsBytes(gigapixels, 1 << 20), TDdsFile::ERROR_UNSUPPORTED},
        {"faces with more pixels than an image may have", ddsBytes(cube, 1 << 20), TDdsFile::ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDdsFile dds;
        ReadResult r = readBytes(c.bytes, dds);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }

    TDdsFile dds;
    readBytes(badMagic, dds);
    EXPECT_STREQ(dds.errorText(), "Invalid DDS file");
}

// A stream that cannot tell how many bytes it holds, like a decompressing one.
class OpaqueStream : public TInputStream {
public:
    // Keeps a reference, so the vector must outlive the stream.
    explicit OpaqueStream(const std::vector<uint8_t>& bytes) : mBytes(bytes) {}
    bool read(void* buffer, uint64_t count) override
    {
        // Comparing with what is left avoids overflow in mAt + count. The subtraction cannot wrap,
        // because mAt only advances after this check. A failed read copies nothing and keeps its
        // position.
        if (count > mBytes.size() - mAt)
            return false;
        memcpy(buffer, mBytes.data() + mAt, count);
        mAt += count;
        return true;
    }

private:
    const std::vector<uint8_t>& mBytes;
    size_t mAt = 0;
};

// The pixels spend the running work allowance as they are read, a step at a time: a large legal
// file (or one whose mips make it so) stops where the allowance ends, with one WARNING naming it
// and no error of its own; a small one reads within it. Units decide (the clock is stopped).
TEST(DdsFileTest, ReadingSpendsTheAllowanceAndStopsWhenItIsSpent)
{
    struct Case {
        const char* name;
        uint32_t side, mips;
        bool reads;
    };
    const Case cases[] = {
        {"small", 64, 1, true},
        {"small with its mips", 64, 7, true},
        {"large", 2048, 1, false},
        {"large with its mips", 2048, 12, false},
    };
    // A unit stands for 64 bytes, so the allowance ends after about 6.4 MB, while the small image
    // of 16,384 bytes spends 256 units.
    const int64_t allowance = 100'000;  // units: 16 MB of pixels would spend 262,144
    TCostAccount::setWorkAllowance(allowance, 0);
    TCostAccount::setProcessorClock(stoppedClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsFields f;
        f.width = f.height = c.side;
        f.mips = c.mips;
        size_t total = 0;
        // The side stops at 1 while halving, as in the file's own mip layout: 64 with 7 mips adds
        // up to 21,844 bytes.
        for (uint32_t m = 0, side = c.side; m < c.mips; m++, side = side > 1 ? side / 2 : 1)
            total += size_t(side) * side * 4;
        const std::vector<uint8_t> bytes = ddsBytes(f, total);
        LogCapture log(LOG_WARNING);
        TChargeTo charge(TCostAccount::of("dds-work-test"));
        const std::string name = std::string("mods/dds/") + c.name + ".dds";
        TWorkOn on(name.c_str());
        TDdsFile dds;
        const ReadResult read = readBytes(bytes, dds);
        EXPECT_EQ(read.ok, c.reads);
        // The allowance may be overrun by the step that uses it up, so the bound leaves room for 1
        // MB, which is 16,384 units.
        EXPECT_LE(TCostAccount::workSpent(), allowance + (1 << 20) / 64 + 1);
        if (c.reads) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(read.error, TDdsFile::ERROR_STOPPED);
            EXPECT_EQ(log.count(name + " stopped"), 1u) << log.text();
            EXPECT_EQ(log.errorCount(), 0u) << log.text();
        }
    }
    // These settings are static and would carry over into later tests. The checks in the loop are
    // EXPECTs, which do not return, so a failed one still gets here.
    TCostAccount::setWorkAllowance(0, 0);
    TCostAccount::setProcessorClock(nullptr);
}

TEST(DdsFileTest, StreamsOfUnknownSizeAreReadInGrowingSteps)
{
    // 2048 × 1024 RGBA8 with two mips: 10 MB, more than the first step.
    DdsFields big;
    big.width = 2048;
    big.height = 1024;
    big.mips = 2;
    // 8,388,608 + 2,097,152 = 10,485,760 bytes.
    const size_t total = 2048 * 1024 * 4 + 1024 * 512 * 4;
    std::vector<uint8_t> bytes = ddsBytes(big, total);
    {
        OpaqueStream in(bytes);
        TDdsFile dds;
        ASSERT_TRUE(readDdsFile(dds, in));
        ASSERT_EQ(dds.image().pixels.count(), int32_t(total));
        EXPECT_EQ(memcmp(dds.image().pixels.data(), bytes.data() + 128, total), 0);
    }
    {
        // Only the last byte is missing, so the failure shows up at the end, after earlier steps
        // have succeeded, and must still be reported as a read error.
        std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
        OpaqueStream in(cut);
        TDdsFile dds;
        EXPECT_FALSE(readDdsFile(dds, in));
        EXPECT_EQ(dds.error(), TDdsFile::ERROR_READ);
    }
}

} // namespace

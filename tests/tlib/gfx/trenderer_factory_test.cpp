// Back-end selection and what it reports: the factory's refusals, the capability report and
// crash-report entry, GPU vendors, colour packing and HSV.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../support/log_capture.h"
#include "tlib/base/tjson.h"
#include "tlib/gfx/tcolor_functions.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

// Checks how a renderer is chosen and described, without opening a window or needing a GPU. An API
// number that the platform lacks yields no context and a logged error, and capabilities filled in
// by hand are turned into report text and into JSON for a crash report. The colour tests are
// separate arithmetic: packing to bytes, clamping, text and HSV. No state passes from one test to
// another.
TEST(RendererFactoryTest, ApisThisPlatformLacksAreRefused)
{
    const struct {
        int32_t api;
        const char* error;
    } cases[] = {
        {1, "Selected graphics API D3D12 in not available on this platform"},
        {2, "Selected graphics API GNM in not available on this platform"},
        {3, "Selected graphics API NVN in not available on this platform"},
        {7, "Selected graphics API 7 in not available on this platform"},  // past the name table
        {-1, "Selected graphics API -1 in not available on this platform"},
    };
    for (const auto& c : cases) {
        // A new capture for each API, so that a message from an earlier round cannot satisfy the
        // check.
        LogCapture log;
        TRendererSettings settings;
        settings.graphicsApi = c.api;
        EXPECT_EQ(createRendererContext(TRendererWindow(), settings), nullptr);
        EXPECT_TRUE(log.contains(c.error)) << c.api;
    }
    // A number without a name gives null, which callers must handle before printing; the refusals
    // above show the number itself instead.
    EXPECT_EQ(graphicsApiName(4), nullptr);
    EXPECT_EQ(std::string(shaderSourceName("blur", 0).c_str()), "blur.glsl");
    EXPECT_EQ(std::string(shaderSourceName("blur", 1).c_str()), "hlsl/blur.hlsl");
    EXPECT_EQ(std::string(shaderSourceName("blur", 2).c_str()), "blur");
}

TEST(RendererFactoryTest, CapabilityReportAndCrashEntry)
{
    TRendererCaps caps;
    caps.vendor = GPU_VENDOR_INTEL;
    // Bit n stands for argument kind n. Bit 9 has no name, and is reported as "Unknown" rather
    // than skipped.
    caps.indirectArgumentKinds = (1u << INDIRECT_DRAW) | (1u << INDIRECT_PUSH_CBV) | (1u << 9);
    caps.bindlessSupported = true;
    caps.constantBufferAlignment = 256;
    caps.frameMemoryAllocMaxSize = 1048576;
    caps.maxTextureSize1D = caps.maxTextureSize2D = 16384;
    caps.maxTextureSize3D = 2048;
    // The whole text is compared, so labels, their order and the defaults of fields not set above
    // (false or 0) are all fixed here.
    EXPECT_EQ(std::string(formatCapabilityReport(caps).c_str()),
              "GPU vendor: Intel\n"
              "Indirect arguments supported:\n  Draw\n  Push CBV\n  Unknown\n"
              "Bindless support: true\nConservative depth support: false\nCompute shader support: false\n"
              "Constant buffer alignment: 256\nFrame memory alloc max size: 1048576\nWave lane count num: 0\n"
              "Wave operations support: false\nMax 1D texture size: 16384\nMax 2D texture size: 16384\n"
              "Max 3D texture size: 2048\nMax cubemap texture size: 0\nMax array texture layers: 0\n");

    TJson::Element root;
    addGpuToCrashReport(root, caps);
    const std::string json = root.toJson(false).c_str();
    EXPECT_NE(json.find("\"Vendor\":\"Intel\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Indirect arguments supported\":[\"Draw\",\"Push CBV\",\"Unknown\"]"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"Constant buffer alignment\":256"), std::string::npos) << json;

    // With no kinds set, the text says "None" and the JSON holds the string "None" where it
    // otherwise holds an array, so a reader of the entry must accept both.
    const TRendererCaps none;
    EXPECT_NE(std::string(formatCapabilityReport(none).c_str()).find("GPU vendor: Unknown\nIndirect arguments supported:\n  None\n"),
              std::string::npos);
    TJson::Element empty;
    addGpuToCrashReport(empty, none);
    EXPECT_NE(std::string(empty.toJson(false).c_str()).find("\"Indirect arguments supported\":\"None\""),
              std::string::npos);
}

TEST(RendererFactoryTest, VendorsFromPciIds)
{
    const struct {
        uint32_t id;
        int32_t vendor;
    } cases[] = {{0x1002, GPU_VENDOR_AMD},       {0x1022, GPU_VENDOR_AMD},     {0x10DE, GPU_VENDOR_NVIDIA},
                 {0x1414, GPU_VENDOR_MICROSOFT}, {0x163C, GPU_VENDOR_INTEL},   {0x8086, GPU_VENDOR_INTEL},
                 {0x8087, GPU_VENDOR_INTEL},     {0x5143, GPU_VENDOR_UNKNOWN}};
    // Several ids may lead to one vendor, and an id outside the table falls back to unknown.
    for (const auto& c : cases)
        EXPECT_EQ(gpuVendorFromPciId(c.id), c.vendor) << std::hex << c.id;
    EXPECT_STREQ(gpuVendorName(GPU_VENDOR_NVIDIA), "Nvidia");
    // Unlike graphicsApiName, this returns a printable text for a number it does not know.
    EXPECT_STREQ(gpuVendorName(12), "Unknown");
}

TEST(ColorFunctionsTest, PackingClampingAndText)
{
    // Red is the lowest byte and alpha the highest. Channels are cut off, not rounded: 0.5 * 255 =
    // 127.5 becomes 0x7F.
    EXPECT_EQ(colorToRgba8(TColor(1, 0.5f, 0, 1)), 0xFF007FFFu);
    // Clamping comes before the conversion: -1 gives 0, 2 gives 0xFF and NaN counts as 0. 0.999 *
    // 255 = 254.7 gives 0xFE.
    EXPECT_EQ(colorToRgba8(TColor(-1, 2, NAN, 0.999f)), 0xFE00FF00u);
    const TColor back = colorFromRgba8(0xFF007FFFu);
    // Packing loses precision, so the 0.5 comes back as about 0.498.
    EXPECT_FLOAT_EQ(back.g, 127.0f / 255.0f);
    const TColor clamped = colorSaturate(TColor(-0.5f, 1.5f, 0.25f, 1));
    EXPECT_EQ(clamped, TColor(0, 1, 0.25f, 1));
    // The text shows values as they are, without clamping: the alpha of 2 stays 2.0.
    EXPECT_EQ(std::string(colorToString(TColor(1, 0.5f, 0.25f, 2)).c_str()), "(1.0, 0.5, 0.25, 2.0)");
}

TEST(ColorFunctionsTest, HsvBothWays)
{
    const struct {
        float r, g, b;
        float h, s, v;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},       {0, 0, 1, 240, 1, 1},     {0, 1, 0, 120, 1, 1},      {1, 0, 0, 0, 1, 1},
        {1, 0, 1, 300, 1, 1},     {1, 1, 0, 60, 1, 1},      {0.5f, 0.25f, 0.25f, 0, 0.5f, 0.5f},
        {0.2f, 0.4f, 0.4f, 180, 0.5f, 0.4f},
    };
    // Hue is in degrees and never negative (magenta is 300, not -60); saturation and value run
    // from 0 to 1. For 0.2, 0.4, 0.4 the value is the largest channel, 0.4, and the saturation
    // (0.4 - 0.2) / 0.4 = 0.5. Black has saturation 0, with no division by its zero value.
    for (const auto& c : cases) {
        float h, s, v;
        rgbToHsv(c.r, c.g, c.b, h, s, v);
        // The hue gets a wider tolerance because neighbouring floats near 300 are already about
        // 3e-5 apart.
        EXPECT_NEAR(h, c.h, 1e-4f) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(s, c.s, 1e-6f);
        EXPECT_NEAR(v, c.v, 1e-6f);
        float r, g, b;
        // Converts back from the table's values, not the computed ones, so an error in one
        // direction cannot hide one in the other.
        hsvToRgb(c.h, c.s, c.v, r, g, b);
        EXPECT_NEAR(r, c.r, 1e-6f);
        EXPECT_NEAR(g, c.g, 1e-6f);
        EXPECT_NEAR(b, c.b, 1e-6f);
    }
    // Grey: saturation 0 ignores the hue.
    float r, g, b;
    hsvToRgb(77, 0, 0.3f, r, g, b);
    // Compared exactly: for grey the value is handed through without arithmetic that could round
    // it.
    EXPECT_EQ(r, 0.3f);
    EXPECT_EQ(b, 0.3f);
}

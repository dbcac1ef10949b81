// What the UI draws, read back from a headless OpenGL context (Mesa's software rasteriser): the
// "uirect" shapes, images the right way up, text in its colour inside its measured box, and
// the blur. Expected colours come from the drawing calls themselves.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cmath>

#include "tlib/base/tfilestream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "ui_test_support.h"
#include "../../support/machine_required.h"

// What the software driver keeps for the life of the process is the driver's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:swrast_dri.so\nleak:libLLVM\n";
}

namespace {

using Rgb = std::array<int, 3>;

void keepOpenGLDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.size() > 7 && path.compare(path.size() - 7, 7, "_dri.so") == 0)
                dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

class UiGlTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 128;

    void SetUp() override
    {
        TRendererWindow window;
        window.width = kWidth;
        window.height = kHeight;
        TRendererSettings settings;
        settings.graphicsApi = TRendererContext::kApiOpenGL;
        settings.deviceType = 1;  // the debug device checks declarations and bindings
        ctx = createRendererContext(window, settings);
        if (!ctx)
            SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
        keepOpenGLDriverLoaded();
        ui = std::make_unique<UiHosts>(ctx);
        ui->pipelines.resize(kWidth, kHeight);
        TFboDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.colourCount = 1;
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        ui->target = ctx->createFbo(&desc, "Test::mTarget");
    }
    void TearDown() override
    {
        if (!ctx)
            return;
        releaseFbo(ui->target);
        ui.reset();
        delete ctx;
    }

    // Draws one frame of the script on black and keeps the target bound for reading.
    void drawFrame(Hud& host)
    {
        ctx->beginRender();
        ctx->setFbo(ui->target, -1, nullptr);
        const TColor black(0, 0, 0, 1);
        ctx->clear(true, false, false, &black);
        ui->draw(host, kWidth, kHeight);
    }
    void endFrame() { ctx->endRender(); }

    // The colour at a canvas pixel (y down).
    Rgb at(int x, int y)
    {
        uint8_t rgb[3] = {0, 0, 0};
        EXPECT_EQ(ctx->readPixels(x, kHeight - 1 - y, 1, 1, rgb), 0);
        return {rgb[0], rgb[1], rgb[2]};
    }
    static bool near(const Rgb& a, const Rgb& b, int tolerance = 2)
    {
        for (int i = 0; i < 3; i++)
            if (std::abs(a[i] - b[i]) > tolerance)
                return false;
        return true;
    }

    TRendererContext* ctx = nullptr;
    std::unique_ptr<UiHosts> ui;
    LogCapture log;
};

TEST_F(UiGlTest, ShapesCoverWhatTheirOptionsSay)
{
    Hud* host = ui->load(R"(
        function draw()
            UiTranslate(10, 10)
            UiColor(1, 0, 0) UiRect(40, 40)
            UiTranslate(50, 0)
            UiColor(0, 1, 0) UiRectOutline(40, 40, 4)
            UiTranslate(50, 0)
            UiColor(0, 0, 1) UiRoundedRect(40, 40, 12)
            UiTranslate(50, 0)
            UiColor(1, 1, 0) UiRoundedRectOutline(40, 40, 12, 4)
            UiTranslate(50, 0)
            UiColor(1, 1, 1, 0.5) UiCircle(20)
        end)");
    ASSERT_NE(host, nullptr);
    drawFrame(*host);
    const Rgb black{0, 0, 0};
    // Solid.
    EXPECT_TRUE(near(at(30, 30), {255, 0, 0}));
    EXPECT_TRUE(near(at(10, 10), {255, 0, 0}));
    EXPECT_TRUE(near(at(5, 30), black));
    // An outline of 4 units: its edge band, not its middle.
    EXPECT_TRUE(near(at(61, 30), {0, 255, 0}));
    EXPECT_TRUE(near(at(80, 30), black));
    // Rounded corners are empty, the middle full.
    EXPECT_TRUE(near(at(111, 11), black, 8));
    EXPECT_TRUE(near(at(130, 30), {0, 0, 255}));
    // The ring: its band is drawn, its inside and the corner outside it are not.
    EXPECT_TRUE(near(at(180, 30), black));
    EXPECT_GT(at(161, 30)[0], 200);
    EXPECT_TRUE(near(at(161, 11), black, 8));
    // A half-transparent circle blended over black.
    EXPECT_TRUE(near(at(230, 30), {128, 128, 128}, 3));
    EXPECT_TRUE(near(at(211, 11), black, 8));
    endFrame();
    EXPECT_FALSE(log.contains("Failed to"));
}

TEST_F(UiGlTest, ImagesAreDrawnTheRightWayUp)
{
    // 4 x 4 texels in 2 x 2 blocks: red, green above blue, white.
    uint8_t texels[4 * 4 * 4];
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            memcpy(texels + (y * 4 + x) * 4, colours[(y / 2) * 2 + x / 2], 4);
    {
        TFileOutputStream out((ui->folder / "quads.png").c_str(), false);
        TPngEncoder png;
        ASSERT_TRUE(png.begin(&out, 4, 4) && png.encode(texels, false) && out.close());
    }
    Hud* host = ui->load(R"(
        function draw()
            UiTranslate(8, 8)
            UiScale(16)
            w, h = UiImage("quads.png")
        end)");
    ASSERT_NE(host, nullptr);
    drawFrame(*host);
    EXPECT_EQ(host->mLua.getGlobalInt("w"), 4);
    EXPECT_TRUE(near(at(24, 24), {255, 0, 0}));
    EXPECT_TRUE(near(at(56, 24), {0, 255, 0}));
    EXPECT_TRUE(near(at(24, 56), {0, 0, 255}));
    EXPECT_TRUE(near(at(56, 56), {255, 255, 255}));
    EXPECT_TRUE(near(at(80, 24), {0, 0, 0}));
    endFrame();
}

// A 4 x 1 image of the given RGBA texels, beside the test scripts.
void writeRow(const std::string& path, const std::array<std::array<uint8_t, 4>, 4>& texels)
{
    uint8_t bytes[16];
    for (int i = 0; i < 4; i++)
        memcpy(bytes + i * 4, texels[i].data(), 4);
    TFileOutputStream out(path.c_str(), false);
    TPngEncoder png;
    ASSERT_TRUE(png.begin(&out, 4, 1) && png.encode(bytes, false) && out.close());
}

TEST_F(UiGlTest, AlphaImagesTakeTheirCoverageFromTheAlphaImage)
{
    // An opaque image; the mask's red channel says how much of each column shows (its own alpha
    // is opaque everywhere, so only the red channel can hide anything); the overlay tints.
    writeRow(ui->folder / "solid.png", {{{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}}});
    writeRow(ui->folder / "white.png", {{{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}}});
    writeRow(ui->folder / "mask.png", {{{255, 0, 0, 255}, {128, 0, 0, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}}});
    writeRow(ui->folder / "tint.png", {{{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}}});
    Hud* host = ui->load(R"(
        function draw()
            UiPush() UiTranslate(0, 8) UiScale(16) UiImageAlpha("solid.png", "mask.png") UiPop()
            UiPush() UiTranslate(0, 48) UiScale(16) UiImageOverlayAlpha("white.png", "tint.png", "mask.png") UiPop()
        end)");
    ASSERT_NE(host, nullptr);
    drawFrame(*host);
    const struct {
        int column;
        Rgb alpha, overlay;
    } expected[] = {{0, {255, 0, 0}, {0, 255, 0}}, {1, {128, 0, 0}, {0, 128, 0}}, {2, {0, 0, 0}, {0, 0, 0}}, {3, {255, 0, 0}, {0, 0, 255}}};
    // Texel centres, within what linear filtering takes from the neighbours.
    for (const auto& e : expected) {
        const int x = e.column * 16 + 8;
        EXPECT_TRUE(near(at(x, 16), e.alpha, 12)) << "alpha image, column " << e.column << ": " << at(x, 16)[0];
        EXPECT_TRUE(near(at(x, 56), e.overlay, 12)) << "overlay image, column " << e.column << ": " << at(x, 56)[1];
    }
    endFrame();
    EXPECT_FALSE(log.contains("Failed to"));
}

TEST_F(UiGlTest, TextIsDrawnInItsColourInsideItsMeasuredBox)
{
    Hud* host = ui->load(R"(
        function draw()
            UiTranslate(20, 30)
            UiAlign("left top")
            UiFont("DejaVuSans-Bold.ttf", 40)
            UiColor(1, 1, 0)
            w, h = UiText("Hi")
        end)");
    ASSERT_NE(host, nullptr);
    drawFrame(*host);
    const int w = host->mLua.getGlobalInt("w"), h = host->mLua.getGlobalInt("h");
    ASSERT_GT(w, 10);
    ASSERT_GT(h, 10);
    int full = 0, strayOutside = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const Rgb c = at(x, y);
            const bool inside = x >= 20 - 1 && x <= 20 + w + 1 && y >= 30 - 1 && y <= 30 + h + 1;
            if (inside && near(c, {255, 255, 0}, 4))
                full++;
            if (!inside && !near(c, {0, 0, 0}))
                strayOutside++;
            // Glyph edges only ever mix yellow with black.
            EXPECT_LE(c[2], 4) << x << ", " << y;
        }
    }
    EXPECT_GT(full, 40);
    EXPECT_EQ(strayOutside, 0);
    endFrame();
}

TEST_F(UiGlTest, BlurSpreadsAnEdgeInsideTheClipOnly)
{
    Hud* host = ui->load(R"(
        function draw()
            UiColor(1, 1, 1)
            UiRect(128, 128)
            UiPush()
                UiClipRect(256, 64)
                UiBlur(0.5)
            UiPop()
        end)");
    ASSERT_NE(host, nullptr);
    drawFrame(*host);
    // Inside the clip the edge at x = 128 is soft; below the clip it stays hard.
    const Rgb blurred = at(129, 32);
    EXPECT_GT(blurred[0], 10);
    EXPECT_LT(blurred[0], 245);
    EXPECT_TRUE(near(at(129, 100), {0, 0, 0}));
    EXPECT_TRUE(near(at(126, 100), {255, 255, 255}));
    // Far from the edge nothing changes.
    EXPECT_TRUE(near(at(40, 32), {255, 255, 255}));
    EXPECT_TRUE(near(at(220, 32), {0, 0, 0}));
    endFrame();
    EXPECT_FALSE(log.contains("Failed to"));
}

}  // namespace

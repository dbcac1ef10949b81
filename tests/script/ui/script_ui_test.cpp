// The UI context on a recording context: the state stack and its errors, the frame's order of
// events, input layers across two UIs, canvas sizes, placement, visibility and item reporting,
// and the constant blocks the drawing natives send.
#include "script/ui/script_ui.h"

#include <gtest/gtest.h>

#include "shaders/hlsl/uirectbuffer.h"
#include "tlib/base/tfilestream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tmesh.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "ui_test_support.h"

namespace {

// Runs small Lua scripts through UI hosts that draw into a recording renderer, then compares what
// they leave behind with expected values. A test loads a script with ui.load and runs its draw
// function with ui.draw, or with ui.frame when several hosts share a frame. Results come back
// through Lua globals, the last script error, the recorded draws and the ScriptUi context itself.
// Recorded draws pile up until a test clears them, and the top input layers are static in
// ScriptUi, so every host in a test shares them.
class ScriptUiTest : public ::testing::Test {
protected:
    ScriptUiTest() : owned(std::make_unique<ConstantsRenderer>()), renderer(owned.get()), ui(renderer) {}

    // The draws of one pipeline ("uirect RoundedRect=1").
    std::vector<ConstantsRenderer::Draw> drawsOf(const std::string& pipeline)
    {
        std::vector<ConstantsRenderer::Draw> out;
        for (const auto& d : renderer->draws)
            if (d.pipeline == pipeline)
                out.push_back(d);
        return out;
    }

    // Declaration order matters: renderer is taken from owned and ui is built from renderer.
    // Destruction runs in reverse, so ui goes while the renderer it was given still exists.
    std::unique_ptr<ConstantsRenderer> owned;
    ConstantsRenderer* renderer;
    UiHosts ui;
    LogCapture log;
};

TEST_F(ScriptUiTest, PushHoldsSixtyFourStatesAndPopNeedsAPush)
{
    Hud* host = ui.load(R"(
        mode = "push"
        function draw()
            if mode == "push" then
                for i = 1, 64 do UiPush() end
                pushed = 64
                UiPush()
                pushed = 65
            else
                UiPop()
            end
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    // The 65th UiPush raises an error that ends draw, so the assignment of 65 is not reached and
    // the count stays at 64.
    EXPECT_EQ(host->mLua.getGlobalInt("pushed"), 64);
    EXPECT_EQ(std::string(host->mLua.getLastError().c_str()).find(
                  "Error: The number of 'UiPush' exceeds the stack size, which is 64") != std::string::npos,
              true)
        << host->mLua.getLastError().c_str();
    // The host empties the stack before every draw: an unbalanced push does not leak.
    host->mLua.setGlobalString("mode", "pop");
    ui.draw(*host);
    // Had even one of the 64 states survived the first draw, this UiPop would have found it and
    // succeeded, so the error itself proves that the stack was emptied.
    EXPECT_NE(std::string(host->mLua.getLastError().c_str()).find("Error: 'UiPop' does not have a corresponding 'UiPush'"),
              std::string::npos);
}

TEST_F(ScriptUiTest, PopRestoresTheClipRectangleOrResetsTheScissor)
{
    Hud* host = ui.load(R"(
        function draw()
            UiPush()
                UiClipRect(100, 50)
                UiPush()
                    UiTranslate(10, 10)
                    UiClipRect(500, 500, true)
                    UiRect(5, 5)
                UiPop()
                UiRect(5, 5)
            UiPop()
            UiRect(5, 5)
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host, 1920, 1080);
    const auto rects = drawsOf("uirect ");
    // In script order: inside both clips, after the inner pop, after the outer pop. The outer clip
    // covers y 0 to 50, which flipped on a 1080 high target is 1030 to 1080. The inner one starts
    // at (10, 10) and asks for 500 x 500, but its overlap is only x 10 to 100 and y 10 to 50,
    // flipped 1030 to 1070.
    ASSERT_EQ(rects.size(), 3u);
    // Scissors in pixels, y up: the inner one is the intersection and never grows.
    EXPECT_EQ(std::vector<int>(rects[0].scissor, rects[0].scissor + 4), (std::vector<int>{10, 1030, 100, 1070}));
    EXPECT_EQ(std::vector<int>(rects[1].scissor, rects[1].scissor + 4), (std::vector<int>{0, 1030, 100, 1080}));
    // With the last clip popped there is no rectangle to go back to; four times -1 records that no
    // scissor is set.
    EXPECT_EQ(std::vector<int>(rects[2].scissor, rects[2].scissor + 4), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(ScriptUiTest, TheFirstDrawTellsListenersBeforeTheScriptDraws)
{
    Hud* host = ui.load(R"(
        order = ""
        function init() RegisterListenerTo("UiOnLoaded", "loaded") end
        function loaded() order = order .. "loaded," end
        function draw() order = order .. "draw," end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    ui.draw(*host);
    // The order string is created at load and grows over both draws, so a single "loaded," at its
    // front shows that the event is sent once and not before every draw.
    EXPECT_EQ(std::string(host->mLua.getGlobalString("order").c_str()), "loaded,draw,draw,");
}

TEST_F(ScriptUiTest, AFailingDrawStillDrawsItsDrawObjectsAndLaterTables)
{
    Hud* host = ui.load(R"(
        order = ""
        object = { draw = function(self) order = order .. "object," ; UiDrawLater(later) end }
        later = { draw = function(self) order = order .. "later," end }
        function init() UiAddDrawObject(object) UiAddDrawObject(object) end
        function draw() error("broken") end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    // init adds the same table twice, yet it is held once; a second entry would also put "object,"
    // into the order string twice.
    EXPECT_EQ(ui.ui(*host).drawObjects.count(), 1);
    // The table queued from inside the object's own draw still runs in the same frame, after the
    // object, although the script's draw had already failed.
    EXPECT_EQ(std::string(host->mLua.getGlobalString("order").c_str()), "object,later,");
    EXPECT_NE(std::string(host->mLua.getLastError().c_str()).find("broken"), std::string::npos);
}

TEST_F(ScriptUiTest, ModalLayersDecideWhichUiTakesInput)
{
    const char* source = R"(
        modal = false
        force = false
        function draw()
            if modal then UiModalBegin(force) end
            receives = UiReceivesInput()
            if modal then UiModalEnd() end
        end)";
    Hud* a = ui.load(source);
    Hud* b = ui.load(source);
    ASSERT_TRUE(a && b);
    const auto receives = [&](Hud* h) { return h->mLua.getGlobalBool("receives"); };

    ui.frame({a, b});
    EXPECT_TRUE(receives(a) && receives(b));

    // A forced modal in one UI: from the next frame only that UI, inside its modal, reacts.
    a->mLua.setGlobalBool("modal", true);
    a->mLua.setGlobalBool("force", true);
    ui.frame({a, b});
    // One frame is not enough: the first records the claim, and the second is judged by it.
    ui.frame({a, b});
    EXPECT_TRUE(receives(a));
    EXPECT_FALSE(receives(b));
    EXPECT_EQ(ScriptUi::previousTopLayer, 2);

    // An unforced claim of layer 1 under another's forced layer 2 takes no input.
    a->mLua.setGlobalBool("modal", false);
    b->mLua.setGlobalBool("modal", true);
    // Puts a forced claim in place by hand, since a no longer opens its modal. Calling draw and
    // endFrame separately, instead of ui.frame, keeps this value and b's draw within one frame.
    ScriptUi::topLayer = 2;
    ui.draw(*b);
    EXPECT_FALSE(receives(b));
    ui.endFrame();

    // Once nobody claims a layer, everyone reacts again from the second frame on.
    b->mLua.setGlobalBool("modal", false);
    ui.frame({a, b});
    // This frame is still judged by the layer claimed in the frame before, so even a UI without a
    // modal gets no input until the next one.
    EXPECT_FALSE(receives(a));
    ui.frame({a, b});
    EXPECT_TRUE(receives(a) && receives(b));
}

TEST_F(ScriptUiTest, TheCanvasIsAtLeast1920By1080Units)
{
    Hud* host = ui.load(R"(function draw() w, h = UiWidth(), UiHeight() x0, y0, x1, y1 = UiSafeMargins() end)");
    ASSERT_NE(host, nullptr);
    const struct {
        int width, height;
        int canvasW, canvasH;
        // Left, top, right and bottom of a 1920 x 1080 area centred on the canvas. A 2560 wide
        // canvas leaves (2560 - 1920) / 2 = 320 on each side, a 1440 high one (1440 - 1080) / 2 =
        // 180 above and below.
        int safe[4];
    } cases[] = {
        {2560, 1080, 2560, 1080, {320, 0, 2240, 1080}},
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {3840, 2160, 1920, 1080, {0, 0, 1920, 1080}},
        {1920, 1440, 1920, 1440, {0, 180, 1920, 1260}},
        {1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        // Pixels per canvas unit. Targets wider than 16:9 scale by height and the others by width,
        // so the tighter axis gets exactly 1080 or 1920 units and the other at least its minimum:
        // 3840 x 2160 gives 2, and 1280 x 720 gives 2/3, which still makes a 1920 x 1080 canvas.
        const float g = float(c.width) / float(c.height) > 1.7777778f ? float(c.height) / 1080.0f : float(c.width) / 1920.0f;
        ui.draw(*host, c.width, c.height, g);
        EXPECT_EQ(host->mLua.getGlobalInt("w"), c.canvasW) << c.width << "x" << c.height;
        EXPECT_EQ(host->mLua.getGlobalInt("h"), c.canvasH) << c.width << "x" << c.height;
        const char* names[] = {"x0", "y0", "x1", "y1"};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(host->mLua.getGlobalInt(names[i]), c.safe[i]) << c.width << "x" << c.height << " " << names[i];
    }
}

TEST_F(ScriptUiTest, ShapesReportTruncatedBoxesAndSendTheirShapeToTheShader)
{
    Hud* host = ui.load(R"(
        function draw()
            UiAutoTranslate(true)
            UiRect(100.9, 50.2)           rw, rh = UiGetItemSize()
            UiTranslate(200, 100)
            UiAlign("center middle")
            UiCircle(10)                  cw, ch = UiGetItemSize()
            UiColorFilter(0.5, 0.5, 0.5, 1)
            UiColor(1, 0, 0)
            UiRoundedRectOutline(40, 30, 6, 2)
            UiAutoTranslate(false)
            UiRect(10, 10)                ow, oh = UiGetItemSize()
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    EXPECT_EQ(host->mLua.getGlobalInt("rw"), 100);
    EXPECT_EQ(host->mLua.getGlobalInt("rh"), 50);
    EXPECT_EQ(host->mLua.getGlobalInt("cw"), 20);
    EXPECT_EQ(host->mLua.getGlobalInt("ch"), 20);
    EXPECT_EQ(host->mLua.getGlobalInt("ow"), 0);  // without auto-translate items record (0, 0)

    const auto rect = drawsOf("uirect ");
    // The first and the last rectangle; the circle and the outline go through pipelines of their
    // own.
    ASSERT_EQ(rect.size(), 2u);
    const RectBuffer r = renderer->constantsOf<RectBuffer>(rect[0], 0);
    // The shader gets the truncated size as well, not the 100.9 x 50.2 the script passed.
    EXPECT_EQ(r.mubParams.x, 100.0f);
    EXPECT_EQ(r.mubParams.y, 50.0f);
    EXPECT_EQ(rect[0].indexCount, 6u);

    // The circle: a 20 x 20 rounded box of radius 10, centred on (200, 100).
    const auto circle = drawsOf("uirect RoundedRect=1");
    ASSERT_EQ(circle.size(), 1u);
    const RectBuffer c = renderer->constantsOf<RectBuffer>(circle[0], 0);
    EXPECT_EQ(c.mubParams.x, 20.0f);
    EXPECT_EQ(c.mubParams.z, 10.0f);
    // Takes the box's local origin to clip space; the lines below turn it back into pixels, with y
    // flipped. Centre alignment moves the corner by the radius: 200 - 10 = 190 and 100 - 10 = 90.
    const TVec4 corner = c.mubMvpMatrix * TVec4(0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR((corner.x * 0.5f + 0.5f) * 1920.0f, 190.0f, 1e-3f);
    EXPECT_NEAR((0.5f - corner.y * 0.5f) * 1080.0f, 90.0f, 1e-3f);

    // The filter darkens the colour set after it.
    const auto ring = drawsOf("uirect RoundedRectOutline=1");
    ASSERT_EQ(ring.size(), 1u);
    const RectBuffer o = renderer->constantsOf<RectBuffer>(ring[0], 0);
    // Red 1 times the filter's 0.5 gives 0.5, green stays 0 and alpha is 1 times 1.
    EXPECT_EQ(o.mubColor.x, 0.5f);
    EXPECT_EQ(o.mubColor.y, 0.0f);
    EXPECT_EQ(o.mubColor.w, 1.0f);
    EXPECT_EQ(o.mubParams.z, 6.0f);
    EXPECT_EQ(o.mubParams2.x, 2.0f);
}

TEST_F(ScriptUiTest, BoxesOffTheTargetOrTheClipAreReportedButNotDrawn)
{
    Hud* host = ui.load(R"(
        function draw()
            UiBeginFrame()
            UiRect(0, 0)                                  -- zero size
            UiPush() UiTranslate(-100, 0) UiRect(100, 20) UiPop()   -- touches the left edge only
            UiPush() UiClipRect(50, 50) UiTranslate(60, 0) UiRect(10, 10) UiPop()
            UiPush() UiColor(1, 1, 1, 0) UiTranslate(0, 200) UiRect(10, 10) UiPop()  -- transparent: drawn
            fw, fh = UiEndFrame()
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    // Only the transparent box is left: the first has no area, the second ends at x = 0 where the
    // target begins, and the third starts at x = 60, past the clip's edge at 50.
    EXPECT_EQ(drawsOf("uirect ").size(), 1u);
    // Every box grows the frame, drawn or not.
    EXPECT_EQ(host->mLua.getGlobalInt("fw"), 170);
    // Horizontally the frame runs from -100 to 60 + 10 = 70, which is 170; vertically from 0 to
    // 200 + 10 = 210.
    EXPECT_EQ(host->mLua.getGlobalInt("fh"), 210);
}

TEST_F(ScriptUiTest, AlignmentWordsSetBothAxes)
{
    Hud* host = ui.load(R"(function draw() UiTranslate(500, 500) UiAlign(words) UiRect(100, 40) end)");
    ASSERT_NE(host, nullptr);
    // The 100 x 40 box hangs on the point (500, 500): "center middle" takes off half its size,
    // "bottom right" all of it. "Right" shows that case does not matter, and a word for one axis
    // leaves the other at left or top.
    const struct {
        const char* words;
        float x, y;  // the box's top-left corner
    } cases[] = {
        {"center middle", 450, 480}, {"Right", 400, 500}, {"left top", 500, 500}, {"bottom right", 400, 460},
        {"top", 500, 500},
    };
    for (const auto& c : cases) {
        // Draws from earlier cases would otherwise still be in the list, and the count of one
        // below would fail from the second case on.
        renderer->draws.clear();
        host->mLua.setGlobalString("words", c.words);
        ui.draw(*host);
        ASSERT_EQ(renderer->draws.size(), 1u) << c.words;
        const RectBuffer r = renderer->constantsOf<RectBuffer>(renderer->draws[0], 0);
        const TVec4 p = r.mubMvpMatrix * TVec4(0.0f, 0.0f, 0.0f, 1.0f);
        EXPECT_NEAR((p.x * 0.5f + 0.5f) * 1920.0f, c.x, 1e-3f) << c.words;
        EXPECT_NEAR((0.5f - p.y * 0.5f) * 1080.0f, c.y, 1e-3f) << c.words;
    }
}

TEST_F(ScriptUiTest, LayoutFramesMeasureWhatTheyHold)
{
    Hud* host = ui.load(R"(
        function draw()
            UiBeginFrame()
                UiRect(100, 50)
                aw, ah = UiEndFrame()
                iw, ih = UiGetItemSize()
            UiFrameSkipItem(true)
            UiBeginFrame()
                UiTranslate(0, 500)
                UiRect(300, 300)
            UiEndFrame()
            UiBeginFrame()
            ok, message = pcall(UiEndFrame)
            ok2, message2 = pcall(UiEndFrame)
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    EXPECT_EQ(host->mLua.getGlobalInt("aw"), 100);
    EXPECT_EQ(host->mLua.getGlobalInt("ah"), 50);
    EXPECT_EQ(host->mLua.getGlobalInt("iw"), 100);
    EXPECT_TRUE(host->mLua.getGlobalBool("ok"));
    // Each UiEndFrame uses up one UiBeginFrame. The first pcall closes the last open frame, so the
    // second finds none; pcall catches the error, which lets draw finish and keeps the text in
    // message2.
    EXPECT_FALSE(host->mLua.getGlobalBool("ok2"));
    EXPECT_NE(std::string(host->mLua.getGlobalString("message2").c_str())
                  .find("Error: The 'UiEndFrame' does not have matching 'UiBeginFrame'"),
              std::string::npos);
    // The flag was set outside the later frames, and neither opening and closing them nor the
    // failed UiEndFrame may clear it.
    EXPECT_TRUE(ui.ui(*host).current.skipItem);
}

TEST_F(ScriptUiTest, RelativePositionAndWindows)
{
    Hud* host = ui.load(R"(
        function draw()
            none = select("#", UiGetRelativePos())
            UiPush()
                UiTranslate(10, 20)
                rx, ry = UiGetRelativePos()
            UiPop()
            UiTranslate(960, 540)
            UiAlign("center middle")
            UiWindow(400, 300, true)
            x0, y0, x1, y1 = UiGetCurrentWindow()
            ww, wh = UiWidth(), UiHeight()
            inside = UiIsInCurrentWindow(900, 500)
            outside = UiIsInCurrentWindow(1160, 540)
            clippedIn = UiIsInClipRegion(900, 500)
            fully = UiIsFullyClipped(10, 10)
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    // Before any UiPush there is no origin to measure from, and the native returns no values at
    // all, not nils or zeros.
    EXPECT_EQ(host->mLua.getGlobalInt("none"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("rx"), 10);
    EXPECT_EQ(host->mLua.getGlobalInt("ry"), 20);
    // A 400 x 300 window centred on (960, 540) spans 960 - 200 = 760 to 1160 across and 540 - 150
    // = 390 to 690 down.
    EXPECT_NEAR(host->mLua.getGlobalFloat("x0"), 760.0f, 1e-3f);
    EXPECT_NEAR(host->mLua.getGlobalFloat("y0"), 390.0f, 1e-3f);
    EXPECT_NEAR(host->mLua.getGlobalFloat("x1"), 1160.0f, 1e-3f);
    EXPECT_NEAR(host->mLua.getGlobalFloat("y1"), 690.0f, 1e-3f);
    EXPECT_EQ(host->mLua.getGlobalInt("ww"), 400);
    EXPECT_TRUE(host->mLua.getGlobalBool("inside"));
    // The point lies exactly on the window's right edge, x = 1160, which no longer counts as
    // inside.
    EXPECT_FALSE(host->mLua.getGlobalBool("outside"));
    EXPECT_TRUE(host->mLua.getGlobalBool("clippedIn"));
    // The box at the window's corner touches the clip rectangle's: not clipped.
    EXPECT_FALSE(host->mLua.getGlobalBool("fully"));
    const ScriptUi& context = ui.ui(*host);
    EXPECT_EQ(context.current.window[2], 760);
    EXPECT_EQ(context.current.window[3], 390);
}

TEST_F(ScriptUiTest, ImagesDrawTheirSubRectanglesAndBoxesGrowOutwards)
{
    // A 64 x 64 image written as a PNG beside the script.
    const std::string png = ui.folder / "checker.png";
    {
        // The test writes no pixel values, because only sizes, draw counts and vertices are
        // checked below.
        TImage image;
        image.width = image.height = 64;
        image.format = TF_RGBA8_UNORM;
        image.computeMipOffsets();
        TFileOutputStream out(png.c_str(), false);
        TPngEncoder encoder;
        // Closing is part of the assertion because the file has to be complete before the script
        // loads it; the chain stops at the first step that fails.
        ASSERT_TRUE(encoder.begin(&out, 64, 64) && encoder.encode(image.pixels.data(), false) && out.close());
    }
    Hud* host = ui.load(R"(
        function draw()
            iw, ih = UiImage("checker.png", 0, 0, 32, 16)
            mw, mh = UiImage("missing.png")
            UiAutoTranslate(true)
            UiImageBox("checker.png", 100, 50, -8, -8)
            bw, bh = UiGetItemSize()
            has = UiHasImage("checker.png")
            hasMissing = UiHasImage("missing.png")
            hasAddress = UiHasImage("https://example.org/a.png")
        end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    // The result is the size of the requested sub-rectangle, not of the 64 x 64 image.
    EXPECT_EQ(host->mLua.getGlobalInt("iw"), 32);
    EXPECT_EQ(host->mLua.getGlobalInt("ih"), 16);
    EXPECT_EQ(host->mLua.getGlobalInt("mw"), 0);
    // The negative borders push the drawn box 8 units outwards on each side, but the item keeps
    // the size the script asked for.
    EXPECT_EQ(host->mLua.getGlobalInt("bw"), 100);
    EXPECT_EQ(host->mLua.getGlobalInt("bh"), 50);
    EXPECT_TRUE(host->mLua.getGlobalBool("has"));
    // "missing.png" was asked for and is held (as nothing); an address is no file.
    EXPECT_TRUE(host->mLua.getGlobalBool("hasMissing"));
    EXPECT_FALSE(host->mLua.getGlobalBool("hasAddress"));

    const auto images = drawsOf("unlit Texture=1;UCol=1");
    // The sub-rectangle and the box; the missing image adds no draw.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].indexCount, 6u);
    EXPECT_EQ(images[1].indexCount, 54u);  // nine quads
    // The box spans (-8, -8)-(108, 58); its quads sit in the quad mesh.
    const TMesh& mesh = *ui.pipelines.get().uiQuadMesh;
    // Nine quads with four corners each, drawn with six indices each, which gives the 54 above.
    ASSERT_EQ(mesh.vertices.count, 36u);
    const float* first = reinterpret_cast<const float*>(mesh.vertices.data);
    // Vertices 32 to 35 form the ninth quad, and 34 is its bottom-right corner, diagonally
    // opposite vertex 0 of the first quad. Each vertex starts with x, y, u and v.
    const float* last = reinterpret_cast<const float*>(mesh.vertices.data + 34 * mesh.vertices.stride());
    EXPECT_EQ(first[0], -8.0f);
    EXPECT_EQ(first[1], -8.0f);
    EXPECT_EQ(first[2], 0.0f);  // u of the left column starts at 0
    EXPECT_EQ(first[3], 1.0f);  // v of the top row starts at 1
    EXPECT_EQ(last[0], 108.0f);
    EXPECT_EQ(last[1], 58.0f);
}

}  // namespace

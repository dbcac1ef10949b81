// The editor view's pixels, headless on the software OpenGL driver: a red crate ray-marched
// where the view's camera puts it, the cleared background around it, and lines that voxels
// hide. Expectations come from the camera and the crate's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../../render/render_test_support.h"
#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/view/editor_renderer.h"
#include "editor/view/editor_view.h"
#include "game/input/tinput.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/vox/brushcache.h"

namespace {

class PixelTestHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
};

class EditorRendererTest : public RenderTest {
protected:
    // Opens the text in an editor that draws through the test's context, the camera on the crate.
    void open(const std::string& text)
    {
        setBrushCache(&brushes);
        editor = new Editor(ctx, &host);
        TMemoryStream in;
        in.write(text.data(), text.size());
        ASSERT_TRUE(editor->restoreState(in, int32_t(text.size())));
        editor->setCameraView(TVec3{0.5f, 0.5f, 0.5f}, 0.4f, -0.3f, 4.0f);
        editor->view().setViewportSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        delete editor;
        setBrushCache(nullptr);
        RenderTest::TearDown();
    }
    void drawFrame()
    {
        ctx->beginRender();
        editor->view().beginFrame(input);
        editor->view().render(target);
        ctx->setFbo(target, -1, nullptr);
        pixels.assign(size_t(kWidth) * kHeight * 3, 0);
        ctx->readPixels(0, 0, kWidth, kHeight, pixels.data());
        ctx->endRender();
        ctx->present(0, 0, 0);
        if (const char* folder = getenv("SKV_RENDER_DUMP"))
            dump(std::string(folder) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(++dumps) + ".png");
    }
    // Draws the lines alone through the view's renderer and reads the picture back.
    void drawLines(const TCamera& camera, TArray<EditorLineVertex>& thin, TArray<EditorLineVertex>& fat, bool darken)
    {
        EditorRenderer* r = editor->view().renderer();
        ctx->beginRender();
        r->renderLines(camera, thin, fat, darken);
        r->present(target);
        ctx->setFbo(target, -1, nullptr);
        pixels.assign(size_t(kWidth) * kHeight * 3, 0);
        ctx->readPixels(0, 0, kWidth, kHeight, pixels.data());
        ctx->endRender();
        ctx->present(0, 0, 0);
    }
    // The greenest pixel within two pixels of a world point: a one-pixel line through the point
    // may be rasterised one pixel beside it.
    Rgb greenestNear(const TVec3& world)
    {
        const TVec2 p = editor->view().viewCamera().projectToScreen(world, kWidth, kHeight);
        Rgb best{0, -1, 0};
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                const Rgb c = pixel(int(p.x) + dx, kHeight - 1 - int(p.y) + dy);
                if (c[1] - c[0] > best[1] - best[0])
                    best = c;
            }
        return best;
    }
    // The pixel under a world point, rows counted from the bottom as the read-back stores them.
    Rgb pixelOf(const TVec3& world)
    {
        const TVec2 p = editor->view().viewCamera().projectToScreen(world, kWidth, kHeight);
        return pixel(int(p.x), kHeight - 1 - int(p.y));
    }

    BrushCache brushes;
    PixelTestHost host;
    Editor* editor = nullptr;
    TInput input;
    int dumps = 0;
};

} // namespace

TEST_F(EditorRendererTest, TheCrateIsRayMarchedInItsColourOverTheClearedBackground)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\"><voxbox size=\"10 10 10\" color=\"0.9 0.1 0.1\"/></body></scene>");
    drawFrame();
    ASSERT_NE(editor->view().renderer(), nullptr);
    EXPECT_EQ(editor->view().renderer()->skippedObjects(), 0);

    // The crate's middle shows red, lit between 0.7 and 1 of its colour.
    const Rgb crate = pixelOf(TVec3{0.5f, 0.5f, 0.5f});
    EXPECT_GT(crate[0], 100) << crate[0] << " " << crate[1] << " " << crate[2];
    EXPECT_GT(crate[0], 3 * crate[1]);
    EXPECT_GT(crate[0], 3 * crate[2]);

    // Well above the crate: the cleared background, (0.16, 0.17, 0.2).
    const Rgb sky = pixelOf(TVec3{0.5f, 3.0f, 0.5f});
    EXPECT_NEAR(sky[0], 41, 1);
    EXPECT_NEAR(sky[1], 43, 1);
    EXPECT_NEAR(sky[2], 51, 1);
}

TEST_F(EditorRendererTest, ASelectedShapeGetsAOnePixelCyanOutline)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\"><voxbox size=\"10 10 10\" color=\"0.9 0.1 0.1\"/></body></scene>");
    // Full cyan added over the background: only the outline's ring comes near it.
    auto ringPixels = [this]() {
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 3)
            n += pixels[i + 1] >= 250 && pixels[i + 2] >= 250 && pixels[i] < 100;
        return n;
    };
    drawFrame();
    EXPECT_EQ(ringPixels(), 0);
    editor->select(editor->root()->children[0]->children[0], false);
    // Seen in perspective and along the isometric view's parallel rays.
    for (bool isometric : {false, true}) {
        editor->setIsometric(isometric);
        drawFrame();
        const int ring = ringPixels();
        // About the silhouette's outline length: more than its two vertical sides, less than a
        // filled square.
        const TVec2 left = editor->view().viewCamera().projectToScreen(TVec3{0.0f, 0.5f, 1.0f}, kWidth, kHeight);
        const TVec2 right = editor->view().viewCamera().projectToScreen(TVec3{1.0f, 0.5f, 1.0f}, kWidth, kHeight);
        const float side = std::fabs(right.x - left.x);
        EXPECT_GT(float(ring), 2.0f * side) << ring << (isometric ? " isometric" : "");
        EXPECT_LT(float(ring), side * side) << ring << (isometric ? " isometric" : "");
        // The ring hugs the crate: none of it over the crate's middle.
        const Rgb middle = pixelOf(TVec3{0.5f, 0.5f, 0.5f});
        EXPECT_GT(middle[0], 3 * middle[1]) << (isometric ? "isometric" : "");
    }
}

TEST_F(EditorRendererTest, TheCurrentEntitysTagsShowInYellowAboveIt)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\" tags=\"heavy wooden\"><voxbox size=\"10 10 10\" "
         "color=\"0.9 0.1 0.1\"/></body></scene>");
    auto yellowPixels = [this]() {
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 3)
            n += pixels[i] > 150 && pixels[i + 1] > 150 && pixels[i + 2] < 100;
        return n;
    };
    drawFrame();
    EXPECT_EQ(yellowPixels(), 0);
    EXPECT_EQ(editor->view().renderer()->labelCount(), 0);
    editor->select(editor->root()->children[0], false);
    drawFrame();
    EXPECT_GT(yellowPixels(), 5) << "the label's glyphs";
}

TEST_F(EditorRendererTest, TheIsometricViewMarchesParallelRays)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\"><voxbox size=\"10 10 10\" color=\"0.9 0.1 0.1\"/></body></scene>");
    editor->setIsometric(true);
    drawFrame();
    // The crate's middle and a point just inside each side edge of its front face show red.
    for (const TVec3& p : {TVec3{0.5f, 0.5f, 1.0f}, TVec3{0.08f, 0.5f, 1.0f}, TVec3{0.92f, 0.5f, 1.0f}}) {
        const Rgb c = pixelOf(p);
        EXPECT_GT(c[0], 3 * c[1]) << p.x << ": " << c[0] << " " << c[1] << " " << c[2];
    }
    const Rgb sky = pixelOf(TVec3{0.5f, 1.6f, 0.5f});
    EXPECT_NEAR(sky[0], 41, 1);
}

TEST_F(EditorRendererTest, VisualsBehindVoxelsShowDarkenedAndTheGroundGridHides)
{
    // A spawn point's green circle (radius 0.3) around the crate's middle, inside the crate.
    open("<scene version=\"1.5.4\" shadowVolume=\"10 10 10\"><body name=\"crate\"><voxbox size=\"10 10 10\" "
         "color=\"0.9 0.1 0.1\"/></body><spawnpoint pos=\"0.5 0.5 0.5\"/></scene>");
    // Straight down -Z onto the crate's front face.
    editor->setCameraView(TVec3{0.5f, 0.5f, 0.5f}, 0.0f, 0.0f, 3.0f);
    drawFrame();
    // The circle's rightmost point: hidden, so three quarters of full green.
    const Rgb hidden = greenestNear(TVec3{0.5f + 0.3f, 0.5f, 0.5f});
    EXPECT_NEAR(hidden[1], 191, 3) << hidden[0] << " " << hidden[1] << " " << hidden[2];
    EXPECT_LT(hidden[0], 10);

    // In front of the crate the circle shows in full green.
    EditorEntities::Entity* spawn = editor->root()->children[1];
    spawn->setLocalPosition(TVec3{0.5f, 0.5f, 1.5f});
    drawFrame();
    EXPECT_EQ(editor->view().renderer()->skippedObjects(), 0) << logText();
    EXPECT_EQ(editor->view().voxDraws().count(), 1);
    const Rgb shown = greenestNear(TVec3{0.5f + 0.3f, 0.5f, 1.5f});
    EXPECT_EQ(shown[1], 255) << shown[0] << " " << shown[1] << " " << shown[2];

    // The ground grid's line x = 0 passes under the crate's front face at (0, 0, 1): the crate
    // covers it there, while beside the crate, at x = 0 and z = 1.5, it shows.
    const Rgb crateFace = pixelOf(TVec3{0.5f, 0.05f, 1.0f});
    EXPECT_GT(crateFace[0], 3 * crateFace[1]) << "no grid line in front of the crate";
}

// Hidden lines darken by how far behind the voxels they lie: a line just behind the crate's front
// face (a depth difference of 0.00005) shows at seven eighths of its colour, one deeper at three
// quarters, one in front in full; the occluding variant drops the hidden one.
TEST_F(EditorRendererTest, HiddenLinesDarkenWithTheirDepthBehindTheVoxels)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\"><voxbox size=\"10 10 10\" color=\"0.9 0.1 0.1\"/></body></scene>");
    editor->setCameraView(TVec3{0.5f, 0.5f, 0.5f}, 0.0f, 0.0f, 3.0f);
    drawFrame();
    EditorRenderer* r = editor->view().renderer();
    ASSERT_NE(r, nullptr);
    const TCamera camera = editor->view().viewCamera();
    // The window depth of a point as the GPU computes it.
    const auto windowDepth = [&](const TVec3& p) {
        const TVec4 clip = camera.viewProjection() * TVec4{p.x, p.y, p.z, 1.0f};
        return clipDepthMinusOneToOne() ? clip.z / clip.w * 0.5f + 0.5f : clip.z / clip.w;
    };
    // The z of the line's point at x = 0.8, y = 0.5 that lies `behind` in window depth behind the
    // face at z = 1 (found by halving, the depth growing as z falls).
    const auto zBehind = [&](float behind) {
        const float face = windowDepth(TVec3{0.8f, 0.5f, 1.0f});
        float lo = 0.0f, hi = 2.0f;
        for (int i = 0; i < 60; i++) {
            const float mid = 0.5f * (lo + hi);
            (windowDepth(TVec3{0.8f, 0.5f, mid}) - face > behind ? lo : hi) = mid;
        }
        return 0.5f * (lo + hi);
    };
    const uint32_t green = 0xff00ff00u; // r, g, b, a bytes
    const auto greenOfLine = [&](float z, bool darken) {
        TArray<EditorLineVertex> thin, fat;
        thin.push(EditorLineVertex{0.8f, 0.3f, z, green});
        thin.push(EditorLineVertex{0.8f, 0.7f, z, green});
        drawLines(camera, thin, fat, darken);
        return greenestNear(TVec3{0.8f, 0.5f, z});
    };
    const struct {
        float behind;
        int green;
    } kCases[] = {{-0.0001f, 255}, {0.00005f, 223}, {0.0002f, 191}};
    for (const auto& c : kCases) {
        const Rgb shown = greenOfLine(zBehind(c.behind), true);
        EXPECT_NEAR(shown[1], c.green, 3) << "behind by " << c.behind;
        EXPECT_LT(shown[0], 10);
    }
    // The occluding variant: the line just behind the face is not drawn, the red face shows.
    drawFrame();
    const Rgb hidden = greenOfLine(zBehind(0.00005f), false);
    EXPECT_GT(hidden[0], 3 * hidden[1]) << hidden[0] << " " << hidden[1] << " " << hidden[2];
}

// Lines are antialiased: the pixels of a wide diagonal line fade towards its edges (those more
// than half a pixel from its centre blend with the background behind them, none lies further
// than a pixel and a half), while its centre keeps the full colour.
TEST_F(EditorRendererTest, WideLinesFadeTowardsTheirEdges)
{
    open("<scene version=\"1.5.4\"></scene>");
    editor->setCameraView(TVec3{0.5f, 0.5f, 0.5f}, 0.0f, 0.0f, 3.0f);
    drawFrame();
    const std::vector<uint8_t> background = pixels;
    EditorRenderer* r = editor->view().renderer();
    ASSERT_NE(r, nullptr);
    const TCamera camera = editor->view().viewCamera();
    TArray<EditorLineVertex> thin, fat;
    const TVec3 from{0.0f, 0.1f, 0.5f}, to{1.0f, 0.9f, 0.5f};
    fat.push(EditorLineVertex{from.x, from.y, from.z, 0xff00ff00u});
    fat.push(EditorLineVertex{to.x, to.y, to.z, 0xff00ff00u});
    drawLines(camera, thin, fat, true);
    // The line on screen, rows from the bottom as the pixels are stored.
    TVec2 a = camera.projectToScreen(from, kWidth, kHeight), b = camera.projectToScreen(to, kWidth, kHeight);
    a.y = float(kHeight) - a.y;
    b.y = float(kHeight) - b.y;
    const TVec2 ab = b - a;
    int full = 0, blended = 0;
    float furthest = 0.0f;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const size_t i = (size_t(y) * kWidth + x) * 3;
            const int lift = int(pixels[i + 1]) - int(background[i + 1]);
            if (lift <= 8)
                continue;
            const TVec2 p{float(x) + 0.5f, float(y) + 0.5f};
            const float t = std::clamp((p - a).dot(ab) / ab.dot(ab), 0.0f, 1.0f);
            const TVec2 q = p - (a + ab * t);
            const float d = std::sqrt(q.dot(q));
            furthest = std::max(furthest, d);
            // The line's alpha from the red it leaves of the background (the line has none).
            ASSERT_GT(background[i], 30);
            const float alpha = 1.0f - float(pixels[i]) / float(background[i]);
            if (d < 0.5f && alpha > 0.95f)
                full++;
            if (d > 0.6f && alpha < 0.85f)
                blended++;
        }
    EXPECT_GT(full, 10) << "the centre keeps the full colour";
    EXPECT_GT(blended, 5) << "the edges blend";
    EXPECT_LE(furthest, 1.5f);
}

// The content explorer's preview: an entity outside the tree drawn alone into the preview
// target, centred, turning about the vertical: a bar seen side on is wide, a quarter turn later
// it points at the camera and is narrow.
TEST_F(EditorRendererTest, ThePreviewDrawsTheEntityAloneAndTurnsIt)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\" pos=\"0 5 0\"><voxbox size=\"10 10 10\" color=\"0.1 0.9 0.1\"/></body></scene>");
    EditorEntities::Entity* bar = editor->createEntity("voxbox");
    bar->props.setValue("size", "20 4 4");
    bar->props.setValue("color", "0.9 0.1 0.1");
    editor->updateEntities(bar);
    const auto redWidthOfMiddleRow = [&](float turns, Rgb& middle, Rgb& corner) {
        editor->view().requestPreview(bar, turns);
        drawFrame();
        EditorRenderer* r = editor->view().renderer();
        if (!r || !r->previewTarget() || !editor->view().previewTexture()) {
            ADD_FAILURE() << "no preview target";
            return 0;
        }
        ctx->beginRender();
        ctx->setFbo(r->previewTarget(), -1, nullptr);
        std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3, 0);
        ctx->readPixels(0, 0, kWidth, kHeight, picture.data());
        ctx->endRender();
        const auto at = [&](int x, int y) {
            const uint8_t* p = picture.data() + (size_t(y) * kWidth + x) * 3;
            return Rgb{p[0], p[1], p[2]};
        };
        middle = at(kWidth / 2, kHeight / 2);
        corner = at(2, 2);
        int red = 0;
        for (int x = 0; x < kWidth; x++) {
            const Rgb c = at(x, kHeight / 2);
            red += c[0] > 2 * c[1] && c[0] > 60 ? 1 : 0;
        }
        return red;
    };
    Rgb middle, corner;
    int side = 0, end = 0;
    side = redWidthOfMiddleRow(0.0f, middle, corner);
    EXPECT_GT(middle[0], 2 * middle[1]) << "the bar fills the middle";
    EXPECT_NEAR(corner[0], 41, 1) << "the background around it";
    EXPECT_NEAR(corner[2], 51, 1);
    EXPECT_GT(middle[0], 3 * middle[2]) << "the green crate of the level is not in the picture";
    end = redWidthOfMiddleRow(0.25f, middle, corner);
    EXPECT_GT(middle[0], 2 * middle[1]);
    EXPECT_GT(side, 2 * end) << side << " pixels side on, " << end << " end on";
    // The level's own view is unchanged by the preview: the crate is still drawn there.
    EXPECT_EQ(editor->view().renderer()->skippedObjects(), 0);
    editor->deleteEntity(bar);
}

// The lighting pass: open floor gets the fixed light alone (computed here from its colour and
// the light's angle); floor right at the foot of a block is darker,
// its hemisphere half hidden by the block (ambient occlusion).
TEST_F(EditorRendererTest, TheFloorIsLitByTheLightAndDarkenedBesideABlock)
{
    open("<scene version=\"1.5.4\"><body name=\"floor\"><voxbox size=\"60 2 60\" color=\"0.8 0.8 0.8\"/></body>"
         "<body name=\"block\" pos=\"2.5 0.2 2.5\"><voxbox size=\"10 10 10\" color=\"0.8 0.8 0.8\"/></body></scene>");
    editor->setCameraView(TVec3{3.0f, 0.2f, 3.5f}, 0.3f, -0.7f, 5.0f);
    drawFrame();
    // The palette keeps colours linear; the shader's colour curve brings back the "color" value.
    const float colour = 0.8f;
    const float light = 0.7f + 0.3f * 0.75809807f; // the light falls on an upward face at this angle
    const int open = int(colour * light * 255.0f + 0.5f);
    const Rgb far = pixelOf(TVec3{1.0f, 0.2f, 4.8f});
    EXPECT_NEAR(far[0], open, 4) << "open floor: light alone";
    EXPECT_NEAR(far[2], open, 4);
    const Rgb foot = pixelOf(TVec3{3.0f, 0.2f, 3.55f});
    EXPECT_LT(foot[0], 0.9f * float(far[0])) << "the block hides half of the sky of the floor at its foot";
    EXPECT_GT(foot[0], 0.3f * float(far[0]));
    EXPECT_EQ(logText().find("bluenoise"), std::string::npos) << "the occlusion is turned by the blue noise";
}

// Water shows its surface: a half-transparent sheet lit by the fixed light, blended over the
// background (the expected colour computed here), and hidden where voxels stand in front of it.
TEST_F(EditorRendererTest, WaterSurfacesBlendOverTheViewAndHideBehindVoxels)
{
    open("<scene version=\"1.5.4\"><body name=\"crate\"><voxbox size=\"10 10 10\" color=\"0.9 0.1 0.1\"/></body>"
         "<water name=\"pond\" pos=\"0.5 0.2 0.5\" size=\"6 6\"/></scene>");
    drawFrame();
    const float light = 0.5f + 0.5f * 0.75809807f; // an upward face under the fixed light
    const float shine = std::pow(light, 100.0f);
    const auto blend = [&](float background, float surface) {
        return int((background * 0.5f + (surface * light + shine) * 0.5f) * 255.0f + 0.5f);
    };
    const Rgb open = pixelOf(TVec3{2.45f, 0.2f, 2.05f});
    EXPECT_NEAR(open[0], blend(0.16f, 0.5f), 3) << open[0] << " " << open[1] << " " << open[2];
    EXPECT_NEAR(open[2], blend(0.2f, 1.0f), 3);
    // Where the ray to the water passes through the crate first, the crate shows.
    const Rgb hidden = pixelOf(TVec3{0.5f, 0.5f, 0.5f});
    EXPECT_GT(hidden[0], 2 * hidden[2]);
}

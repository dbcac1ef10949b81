// The overlays over the finished image: world lines land on the pixels a plain rasteriser
// gives, outlines ring a shape's silhouette (also behind a wall) and nothing else, sprites and
// glares face the camera at their size, and every debug view draws without an error.
#include <algorithm>
#include <cmath>

#include "render_test_support.h"
#include "world/entity/joint.h"
#include "world/physics/physics.h"
#include "tlib/gfx/tgpu_resource.h"

namespace {

// The pixel (x right, y up) of a world point without the frame's jitter: the overlays are
// drawn after the image is resolved, with the camera's own projection.
TVec2 overlayPixel(const TCamera& camera, const TVec3& p, int width, int height)
{
    const TVec4 c = camera.viewProjection() * TVec4(p, 1.0f);
    return TVec2((c.x / c.w * 0.5f + 0.5f) * width, (c.y / c.w * 0.5f + 0.5f) * height);
}

// The pixels a one-pixel line from a to b covers, one per step along the longer axis.
std::vector<std::pair<int, int>> rasterise(TVec2 a, TVec2 b)
{
    std::vector<std::pair<int, int>> out;
    const float dx = b.x - a.x, dy = b.y - a.y;
    const int steps = int(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
    for (int i = 0; i <= steps; i++) {
        const float t = steps > 0 ? float(i) / float(steps) : 0.0f;
        out.emplace_back(int(std::floor(a.x + dx * t)), int(std::floor(a.y + dy * t)));
    }
    return out;
}

float distanceToSegment(TVec2 p, TVec2 a, TVec2 b)
{
    const TVec2 ab = b - a;
    const float t = std::clamp((p - a).dot(ab) / std::max(ab.dot(ab), 1e-6f), 0.0f, 1.0f);
    return (p - (a + ab * t)).length();
}

} // namespace

class OverlayTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!ctx)
            return;
        useOverlayView();
    }

    // The brightest channel of pixel (x, y) and its eight neighbours.
    int brightestAround(int x, int y) const
    {
        int best = 0;
        for (int j = y - 1; j <= y + 1; j++)
            for (int i = x - 1; i <= x + 1; i++)
                if (i >= 0 && j >= 0 && i < kWidth && j < kHeight) {
                    const Rgb p = pixel(i, j);
                    best = std::max({best, p[0], p[1], p[2]});
                }
        return best;
    }
};

// A white line over an empty view covers, within one pixel, every pixel a plain rasteriser
// gives for its projected ends, and nothing farther than its width from them. Lines wholly
// behind the camera draw nothing; a line through the near plane is cut there and still drawn.
TEST_F(OverlayTest, LinesCoverTheRasterisedPixels)
{
    struct Case {
        const char* name;
        TVec3 from, to;
        bool depthTested;
    };
    const Case cases[] = {
        {"diagonal", TVec3(-2.0f, -1.0f, 0.0f), TVec3(2.0f, 1.2f, -1.0f), true},
        {"steep, faded behind the scene", TVec3(0.5f, -1.5f, 1.0f), TVec3(0.8f, 1.5f, -2.0f), false},
        {"through the near plane", TVec3(-1.0f, 0.5f, 0.0f), TVec3(-1.0f, 0.5f, 8.0f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->drawLine(c.from, c.to, TColor(1, 1, 1, 1), TColor(1, 1, 1, 1), c.depthTested);
        EXPECT_EQ(renderer->queuedLineCount(), 1);
        renderFrames(1);
        EXPECT_EQ(renderer->queuedLineCount(), 0) << "records last one frame";
        // The part in front of the near plane (the camera looks along -z from z = 5).
        TVec3 to = c.to;
        if (to.z > 4.8f)
            to = c.from + (c.to - c.from) * ((4.8f - c.from.z) / (c.to.z - c.from.z));
        const TVec2 a = overlayPixel(camera, c.from, kWidth, kHeight);
        const TVec2 b = overlayPixel(camera, to, kWidth, kHeight);
        int missing = 0, covered = 0;
        for (auto [x, y] : rasterise(a, b)) {
            if (x < 1 || y < 1 || x >= kWidth - 1 || y >= kHeight - 1)
                continue;
            covered++;
            missing += brightestAround(x, y) < 160;
        }
        EXPECT_GT(covered, 20);
        EXPECT_EQ(missing, 0);
        int stray = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                if (distanceToSegment(TVec2(x + 0.5f, y + 0.5f), a, b) > 4.5f)
                    stray += std::max({pixel(x, y)[0], pixel(x, y)[1], pixel(x, y)[2]}) > 40;
        EXPECT_EQ(stray, 0) << "pixels lit away from the line";
    }

    // Wholly behind the camera: nothing.
    renderer->drawLine(TVec3(-1, 0, 6), TVec3(1, 0.5f, 9), TColor(1, 1, 1, 1), TColor(1, 1, 1, 1), true);
    renderFrames(1);
    int lit = 0;
    for (uint8_t v : pixels)
        lit += v > 40;
    EXPECT_EQ(lit, 0);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A wall hides a depth-tested line and dims one that is not; while paused the last lines stay
// and new ones are dropped; clearing the debug drawing forgets them.
TEST_F(OverlayTest, LinesBehindWallsPauseAndClear)
{
    const int pid = addPalette({TColor(0.2f, 0.2f, 0.2f)});
    place(solidBox(60, 40, 1, pid, 1), TTransform(TVec3(-3.0f, -2.0f, 1.0f), TQuat()));  // a wall at z 1..1.1
    buildShadowVolume();
    const TVec3 a(-1.0f, 0.0f, -1.0f), b(1.0f, 0.0f, -1.0f);  // behind the wall
    const TVec2 mid = overlayPixel(camera, (a + b) * 0.5f, kWidth, kHeight);
    renderFrames(2);
    const int wall = brightestAround(int(mid.x), int(mid.y));

    renderer->drawLine(a, b, TColor(1, 1, 1, 1), TColor(1, 1, 1, 1), true);
    renderFrames(1);
    const int hidden = brightestAround(int(mid.x), int(mid.y));
    EXPECT_NEAR(hidden, wall, 6) << "hidden behind the wall";
    renderer->drawLine(a, b, TColor(1, 1, 1, 1), TColor(1, 1, 1, 1), false);
    renderFrames(1);
    const int faded = brightestAround(int(mid.x), int(mid.y));
    EXPECT_GT(faded, wall + 40) << "drawn faded where occluded";
    EXPECT_LT(faded, 200);

    renderer->viewState().paused = true;
    renderer->drawLine(TVec3(-1, 1, 2), TVec3(1, 1, 2), TColor(1, 0, 0, 1), TColor(1, 0, 0, 1), true);
    renderFrames(2);
    EXPECT_NEAR(brightestAround(int(mid.x), int(mid.y)), faded, 3) << "the last unpaused line stays";
    const TVec2 red = overlayPixel(camera, TVec3(0, 1, 2), kWidth, kHeight);
    EXPECT_LT(pixel(int(red.x), int(red.y))[0], 100) << "a line queued while paused is dropped";
    renderer->clearDebugDraw();
    renderFrames(1);
    EXPECT_LT(brightestAround(int(mid.x), int(mid.y)), faded - 40) << "the reset forgets the kept lines";
    // Still paused, a frame that asks for it draws the lines queued for it, and they stay.
    renderer->drawLine(TVec3(-1, 1, 2), TVec3(1, 1, 2), TColor(1, 0, 0, 1), TColor(1, 0, 0, 1), true);
    renderer->requestLineRebuild();
    renderFrames(1);
    EXPECT_GT(pixel(int(red.x), int(red.y))[0], 150) << "drawn while paused when asked";
    renderFrames(1);
    EXPECT_GT(pixel(int(red.x), int(red.y))[0], 150) << "and kept";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The developer switches draw a box around a one-metre cube, over the scene, in the colour of
// its kind; the filters leave out the grids they do not select, and a switch turned off draws
// nothing in the next frame.
TEST_F(OverlayTest, DeveloperSwitchesDrawTheirBoxes)
{
    const int pid = addPalette({TColor(0.3f, 0.3f, 0.3f)});
    Shape* box = place(solidBox(10, 10, 10, pid, 1), TTransform(TVec3(-0.5f, -0.5f, -0.5f), TQuat()), true);
    Body* body = static_cast<Body*>(box->parent);
    body->updateMass();
    body->wake();
    buildShadowVolume();
    ASSERT_EQ(box->proxyTree, 4) << "an awake dynamic shape, in the tree drawn green";
    enum Hue { Cyan, Green, Red, None };
    struct Case {
        const char* what;
        int debugSwitch;
        int32_t largeSize;  // in units of 1,024 voxels
        float corner;       // the box's corner (x, y, z all the same) nearest the camera
        Hue hue;
    };
    const Case cases[] = {
        {"shape bounds", Renderer::kDebugShapeBoxes, 1024, 0.52f, Green},
        {"voxel grid", Renderer::kDebugVoxelBoxes, 1024, 0.5f, Green},
        {"inertia of the awake cube is the cube", Renderer::kDebugInertiaBoxes, 1024, 0.5f, Green},
        {"large grids: 1,000 voxels is not", Renderer::kDebugLargeFilter, 1024, 0.5f, None},
        {"large grids from 0 voxels", Renderer::kDebugLargeFilter, 0, 0.5f, Cyan},
        {"sparse grids: a full one is not", Renderer::kDebugSparseFilter, 1024, 0.5f, None},
    };
    auto hueNear = [this](const TVec2& at, Hue hue) {
        for (int y = int(at.y) - 2; y <= int(at.y) + 2; y++)
            for (int x = int(at.x) - 2; x <= int(at.x) + 2; x++) {
                const Rgb p = pixel(x, y);
                if (hue == Cyan && p[0] < 80 && p[1] > 120 && p[2] > 120)
                    return true;
                if (hue == Green && p[0] < 80 && p[1] > 120 && p[2] < 80)
                    return true;
                if (hue == Red && p[0] > 120 && p[1] < 80 && p[2] < 80)
                    return true;
            }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TVec2 at = overlayPixel(camera, TVec3(c.corner, c.corner, c.corner), kWidth, kHeight);
        renderer->debugLargeObjectSize = c.largeSize;
        renderer->debugSwitches[c.debugSwitch] = true;
        renderFrames(1);
        EXPECT_EQ(hueNear(at, Cyan), c.hue == Cyan);
        EXPECT_EQ(hueNear(at, Green), c.hue == Green);
        renderer->debugSwitches[c.debugSwitch] = false;
        renderFrames(1);
        EXPECT_FALSE(hueNear(at, Cyan) || hueNear(at, Green)) << "gone with its switch";
    }

    // Held to another body by a joint, the awake cube's inertia box takes the second colour.
    Shape* post = place(solidBox(2, 2, 2, pid, 1), TTransform(TVec3(2.0f, -0.5f, -0.5f), TQuat()));
    Joint* joint = new Joint(nullptr);
    joint->attach(box, post);
    renderer->debugSwitches[Renderer::kDebugInertiaBoxes] = true;
    renderFrames(1);
    const TVec2 corner = overlayPixel(camera, TVec3(0.5f, 0.5f, 0.5f), kWidth, kHeight);
    EXPECT_TRUE(hueNear(corner, Red));
    EXPECT_FALSE(hueNear(corner, Green));
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// An outlined box seen head-on gets a ring one pixel wide just outside its silhouette, in the
// outline colour, and no other pixel changes - also when a wall stands in front of it.
TEST_F(OverlayTest, OutlineRingsTheSilhouetteAndNothingElse)
{
    const int pid = addPalette({TColor(0.4f, 0.4f, 0.4f), TColor(0.3f, 0.3f, 0.3f)});
    // A 1 × 1 × 1 m box centred on the view axis, its front face at z = 0.5.
    Shape* box = place(solidBox(10, 10, 10, pid, 1), TTransform(TVec3(-0.5f, -0.5f, -0.5f), TQuat()));
    buildShadowVolume();
    for (int withWall = 0; withWall < 2; withWall++) {
        SCOPED_TRACE(withWall ? "behind a wall" : "in the open");
        if (withWall) {
            place(solidBox(40, 40, 1, pid, 2), TTransform(TVec3(-2.0f, -2.0f, 2.0f), TQuat()));
            buildShadowVolume();
        }
        renderFrames(3);
        const std::vector<uint8_t> before = pixels;
        renderer->drawOutline(box, TColor(1.0f, 0.0f, 0.0f, 1.0f));
        renderer->drawOutline(box, TColor(0.0f, 1.0f, 0.0f, 1.0f));  // the last request wins
        EXPECT_EQ(renderer->outlineCount(), 1);
        renderFrames(1);
        EXPECT_EQ(renderer->outlineCount(), 0);
        const TVec2 lo = overlayPixel(camera, TVec3(-0.5f, -0.5f, 0.5f), kWidth, kHeight);
        const TVec2 hi = overlayPixel(camera, TVec3(0.5f, 0.5f, 0.5f), kWidth, kHeight);
        int ring = 0, stray = 0, inside = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const size_t i = (size_t(y) * kWidth + x) * 3;
                const bool changed = std::abs(int(pixels[i + 1]) - int(before[i + 1])) > 60;
                // Distance outside the silhouette rectangle, in pixels (0 inside).
                const float cx = x + 0.5f, cy = y + 0.5f;
                const float ox = std::max({lo.x - cx, cx - hi.x, 0.0f}), oy = std::max({lo.y - cy, cy - hi.y, 0.0f});
                const float out = std::max(ox, oy);
                if (!changed)
                    continue;
                if (out == 0.0f && std::min({cx - lo.x, hi.x - cx, cy - lo.y, hi.y - cy}) > 1.0f)
                    inside++;
                else if (out <= 2.0f)
                    ring++;
                else
                    stray++;
            }
        const float perimeter = 2.0f * ((hi.x - lo.x) + (hi.y - lo.y));
        EXPECT_GT(float(ring), 0.9f * perimeter);
        EXPECT_LT(float(ring), 1.6f * perimeter);
        EXPECT_EQ(inside, 0);
        EXPECT_EQ(stray, 0);
    }
    // A deleted shape takes its request with it.
    renderer->drawOutline(box, TColor(1, 1, 1, 1));
    renderer->drawHighlight(box, 0.5f);
    renderer->removeOutline(box);
    EXPECT_EQ(renderer->outlineCount(), 0);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// An outlined shape that the frame does not draw (here: not visible) is still outlined through
// its current voxels: carved to its left half, its outline leaves the old right edge.
TEST_F(OverlayTest, AnOutlinedShapeLeftOutOfTheFrameOutlinesItsCurrentVoxels)
{
    const int pid = addPalette({TColor(0.4f, 0.4f, 0.4f)});
    Shape* box = place(solidBox(10, 10, 10, pid, 1), TTransform(TVec3(-0.5f, -0.5f, -0.5f), TQuat()));
    box->shapeFlags &= uint16_t(~ShapeFlag::Visible);
    buildShadowVolume();
    renderFrames(3);
    const std::vector<uint8_t> before = pixels;
    // Changed pixels in a band of rows across the middle, between two world x.
    auto ringBetween = [&](float x0, float x1) {
        const TVec2 a = overlayPixel(camera, TVec3(x0, -0.3f, 0.5f), kWidth, kHeight);
        const TVec2 b = overlayPixel(camera, TVec3(x1, 0.3f, 0.5f), kWidth, kHeight);
        int n = 0;
        for (int y = int(a.y); y <= int(b.y); y++)
            for (int x = int(a.x); x <= int(b.x); x++) {
                const size_t i = (size_t(y) * kWidth + x) * 3;
                if (std::abs(int(pixels[i + 1]) - int(before[i + 1])) > 60)
                    n++;
            }
        return n;
    };
    renderer->drawOutline(box, TColor(0.0f, 1.0f, 0.0f, 1.0f));
    renderFrames(1);
    EXPECT_EQ(renderer->culling().visibleShapeCount, 0);
    EXPECT_GT(ringBetween(0.4f, 0.6f), 20) << "the right edge is outlined";

    VoxelObject* grid = box->grid;
    for (int z = 0; z < 10; z++)
        for (int y = 0; y < 10; y++)
            for (int x = 5; x < 10; x++)
                grid->voxels[grid->indexOf(x, y, z)] = 0;
    grid->markDirtyRegion(5, 0, 0, 10, 10, 10);
    renderer->drawOutline(box, TColor(0.0f, 1.0f, 0.0f, 1.0f));
    renderFrames(1);
    EXPECT_EQ(grid->textureDirty, 0);
    EXPECT_EQ(ringBetween(0.3f, 0.7f), 0) << "nothing is left at the old right edge";
    EXPECT_GT(ringBetween(-0.1f, 0.1f), 20) << "the new right edge is outlined";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A highlight asks the voxel pass to brighten a shape for one frame, except while a screenshot
// is taken.
TEST_F(OverlayTest, AHighlightBrightensAShapeExceptInAScreenshot)
{
    const int pid = addPalette({TColor(0.3f, 0.3f, 0.3f)});
    Shape* box = place(solidBox(10, 10, 10, pid, 1), TTransform(TVec3(-0.5f, -0.5f, -0.5f), TQuat()));
    buildShadowVolume();
    renderer->debugView = "color";
    renderFrames(1);
    const TVec2 c = overlayPixel(camera, TVec3(0.0f, 0.0f, 0.5f), kWidth, kHeight);
    const float plain = patchMean(int(c.x), int(c.y), 3);
    for (const bool screenshot : {true, false}) {
        SCOPED_TRACE(screenshot ? "screenshot" : "play");
        renderer->viewState().screenshot = screenshot;
        renderer->drawHighlight(box, 1.0f);
        renderFrames(1);
        const float lit = patchMean(int(c.x), int(c.y), 3);
        if (screenshot)
            EXPECT_NEAR(lit, plain, 2.0f);
        else
            EXPECT_GT(lit, plain + 30.0f);
    }
    renderer->viewState().screenshot = false;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The muzzle glare faces the camera: a square of its size around its position; a sprite of the
// same texture turned edge-on draws almost nothing, and a sprite behind a wall with the depth
// test is hidden.
TEST_F(OverlayTest, SpritesFaceTheCamera)
{
    ASSERT_NE(renderer->glareTexture(), nullptr) << "gfx/glare.png";
    renderFrames(2);
    const std::vector<uint8_t> before = pixels;
    TTransform eye(TVec3(0.0f, 0.0f, 5.0f), TQuat());
    eye.lookAt(TVec3(0.0f, 0.0f, 0.0f));
    const TVec3 at(0.8f, 0.3f, 0.0f);
    renderer->drawMuzzleGlare(at, eye.rot, 2.0f, TColor(1.0f, 1.0f, 1.0f, 4.0f));
    EXPECT_EQ(renderer->queuedSpriteCount(), 1);
    renderFrames(1);
    EXPECT_EQ(renderer->queuedSpriteCount(), 0);
    const TVec2 c = overlayPixel(camera, at, kWidth, kHeight);
    const TVec2 edge = overlayPixel(camera, at + TVec3(1.0f, 0.0f, 0.0f), kWidth, kHeight);
    const TVec2 top = overlayPixel(camera, at + TVec3(0.0f, 1.0f, 0.0f), kWidth, kHeight);
    const float halfX = edge.x - c.x, halfY = top.y - c.y;
    auto changedAt = [&](float x, float y) {
        const size_t i = (size_t(int(y)) * kWidth + size_t(int(x))) * 3;
        return int(pixels[i]) - int(before[i]);
    };
    EXPECT_GT(changedAt(c.x, c.y), 100) << "bright at its centre";
    EXPECT_NEAR(halfX, halfY, 1.0f) << "square on screen";
    // Along both axes it fades to nothing at its edge, and is just as wide in x as in y.
    for (float f : {0.3f, -0.3f}) {
        EXPECT_GT(changedAt(c.x + f * halfX, c.y), 10);
        EXPECT_GT(changedAt(c.x, c.y + f * halfY), 10);
        EXPECT_NEAR(changedAt(c.x + f * halfX, c.y), changedAt(c.x, c.y + f * halfY), 12);
    }
    EXPECT_LE(changedAt(c.x + 1.1f * halfX, c.y), 2);
    EXPECT_LE(changedAt(c.x, c.y - 1.1f * halfY), 2);

    // The same quad turned edge-on to the camera.
    SpriteRequest side;
    side.texture = renderer->glareTexture();
    side.width = side.height = 2.0f;
    side.transform = TTransform(at, TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), 1.5707964f));
    side.colour = TColor(1.0f, 1.0f, 1.0f, 4.0f);
    side.additive = 1;
    renderer->drawSprite(side);
    renderFrames(1);
    EXPECT_LE(changedAt(c.x + 0.3f * halfX, c.y), 2);

    // While the game is paused the last unpaused frame's sprites stay and new requests are
    // not shown; after the pause a frame without requests draws none.
    renderer->drawMuzzleGlare(at, eye.rot, 2.0f, TColor(1.0f, 1.0f, 1.0f, 4.0f));
    renderFrames(1);
    renderer->viewState().paused = true;
    const TVec3 elsewhere(-0.8f, -0.3f, 0.0f);
    const TVec2 e = overlayPixel(camera, elsewhere, kWidth, kHeight);
    renderer->drawMuzzleGlare(elsewhere, eye.rot, 2.0f, TColor(1.0f, 1.0f, 1.0f, 4.0f));
    renderFrames(1);
    EXPECT_GT(changedAt(c.x, c.y), 100) << "the last unpaused sprite stays";
    EXPECT_LE(changedAt(e.x, e.y), 2) << "a sprite asked for while paused is not shown";
    renderer->viewState().paused = false;
    renderFrames(2);
    EXPECT_LT(changedAt(c.x, c.y), 20) << "at most what the temporal filter still holds";
    EXPECT_LE(changedAt(e.x, e.y), 2);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// Every debug view by its "-debugview" name draws a frame with a light, a point light and an
// outline without an error; the light-volume view shows a point light as a red sphere.
TEST_F(OverlayTest, EveryDebugViewDraws)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    Shape* floor = place(solidBox(60, 1, 60, pid, 1), TTransform(TVec3(-3.0f, -1.0f, -3.0f), TQuat()));
    buildShadowVolume();
    for (int i = 0; i < Renderer::kDebugViewCount; i++) {
        SCOPED_TRACE(Renderer::kDebugViewNames[i]);
        renderer->debugView = Renderer::kDebugViewNames[i];
        renderer->clearPointLights();
        renderFrames(1);  // culling sets up the view the point light is tested against
        renderer->drawPointLight(TVec3(0.0f, 0.0f, 0.0f), TColor(1, 1, 1, 1), 0.1f, 0.1f, 0.5f, 1.0f);
        renderer->drawOutline(floor, TColor(1, 1, 0, 1));
        renderer->debugCross(TVec3(0, 0, 0), TColor(0, 1, 0, 1), 0.5f);
        renderer->drawLine(TVec3(-1, 0.5f, 0), TVec3(1, 0.5f, 0), TColor(1, 1, 1, 1), TColor(0, 0, 1, 1), true);
        renderFrames(1);
        if (renderer->debugView == "lightvolumes") {
            const TVec2 c = overlayPixel(camera, TVec3(0.0f, 0.3f, 0.0f), kWidth, kHeight);
            const Rgb p = pixel(int(c.x), int(c.y));
            EXPECT_GT(p[0], 200);
            EXPECT_LT(p[1], 60);
        }
        EXPECT_EQ(log.errorCount(), 0u) << logText();
    }
}

// The light-volume view draws each volume as a wire frame: over a wall behind a point light, a
// part of the sphere's disc is red (its edges) and most of it still shows the wall.
TEST_F(OverlayTest, TheLightVolumeViewDrawsWireFrames)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(100, 100, 1, pid, 1), TTransform(TVec3(-5.0f, -5.0f, -3.0f), TQuat()));
    buildShadowVolume();
    renderer->debugView = "lightvolumes";
    renderFrames(1);
    const float reach = 1.4f;  // radius + range
    renderer->drawPointLight(TVec3(0.0f, 0.0f, 0.0f), TColor(0.0f, 0.0f, 0.0f, 1.0f), 0.1f, 0.1f, reach - 0.1f, 0.0f);
    renderFrames(1);
    const TVec2 c = overlayPixel(camera, TVec3(0.0f, 0.0f, 0.0f), kWidth, kHeight);
    const float radius = overlayPixel(camera, TVec3(0.0f, reach * 0.8f, 0.0f), kWidth, kHeight).y - c.y;
    ASSERT_GT(radius, 30.0f);
    int inside = 0, red = 0;
    for (int y = int(c.y - radius); y <= int(c.y + radius); y++)
        for (int x = int(c.x - radius); x <= int(c.x + radius); x++) {
            if ((TVec2(float(x), float(y)) - c).length() > radius)
                continue;
            const Rgb p = pixel(x, y);
            inside++;
            if (p[0] > 200 && p[1] < 60)
                red++;
        }
    EXPECT_GT(red, inside / 20) << "edges drawn";
    EXPECT_LT(red, inside * 2 / 3) << "not filled";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A cube dropped a hair into a slab: after one physics step the contacts switch marks every
// contact point with a small yellow cross and normal (drawn over the scene), nothing yellow
// lies away from the contacts, and the marks go with the switch.
TEST_F(OverlayTest, ContactsSwitchMarksThePhysicsContacts)
{
    const int pid = addPalette({TColor(0.3f, 0.3f, 0.3f)});
    place(solidBox(30, 2, 30, pid, 1), TTransform(TVec3(-1.5f, -0.2f, -1.5f), TQuat()));  // top at y 0
    Shape* cube = place(solidBox(4, 4, 4, pid, 1), TTransform(TVec3(-0.2f, -0.01f, -0.2f), TQuat()), true);
    Body* body = static_cast<Body*>(cube->parent);
    body->updateMass();
    body->setTransform(body->transform);
    body->wake();
    buildShadowVolume();
    lookAt(TVec3(0.0f, 0.8f, 1.2f), TVec3(0.0f, 0.0f, 0.0f));
    for (Entity* e : scene->kindList(EntityKind::Body))
        static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
    scene->physics()->step(1.0f / 60.0f);
    TArray<VoxelContact> contacts;
    scene->physics()->getContacts(contacts);
    ASSERT_GT(contacts.count(), 0);

    auto yellow = [](const Rgb& p) { return p[0] > 150 && p[1] > 150 && p[2] < 90; };
    auto nearestContact = [&](int x, int y) {
        float best = 1e9f;
        for (const VoxelContact& c : contacts)
            best = std::min(best, (overlayPixel(camera, c.point, kWidth, kHeight) - TVec2(x + 0.5f, y + 0.5f)).length());
        return best;
    };
    for (int on = 1; on >= 0; on--) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        renderer->debugSwitches[Renderer::kDebugContacts] = on != 0;
        renderFrames(1);
        int marked = 0, stray = 0;
        for (const VoxelContact& c : contacts) {
            const TVec2 at = overlayPixel(camera, c.point, kWidth, kHeight);
            bool found = false;
            for (int y = int(at.y) - 2; y <= int(at.y) + 2 && !found; y++)
                for (int x = int(at.x) - 2; x <= int(at.x) + 2 && !found; x++)
                    found = x >= 0 && y >= 0 && x < kWidth && y < kHeight && yellow(pixel(x, y));
            marked += found;
        }
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                stray += yellow(pixel(x, y)) && nearestContact(x, y) > 8.0f;  // the marks reach 5 cm
        EXPECT_EQ(marked, on ? contacts.count() : 0);
        EXPECT_EQ(stray, 0);
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The drawing natives as the game's host receives them: optional colours read from their first
// argument on, outlines of one shape or every shape of a body, clamped sprite colours and
// normalised rotations, one handle per sprite path, and nothing for bad handles, wrongly typed
// arguments or points that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script_world_test_support.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/scene_host.h"

namespace {

struct DrawCall {
    std::string what;
    TVec3 from, to;
    TColor colour;
    const Shape* shape = nullptr;
    float amount = 0.0f;
    void* sprite = nullptr;
    TTransform transform;
    float width = 0.0f, height = 0.0f;
    bool depthTest = false, additive = false;
};

class RecordingDrawHost : public SceneHost {
public:
    void debugLine(const TVec3& from, const TVec3& to, const TColor& colour) override
    {
        calls.push_back({"debugLine", from, to, colour});
    }
    void drawLine(const TVec3& from, const TVec3& to, const TColor& colour) override
    {
        calls.push_back({"drawLine", from, to, colour});
    }
    void drawOutline(const Shape* shape, const TColor& colour) override
    {
        DrawCall c{"outline"};
        c.shape = shape;
        c.colour = colour;
        calls.push_back(c);
    }
    void drawHighlight(const Shape* shape, float amount) override
    {
        DrawCall c{"highlight"};
        c.shape = shape;
        c.amount = amount;
        calls.push_back(c);
    }
    void drawSprite(void* sprite, const TTransform& transform, float width, float height, const TColor& colour,
                    bool depthTest, bool additive) override
    {
        DrawCall c{"sprite"};
        c.sprite = sprite;
        c.transform = transform;
        c.width = width;
        c.height = height;
        c.colour = colour;
        c.depthTest = depthTest;
        c.additive = additive;
        calls.push_back(c);
    }
    std::vector<DrawCall> calls;
};

// The sprite images the hook "loads": any path naming a .png gets an object.
int gSpriteImage = 0;

class DebugNativesTest : public ScriptWorldFixture {
protected:
    DebugNativesTest()
    {
        scene.setHost(&recorder);
        saved = scriptHostHooks();
        ScriptHostHooks hooks = saved;
        hooks.loadResource = [](int32_t kind, const TString& path, bool) -> void* {
            return kind == ScriptResource::Sprite && path.endsWith(".png") ? &gSpriteImage : nullptr;
        };
        setScriptHostHooks(hooks);
    }
    ~DebugNativesTest() override
    {
        setScriptHostHooks(saved);
        scene.setHost(nullptr);
    }

    std::vector<DrawCall> take(const std::string& code)
    {
        recorder.calls.clear();
        run(code);
        return recorder.calls;
    }

    RecordingDrawHost recorder;
    ScriptHostHooks saved;
};

void expectColour(const TColor& c, float r, float g, float b, float a)
{
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

} // namespace

TEST_F(DebugNativesTest, LinesReadTheirColourFromTheThirdArgumentOn)
{
    struct Case {
        const char* code;
        const char* what;
        TColor colour;
    };
    const Case cases[] = {
        {"DebugLine({0,0,0}, {1,2,3})", "debugLine", TColor(1, 1, 1, 1)},
        {"DebugLine({0,0,0}, {1,2,3}, 1)", "debugLine", TColor(1, 0, 0, 1)},
        {"DrawLine({0,0,0}, {1,2,3}, 0.2, 0.4, 0.6, 0.5)", "drawLine", TColor(0.2f, 0.4f, 0.6f, 0.5f)},
        {"DrawLine({0,0,0}, {1,2,3}, 0/0, 1, 'x')", "drawLine", TColor(0, 1, 0, 1)},  // NaN and text read as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<DrawCall> calls = take(c.code);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, c.what);
        EXPECT_FLOAT_EQ(calls[0].to.z, 3.0f);
        expectColour(calls[0].colour, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
    }

    // A cross: three lines 0.04 m long along x, y and z through the point.
    const std::vector<DrawCall> cross = take("DebugCross({1,2,3}, 0, 1, 0)");
    ASSERT_EQ(cross.size(), 3u);
    for (int axis = 0; axis < 3; axis++) {
        const TVec3 d = cross[size_t(axis)].to - cross[size_t(axis)].from;
        EXPECT_NEAR((&d.x)[axis], 0.04f, 1e-6f);
        EXPECT_NEAR(d.length(), 0.04f, 1e-6f);
        expectColour(cross[size_t(axis)].colour, 0, 1, 0, 1);
    }

    // Points that are not finite draw nothing; none of these is an error of the script.
    EXPECT_TRUE(take("DebugLine({0/0,0,0}, {1,2,3}) DrawLine({0,0,0}, {1/0,0,0}) DebugCross({0,-1/0,0})").empty());
}

TEST_F(DebugNativesTest, OutlinesAndHighlightsOfShapesAndBodies)
{
    Body* body = makeBody(true);
    Shape* a = addShape(body, makeGrid(2, 2, 2));
    Shape* b = addShape(body, makeGrid(2, 2, 2));

    std::vector<DrawCall> calls = take("DrawBodyOutline(" + h(body) + ", 0.5)");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE((calls[0].shape == a && calls[1].shape == b) || (calls[0].shape == b && calls[1].shape == a));
    for (const DrawCall& c : calls)
        expectColour(c.colour, 1, 1, 1, 0.5f);

    calls = take("DrawShapeOutline(" + h(a) + ", 0.1, 0.2, 0.3, 0.4)");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].shape, a);
    expectColour(calls[0].colour, 0.1f, 0.2f, 0.3f, 0.4f);

    calls = take("DrawShapeHighlight(" + h(b) + ", 0.25) DrawBodyHighlight(" + h(body) + ", 0/0)");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].shape, b);
    EXPECT_FLOAT_EQ(calls[0].amount, 0.25f);
    EXPECT_FLOAT_EQ(calls[1].amount, 0.0f) << "NaN reads as 0";

    // Bad handles, a body's handle where a shape is asked for, and text: nothing.
    EXPECT_TRUE(take("DrawShapeOutline(9999, 1) DrawBodyOutline(" + h(a) + ", 1) DrawShapeHighlight('x', 1)" +
                     " DrawShapeOutline(" + h(body) + ")")
                    .empty());
}

TEST_F(DebugNativesTest, SpritesClampTheirColourAndNeedALoadedImage)
{
    run("a = LoadSprite('glow.png') b = LoadSprite('glow.png') c = LoadSprite('missing.dds')"
        " out = tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c)");
    EXPECT_EQ(run(""), "1,1,2") << "one handle per path; an unreadable file still gets one";

    std::vector<DrawCall> calls =
        take("DrawSprite(a, {pos={1,2,3}, rot={0,0,0,2}}, 2, 3, 100, -1, 0.5, 2, true, true)");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sprite, &gSpriteImage);
    EXPECT_FLOAT_EQ(calls[0].transform.pos.y, 2.0f);
    EXPECT_NEAR(calls[0].transform.rot.w, 1.0f, 1e-6f) << "the rotation is normalised";
    EXPECT_FLOAT_EQ(calls[0].width, 2.0f);
    EXPECT_FLOAT_EQ(calls[0].height, 3.0f);
    expectColour(calls[0].colour, 32.0f, 0.0f, 0.5f, 1.0f);
    EXPECT_TRUE(calls[0].depthTest);
    EXPECT_TRUE(calls[0].additive);

    calls = take("DrawSprite(a, {pos={0,0,0}}, 1, 1)");
    ASSERT_EQ(calls.size(), 1u);
    expectColour(calls[0].colour, 1, 1, 1, 1);
    EXPECT_FALSE(calls[0].depthTest);
    EXPECT_FALSE(calls[0].additive);
    EXPECT_TRUE(std::isfinite(calls[0].transform.rot.w)) << "a missing rotation stays finite";

    // Handle 0, a handle past the list, one without an image, text and a point not finite.
    EXPECT_TRUE(take("DrawSprite(0, {pos={0,0,0}}, 1, 1) DrawSprite(3, {pos={0,0,0}}, 1, 1)"
                     " DrawSprite(c, {pos={0,0,0}}, 1, 1) DrawSprite('a', {pos={0,0,0}}, 1, 1)"
                     " DrawSprite(a, {pos={0/0,0,0}}, 1, 1)")
                    .empty());
}

namespace {

// The voxels of a grid as one string of palette indices (x fastest).
std::string voxelsOf(const VoxelObject& g)
{
    return std::string(reinterpret_cast<const char*>(g.voxels), size_t(g.getVoxelTotal()));
}

int filled(const VoxelObject& g)
{
    int n = 0;
    for (int64_t i = 0; i < g.getVoxelTotal(); i++)
        n += g.voxels[i] != 0;
    return n;
}

} // namespace

// The box takes the brush's index whichever way its corners are given, clamped to the grid, and
// the body gets its mass; index 0 empties it.
TEST_F(DebugNativesTest, ShapeBoxFillsAndEmptiesWithTheBrush)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, makeGrid(8, 8, 8));
    const std::string s = h(shape);
    run("SetBrush('cube', 1, 3) DrawShapeBox(" + s + ", 1, 2, 3, 4, 5, 6)");
    const std::string forward = voxelsOf(*shape->grid);
    EXPECT_EQ(filled(*shape->grid), 4 * 4 * 4);
    EXPECT_EQ(shape->grid->voxels[shape->grid->indexOf(4, 5, 6)], 3);
    EXPECT_GT(body->invMass, 0.0f);

    run("SetBrush('cube', 1, 0) DrawShapeBox(" + s + ", 0, 0, 0, 7, 7, 7)");
    EXPECT_EQ(filled(*shape->grid), 0);
    run("SetBrush('cube', 1, 3) DrawShapeBox(" + s + ", 4, 5, 6, 1, 2, 3)");
    EXPECT_EQ(voxelsOf(*shape->grid), forward) << "corners in reverse order fill the same box";
    run("SetBrush('cube', 1, 0) DrawShapeBox(" + s + ", -100, -100, 0/0, 1e12, 1e12, 4)");
    EXPECT_EQ(filled(*shape->grid), 4 * 4 * 2) << "clamped to the grid; NaN reads as 0";
    run("DrawShapeBox(" + h(body) + ", 0, 0, 0, 7, 7, 7) DrawShapeBox(9999, 0, 0, 0, 7, 7, 7)");
}

// Lines of voxels: one brush per cell, a 3 × 3 × 3 block around each cell for the cube of 3,
// the same noise for the same call, and paint mode that only recolours what is there.
TEST_F(DebugNativesTest, ShapeLineDragsTheBrushAlongTheCells)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, makeGrid(16, 16, 16));
    VoxelObject& g = *shape->grid;
    const std::string s = h(shape);

    run("SetBrush('sphere', 1, 2) DrawShapeLine(" + s + ", 5, 5, 5, 5, 5, 5)");
    EXPECT_EQ(filled(g), 1) << "equal ends apply the brush once";
    run("DrawShapeLine(" + s + ", 0, 0, 0, 15, 0, 0)");
    EXPECT_EQ(filled(g), 17) << "one voxel per cell of a straight line";
    run("SetBrush('cube', 1, 0) DrawShapeBox(" + s + ", 0, 0, 0, 15, 15, 15)");

    run("SetBrush('cube', 3, 4) DrawShapeLine(" + s + ", 4, 8, 8, 10, 8, 8)");
    EXPECT_EQ(filled(g), 9 * 3 * 3) << "a 3 x 3 x 3 block around every cell";
    EXPECT_EQ(g.voxels[g.indexOf(3, 7, 9)], 4);

    // Paint: across empty space nothing changes, across solid voxels they take the index.
    run("SetBrush('cube', 1, 6) DrawShapeLine(" + s + ", 0, 1, 1, 15, 1, 1, true)");
    EXPECT_EQ(filled(g), 9 * 3 * 3);
    run("DrawShapeLine(" + s + ", 0, 8, 8, 15, 8, 8, true)");
    EXPECT_EQ(filled(g), 9 * 3 * 3);
    EXPECT_EQ(g.voxels[g.indexOf(6, 8, 8)], 6);

    run("SetBrush('cube', 1, 0) DrawShapeBox(" + s + ", 0, 0, 0, 15, 15, 15)");
    run("SetBrush('noise', 4, 5) DrawShapeLine(" + s + ", 2, 3, 4, 12, 9, 7)");
    const std::string first = voxelsOf(g);
    EXPECT_GT(filled(g), 10);
    run("SetBrush('cube', 1, 0) DrawShapeBox(" + s + ", 0, 0, 0, 15, 15, 15)");
    run("SetBrush('noise', 4, 5) DrawShapeLine(" + s + ", 2, 3, 4, 12, 9, 7)");
    EXPECT_EQ(voxelsOf(g), first) << "the same call draws the same noise";
    // A line that leaves the grid, and endless coordinates, stop within their steps.
    run("DrawShapeLine(" + s + ", 8, 8, 8, 1e12, -1e12, 0/0)");

    // Only the written box's caches are brought up to date: they must be what a full rebuild
    // gives, at the grid's edge (faces of the neighbours) and for lines that empty voxels too.
    run("SetBrush('cube', 1, 3) DrawShapeBox(" + s + ", 0, 0, 0, 15, 15, 15)");
    const char* lines[] = {"SetBrush('sphere', 3, 0) DrawShapeLine(" /* carve */, "SetBrush('cube', 2, 7) DrawShapeLine("};
    for (const char* brush : lines) {
        for (const char* ends : {", 0, 0, 0, 15, 3, 2)", ", 7, 15, 7, 7, 15, 15)", ", 5, 5, 5, 5, 5, 5)"}) {
            SCOPED_TRACE(std::string(brush) + ends);
            run(std::string(brush) + s + ends);
            const int32_t count = g.voxelCount;
            const std::vector<uint8_t> flags(g.collisionFlags, g.collisionFlags + g.getVoxelTotal());
            const size_t spanBytes = size_t(g.sizeY + 1) * size_t(g.sizeZ) * 2;
            const std::vector<uint8_t> spans(g.rowSpans, g.rowSpans + spanBytes);
            g.rebuildCaches();
            g.countVoxels();
            EXPECT_EQ(count, g.voxelCount);
            EXPECT_TRUE(flags == std::vector<uint8_t>(g.collisionFlags, g.collisionFlags + g.getVoxelTotal()));
            EXPECT_TRUE(spans == std::vector<uint8_t>(g.rowSpans, g.rowSpans + spanBytes));
        }
    }
}

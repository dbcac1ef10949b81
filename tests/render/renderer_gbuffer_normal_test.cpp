// The voxel pass's G-buffer against a plain CPU walk through the same grid: for every pixel,
// whether a voxel covers it, the face the view ray enters it through (the normal target) and its
// palette colour. The walk is the textbook voxel traversal, written here independently of the
// engine's own ray cast and of the shader's coarse levels.
#include <GL/glew.h>

#include <algorithm>

#include "render_test_support.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"

namespace {

struct GridHit {
    bool hit = false;
    Int3 voxel;
    int axis = 0;      // the axis of the face crossed into the voxel
    float sign = 0.0f; // the face normal's sign along that axis
    float edge = 1.0f; // how near (in voxels) the hit point lies to an edge of that face
};

// Walks the grid from a box-space origin along a unit direction. `seeGlassAt` says whether a
// glass voxel stops this pixel's ray (the pass dithers glass on a checkerboard).
GridHit walkGrid(const VoxelObject& grid, const TVec3& origin, const TVec3& dir, bool seeGlassAt)
{
    GridHit out;
    const float s = grid.voxelSize;
    const float size[3] = {grid.sizeX * s, grid.sizeY * s, grid.sizeZ * s};
    const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {dir.x, dir.y, dir.z};
    float tEnter = 0.0f, tExit = 1e30f;
    int axis = -1;
    for (int a = 0; a < 3; a++) {
        if (std::abs(d[a]) < 1e-9f) {
            if (o[a] < 0.0f || o[a] > size[a])
                return out;
            continue;
        }
        float t0 = (0.0f - o[a]) / d[a], t1 = (size[a] - o[a]) / d[a];
        if (t0 > t1)
            std::swap(t0, t1);
        if (t0 > tEnter) {
            tEnter = t0;
            axis = a;
        }
        tExit = std::min(tExit, t1);
    }
    if (tEnter >= tExit || axis < 0)
        return out;  // a miss, or a camera inside the box (not a case here)
    const int n[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    int cell[3], step[3];
    float tMax[3], tDelta[3];
    for (int a = 0; a < 3; a++) {
        const float p = o[a] + d[a] * tEnter;
        cell[a] = a == axis ? (d[a] > 0.0f ? 0 : n[a] - 1) : std::clamp(int(std::floor(p / s)), 0, n[a] - 1);
        step[a] = d[a] > 0.0f ? 1 : -1;
        tDelta[a] = std::abs(d[a]) > 1e-9f ? s / std::abs(d[a]) : 1e30f;
        const float boundary = float(cell[a] + (d[a] > 0.0f ? 1 : 0)) * s;
        tMax[a] = std::abs(d[a]) > 1e-9f ? (boundary - o[a]) / d[a] : 1e30f;
    }
    float t = tEnter;
    const Palette& palette = grid.getPalette();
    for (;;) {
        const uint8_t index = grid.voxels[grid.indexOf(cell[0], cell[1], cell[2])];
        if (index != 0 && (palette.entries[index].color.a >= 1.0f || seeGlassAt)) {
            out.hit = true;
            out.voxel = Int3(cell[0], cell[1], cell[2]);
            out.axis = axis;
            out.sign = d[axis] > 0.0f ? -1.0f : 1.0f;
            for (int a = 0; a < 3; a++) {
                if (a == axis)
                    continue;
                const float f = (o[a] + d[a] * t) / s - float(cell[a]);
                out.edge = std::min(out.edge, std::min(std::abs(f), std::abs(1.0f - f)));
            }
            return out;
        }
        axis = tMax[0] <= tMax[1] ? (tMax[0] <= tMax[2] ? 0 : 2) : (tMax[1] <= tMax[2] ? 1 : 2);
        t = tMax[axis];
        cell[axis] += step[axis];
        if (cell[axis] < 0 || cell[axis] >= n[axis])
            return out;
        tMax[axis] += tDelta[axis];
    }
}

class GBufferNormalTest : public RenderTest {
protected:
    // Reads a colour target of the G-buffer as bytes (4 a pixel, rows bottom up).
    std::vector<int8_t> readTarget(int index, GLenum type)
    {
        const auto* texture = static_cast<TTextureOpenGL*>(renderer->gbuffer()->colour[index]);
        std::vector<int8_t> data(size_t(kWidth) * kHeight * 4);
        glBindTexture(GL_TEXTURE_2D, texture->name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, data.data());
        return data;
    }

    struct Tally {
        int hits = 0, checked = 0, silhouetteMisses = 0, normalMisses = 0, colourMisses = 0, colourChecked = 0;
    };

    // One frame of `grid` placed at `at`, seen from `eye`, against the CPU walk.
    Tally compare(VoxelObject* grid, const TTransform& at, const TVec3& eye)
    {
        Tally tally;
        Shape* shape = place(grid, at);
        const TAabb box = grid->getLocalBounds().transformed(at);
        lookAt(eye, box.center());
        renderFrames(1);
        ctx->beginRender();
        const std::vector<int8_t> normals = readTarget(1, GL_BYTE);
        const std::vector<int8_t> colours = readTarget(0, GL_UNSIGNED_BYTE);
        ctx->endRender();
        const Palette& palette = grid->getPalette();
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                TVec3 origin, dir;
                pixelRay(x, y, origin, dir);
                const GridHit h = walkGrid(*grid, at.inverseTransformPoint(origin), TQuat::rotateInverse(at.rot, dir),
                                           ((x + y) & 1) == 1);
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
                const TVec3 got(normals[i] / 127.0f, normals[i + 1] / 127.0f, normals[i + 2] / 127.0f);
                const bool covered = got.length() > 0.5f;
                // Rays grazing a voxel's edge may go either way on the GPU and here.
                if (h.hit && h.edge < 0.02f)
                    continue;
                tally.checked++;
                if (covered != h.hit) {
                    tally.silhouetteMisses++;
                    continue;
                }
                if (!h.hit)
                    continue;
                tally.hits++;
                TVec3 local;
                (&local.x)[h.axis] = h.sign;
                const TVec3 expected = TQuat::rotate(at.rot, local);
                if (normalize(got).dot(expected) < 0.9f)
                    tally.normalMisses++;
                const uint8_t index = grid->voxels[grid->indexOf(h.voxel.x, h.voxel.y, h.voxel.z)];
                const TColor c = palette.entries[index].color;
                if (c.a < 1.0f || index >= Palette::kUnphysicalIndex)
                    continue;  // glass and the special entries carry texture detail
                tally.colourChecked++;
                const int want[3] = {int(std::round(c.r * 255.0f)), int(std::round(c.g * 255.0f)),
                                     int(std::round(c.b * 255.0f))};
                for (int k = 0; k < 3; k++)
                    if (std::abs(int(uint8_t(colours[i + size_t(k)])) - want[k]) > 3) {
                        tally.colourMisses++;
                        break;
                    }
            }
        }
        scene->reset();
        (void)shape;
        return tally;
    }
};

} // namespace

// A solid box seen head-on and from several angles, then sample models: every covered pixel
// carries the normal of the face the CPU walk enters, the silhouette and the palette colour
// agree. Head-on views of a box's face are where a march that loses the axis of its last step
// when it descends to the finest level shows the wrong axis on a large share of the face.
TEST_F(GBufferNormalTest, NormalSilhouetteAndColourMatchACpuWalkThroughTheGrid)
{
    const int pid = addPalette({TColor(0.8f, 0.4f, 0.2f), TColor(0.2f, 0.6f, 0.9f)});
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 50.0f);
    struct Case {
        const char* model;  // null: a 16³ box
        float yaw;
        TVec3 eye;          // from the box's centre
    };
    const Case cases[] = {
        {nullptr, 0.0f, TVec3(0.0f, 0.0f, 3.0f)},
        {nullptr, 0.0f, TVec3(0.3f, 0.2f, 3.0f)},
        {nullptr, 0.0f, TVec3(0.0f, 3.0f, 0.01f)},
        {nullptr, 0.7f, TVec3(2.0f, 1.5f, 2.5f)},
        {nullptr, 0.3f, TVec3(-2.5f, -1.0f, 1.5f)},
        {"chr_army1a.vox", 0.5f, TVec3(1.2f, 0.8f, 2.2f)},
        {"chr_army1a.vox", 0.0f, TVec3(0.0f, 0.4f, 2.5f)},
        {"obj_table3b.vox", 2.0f, TVec3(-1.5f, 2.0f, 1.5f)},
        {"veh_suv2.vox", 0.4f, TVec3(1.0f, 0.6f, 1.2f)},
        {"obj_arcade2.vox", -0.6f, TVec3(1.0f, 1.0f, -3.0f)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.model ? k.model : "box") << " yaw " << k.yaw);
        // A model the sample folder lacks (only the demo level's are in the checkout) is
        // replaced by one that is there.
        const char* model = k.model && sampleModel(k.model).empty() ? "obj_sign6.vox" : k.model;
        VoxelObject* grid = model ? loadModel(model) : solidBox(16, 16, 16, pid, 1);
        ASSERT_NE(grid, nullptr);
        const TQuat rot = TQuat::fromAxisAngle(kAxisY, k.yaw);
        const TVec3 half = grid->getLocalBounds().max * 0.5f;
        // The grid's centre at the origin.
        const TTransform at(TQuat::rotate(rot, half) * -1.0f, rot);
        const float reach = std::max(1.0f, grid->getLocalBounds().max.length());
        const Tally t = compare(grid, at, k.eye * reach);
        ASSERT_GT(t.hits, 2000) << "the grid should fill a good part of the view";
        EXPECT_LE(t.silhouetteMisses, t.checked / 200) << t.checked << " pixels";
        EXPECT_LE(t.normalMisses, t.hits / 200) << t.hits << " hits";
        EXPECT_LE(t.colourMisses, t.colourChecked / 200) << t.colourChecked << " coloured hits";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The held tool's model (shape flag 0x40, drawn for the tool's body) marks its opaque pixels as
// excluded from disocclusion in the G-buffer's flags; an ordinary shape beside it does not.
TEST_F(GBufferNormalTest, TheToolModelsPixelsAreExcludedFromDisocclusion)
{
    const int pid = addPalette({TColor(0.8f, 0.4f, 0.2f)});
    Shape* tool = place(solidBox(8, 8, 8, pid, 1), TTransform(TVec3(-1.2f, -0.4f, -0.4f), TQuat()));
    Shape* other = place(solidBox(8, 8, 8, pid, 1), TTransform(TVec3(0.4f, -0.4f, -0.4f), TQuat()));
    tool->shapeFlags = ShapeFlag::ToolModel;
    renderer->viewState().toolBody = tool->getBody();
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 50.0f);
    lookAt(TVec3(0.0f, 0.0f, 3.0f), TVec3(0.0f, 0.0f, 0.0f));
    renderFrames(1);
    ctx->beginRender();
    const std::vector<int8_t> normals = readTarget(1, GL_BYTE);
    ctx->endRender();
    auto flagsAt = [&](const TVec3& p) {
        TVec2 px;
        EXPECT_TRUE(toPixel(p, px));
        return int(normals[(size_t(px.y) * kWidth + size_t(px.x)) * 4 + 3]);  // flags / 127 as a signed byte
    };
    EXPECT_EQ(flagsAt(TVec3(-0.8f, 0.0f, 0.4f)) & 2, 2) << "tool model";
    EXPECT_EQ(flagsAt(TVec3(0.8f, 0.0f, 0.4f)) & 2, 0) << "ordinary shape";
    (void)other;
    renderer->viewState().toolBody = nullptr;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

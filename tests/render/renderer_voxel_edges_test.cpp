// Where the voxel pass's coverage ends: every pixel whose view ray passes through a box of
// voxels is covered, and no other, against the exact ray-box distances worked out here. Close
// up a millimetre is a pixel, so a march that stops short of the box's far side loses the
// outline's last pixel, and a biased step length on a nearly parallel axis lets rays beside a
// face hit it.
#include <GL/glew.h>

#include "render_test_support.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"

namespace {

class VoxelEdgeTest : public RenderTest {
protected:
    // Whether each pixel of the G-buffer's normal target holds a surface (rows bottom up).
    std::vector<bool> coveredPixels()
    {
        const auto* texture = static_cast<TTextureOpenGL*>(renderer->gbuffer()->colour[1]);
        std::vector<int8_t> data(size_t(kWidth) * kHeight * 4);
        ctx->beginRender();
        glBindTexture(GL_TEXTURE_2D, texture->name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_BYTE, data.data());
        ctx->endRender();
        std::vector<bool> covered(size_t(kWidth) * kHeight);
        for (size_t i = 0; i < covered.size(); i++) {
            const float x = data[i * 4] / 127.0f, y = data[i * 4 + 1] / 127.0f, z = data[i * 4 + 2] / 127.0f;
            covered[i] = x * x + y * y + z * z > 0.25f;
        }
        return covered;
    }
};

// How far a ray runs inside the box [lo, hi], 0 when it misses.
float chordLength(const TVec3& o, const TVec3& d, const TVec3& lo, const TVec3& hi)
{
    float in = 0.0f, out = 0.0f;
    return rayBoxSpan(o, d, lo, hi, in, out) ? out - in : 0.0f;
}

} // namespace

TEST_F(VoxelEdgeTest, CoverageEndsExactlyAtTheBoxOfVoxels)
{
    const int pid = addPalette({TColor(0.8f, 0.4f, 0.2f)});
    // A near far plane, so that the depth view's bytes are 2 cm apart.
    constexpr float kFar = 5.0f;
    struct Case {
        const char* what;
        int voxels;  // a cube of this many voxels a side (0.1 m each)
        enum { kSolid, kComb, kFloor } fill;  // all voxels; the even columns along x (slabs with
                                             // gaps between); the bottom layer only
        TVec3 eye;   // from the cube's centre
        TVec3 look;  // the point looked at, from the cube's centre
        float fieldOfView = 60.0f;  // vertical, in degrees
    };
    const Case cases[] = {
        {"one voxel close up, obliquely", 1, Case::kSolid, TVec3(0.09f, 0.07f, 0.12f), TVec3()},
        {"one voxel close up, from above and aside", 1, Case::kSolid, TVec3(-0.05f, 0.14f, 0.08f), TVec3()},
        {"one voxel close up, head-on", 1, Case::kSolid, TVec3(0.0f, 0.0f, 0.16f), TVec3()},
        {"a 16-voxel cube head-on", 16, Case::kSolid, TVec3(0.0f, 0.0f, 3.2f), TVec3()},
        // Rays down the gaps run nearly parallel to the slabs' faces.
        {"16 slabs of voxels head-on", 16, Case::kComb, TVec3(0.05f, 0.0f, 2.4f), TVec3()},
        // Two millimetres above a floor, looking level: the rows just below the horizon meet
        // the floor a metre or more away, at a glancing angle.
        {"a floor seen along its top", 16, Case::kFloor, TVec3(0.0f, -0.698f, 1.2f), TVec3(0.0f, -0.698f, 0.0f)},
        // Three millimetres above a 4 m floor through a one-degree lens: the rows just below
        // the horizon fall 0.1 to 2 mm a metre, so the step towards the floor is ten thousand
        // times the step along the view. Such a row meets the floor 1.5 m to 4 m away, or
        // passes over its far edge.
        {"a long floor seen along its top through a narrow lens", 40, Case::kFloor, TVec3(0.0f, -1.897f, 2.05f),
         TVec3(0.0f, -1.897f, 0.0f), 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera.setPerspective(float(kWidth) / float(kHeight), c.fieldOfView, 0.02f, kFar);
        const float side = 0.1f * float(c.voxels);
        const TVec3 lo(-side * 0.5f, -side * 0.5f, -side * 0.5f), hi = lo * -1.0f;
        VoxelObject* grid = solidBox(c.voxels, c.voxels, c.voxels, pid, 1);
        // The solid parts as boxes, for the exact distances.
        std::vector<std::pair<TVec3, TVec3>> solids;
        if (c.fill == Case::kComb) {
            for (int x = 1; x < c.voxels; x += 2)
                for (int y = 0; y < c.voxels; y++)
                    for (int z = 0; z < c.voxels; z++)
                        grid->voxels[grid->indexOf(x, y, z)] = 0;
            for (int x = 0; x < c.voxels; x += 2)
                solids.push_back({TVec3(lo.x + 0.1f * float(x), lo.y, lo.z), TVec3(lo.x + 0.1f * float(x + 1), hi.y, hi.z)});
        } else if (c.fill == Case::kFloor) {
            for (int x = 0; x < c.voxels; x++)
                for (int y = 1; y < c.voxels; y++)
                    for (int z = 0; z < c.voxels; z++)
                        grid->voxels[grid->indexOf(x, y, z)] = 0;
            solids.push_back({lo, TVec3(hi.x, lo.y + 0.1f, hi.z)});
        } else {
            solids.push_back({lo, hi});
        }
        place(grid, TTransform(lo, TQuat()));
        lookAt(c.eye, c.look);
        // One frame: the G-buffer tells coverage, the depth view each pixel's distance.
        renderer->debugView = "depth";
        renderFrames(1);
        renderer->debugView = "";
        const std::vector<bool> covered = coveredPixels();
        TMat4 inverseView;
        camera.view().inverse(inverseView);
        const TVec3 forward(-inverseView[8], -inverseView[9], -inverseView[10]);
        int inside = 0, missed = 0, extra = 0, tooNear = 0, tooFar = 0;
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                TVec3 o, d;
                pixelRay(x, y, o, d);
                // Rays that only graze a solid (under a fifth of a millimetre inside it, or
                // passing within a twentieth of one of its faces) may go either way in float
                // arithmetic.
                const TVec3 margin(0.00005f, 0.00005f, 0.00005f);
                bool hit = false, grazing = false;
                float distance = 1e9f;
                for (const auto& [a, b] : solids) {
                    const float chord = chordLength(o, d, a, b);
                    hit = hit || chord > 0.0f;
                    if (chord > 0.0f)
                        distance = std::min(distance, rayBoxDistance(o, d, a, b));
                    grazing = grazing || (chord > 0.0f && chord < 0.0002f) ||
                              (chordLength(o, d, a - margin, b + margin) > 0.0f) !=
                                  (chordLength(o, d, a + margin, b - margin) > 0.0f);
                }
                if (grazing)
                    continue;
                const bool got = covered[size_t(y) * kWidth + size_t(x)];
                inside += hit;
                missed += hit && !got;
                extra += !hit && got;
                if (hit && got) {
                    // The depth view shows the view depth over the far distance as a byte.
                    const float viewDepth = (d * distance).dot(forward) + (o - inverseView.translation()).dot(forward);
                    const int want = int(viewDepth / kFar * 255.0f + 0.5f), gotDepth = pixel(x, y)[0];
                    tooNear += gotDepth < want - 1;
                    tooFar += gotDepth > want + 1;
                }
            }
        }
        ASSERT_GT(inside, 2000) << "the box fills a good part of the view";
        EXPECT_EQ(missed, 0) << inside << " pixels see the box";
        EXPECT_EQ(extra, 0);
        EXPECT_EQ(tooNear, 0) << "hits nearer than the surface";
        EXPECT_EQ(tooFar, 0) << "hits beyond the surface";
        scene->reset();
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

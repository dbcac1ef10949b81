// Reflections on the software OpenGL driver: a mirror floor in front of a glowing box, with
// the expectations from a ray cast in the test (the pixel's ray reflected at the floor's plane
// and tested against the box): floor pixels whose mirror ray meets the box show its lit
// colour, the others the sky's colour with the reflectivity as alpha; a matte floor seen from
// straight above reflects nothing.
#include <algorithm>

#include "render_test_support.h"

namespace {

class ReflectionTest : public RenderTest {
protected:
    int floorPalette(float reflectivity, float shininess)
    {
        Palette p;
        p.entries[1].kind = MATERIAL_MASONRY;
        p.entries[1].color = TColor(0.3f, 0.3f, 0.3f);
        p.entries[1].reflectivity = reflectivity;
        p.entries[1].shininess = shininess;
        const int id = palettes->addPalette(p);
        palettes->updateTextures();
        return id;
    }
};

} // namespace

TEST_F(ReflectionTest, MirrorFloorReflectsTheBoxAndTheSky)
{
    const TColor skyColour(0.2f, 0.4f, 0.8f);
    makeSkyCube({skyColour, skyColour, skyColour, skyColour, skyColour, skyColour});
    const int mirror = floorPalette(1.0f, 1.0f);
    const TColor glow(1.0f, 0.2f, 0.1f);
    const int glowing = addPalette({glow, glow, glow, glow, glow, glow, glow, glow}, 0.5f);
    const float floorY = 1.0f;  // the shadow volume starts at y = 0
    const TVec3 boxLo(-0.5f, floorY, -6.0f), boxHi(0.5f, floorY + 2.0f, -5.8f);
    place(solidBox(200, 1, 200, mirror, 1), TTransform(TVec3(-10.0f, floorY - 0.1f, -16.0f), TQuat()));
    place(solidBox(10, 20, 2, glowing, 8), TTransform(boxLo, TQuat()));
    buildShadowVolume();
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 2.5f, 0.0f), TVec3(0.0f, 1.7f, -4.0f));
    renderFrames(4);
    const std::vector<float> reflection =
        readFloats(renderer->reflectionTarget()->colour[0], kWidth, kHeight);
    const std::vector<float> lit = readFloats(renderer->diffuseTarget()->colour[0], kWidth, kHeight);

    int boxPixels = 0, skyPixels = 0, boxWrong = 0, skyWrong = 0;
    double boxRatio = 0.0;
    for (int y = 2; y < kHeight - 2; y += 3) {
        for (int x = 2; x < kWidth - 2; x += 3) {
            TVec3 o, d;
            pixelRay(x, y, o, d);
            if (d.y >= -0.01f)
                continue;
            const float t = (floorY - o.y) / d.y;
            const TVec3 p = o + d * t;
            // Floor pixels well inside the floor, in front of the box, away from its outline.
            if (p.z < -5.5f || std::fabs(p.x) > 8.0f || rayBoxDistance(o, d, boxLo, boxHi) > 0.0f)
                continue;
            const TVec3 r(d.x, -d.y, d.z);
            const float* got = &reflection[(size_t(y) * kWidth + size_t(x)) * 4];
            const float s = rayBoxDistance(p, r, boxLo - TVec3(0.15f, 0.15f, 0.15f), boxHi + TVec3(0.15f, 0.15f, 0.15f));
            const float inner = rayBoxDistance(p, r, boxLo + TVec3(0.15f, 0.15f, 0.0f), boxHi - TVec3(0.15f, 0.15f, 0.0f));
            if (inner > 0.0f) {
                // The box's lit colour where the hit shows on screen, faded towards the
                // picture's edges.
                TVec2 at;
                ASSERT_TRUE(toPixel(p + r * inner, at));
                const float* box = &lit[(size_t(at.y) * kWidth + size_t(at.x)) * 4];
                const float nx = at.x / kWidth * 2.0f - 1.0f, ny = at.y / kHeight * 2.0f - 1.0f;
                const float edge = (1.0f - std::fabs(nx)) * (1.0f - std::fabs(ny));
                boxPixels++;
                boxRatio += got[0] / (box[0] * edge);
                // Red over blue as the box's colour has it; sky would be bluer than red.
                boxWrong += !(got[0] > got[2] * 2.0f);
            } else if (s < 0.0f) {
                skyPixels++;
                skyWrong += std::fabs(got[0] - skyColour.r) > 0.02f || std::fabs(got[1] - skyColour.g) > 0.02f ||
                            std::fabs(got[2] - skyColour.b) > 0.03f || std::fabs(got[3] - 0.99f) > 0.01f;
            }
        }
    }
    ASSERT_GT(boxPixels, 20);
    ASSERT_GT(skyPixels, 100);
    EXPECT_EQ(boxWrong, 0) << boxPixels << " pixels mirror the box";
    EXPECT_EQ(skyWrong, 0) << skyPixels << " pixels mirror the sky";
    // The march finds the box within a shadow-volume cell; the visibility weight then keeps
    // most of its colour.
    EXPECT_GT(boxRatio / boxPixels, 0.6);
    EXPECT_LT(boxRatio / boxPixels, 1.1);
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

// Straight down onto a matte floor the Fresnel term is 2^-8.66 and the reflectivity falls
// below zero: the pass writes nothing there, also in the frames right after the history was
// cleared (a cleared history reflects nothing).
TEST_F(ReflectionTest, MatteFloorSeenFromAboveReflectsNothing)
{
    const TColor grey(0.5f, 0.5f, 0.5f);
    makeSkyCube({grey, grey, grey, grey, grey, grey});
    const int matte = floorPalette(0.0f, 0.0f);
    place(solidBox(100, 1, 100, matte, 1), TTransform(TVec3(-5.0f, 0.9f, -5.0f), TQuat()));
    buildShadowVolume();
    camera.setPerspective(float(kWidth) / float(kHeight), 30.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 5.0f, 0.0f), TVec3(0.0f, 1.0f, -0.001f));
    renderer->requestClearHistory();
    renderFrames(2);
    const std::vector<float> reflection = readFloats(renderer->reflectionTarget()->colour[0], kWidth, kHeight);
    float most = 0.0f;
    for (size_t i = 0; i < reflection.size(); i++)
        most = std::max(most, std::fabs(reflection[i]));
    EXPECT_EQ(most, 0.0f);
}

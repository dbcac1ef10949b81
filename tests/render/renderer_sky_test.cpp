// The sky as drawn against what the CPU reads from the same cube map: the sun the loader finds
// in the file is where the drawn sky is brightest, on each of the six faces, and the colour
// lookups by direction agree with the drawn sky quadrant by quadrant.
#include <algorithm>
#include <cmath>

#include "../support/dds_cube.h"
#include "../support/scratch_folder.h"
#include "render/skybox.h"
#include "render_test_support.h"

namespace {

class SkyTest : public RenderTest {
protected:
    // Loads a cube map file through the sky's loader and makes it the level's sky, without fog
    // and at a fixed exposure.
    void useSky(Skybox& sky, const std::string& bytes)
    {
        const std::string path = folder / "sky.dds";
        ScratchFolder::writeFile(folder / "sky.dds", bytes);
        ASSERT_TRUE(sky.load(TString(path.c_str())));
        RenderEnvironment& env = renderer->environment();
        env.skyTexture = sky.getTexture();
        env.fogParams = TVec4(0.0f, 1.0f, 0.0f, 1.0f);
        env.exposure = TVec2(1.0f, 1.0f);
    }

    // The composite target (the sky before exposure and the post chain) as floats.
    std::vector<float> drawnSky(const TVec3& look)
    {
        lookAt(TVec3(0.0f, 0.0f, 0.0f), look);
        renderFrames(1);
        return readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
    }

    ScratchFolder folder;
};

} // namespace

// One bright texel off the middle of a face, away from its diagonals so that a mirrored or
// turned face would show it elsewhere; the camera looks where the loader says the sun is. Faces
// of 16 are uploaded a level at a time; faces of 128 in bands of rows, the bright spot (as wide
// in the view, its middle texel the brightest) in the second band.
TEST_F(SkyTest, TheSunIsDrawnWhereTheLoaderFindsItOnEveryFace)
{
    constexpr int kX = 3, kY = 6;
    camera.setPerspective(float(kWidth) / float(kHeight), 90.0f, 0.05f, 500.0f);
    for (const int size : {16, 128})
    for (int face = 0; face < 6; face++) {
        SCOPED_TRACE(testing::Message() << "faces of " << size << ", file face " << face);
        const int scale = size / 16;
        Skybox sky(ctx);
        useSky(sky, ddsBytes(size, 1, [face, scale](int f, int, int x, int y) -> DdsTexel {
                   if (f == face && x == kX * scale + scale / 2 && y == kY * scale + scale / 2)
                       return {0.95f, 0.95f, 0.95f, 1};
                   if (f == face && x / scale == kX && y / scale == kY)
                       return {0.9f, 0.9f, 0.9f, 1};
                   return {0.02f, 0.02f, 0.02f, 1};
               }));
        const TVec3 sun = sky.sunDirection();
        const std::vector<float> image = drawnSky(sun);
        // The centre of the brightest pixels.
        float best = 0.0f;
        for (size_t i = 0; i < image.size(); i += 4)
            best = std::max(best, image[i]);
        ASSERT_GT(best, 0.5f) << "the bright texel is in view";
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                if (image[(size_t(y) * kWidth + size_t(x)) * 4] > best * 0.95f) {
                    sx += x;
                    sy += y;
                    n++;
                }
        TVec3 origin, drawn;
        pixelRay(int(sx / n), int(sy / n), origin, drawn);
        // A texel spans 90 / 16 degrees; the drawn centre lies within half of one.
        const float degrees = std::acos(std::clamp(drawn.dot(sun), -1.0f, 1.0f)) * 180.0f / 3.14159265f;
        EXPECT_LT(degrees, 3.0f) << "sun (" << sun.x << ", " << sun.y << ", " << sun.z << "), drawn (" << drawn.x
                                 << ", " << drawn.y << ", " << drawn.z << ")";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// Every face split into four quadrants, each with its own pattern of bright and dark channels:
// red tells left from right, green top from bottom, blue the face from its neighbour in the
// file. The 2 x 2 level holds the quadrants as they are, so the lookup by direction must show
// the pattern the drawn sky shows in that direction.
TEST_F(SkyTest, ColourLookupsAgreeWithTheDrawnSky)
{
    constexpr int kSize = 16;
    const auto pattern = [](int face, int qx, int qy) -> DdsTexel {
        return {qx ? 0.8f : 0.1f, qy ? 0.8f : 0.1f, ((face + qx) & 1) ? 0.8f : 0.1f, 1};
    };
    Skybox sky(ctx);
    useSky(sky, ddsBytes(kSize, 4, [&](int face, int level, int x, int y) -> DdsTexel {
               const int s = kSize >> level;
               if (s == 1)
                   return {0.45f, 0.45f, 0.45f, 1};
               return pattern(face, x >= s / 2, y >= s / 2);
           }));
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.05f, 500.0f);
    // Directions well inside a quadrant of each face of the cube.
    const TVec3 axes[6] = {TVec3(1, 0, 0), TVec3(-1, 0, 0), TVec3(0, 1, 0), TVec3(0, -1, 0), TVec3(0, 0, 1), TVec3(0, 0, -1)};
    int checked = 0;
    for (const TVec3& axis : axes) {
        const TVec3 a = std::fabs(axis.y) > 0.5f ? TVec3(1, 0, 0) : TVec3(0, 1, 0);
        const TVec3 b = axis.cross(a);
        for (float da : {-0.75f, 0.7f})
            for (float db : {-0.7f, 0.75f}) {
                const TVec3 d = normalize(axis + a * da + b * db);
                const std::vector<float> image = drawnSky(d);
                const float* drawn = &image[(size_t(kHeight / 2) * kWidth + size_t(kWidth / 2)) * 4];
                const TColor looked = sky.sampleColor(d);
                SCOPED_TRACE(testing::Message() << "direction (" << d.x << ", " << d.y << ", " << d.z << ")");
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(drawn[c] > 0.45f, (&looked.r)[c] > 0.45f)
                        << "channel " << c << ": drawn " << drawn[c] << ", looked up " << (&looked.r)[c];
                checked++;
            }
    }
    EXPECT_EQ(checked, 24);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

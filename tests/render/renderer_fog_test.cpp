// Light in the air on the software OpenGL driver: the sun's scattering at known distances and
// angles (the half-resolution fog target after its filter has settled, computed here from each
// pixel's ray and the Henyey-Greenstein phase), and a point light's fog, which shows around the
// light, nowhere beyond its reach, and not where a wall stands in front of its volume.
#include <algorithm>

#include "render_test_support.h"
#include "world/entity/light.h"
#include "world/scene/environment.h"

namespace {

class FogTest : public RenderTest {
protected:
    // This frame's fog at a full-resolution pixel (the fog target is half the size).
    TVec3 fogAt(const std::vector<float>& fog, int x, int y) const
    {
        const float* p = &fog[(size_t(y / 2) * (kWidth / 2) + size_t(x / 2)) * 4];
        return TVec3(p[0], p[1], p[2]);
    }

    std::vector<float> fogImage() { return readFloats(renderer->fogTarget()->colour[0], kWidth / 2, kHeight / 2); }
};

float henyeyGreenstein(float g, float cosAngle)
{
    return (1.0f - g * g) / (12.566371f * std::pow(1.0f + g * g - 2.0f * g * cosAngle, 1.5f));
}

} // namespace

// The sun's fog over the sky and over a wall at 2 m: each channel is the sun's colour ×
// 0.005 × sun fog scale × min(scene distance, 8 m) × the phase (g = 0.7, 0.8, 0.9 for r, g, b;
// × 0.5 + 0.5) at the angle between the sun and the view ray. Facing the sun the blue channel
// scatters most; a black sun adds nothing.
TEST_F(FogTest, SunFogFollowsDistanceAndPhase)
{
    const int grey = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    RenderEnvironment& env = renderer->environment();
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    struct Case {
        TVec3 sunColour;
        TVec3 sunDirection;
        float wall;  // metres ahead; 0: none
    };
    const Case cases[] = {{TVec3(2.0f, 2.0f, 2.0f), normalize(TVec3(0.2f, 0.1f, -1.0f)), 0.0f},
                          {TVec3(2.0f, 1.0f, 0.5f), normalize(TVec3(0.0f, 1.0f, 0.3f)), 0.0f},
                          {TVec3(3.0f, 3.0f, 3.0f), normalize(TVec3(0.1f, 0.2f, -1.0f)), 2.0f},
                          {TVec3(0.0f, 0.0f, 0.0f), normalize(TVec3(0.2f, 0.1f, -1.0f)), 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "sun " << k.sunColour.x << " wall " << k.wall);
        scene->reset();
        if (k.wall > 0.0f)
            place(solidBox(200, 200, 1, grey, 1), TTransform(TVec3(-10.0f, -10.0f, -k.wall - 0.1f), TQuat()));
        env.sunColor = k.sunColour;
        env.sunDirection = k.sunDirection;
        env.sunFogScale = 2.0f;
        lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
        renderer->requestClearHistory();
        renderFrames(12);
        const std::vector<float> fog = fogImage();
        for (const TVec2& at : {TVec2(160, 90), TVec2(60, 40), TVec2(250, 140)}) {
            const int x = int(at.x), y = int(at.y);
            TVec3 origin, dir;
            pixelRay(x, y, origin, dir);
            const float distance = k.wall > 0.0f ? k.wall / -dir.z : 100.0f;
            const float factor = 0.005f * env.sunFogScale * std::min(distance, 8.0f);
            const float c = k.sunDirection.dot(dir);
            const TVec3 got = fogAt(fog, x, y);
            const float g[3] = {0.7f, 0.8f, 0.9f};
            for (int ch = 0; ch < 3; ch++) {
                const float phase = std::clamp(henyeyGreenstein(g[ch], c) * 0.5f + 0.5f, 0.0f, 10.0f);
                const float want = (&k.sunColour.x)[ch] * factor * phase;
                EXPECT_NEAR((&got.x)[ch], want, want * 0.12f + 0.002f) << "pixel " << x << "," << y << " channel " << ch;
            }
        }
    }
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

// A point light with a fog scale, 6 m ahead: its fog shows at the light's pixel and fades
// to nothing beyond its reach; without a fog scale, or with a wall in front of its whole
// volume, there is none.
TEST_F(FogTest, PointLightFogShowsWithinReachAndNotBehindAWall)
{
    const int grey = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    const TVec3 light(0.0f, 0.0f, -6.0f);
    struct Case {
        float fogScale;
        bool wall;
        bool shows;
    };
    const Case cases[] = {{4.0f, false, true}, {0.0f, false, false}, {4.0f, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "fog scale " << k.fogScale << (k.wall ? " behind a wall" : ""));
        scene->reset();
        if (k.wall)
            place(solidBox(200, 200, 1, grey, 1), TTransform(TVec3(-10.0f, -10.0f, -3.0f), TQuat()));
        lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
        renderer->clearPointLights();
        renderer->requestClearHistory();
        renderFrames(1);
        renderer->drawPointLight(light, TColor(20.0f, 20.0f, 20.0f, 1.0f), 0.1f, 0.1f, 2.0f, k.fogScale);
        renderFrames(12);
        const std::vector<float> fog = fogImage();
        TVec2 centre;
        ASSERT_TRUE(toPixel(light, centre));
        const float atLight = fogAt(fog, int(centre.x), int(centre.y)).x;
        // 2 m of reach at 6 m spans about 20° to either side, some 100 pixels of the 320
        // columns at 60°; 130 pixels away is outside, beyond the filter's reach too.
        const float outside = fogAt(fog, int(centre.x) + 130, int(centre.y)).x;
        if (k.shows)
            EXPECT_GT(atLight, 0.003f);
        else
            EXPECT_LT(atLight, 1e-4f);
        EXPECT_LT(outside, 1e-4f);
    }
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

// The level's "fogscale" scales every scene light's fog: twice the scale gives about twice the
// fog at the light, none gives none, while the light itself lights the same.
TEST_F(FogTest, TheLevelsFogScaleScalesEveryLightsFog)
{
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    const TVec3 at(0.0f, 0.0f, -6.0f);
    Light* light = new Light(nullptr);
    light->type = int32_t(LightType::Sphere);
    light->color = TColor(20.0f, 20.0f, 20.0f, 1.0f);
    light->reach = 2.0f;
    light->size = 0.1f;
    light->fogScale = 2.0f;
    light->fogIter = 1.0f;
    light->transform = TTransform(at, TQuat());
    light->rebuildVolume();
    float fogAtScale[3] = {};
    const float scales[3] = {0.0f, 1.0f, 2.0f};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(testing::Message() << "fogscale " << scales[i]);
        // As the game hands the level's environment over every frame.
        scene->environment().fogScale = scales[i];
        fillRenderEnvironment(*scene, renderer->environment());
        renderer->environment().sunColor = TVec3();
        renderer->requestClearHistory();
        renderFrames(12);
        TVec2 centre;
        ASSERT_TRUE(toPixel(at, centre));
        fogAtScale[i] = fogAt(fogImage(), int(centre.x), int(centre.y)).x;
    }
    EXPECT_LT(fogAtScale[0], 1e-4f);
    EXPECT_GT(fogAtScale[1], 0.002f);
    EXPECT_NEAR(fogAtScale[2] / std::max(fogAtScale[1], 1e-6f), 2.0f, 0.4f);
    delete light;
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

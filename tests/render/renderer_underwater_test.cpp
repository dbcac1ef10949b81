// The view from under water on the software OpenGL driver: with the camera in a pond, what lies
// six metres away or more (here the sky) takes the sea colour, a tenth of the sky's light
// tinted green, plus at most the drifting dirt; above the surface the same sky stays as drawn.
#include <algorithm>

#include "render_test_support.h"
#include "world/entity/water.h"

TEST_F(RenderTest, UnderWaterTheFarViewTakesTheSeaColour)
{
    Water* water = new Water(nullptr);
    // The surface lies more than the six metres of full fog away along every view ray, so that
    // it too shows the sea colour from below.
    water->transform.pos = TVec3(0.0f, 8.0f, 0.0f);
    water->depth = 8.0f;
    for (TVec2 p : {TVec2(-30, -30), TVec2(30, -30), TVec2(30, 30), TVec2(-30, 30)})
        water->polygon.push(p);
    water->color = TColor(0.2f, 0.4f, 0.5f, 1.0f);
    water->visibility = 5.0f;
    water->rebuildMesh();
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(1.0f, 0.8f, 0.6f, 1.0f);
    const TVec3 sea(1.0f * 0.1f, 0.8f * 0.12f, 0.6f * 0.11f);
    // Ten dirt steps of at most 0.005 × the sky's light each.
    const TVec3 dirt(0.05f * 1.0f, 0.05f * 0.8f, 0.05f * 0.6f);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);

    for (bool under : {true, false}) {
        SCOPED_TRACE(under ? "under water" : "above the surface");
        const TVec3 eye(0.0f, under ? 0.5f : 8.5f, 0.0f);
        ASSERT_EQ(water->isPointInWater(eye), under);
        lookAt(eye, eye + TVec3(0.0f, 1.0f, -1.0f));
        renderFrames(2);
        const std::vector<float> composite = readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
        int wrong = 0;
        for (int y = 20; y < kHeight - 20; y += 10)
            for (int x = 20; x < kWidth - 20; x += 10) {
                const float* p = &composite[(size_t(y) * kWidth + size_t(x)) * 4];
                bool sea_ = true;
                for (int c = 0; c < 3; c++)
                    sea_ = sea_ && p[c] >= (&sea.x)[c] * 0.93f && p[c] <= (&sea.x)[c] * 1.07f + (&dirt.x)[c];
                wrong += sea_ != under;
            }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

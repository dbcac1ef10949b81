// Scene lights on the software OpenGL driver: each light type lights the ground inside its
// volume and leaves the ground outside it dark; a light that is off or dark draws nothing.
#include <GL/glew.h>

#include <functional>

#include "render/frustumculling.h"
#include "render_test_support.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"

namespace {

class SceneLightRender : public RenderTest {
protected:
    // A dark masonry ground 8 × 8 m around the origin, top at y = 0.1, in the shadow volume.
    void ground()
    {
        Palette p;
        p.entries[1].kind = MATERIAL_MASONRY;
        p.entries[1].color = TColor(0.73f, 0.73f, 0.73f);
        const int pid = palettes->addPalette(p);
        place(solidBox(80, 1, 80, pid, 1), TTransform(TVec3(-4.0f, 0.0f, -4.0f), TQuat()));
        buildShadowVolume();
        renderer->environment().ambientColor = TColor(0.02f, 0.02f, 0.02f, 1.0f);
        camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
        lookAt(TVec3(0.0f, 5.0f, 5.0f), TVec3(0.0f, 0.0f, 0.0f));
        renderer->debugView = "lit";
    }
    float brightnessAt(const TVec3& p)
    {
        TVec2 px;
        const bool seen = toPixel(p, px) && px.x >= 2 && px.y >= 2 && px.x < kWidth - 2 && px.y < kHeight - 2;
        EXPECT_TRUE(seen) << "(" << p.x << ", " << p.y << ", " << p.z << ") is out of view";
        return seen ? patchMean(int(px.x), int(px.y), 2) : 0.0f;
    }
};

// A light 1 m above (−1, 0, 0), its axis (+Z) turned to point down.
Light* lampAbove(LightType type, const std::function<void(Light&)>& shape, Entity* parent = nullptr)
{
    Light* light = new Light(parent);
    light->type = int32_t(type);
    light->color = TColor(1.5f, 1.5f, 1.5f, 1.0f);
    light->reach = 3.0f;
    light->size = 0.1f;
    light->transform = TTransform(TVec3(-1.0f, 1.1f, 0.0f), TQuat::fromAxisAngle(kAxisX, 1.5707963f));
    shape(*light);
    light->rebuildVolume();
    return light;
}

} // namespace

TEST_F(SceneLightRender, EveryLightTypeLightsTheGroundWithinItsVolumeOnly)
{
    ground();
    struct Case {
        const char* name;
        LightType type;
        std::function<void(Light&)> shape;
    };
    const Case cases[] = {
        {"sphere", LightType::Sphere, [](Light&) {}},
        {"capsule", LightType::Capsule, [](Light& l) { l.capsuleHalfLength = 0.5f; }},
        {"cone", LightType::Cone, [](Light& l) { l.coneCos = 0.8f, l.penumbraCos = 0.9f; }},
        {"area", LightType::Area, [](Light& l) { l.areaSize = TVec2(0.3f, 0.3f); }},
    };
    renderFrames(2);
    const float dark = brightnessAt(TVec3(-1.0f, 0.1f, 0.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light* light = lampAbove(c.type, c.shape);
        renderFrames(8);
        EXPECT_EQ(renderer->culling().getLightCount(int(c.type)), 1);
        const float below = brightnessAt(TVec3(-1.0f, 0.1f, 0.0f));
        EXPECT_GT(below, dark + 30.0f);
        // Beyond the reach the ground stays as dark as without the light.
        EXPECT_LT(brightnessAt(TVec3(2.5f, 0.1f, -2.5f)), dark + 8.0f);
        if (c.type == LightType::Cone) {
            // Outside the cone but within reach.
            EXPECT_LT(brightnessAt(TVec3(1.5f, 0.1f, 0.0f)), below - 30.0f);
        }
        // Switched off, or dark on its shape: no longer drawn.
        light->enabled = false;
        renderFrames(8);
        EXPECT_EQ(renderer->culling().getLightCount(int(c.type)), 0);
        EXPECT_LT(brightnessAt(TVec3(-1.0f, 0.1f, 0.0f)), dark + 8.0f);
        delete light;
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A light on a screen casts the screen's picture: a red picture lights the ground red, and the
// light goes with the screen when it is switched off.
TEST_F(SceneLightRender, AScreensLightCastsItsPictureWhileTheScreenIsOn)
{
    ground();
    renderFrames(2);
    const TVec3 below(-1.0f, 0.1f, 0.0f);
    TVec2 px;
    ASSERT_TRUE(toPixel(below, px));
    const float darkRed = patchMean(int(px.x), int(px.y), 2, 0);
    Screen* screen = new Screen(nullptr);
    screen->transform = TTransform(TVec3(-1.0f, 1.1f, 0.0f), TQuat());
    screen->fbo = screenPicture(16, 16);
    const TColor red(1.0f, 0.0f, 0.0f, 1.0f);
    ctx->clearTexture(screen->fbo->colour[0], &red);
    lampAbove(LightType::Area, [](Light& l) { l.areaSize = TVec2(0.3f, 0.3f); }, screen);
    renderFrames(8);
    EXPECT_EQ(renderer->culling().getLightCount(FrustumCulling::kScreenLightList), 1);
    EXPECT_EQ(renderer->culling().getLightCount(int(LightType::Area)), 0);
    ASSERT_TRUE(toPixel(below, px));
    const float r = patchMean(int(px.x), int(px.y), 2, 0), g = patchMean(int(px.x), int(px.y), 2, 1);
    EXPECT_GT(r, darkRed + 30.0f);
    EXPECT_GT(r, g + 25.0f) << "the light should take the picture's colour";

    screen->enabled = false;
    renderFrames(8);
    EXPECT_EQ(renderer->culling().getLightCount(FrustumCulling::kScreenLightList), 0);
    EXPECT_LT(patchMean(int(px.x), int(px.y), 2, 0), darkRed + 8.0f);
    delete screen;  // and its light
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A list of lights whose records need more than one transient page is drawn in batches: the
// lamp under test stays lit however many other lights share its list. The fillers are black
// specks a few pixels wide, so they cost the driver little.
TEST_F(SceneLightRender, ALampStaysLitWhenItsListNeedsMoreThanOnePage)
{
    ground();
    renderFrames(2);
    const float dark = brightnessAt(TVec3(-1.0f, 0.1f, 0.0f));
    const TRendererCaps& caps = ctx->getCaps();
    const uint32_t alignment = std::max(caps.constantBufferAlignment, 16u);
    const uint32_t stride = (112 + alignment - 1) / alignment * alignment;
    ASSERT_GT(caps.frameMemoryAllocMaxSize, 0u);
    const int32_t onePage = int32_t(caps.frameMemoryAllocMaxSize / stride);
    const TVec3 speck(1.5f, 1.5f, -1.0f);
    const TColor black(0.0f, 0.0f, 0.0f, 1.0f);

    for (const bool requests : {false, true}) {
        SCOPED_TRACE(requests ? "point-light requests" : "scene lights");
        std::vector<Light*> lights;
        Light* lamp = nullptr;
        if (requests) {
            renderer->clearPointLights();
            for (int32_t i = 0; i < onePage; i++)
                renderer->drawPointLight(speck, black, 0.0f, 0.0f, 0.01f, 0.0f);
            renderer->drawPointLight(TVec3(-1.0f, 1.1f, 0.0f), TColor(1.5f, 1.5f, 1.5f, 1.0f), 0.1f, 0.0f, 3.0f, 0.0f);
            ASSERT_EQ(renderer->pointLights(0).count() + renderer->pointLights(1).count(), onePage + 1);
        } else {
            for (int32_t i = 0; i < onePage; i++) {
                Light* filler = new Light(nullptr);
                filler->type = int32_t(LightType::Sphere);
                filler->color = black;
                filler->reach = 0.01f;
                filler->fogScale = 0.0f;  // no second draw in the fog pass
                filler->transform = TTransform(speck, TQuat());
                filler->rebuildVolume();
                lights.push_back(filler);
            }
            lamp = lampAbove(LightType::Sphere, [](Light&) {});
        }
        // A page holds more records than a frame shades: the bound lifted, as a renderer on a
        // back end of smaller pages would meet it.
        renderer->culling().maxShadedLights = onePage + 1;
        // Two frames: the lamp's light is three quarters through the temporal filter by then.
        renderFrames(2);
        if (!requests) {
            EXPECT_EQ(renderer->culling().getLightCount(int(LightType::Sphere)), onePage + 1);
        }
        EXPECT_GT(brightnessAt(TVec3(-1.0f, 0.1f, 0.0f)), dark + 30.0f) << "dark " << dark;
        renderer->clearPointLights();
        renderer->culling().maxShadedLights = FrustumCulling::kMaxShadedLights;
        delete lamp;
        for (Light* l : lights)
            delete l;
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The frame's cost in lights: 64 scene lights and 256 point-light requests (the scripts' cap of
// PointLight in a frame) over the ground ahead shade 64 lights in all, as 64 scene lights alone
// do, whatever the requests; the count of lights drawn, not the time, is what is checked.
TEST_F(SceneLightRender, SceneLightsAndPointLightsShareOneFrameBound)
{
    ground();
    constexpr int kMax = FrustumCulling::kMaxShadedLights;
    std::vector<Light*> lights;
    for (int i = 0; i < 64; i++) {
        Light* light = new Light(nullptr);
        light->type = int32_t(LightType::Sphere);
        light->color = TColor(0.2f, 0.2f, 0.2f, 1.0f);
        light->reach = 1.0f;
        light->transform = TTransform(TVec3(-3.5f + float(i % 8), 0.5f, -3.5f + float(i / 8)), TQuat());
        light->rebuildVolume();
        lights.push_back(light);
    }
    for (const int requests : {0, 256}) {
        SCOPED_TRACE(testing::Message() << requests << " point lights");
        renderer->culling().forgetShaded();
        renderer->clearPointLights();
        // The requests are culled against the last frame's view: one frame first.
        renderFrames(1);
        for (int i = 0; i < requests; i++)
            renderer->drawPointLight(TVec3(-3.8f + float(i % 16) * 0.5f, 0.4f, -3.8f + float(i / 16) * 0.5f),
                                     TColor(0.2f, 0.1f, 0.1f, 1.0f), 0.05f, 0.05f, 1.0f, 1.0f);
        renderFrames(1);
        int drawn = renderer->pointLights(0).count() + renderer->pointLights(1).count();
        for (int t = 0; t < FrustumCulling::kLightTypeCount; t++)
            drawn += renderer->culling().getLightCount(t);
        EXPECT_EQ(drawn, kMax);
        EXPECT_EQ(renderer->culling().shadedLightCount, kMax);
        EXPECT_EQ(renderer->culling().lightsPastBound, requests);
    }
    renderer->clearPointLights();
    for (Light* l : lights)
        delete l;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

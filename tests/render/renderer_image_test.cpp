// The scene renderer on the software OpenGL driver: voxel shapes reach the G-buffer where a CPU
// ray through the same grid says they are, with their palette colours and depths; nearer shapes
// win in either scene order and across distance buckets; and the light through the shadow
// volume is brighter facing the sun, darker in a shadow and kept by emissive voxels.
#include <GL/glew.h>

#include <algorithm>
#include <cstddef>

#include "render_test_support.h"
#include "shaders/hlsl/diffuselightbuffer.h"
#include "shaders/hlsl/gbuffervoxbuffer.h"
#include "shaders/hlsl/scenecommonresources.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:swrast_dri.so\nleak:libLLVM\n";
}

namespace {

// The byte a linear colour channel becomes in the 8-bit target.
int linearByte(float srgb)
{
    const float stored = std::round(std::clamp(srgb, 0.0f, 1.0f) * 255.0f) / 255.0f;
    return int(srgbToLinear(stored) * 255.0f + 0.5f);
}

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (int c = 0; c < 3; c++)
        if (std::abs(a[size_t(c)] - b[size_t(c)]) > tolerance)
            return false;
    return true;
}

} // namespace

// Every pixel of the colour and depth views against a CPU ray through the grid: where the ray
// hits a voxel, its palette colour and its distance along the view axis; elsewhere the clear
// values (black colour, depth 1).
TEST_F(RenderTest, ColourAndDepthViewsMatchACpuRayThroughTheGrid)
{
    VoxelObject* grid = loadModel("chr_army1a.vox");
    ASSERT_NE(grid, nullptr);
    const TTransform at(TVec3(-0.4f, 0.0f, -0.3f), TQuat::fromAxisAngle(kAxisY, 0.5f));
    Shape* shape = place(grid, at);
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 20.0f);
    const TAabb box = grid->getLocalBounds().transformed(at);
    lookAt(box.center() + TVec3(1.2f, 0.8f, 2.2f), box.center());

    renderer->debugView = "color";
    renderFrames(1);
    const std::vector<uint8_t> colour = pixels;
    renderer->debugView = "depth";
    renderFrames(1);
    const std::vector<uint8_t> depth = pixels;

    TMat4 inverseView;
    camera.view().inverse(inverseView);
    const TVec3 forward(-inverseView[8], -inverseView[9], -inverseView[10]);
    const Palette& palette = grid->getPalette();
    int hits = 0, colourMisses = 0, depthMisses = 0, background = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            TVec3 origin, dir;
            pixelRay(x, y, origin, dir);
            float distance = 0.0f;
            TVec3 normal;
            Int3 voxel;
            const bool hit = shape->grid->raycast(at.inverseTransformPoint(origin), TQuat::rotateInverse(at.rot, dir),
                                                  30.0f, &distance, &normal, false, nullptr, &voxel, false);
            const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
            const Rgb gotColour = {colour[i], colour[i + 1], colour[i + 2]};
            const int gotDepth = depth[i];
            if (!hit) {
                background++;
                colourMisses += gotColour != Rgb{0, 0, 0};
                depthMisses += gotDepth != 255;
                continue;
            }
            hits++;
            const TColor c = palette.entries[grid->voxels[grid->indexOf(voxel.x, voxel.y, voxel.z)]].color;
            colourMisses += !near(gotColour, {linearByte(c.r), linearByte(c.g), linearByte(c.b)}, 3);
            const float viewDepth = (dir * distance).dot(forward) + (origin - inverseView.translation()).dot(forward);
            depthMisses += std::abs(gotDepth - int(viewDepth / 20.0f * 255.0f + 0.5f)) > 2;
        }
    }
    ASSERT_GT(hits, 2000) << "the model should fill a good part of the view";
    ASSERT_GT(background, 2000);
    // Rays that graze a voxel edge may go either way on the GPU and the CPU.
    EXPECT_LT(colourMisses, (hits + background) / 100) << hits << " hits";
    EXPECT_LT(depthMisses, (hits + background) / 100) << hits << " hits";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A red box in front of a larger blue one, in both scene orders, once in the same distance
// bucket and once in buckets far apart (where the linear depth is refreshed between them):
// the red box always covers the middle of the view and blue shows around it.
TEST_F(RenderTest, NearerShapeWinsInAnySceneOrderAndBucket)
{
    const int pid = addPalette({TColor(1.0f, 0.0f, 0.0f), TColor(0.0f, 0.0f, 1.0f)});
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 200.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    struct Case {
        float nearDistance, farDistance;
        bool nearFirst;
    };
    const Case cases[] = {{3.0f, 6.0f, true}, {3.0f, 6.0f, false}, {3.0f, 40.0f, true}, {3.0f, 40.0f, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nearDistance << " / " << k.farDistance << (k.nearFirst ? " near first" : " far first"));
        scene->reset();
        // Boxes centred on the view axis: 1 m across near, 0.8 × distance across far.
        const auto add = [&](float distance, float side, uint8_t index) {
            const int n = int(side * 10.0f);
            place(solidBox(n, n, 2, pid, index), TTransform(TVec3(-side * 0.5f, -side * 0.5f, -distance), TQuat()));
        };
        if (k.nearFirst) {
            add(k.nearDistance, 1.0f, 1);
            add(k.farDistance, k.farDistance * 0.8f, 2);
        } else {
            add(k.farDistance, k.farDistance * 0.8f, 2);
            add(k.nearDistance, 1.0f, 1);
        }
        renderer->debugView = "color";
        renderFrames(1);
        EXPECT_EQ(pixel(kWidth / 2, kHeight / 2), (Rgb{255, 0, 0}));
        EXPECT_EQ(pixel(kWidth / 2 + 70, kHeight / 2), (Rgb{0, 0, 255}));
        EXPECT_EQ(pixel(kWidth / 2, kHeight / 2 + 60), (Rgb{0, 0, 255}));
    }
}

// A pillar on a ground slab under a sun from +x, +y, +z, seen from the -x side: the pillar's
// face towards the sun is brighter than its face away from it; the ground in the pillar's
// shadow is darker than the ground beside it; an emissive box in the shadow stays bright.
TEST_F(RenderTest, SunLightsFacingSurfacesShadowsDarkenAndEmissiveStaysLit)
{
    Palette p;
    for (int i = 1; i <= 8; i++) {
        p.entries[i].kind = MATERIAL_MASONRY;
        p.entries[i].color = TColor(0.73f, 0.73f, 0.73f);
    }
    p.entries[2].emissive = 4.0f;
    const int pid = palettes->addPalette(p);
    place(solidBox(60, 1, 60, pid, 1), TTransform(TVec3(-3.0f, 0.0f, -3.0f), TQuat()));
    place(solidBox(10, 20, 10, pid, 1), TTransform(TVec3(0.0f, 0.1f, 0.0f), TQuat()));
    place(solidBox(3, 3, 3, pid, 2), TTransform(TVec3(-1.15f, 0.1f, -0.6f), TQuat()));
    buildShadowVolume();
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.05f, 0.05f, 0.05f, 1.0f);
    env.sunColor = TVec3(0.6f, 0.6f, 0.6f);
    env.sunDirection = normalize(TVec3(0.6f, 0.7f, 0.4f));
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(-2.5f, 3.0f, 5.0f), TVec3(-0.3f, 0.3f, 0.0f));
    renderer->debugView = "lit";
    renderFrames(8);

    const auto meanAt = [&](const TVec3& world) {
        TVec2 p;
        EXPECT_TRUE(toPixel(world, p));
        return patchMean(int(p.x), int(p.y), 2);
    };
    const float towardsSun = meanAt(TVec3(0.5f, 1.2f, 1.0f));    // the pillar's +z face
    const float awayFromSun = meanAt(TVec3(0.0f, 1.2f, 0.5f));   // its -x face
    const float litGround = meanAt(TVec3(-0.8f, 0.1f, 1.8f));
    const float shadowedGround = meanAt(TVec3(-0.6f, 0.1f, -0.2f));
    const float emissive = meanAt(TVec3(-1.0f, 0.4f, -0.45f));  // the top of the small box
    EXPECT_GT(towardsSun, awayFromSun + 20.0f);
    EXPECT_GT(litGround, shadowedGround + 20.0f);
    EXPECT_GT(emissive, shadowedGround + 40.0f);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The engine's structs of the shared headers against the std140 layout the GL compiler gives
// the same blocks: sizes of the blocks and the offset of every member the CPU fills.
TEST_F(RenderTest, ConstantBlocksMatchTheLinkedProgramsLayout)
{
    struct Member {
        const char* name;
        size_t offset;
    };
    const auto check = [&](const char* shader, const char* options, std::initializer_list<TPipelineParameter> params,
                           const char* block, size_t size, std::initializer_list<Member> members) {
        SCOPED_TRACE(shader);
        TGfxPipelineDesc desc;
        desc.shaderName = shader;
        desc.options = options;
        for (const TPipelineParameter& p : params)
            desc.parameters.push(p);
        desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
        ASSERT_NE(pipeline, nullptr);
        const GLuint program = static_cast<TGfxPipelineOpenGL*>(pipeline)->mProgram;
        const GLuint index = glGetUniformBlockIndex(program, block);
        ASSERT_NE(index, GL_INVALID_INDEX) << block;
        GLint dataSize = 0;
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &dataSize);
        EXPECT_EQ(size_t(dataSize), size) << block;
        size_t checked = 0;
        for (const Member& m : members) {
            GLuint uniform = GL_INVALID_INDEX;
            glGetUniformIndices(program, 1, &m.name, &uniform);
            if (uniform == GL_INVALID_INDEX)
                continue;  // not read by this program, so not laid out
            GLint offset = -1;
            glGetActiveUniformsiv(program, 1, &uniform, GL_UNIFORM_OFFSET, &offset);
            EXPECT_EQ(size_t(offset), m.offset) << m.name;
            checked++;
        }
        // Members the program does not read have no offset; most of them are read.
        EXPECT_GE(checked * 2, members.size()) << block;
        deleteGfxPipelineDeferred(&pipeline);
    };
    const int scene = [&] {
        const TDescriptorSetLayout ranges[] = {SCENE_COMMON_DESCRIPTOR_RANGES};
        return ctx->registerDescriptorTable(ranges, ranges + 3);
    }();
    const TPipelineParameter S = TPipelineParameter::table(scene), P3 = TPipelineParameter::pushCbv(3);
#define M(type, field) Member{#field, offsetof(type, field)}
    check("gbuffervox", "", {S, P3}, "GBufferVoxPerObjectBuffer", 240,
          {{"mubVoxObjects[0].volMatrix[0]", offsetof(GBufferVoxObject, volMatrix)},
           {"mubVoxObjects[0].oldVolMatrix[0]", offsetof(GBufferVoxObject, oldVolMatrix)},
           {"mubVoxObjects[0].textureTile", offsetof(GBufferVoxObject, textureTile)},
           {"mubVoxObjects[0].voxelSize", offsetof(GBufferVoxObject, voxelSize)},
           {"mubVoxObjects[0].emissiveGlass[0]", offsetof(GBufferVoxObject, emissiveGlass)},
           {"mubVoxObjects[0].textureParams", offsetof(GBufferVoxObject, textureParams)},
           {"mubVoxObjects[0].emmisive", offsetof(GBufferVoxObject, emmisive)},
           {"mubVoxObjects[0].objSize", offsetof(GBufferVoxObject, objSize)},
           {"mubVoxObjects[0].clipDist", offsetof(GBufferVoxObject, clipDist)},
           {"mubVoxObjects[0].clipHeight", offsetof(GBufferVoxObject, clipHeight)},
           {"mubVoxObjects[0].highlight", offsetof(GBufferVoxObject, highlight)},
           {"mubVoxObjects[0].alpha", offsetof(GBufferVoxObject, alpha)},
           {"mubVoxObjects[0].voxUIntData", offsetof(GBufferVoxObject, voxUIntData)},
           {"mubVoxObjects[0].excludeDisocclusion", offsetof(GBufferVoxObject, excludeDisocclusion)}});
    check("diffuselight", "Type=3", {S, P3}, "DiffuseLightPerObjectBuffer", 112,
          {{"mubLightObjects[0].color", offsetof(DiffuseLightObject, color)},
           {"mubLightObjects[0].radius", offsetof(DiffuseLightObject, radius)},
           {"mubLightObjects[0].range", offsetof(DiffuseLightObject, range)},
           {"mubLightObjects[0].unshadowed", offsetof(DiffuseLightObject, unshadowed)},
           {"mubLightObjects[0].invRange", offsetof(DiffuseLightObject, invRange)},
           {"mubLightObjects[0].cosUmbra", offsetof(DiffuseLightObject, cosUmbra)},
           {"mubLightObjects[0].delim", offsetof(DiffuseLightObject, delim)},
           {"mubLightObjects[0].lightTransform[0]", offsetof(DiffuseLightObject, lightTransform)}});
    check("ambientdirectionallight", "DirectionalLight=1", {S}, "SceneImmutableBuffer", 336,
          {M(SceneImmutableBuffer, mubAmbientColor), M(SceneImmutableBuffer, mubConstantColor),
           M(SceneImmutableBuffer, mubAmbientParams), M(SceneImmutableBuffer, mubSunColor),
           M(SceneImmutableBuffer, mubSunDir), M(SceneImmutableBuffer, mubSunParams),
           M(SceneImmutableBuffer, mubShadowVolumeResolution), M(SceneImmutableBuffer, mubShadowVolumeTexelSize),
           M(SceneImmutableBuffer, mubShadowVolumeOffset), M(SceneImmutableBuffer, mubIsOpenGLTexSpace)});
    check("gbuffervox", "", {S, P3}, "SceneDynamicBuffer", 496,
          {M(SceneDynamicBuffer, mubVpMatrix), M(SceneDynamicBuffer, mubViewZDir),
           M(SceneDynamicBuffer, mubProjectionData), M(SceneDynamicBuffer, mubStableVpMatrix),
           M(SceneDynamicBuffer, mubOldStableVpMatrix), M(SceneDynamicBuffer, mubCameraPos),
           M(SceneDynamicBuffer, mubFrameParams), M(SceneDynamicBuffer, mubTransformMatrix)});
    check("gbuffervox", "", {S, P3}, "SceneUpdatableBuffer", 32,
          {M(SceneUpdatableBuffer, mubPixelSize), M(SceneUpdatableBuffer, mubNearFar)});
#undef M
}

// A point light above a dark ground slab lights the ground below it, not the ground beyond its
// reach, and not the ground within reach that a wall hides from it.
TEST_F(RenderTest, PointLightRequestsLightTheGroundAroundThem)
{
    Palette p;
    p.entries[1].kind = MATERIAL_MASONRY;
    p.entries[1].color = TColor(0.73f, 0.73f, 0.73f);
    const int pid = palettes->addPalette(p);
    place(solidBox(80, 1, 80, pid, 1), TTransform(TVec3(-4.0f, 0.0f, -4.0f), TQuat()));
    place(solidBox(2, 20, 40, pid, 1), TTransform(TVec3(1.0f, 0.1f, -2.0f), TQuat()));  // a wall at x = 1
    buildShadowVolume();
    renderer->environment().ambientColor = TColor(0.02f, 0.02f, 0.02f, 1.0f);
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 5.0f, 5.0f), TVec3(0.0f, 0.0f, 0.0f));
    renderer->debugView = "lit";
    renderFrames(1);
    for (int i = 0; i < 8; i++) {
        renderer->clearPointLights();
        renderer->drawPointLight(TVec3(-1.0f, 1.0f, 0.0f), TColor(1.5f, 1.5f, 1.5f), 0.1f, 0.0f, 3.0f, 0.0f);
        renderFrames(1);
    }
    ASSERT_EQ(renderer->pointLights(0).count() + renderer->pointLights(1).count(), 1);
    TVec2 below, far, behindWall;
    ASSERT_TRUE(toPixel(TVec3(-1.0f, 0.1f, 0.0f), below));
    ASSERT_TRUE(toPixel(TVec3(-3.5f, 0.1f, 2.5f), far));
    ASSERT_TRUE(toPixel(TVec3(1.6f, 0.1f, 1.5f), behindWall));  // within reach, the wall in between
    const float lit = patchMean(int(below.x), int(below.y), 2);
    EXPECT_GT(lit, patchMean(int(far.x), int(far.y), 2) + 30.0f);
    EXPECT_GT(lit, patchMean(int(behindWall.x), int(behindWall.y), 2) + 30.0f);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

namespace {

// A camera cut-away of fixed distance and height for every shape.
class FixedClip : public ShapeClipSource {
public:
    VoxelClip clip;
    VoxelClip getShapeClip(Shape*, float) const override { return clip; }
};

} // namespace

// With the camera's cut-away on, a wall 1 m away with a clip distance of 4 m dissolves into a
// dither of about a quarter of its pixels, unless it lies below 1 m over the clip height.
TEST_F(RenderTest, CutAwayDissolvesNearVoxelsAboveTheClipHeight)
{
    const int pid = addPalette({TColor(1.0f, 1.0f, 1.0f)});
    place(solidBox(40, 40, 1, pid, 1), TTransform(TVec3(-2.0f, -2.0f, -1.1f), TQuat()));
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    renderer->debugView = "color";
    const auto covered = [&]() {
        int n = 0;
        for (int y = 60; y < 120; y++)
            for (int x = 100; x < 220; x++)
                n += pixel(x, y)[0] > 128;
        return float(n) / (60.0f * 120.0f);
    };
    renderFrames(1);
    EXPECT_EQ(covered(), 1.0f);

    FixedClip clip;
    clip.clip.distance = 4.0f;
    clip.clip.height = -100.0f;
    renderer->viewState().clip = &clip;
    renderer->viewState().cameraClipMode = true;
    renderFrames(1);
    EXPECT_GT(covered(), 0.15f);
    EXPECT_LT(covered(), 0.4f);

    clip.clip.height = 10.0f;  // the wall lies below the clip height: kept whole
    renderFrames(1);
    EXPECT_EQ(covered(), 1.0f);
}

// "game.gridshader" set once draws one frame with voxel grid lines and is then deleted.
TEST_F(RenderTest, GridLinesShowForTheOneFrameThatAskedForThem)
{
    const int pid = addPalette({TColor(1.0f, 1.0f, 1.0f)});
    // Near enough that the lines of 4 mm are wider than a pixel.
    place(solidBox(40, 40, 1, pid, 1), TTransform(TVec3(-2.0f, -2.0f, -0.53f), TQuat()));
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    Registry registry;
    renderer->setRegistry(&registry);
    renderer->debugView = "color";
    const auto darkened = [&]() {
        int n = 0;
        for (int y = 40; y < 140; y++)
            for (int x = 80; x < 240; x++)
                n += pixel(x, y)[0] < 200;
        return n;
    };
    registry.setBool("game.gridshader", true);
    renderFrames(1);
    EXPECT_FALSE(registry.hasKey("game.gridshader"));
    EXPECT_GT(darkened(), 100);  // the crossings of the 0.1 m lines
    renderFrames(1);
    EXPECT_EQ(darkened(), 0);
    renderer->setRegistry(nullptr);
}

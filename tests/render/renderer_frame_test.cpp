// The scene renderer's frame on a recording context (no GPU): pipelines are made up front and
// never in a steady frame, the settings rebuild exactly what depends on them, history targets
// are cleared when they must be, the one-frame requests, the voxel record's rotation rows and
// the voxel texture's CPU upload with its occupancy levels.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/recording_renderer.h"
#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/shadowvolume.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/interpolatedtransform.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"

namespace {

// Counts what the renderer asks of the GPU and keeps texture uploads.
class CountingContext : public RecordingRenderer {
public:
    CountingContext(uint32_t width, uint32_t height)
    {
        mOutputWidth = width;
        mOutputHeight = height;
    }
    TGfxPipeline* createGfxPipeline(const TGfxPipelineDesc* desc) override
    {
        pipelines.push_back(std::string(desc->shaderName.c_str()) + " " + desc->options.c_str());
        return RecordingRenderer::createGfxPipeline(desc);
    }
    TFbo* createFbo(const TFboDesc* desc, const char* name) override
    {
        fbos[name] = {desc->width, desc->height};
        return RecordingRenderer::createFbo(desc, name);
    }
    void clearTexture(TTexture* texture, const TColor* colour) override
    {
        clears++;
        RecordingRenderer::clearTexture(texture, colour);
    }
    void updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region, const void* data,
                       bool async) override
    {
        const uint64_t bytes = uint64_t(region->width) * region->height * region->depth;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        uploads.push_back({mip, *region, std::vector<uint8_t>(p, p + bytes)});
        RecordingRenderer::updateTexture(texture, mip, slice, region, data, async);
    }

    struct Upload {
        uint32_t mip;
        TTextureRegion region;
        std::vector<uint8_t> bytes;
    };
    std::vector<std::string> pipelines;
    std::map<std::string, std::pair<uint32_t, uint32_t>> fbos;
    int clears = 0;
    std::vector<Upload> uploads;
};

class RendererFrameTest : public ::testing::Test {
protected:
    RendererFrameTest() : scene(nullptr)
    {
        if (!TJobManager::instanceSlot()) {
            TJobManager::create(2);
            ownsJobs = true;
        }
        gpu = new CountingContext(1280, 720);
        palettes = new PaletteManager(gpu);
        setPaletteManager(palettes);
        setGameScene(&scene);
        scene.reset();
        setVoxelRendererContext(gpu);
        renderer = new Renderer(gpu, GraphicsSettings());
        camera.setPerspective(16.0f / 9.0f, 90.0f, 0.1f, 500.0f);
    }
    ~RendererFrameTest() override
    {
        delete renderer;
        scene.reset();
        setGameScene(nullptr);
        setVoxelRendererContext(nullptr);
        setPaletteManager(nullptr);
        delete palettes;
        delete gpu;
        if (ownsJobs)
            TJobManager::destroy();
    }

    Shape* addShape(const TVec3& at, int sx, int sy, int sz)
    {
        VoxelObject* grid = createVoxelObject();
        EXPECT_TRUE(grid->setSize(sx, sy, sz));
        for (int i = 0; i < sx * sy * sz; i++)
            grid->voxels[i] = uint8_t(1 + i % 3);
        grid->rebuildCaches();
        Body* body = new Body(nullptr);
        body->transform = TTransform(at, TQuat());
        Shape* shape = new Shape(body);
        shape->grid = grid;
        shape->updateWorldBounds(false, true);
        grid->markTextureDirty();
        return shape;
    }

    void frame()
    {
        gpu->beginRender();
        renderer->render(nullptr, &scene, camera);
        renderer->endFrame();
        gpu->finishFrame();
    }

    LogCapture log;
    bool ownsJobs = false;
    CountingContext* gpu;
    PaletteManager* palettes;
    Scene scene;
    Renderer* renderer;
    TCamera camera;
};

} // namespace

TEST_F(RendererFrameTest, PipelinesAreMadeUpFrontAndNeverInASteadyFrame)
{
    const size_t made = gpu->pipelines.size();
    EXPECT_EQ(int(made), renderer->pipelinesCreated());
    EXPECT_GE(made, 20u);
    for (const char* expected : {"gbuffersky ", "gbuffervox ", "gbuffervox Clip=1", "gbuffervox Grid=1",
                                 "linearizedepth ", "smoothnormal ", "disocclusionmask ", "diffuselight Type=1",
                                 "diffuselight Type=5", "diffuse ", "denoise Method=1",
                                 "ambientdirectionallight Samples2=1;Distance24=1;",
                                 "ambientdirectionallight Samples2=1;Distance24=1;DirectionalLight=1",
                                 "unlit Texture=1;Fullscreen=1", "unlit Texture=1;UCol=1;Fullscreen=1"})
        EXPECT_NE(std::find(gpu->pipelines.begin(), gpu->pipelines.end(), expected), gpu->pipelines.end()) << expected;

    for (int i = 0; i < 12; i++)
        addShape(TVec3(float(i) * 0.5f - 3.0f, -1.0f, -5.0f - float(i)), 4, 4, 4);
    for (int i = 0; i < 5; i++) {
        renderer->applyOptions(GraphicsSettings());
        frame();
    }
    EXPECT_EQ(gpu->pipelines.size(), made);
    EXPECT_EQ(renderer->culling().visibleShapeCount, 12);

    // A quality change makes the lighting pipelines (with motion blur's and the reflections')
    // again, and nothing else.
    GraphicsSettings low;
    low.quality = 1;
    renderer->applyOptions(low);
    EXPECT_EQ(gpu->pipelines.size(), made + 6);
    EXPECT_NE(std::find(gpu->pipelines.begin() + int(made), gpu->pipelines.end(), "motionblur Fast=1"),
              gpu->pipelines.end());
    EXPECT_NE(std::find(gpu->pipelines.begin() + int(made), gpu->pipelines.end(), "reflection Fast=1;ManualSkyTest=1"),
              gpu->pipelines.end());
    EXPECT_EQ(gpu->pipelines.back(), "denoiseref ManualSkyTest=1");
    EXPECT_EQ(gpu->pipelines[made], "ambientdirectionallight ");
}

TEST_F(RendererFrameTest, SettingsRebuildWhatDependsOnThem)
{
    const auto size = [&](const char* name) { return gpu->fbos[name]; };
    EXPECT_EQ(size("Renderer::mGBufferFbo"), std::make_pair(1280u, 720u));
    EXPECT_EQ(size("Renderer::mFogFbo[1]"), std::make_pair(640u, 360u));
    EXPECT_EQ(size("Renderer::mBrightnessFbo"), std::make_pair(256u, 256u));
    EXPECT_EQ(size("Renderer::mExposureFbo[0]"), std::make_pair(1u, 1u));
    frame();
    EXPECT_FALSE(renderer->clearHistoryPending());

    // The same size rebuilds nothing and keeps the history; a new one clears it.
    const size_t fbos = gpu->created.size();
    renderer->setOutputSize(1280, 720);
    EXPECT_EQ(gpu->created.size(), fbos);
    EXPECT_FALSE(renderer->clearHistoryPending());
    renderer->setOutputSize(1921, 1080);
    EXPECT_TRUE(renderer->clearHistoryPending());
    EXPECT_EQ(renderer->internalWidth(), 1921u);
    EXPECT_EQ(size("Renderer::mFogFbo[0]").first, 960u);
    EXPECT_EQ(size("Renderer::mPostFbo").first, 1921u);

    // Render scale 50: the scene at half size, the post result at the output size.
    GraphicsSettings half;
    half.renderScale = 50;
    renderer->applyOptions(half);
    EXPECT_EQ(renderer->internalWidth(), 960u);
    EXPECT_EQ(renderer->internalHeight(), 540u);
    EXPECT_EQ(size("Renderer::mGBufferFbo").first, 960u);
    EXPECT_EQ(size("Renderer::mPostFbo").first, 1921u);

    // Gamma alone rebuilds nothing.
    const size_t before = gpu->created.size();
    const size_t pipelines = gpu->pipelines.size();
    GraphicsSettings gamma = half;
    gamma.gamma = 150;
    renderer->applyOptions(gamma);
    EXPECT_EQ(gpu->created.size(), before);
    EXPECT_EQ(gpu->pipelines.size(), pipelines);

    // Quality 1 shrinks the reflection targets to two thirds of the internal size.
    GraphicsSettings low = half;
    low.quality = 1;
    renderer->applyOptions(low);
    EXPECT_EQ(size("Renderer::mReflectionFbo[0]"), std::make_pair(640u, 360u));
    EXPECT_EQ(renderer->quality().denoiseMethod, 0);
    EXPECT_EQ(renderer->quality().ambientDistance, 12.0f);
}

TEST_F(RendererFrameTest, HistoryIsClearedOnTheFirstFrameAndOnRequest)
{
    frame();
    // Exposure, diffuse light, reflection, fog, linear depth and disocclusion mask, twice each,
    // bloom's fourteen levels and two outputs, both attachments of the two temporal
    // anti-aliasing histories, and depth of field's six targets.
    const int history = 12 + 16 + 4 + 6;
    const int first = gpu->clears;
    EXPECT_GE(first, history);
    gpu->clears = 0;
    frame();
    const int steady = gpu->clears;
    EXPECT_EQ(first - steady, history);
    renderer->requestClearHistory();
    gpu->clears = 0;
    frame();
    EXPECT_EQ(gpu->clears, steady + history);
    // The history pair swaps every frame.
    const int current = renderer->currentHistory();
    frame();
    EXPECT_NE(renderer->currentHistory(), current);
}

TEST_F(RendererFrameTest, PointLightsAndDepthOfFieldLastOneFrame)
{
    camera.setView(TVec3(), TQuat());
    frame();  // the culling knows the frustum from here on
    renderer->drawPointLight(TVec3(0, 0, -10), TColor(1, 1, 1), 0.1f, 0.0f, 2.0f, 0.0f);
    renderer->drawPointLight(TVec3(0, 0, 10), TColor(1, 1, 1), 0.1f, 0.0f, 2.0f, 0.0f);   // behind: dropped
    renderer->drawPointLight(TVec3(0, 0, -1), TColor(1, 1, 1), 0.1f, 0.5f, 2.0f, 0.0f);   // reaches the near plane
    ASSERT_EQ(renderer->pointLights(0).count(), 1);
    ASSERT_EQ(renderer->pointLights(1).count(), 1);
    EXPECT_EQ(renderer->pointLights(1)[0].unshadowed, 0.5f);
    EXPECT_EQ(renderer->pointLights(0)[0].unshadowed, 0.1f);  // at least the radius
    renderer->viewState().paused = true;
    renderer->drawPointLight(TVec3(0, 0, -10), TColor(1, 1, 1), 0.1f, 0.0f, 2.0f, 0.0f);
    EXPECT_EQ(renderer->pointLights(0).count(), 1);
    const int32_t capacity = renderer->pointLights(0).capacity();
    renderer->clearPointLights();
    EXPECT_EQ(renderer->pointLights(0).count(), 0);
    EXPECT_EQ(renderer->pointLights(0).capacity(), capacity);

    renderer->setDof(5.0f, 50.0f, 0.05f);
    EXPECT_TRUE(renderer->dofOverridePending());
    frame();
    EXPECT_FALSE(renderer->dofOverridePending());
}

TEST(VoxelRecord, RowsAreTheRotationOfTheQuaternionWithThePosition)
{
    const TQuat rotations[] = {TQuat(), TQuat::fromAxisAngle(kAxisY, 0.5f), TQuat::fromAxisAngle(normalize(TVec3(1, 2, 3)), 2.0f),
                               TQuat(0.2f, -0.4f, 0.6f, 0.5f)};  // not of unit length
    for (const TQuat& q : rotations) {
        const TTransform t(TVec3(1.5f, -2.0f, 3.25f), q);
        float rows[3][4];
        Renderer::fillVolumeRows(t, rows);
        TQuat unit = q;
        unit.normalize();
        for (const TVec3& v : {kAxisX, kAxisY, kAxisZ, TVec3(0.3f, -0.7f, 0.2f)}) {
            const TVec3 want = TQuat::rotate(unit, v) + t.pos;
            for (int r = 0; r < 3; r++)
                EXPECT_NEAR(rows[r][0] * v.x + rows[r][1] * v.y + rows[r][2] * v.z + rows[r][3], want[r], 1e-5f);
        }
    }
}

// A 5 × 6 × 7 grid: its texture is 8 × 8 × 8, level 0 holds the palette indices with 0 beyond
// the grid, and levels 1 and 2 the maximum of each 2 × 2 × 2 block below.
TEST_F(RendererFrameTest, VoxelTextureUploadsTheGridAndItsMaximumLevels)
{
    VoxelObject* grid = createVoxelObject();
    ASSERT_TRUE(grid->setSize(5, 6, 7));
    for (int i = 0; i < 5 * 6 * 7; i++)
        grid->voxels[i] = uint8_t((i * 37) % 11 == 0 ? 9 + i % 5 : 0);
    grid->createTexture(false);
    ASSERT_NE(grid->texture, nullptr);
    EXPECT_EQ(grid->texture->desc.width, 8u);
    gpu->uploads.clear();
    renderer->uploadVoxelTexture(*grid, 1);
    EXPECT_FALSE(grid->textureDirty);
    ASSERT_EQ(gpu->uploads.size(), 3u);

    std::vector<uint8_t> level(512, 0);
    for (int z = 0; z < 7; z++)
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 5; x++)
                level[size_t(x + 8 * (y + 8 * z))] = grid->voxels[grid->indexOf(x, y, z)];
    int side = 8;
    for (int mip = 0; mip < 3; mip++) {
        const CountingContext::Upload& u = gpu->uploads[size_t(mip)];
        EXPECT_EQ(u.mip, uint32_t(mip));
        EXPECT_EQ(u.region.width, uint32_t(side));
        EXPECT_EQ(u.bytes, level) << "level " << mip;
        const int next = side / 2;
        std::vector<uint8_t> coarse(size_t(next * next * next), 0);
        for (int z = 0; z < next; z++)
            for (int y = 0; y < next; y++)
                for (int x = 0; x < next; x++)
                    for (int k = 0; k < 8; k++)
                        coarse[size_t(x + next * (y + next * z))] = std::max(
                            coarse[size_t(x + next * (y + next * z))],
                            level[size_t((2 * x + (k & 1)) + side * ((2 * y + ((k >> 1) & 1)) + side * (2 * z + (k >> 2))))]);
        level = coarse;
        side = next;
    }

    // A dirty box that reaches past the grid's end is clipped to the texture.
    grid->markDirtyRegion(4, 4, 4, 8, 8, 8);
    gpu->uploads.clear();
    renderer->uploadVoxelTexture(*grid, 0);
    ASSERT_FALSE(gpu->uploads.empty());
    EXPECT_EQ(gpu->uploads[0].region.x, 4u);
    EXPECT_EQ(gpu->uploads[0].region.width, 4u);
    destroyVoxelObject(grid);
}

// A texture whose box holds more texels than any grid may (a 1292³ box, 2.16e9 texels, past a
// 32-bit count) is refused with an ERROR before an upload buffer is sized for it.
TEST_F(RendererFrameTest, AVoxelTextureTooLargeForAnyGridIsNotUploaded)
{
    VoxelObject* grid = createVoxelObject();
    ASSERT_TRUE(grid->setSize(4, 4, 4));
    TTextureDesc desc;
    desc.type = TTextureDesc::kType3D;
    desc.width = desc.height = desc.depth = 1292;
    desc.arraySize = 1;
    desc.format = TTextureDesc::kFormatR8Uint;
    desc.mips = 3;
    grid->texture = gpu->createTexture(&desc, nullptr, "VoxelObject::VoxTexture");
    grid->markDirtyRegion(0, 0, 0, 1291, 1291, 1291);
    gpu->uploads.clear();
    renderer->uploadVoxelTexture(*grid, 1);
    EXPECT_TRUE(gpu->uploads.empty());
    EXPECT_TRUE(log.contains("Voxel texture upload of 1292 x 1292 x 1292 texels refused"));
    destroyVoxelObject(grid);
}

// A grid wider than the largest 3D texture (2048 here) gets no texture, an ERROR, and no draw.
TEST_F(RendererFrameTest, GridsPastTheLargest3DTextureAreRefused)
{
    Shape* wide = addShape(TVec3(0.0f, 0.0f, -5.0f), 2049, 1, 1);
    camera.setView(TVec3(), TQuat());
    frame();
    EXPECT_EQ(wide->grid->texture, nullptr);
    EXPECT_TRUE(log.contains("Voxel object of size (2049, 1, 1) is larger than the largest 3D texture (2048)"));
    frame();
    EXPECT_EQ(log.count("larger than the largest 3D texture"), 1u);
}

namespace {
int32_t gFrameSteps = 0;
} // namespace

// While the culling jobs read the frame's moving shapes, the scene's shadow preparation reads
// the same shapes on this thread (the two overlap): every shape is still drawn once, at the
// place its body has in the frame's step, and the moves reach the shadow volume.
TEST_F(RendererFrameTest, CullingAndTheShadowPreparationShareMovingShapes)
{
    setStepClock([] { return gFrameSteps; }, [] { return 0.5f; });
    ShadowVolume* volume = ShadowVolume::create(gpu, 100, 40, 100, 0.2f);
    ASSERT_NE(volume, nullptr);
    renderer->setShadowVolume(volume);
    camera.setView(TVec3(0.0f, 4.0f, 0.0f), TQuat());
    // More shapes than one culling job takes, so that the workers share them, all within the
    // volume (20 × 8 × 20 m around the origin, from the ground up) and the view.
    const int n = 3 * FrustumCulling::kShapesPerJob;
    std::vector<Body*> bodies;
    for (int i = 0; i < n; i++) {
        Shape* shape = addShape(TVec3(float(i % 64) * 0.2f - 6.4f, float(i / 64) * 0.15f + 0.5f, -8.0f), 1, 1, 1);
        Body* body = shape->getBody();
        body->setDynamic(true);
        body->wake();
        bodies.push_back(body);
    }
    volume->updateAll(&scene);
    volume->generateMips();
    for (int f = 0; f < 4; f++) {
        gFrameSteps++;
        for (Body* body : bodies) {
            body->transform.pos.z += 0.2f;
            body->activeCountdown = 60;
            static_cast<Shape*>(body->firstChild)->updateWorldBounds(false, true);
        }
        frame();
        EXPECT_EQ(renderer->culling().visibleShapeCount, n);
        EXPECT_GT(volume->taskCount(), 0) << "the moves reach the volume";
    }
    for (Body* body : bodies) {
        const Shape* shape = static_cast<const Shape*>(body->firstChild);
        EXPECT_EQ(shape->interpolated.stamp, gFrameSteps);
        EXPECT_EQ(shape->interpolated.current.pos, body->transform.pos);
    }
    renderer->setShadowVolume(nullptr);
    delete volume;
    setStepClock(nullptr, nullptr);
}

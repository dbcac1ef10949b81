// Shared by the scene renderer's tests: a headless OpenGL context (EGL on the software driver)
// at 320 × 180, a scene with a palette manager, voxel models from the shared samples placed as
// shapes on bodies, a renderer drawing into a target of its own, pixel read-back and PNG dumps
// (SKV_RENDER_DUMP=folder) to look at what the tests draw. Tests skip without such a context.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/test_data.h"
#include "render/renderer.h"
#include "render/shadowvolume.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "../support/machine_required.h"

using Rgb = std::array<int, 3>;

// The shared sample models, "" when the folder or the model is not there.
inline std::string sampleModel(const char* name)
{
    const std::string folder = testDataFolder("vox");
    if (folder.empty())
        return std::string();
    const std::string path = folder + "/" + name;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fclose(f);
        return path;
    }
    return std::string();
}

// sRGB byte to linear, as the G-buffer's colour target stores and the copies read it.
inline float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Where a ray runs through an axis-aligned box: true with the distances in and out (`in` 0 when
// the ray starts inside), false when it misses.
inline bool rayBoxSpan(const TVec3& o, const TVec3& d, const TVec3& lo, const TVec3& hi, float& in, float& out)
{
    float t0 = 0.0f, t1 = 1e9f;
    for (int a = 0; a < 3; a++) {
        const float od = (&d.x)[a], oo = (&o.x)[a];
        if (std::fabs(od) < 1e-8f) {
            if (oo < (&lo.x)[a] || oo > (&hi.x)[a])
                return false;
            continue;
        }
        float n = ((&lo.x)[a] - oo) / od, f = ((&hi.x)[a] - oo) / od;
        if (n > f)
            std::swap(n, f);
        t0 = std::max(t0, n);
        t1 = std::min(t1, f);
    }
    in = t0;
    out = t1;
    return t0 <= t1;
}

// The distance along a ray to an axis-aligned box, or a negative value when it misses.
inline float rayBoxDistance(const TVec3& o, const TVec3& d, const TVec3& lo, const TVec3& hi)
{
    float in = 0.0f, out = 0.0f;
    return rayBoxSpan(o, d, lo, hi, in, out) ? in : -1.0f;
}

class RenderTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    void SetUp() override
    {
        // The software rasteriser's thread count fixes its rounding; the same on every machine.
        setenv("LP_NUM_THREADS", "2", 1);
        if (!TJobManager::instanceSlot()) {
            TJobManager::create(2);
            ownsJobs = true;
        }
        TRendererWindow window;
        window.width = kWidth;
        window.height = kHeight;
        TRendererSettings settings;
        settings.graphicsApi = TRendererContext::kApiOpenGL;
        ctx = createRendererContext(window, settings);
        if (!ctx)
            SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
        keepDriverLoaded();
        palettes = new PaletteManager(ctx);
        setPaletteManager(palettes);
        createVoxCache();
        scene = new Scene(ctx);
        setGameScene(scene);
        scene->reset();
        setVoxelRendererContext(ctx);
        GraphicsSettings graphics;
        // The pictures as the post pass made them, without the output's lens.
        graphics.barrel = 0;
        renderer = new Renderer(ctx, graphics);
        gRenderer = renderer;
        setVoxelTextureUploader([](VoxelObject& grid, bool immediate) { gRenderer->uploadVoxelTexture(grid, immediate); });
        TFboDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.colourCount = 1;
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        target = ctx->createFbo(&desc, "RenderTest::mTarget");
        camera.setPerspective(float(kWidth) / float(kHeight), 90.0f, 0.05f, 500.0f);
        // A plain light: sky from above, no sun unless a test asks for one.
        RenderEnvironment& env = renderer->environment();
        env.ambientColor = TColor(0.3f, 0.3f, 0.3f, 1.0f);
        env.constantColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
        env.ambientExponent = 1.0f;
    }

    void TearDown() override
    {
        if (ctx) {
            if (skyCube)
                deleteTextureDeferred(skyCube);
            skyCube = nullptr;
            delete shadow;
            shadow = nullptr;
            delete renderer;
            gRenderer = nullptr;
            setVoxelTextureUploader(nullptr);
            releaseFbo(target);
            scene->reset();
            setGameScene(nullptr);
            delete scene;
            destroyVoxCache();
            setPaletteManager(nullptr);
            delete palettes;
            setVoxelRendererContext(nullptr);
            delete ctx;
        }
        if (ownsJobs)
            TJobManager::destroy();
    }

    static void keepDriverLoaded()
    {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                const std::string path = info->dlpi_name ? info->dlpi_name : "";
                if (path.size() > 7 && path.compare(path.size() - 7, 7, "_dri.so") == 0)
                    dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
    }

    // ---- Scene ------------------------------------------------------------------------------

    // A static body at `at` holding one shape that owns `grid`; the grid gets its texture.
    Shape* place(VoxelObject* grid, const TTransform& at, bool dynamic = false)
    {
        grid->rebuildCaches();
        Body* body = new Body(nullptr);
        body->transform = at;
        body->frameTransform = at;
        body->setDynamic(dynamic);
        Shape* shape = new Shape(body);
        shape->grid = grid;
        shape->updateWorldBounds(false, true);
        grid->createTexture(true);
        return shape;
    }

    // The first model of a sample file as a grid; null (test fails) when it does not load.
    VoxelObject* loadModel(const char* name)
    {
        const std::string path = sampleModel(name);
        if (path.empty()) {
            ADD_FAILURE() << "sample model " << name << " not found";
            return nullptr;
        }
        VoxelObject* grid = loadVoxObject(TString(path.c_str()), TString(), 1.0f);
        EXPECT_NE(grid, nullptr) << path;
        return grid;
    }

    // A grid of one palette entry: a solid box of sx × sy × sz voxels.
    VoxelObject* solidBox(int sx, int sy, int sz, int paletteId, uint8_t index)
    {
        VoxelObject* grid = createVoxelObject();
        EXPECT_TRUE(grid->setSize(sx, sy, sz));
        grid->paletteId = paletteId;
        memset(grid->voxels, index, size_t(sx) * sy * sz);
        return grid;
    }

    // A palette whose entries 1..8 have the given colours (alpha 1); returns its index.
    int addPalette(std::initializer_list<TColor> colours, float emissiveOf8 = 0.0f)
    {
        Palette p;
        int i = 1;
        for (const TColor& c : colours) {
            p.entries[i].kind = MATERIAL_MASONRY;
            p.entries[i].color = c;
            i++;
        }
        p.entries[8].emissive = emissiveOf8;
        const int id = palettes->addPalette(p);
        palettes->updateTextures();
        return id;
    }

    // A size × size float cube map, one flat colour per face in the order +x, -x, +y, -y, +z, -z,
    // made the level's sky, without distance fog.
    void makeSkyCube(const std::array<TColor, 6>& faces, uint32_t size = 16)
    {
        TTextureDesc desc;
        desc.type = TTextureDesc::kTypeCube;
        desc.width = desc.height = size;
        desc.arraySize = 6;
        desc.mips = 1;
        desc.format = TF_RGBA32_FLOAT;
        desc.filter = TTextureDesc::kFilterLinear;
        desc.address = TTextureDesc::kAddressClampToEdge;
        if (skyCube)
            deleteTextureDeferred(skyCube);
        skyCube = ctx->createTexture(&desc, nullptr, "RenderTest::skyCube");
        ASSERT_NE(skyCube, nullptr);
        TTextureRegion region;
        region.width = region.height = size;
        for (uint32_t f = 0; f < 6; f++) {
            std::vector<TColor> texels(size_t(size) * size, faces[f]);
            ctx->updateTexture(skyCube, 0, f, &region, texels.data(), false);
        }
        renderer->environment().skyTexture = skyCube;
        renderer->environment().fogParams = TVec4(0.0f, 1.0f, 0.0f, 1.0f);
    }

    // The whole scene in the shadow volume (as a level load does).
    void buildShadowVolume(int x = 200, int y = 60, int z = 200)
    {
        delete shadow;
        shadow = ShadowVolume::create(ctx, x, y, z, 0.2f);
        ASSERT_NE(shadow, nullptr);
        shadow->updateAll(scene);
        shadow->generateMips();
        renderer->setShadowVolume(shadow);
    }

    // The overlays' view: 70 degrees from 5 m in front of the origin at a fixed exposure (frames
    // of one test compare the scene with and without overlays). The context's start reports
    // that tests run without a shader cache file; from here on every error counts.
    void useOverlayView()
    {
        camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
        lookAt(TVec3(0.0f, 0.0f, 5.0f), TVec3(0.0f, 0.0f, 0.0f));
        renderer->environment().exposure = TVec2(1.0f, 1.0f);
        log.take();
    }

    void lookAt(const TVec3& eye, const TVec3& target)
    {
        TTransform t(eye, TQuat());
        t.lookAt(target);
        camera.setView(t.pos, t.rot);
    }

    // An 8-bit RGBA frame buffer as a screen's picture is made (the screen releases it).
    TFbo* screenPicture(int width, int height)
    {
        TFboDesc desc;
        desc.width = width;
        desc.height = height;
        desc.colourCount = 1;
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        return ctx->createFbo(&desc, "Screen::mFbo");
    }

    // ---- Frames and pixels ------------------------------------------------------------------

    // Every log line so far, one per line (for failure messages).
    std::string logText()
    {
        std::string text;
        for (const std::string& line : log.lines())
            text += line + "\n";
        return text;
    }

    // Renders `frames` frames and reads the target back (rows bottom up).
    void renderFrames(int frames = 1)
    {
        palettes->updateTextures();
        for (int i = 0; i < frames; i++) {
            ctx->beginRender();
            renderer->render(target, scene, camera);
            renderer->endFrame();
            if (i + 1 == frames) {
                ctx->setFbo(target, -1, nullptr);
                pixels.assign(size_t(kWidth) * kHeight * 3, 0);
                ctx->readPixels(0, 0, kWidth, kHeight, pixels.data());
            }
            ctx->endRender();
            ctx->present(0, 0, 0);
        }
        if (const char* folder = getenv("SKV_RENDER_DUMP"))
            dump(std::string(folder) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                 renderer->debugView.c_str() + ".png");
    }

    // The pixel (x right, y up, fractional) where a world point lands in the last frame drawn
    // (with its sub-pixel jitter); false behind the camera.
    bool toPixel(const TVec3& world, TVec2& out) const
    {
        const TVec4 c = camera.viewProjection() * TVec4(world, 1.0f);
        if (c.w <= 0.0f)
            return false;
        const TVec2 j = renderer ? renderer->jitterOffset() : TVec2();
        out = TVec2((c.x / c.w * 0.5f + 0.5f + j.x) * kWidth, (c.y / c.w * 0.5f + 0.5f + j.y) * kHeight);
        return true;
    }

    // The world ray through the centre of pixel (x, y) in the last frame drawn (the frame's
    // jitter moves every pixel's ray by under half a pixel).
    void pixelRay(int x, int y, TVec3& origin, TVec3& dir) const
    {
        TMat4 inverse;
        camera.viewProjection().inverse(inverse);
        const TVec2 j = renderer ? renderer->jitterOffset() : TVec2();
        const float nx = ((float(x) + 0.5f) / kWidth - j.x) * 2.0f - 1.0f;
        const float ny = ((float(y) + 0.5f) / kHeight - j.y) * 2.0f - 1.0f;
        const TVec4 n = inverse * TVec4(nx, ny, -1.0f, 1.0f);
        const TVec4 f = inverse * TVec4(nx, ny, 1.0f, 1.0f);
        origin = n.xyz() * (1.0f / n.w);
        dir = normalize(f.xyz() * (1.0f / f.w) - origin);
    }

    // (x, y) with y from the bottom.
    Rgb pixel(int x, int y) const
    {
        const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }

    // The mean of a channel over a square patch around (x, y).
    float patchMean(int x, int y, int half = 3, int channel = -1) const
    {
        double sum = 0;
        int n = 0;
        for (int j = y - half; j <= y + half; j++)
            for (int i = x - half; i <= x + half; i++) {
                const Rgb p = pixel(i, j);
                sum += channel < 0 ? (p[0] + p[1] + p[2]) / 3.0 : p[size_t(channel)];
                n++;
            }
        return float(sum / n);
    }

    // A texture's first level as floats, four a pixel, rows bottom up.
    std::vector<float> readFloats(TTexture* texture, int width, int height)
    {
        std::vector<float> data(size_t(width) * height * 4);
        ctx->beginRender();
        glBindTexture(GL_TEXTURE_2D, static_cast<TTextureOpenGL*>(texture)->name);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, data.data());
        ctx->endRender();
        return data;
    }

    void dump(const std::string& path) const
    {
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4, 255);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                for (int c = 0; c < 3; c++)
                    rgba[(size_t(kHeight - 1 - y) * kWidth + x) * 4 + size_t(c)] = pixels[(size_t(y) * kWidth + x) * 3 + size_t(c)];
        TFileOutputStream out(path.c_str(), false);
        TPngEncoder png;
        if (png.begin(&out, kWidth, kHeight))
            png.encode(rgba.data(), false);
    }

    static inline Renderer* gRenderer = nullptr;
    LogCapture log;
    bool ownsJobs = false;
    TRendererContext* ctx = nullptr;
    PaletteManager* palettes = nullptr;
    Scene* scene = nullptr;
    Renderer* renderer = nullptr;
    ShadowVolume* shadow = nullptr;
    TTexture* skyCube = nullptr;
    TFbo* target = nullptr;
    TCamera camera;
    std::vector<uint8_t> pixels;
};

// A headless OpenGL context for the back end's tests (EGL without a surface, Mesa's software
// rasteriser), with small helpers: render targets, "unlit" pipelines with the usual layout,
// quads in clip space and pixel read-back. Tests skip when the machine has no such context.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "../../../support/log_capture.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "../../../support/machine_required.h"

using Rgb = std::array<int, 3>;

// Keeps the OpenGL driver (Mesa's "*_dri.so") mapped until the process ends. Its caches are
// freed with the driver, not with the context; mapped, the leak checker can name it, and the
// test program's suppressions leave it out.
inline void keepOpenGLDriverLoaded()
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

class GlTest : public ::testing::Test {
protected:
    static constexpr int kSize = 32;

    // The device type 1 (debug) runs the pipeline declaration checks.
    void SetUp() override { open(0); }
    void TearDown() override { delete ctx; }

    void open(int32_t deviceType)
    {
        delete ctx;
        TRendererWindow window;
        window.width = kSize;
        window.height = kSize;
        TRendererSettings settings;
        settings.graphicsApi = TRendererContext::kApiOpenGL;
        settings.deviceType = deviceType;
        ctx = createRendererContext(window, settings);
        if (!ctx)
            SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
        keepOpenGLDriverLoaded();
        textureLayout = registerTextureTable(16);
    }

    int registerTextureTable(uint32_t firstRegister)
    {
        const TDescriptorSetLayout range{TDescriptorSetLayout::SRV_TEX2D, firstRegister, 1};
        return ctx->registerDescriptorTable(&range, &range + 1);
    }

    // A colour target of the test size, optionally with a depth(-stencil) texture.
    TFbo* makeTarget(uint32_t format = TF_RGBA8_UNORM, bool depth = false, bool stencil = false, const char* name = "Test::mTarget")
    {
        TFboDesc desc;
        desc.width = desc.height = kSize;
        desc.colourCount = 1;
        desc.colourFormats[0] = format;
        desc.hasDepth = depth;
        desc.depthStencil = stencil;
        return ctx->createFbo(&desc, name);
    }

    // "unlit" with push constants at b3 (parameter 0) and one texture at t16 (parameter 1),
    // positions f32 × 3, texture coordinates f32 × 2 and colours u8 × 4.
    TGfxPipelineDesc unlitDesc(const char* options)
    {
        TGfxPipelineDesc desc;
        desc.shaderName = "unlit";
        desc.options = options;
        desc.targetFormats[0] = TF_RGBA8_UNORM;
        desc.parameters.push(TPipelineParameter::pushCbv(3));
        desc.parameters.push(TPipelineParameter::table(textureLayout));
        // The coverage image and the overlay, each bound on its own (parameters 2 and 3).
        const std::string text = options;
        if (text.find("AlphaTex=1") != std::string::npos) {
            const TDescriptorSetLayout alpha{TDescriptorSetLayout::SRV_TEX2D, 17, 1};
            desc.parameters.push(TPipelineParameter::table(ctx->registerDescriptorTable(&alpha, &alpha + 1)));
        }
        if (text.find("Overlay=1") != std::string::npos) {
            const TDescriptorSetLayout overlay{TDescriptorSetLayout::SRV_TEX2D, 18, 1};
            desc.parameters.push(TPipelineParameter::table(ctx->registerDescriptorTable(&overlay, &overlay + 1)));
        }
        desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        desc.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
        desc.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
        if (text.find("AlphaTex=1") != std::string::npos)
            desc.vertexLayout.addElement(TVertexLayout::kTexCoord, 1, TVertexFormat::kFloat, 2);
        return desc;
    }

    // The unlit constants: identity transform (positions are clip space) and a colour.
    void setUnlitConstants(const TColor& colour)
    {
        auto* c = static_cast<UnlitBuffer*>(ctx->allocGfxConstants(0, sizeof(UnlitBuffer)));
        ASSERT_NE(c, nullptr);
        c->mubMvp = TMat4();
        c->mubColor = TVec4(colour.r, colour.g, colour.b, colour.a);
    }

    // A quad from (x0, y0) to (x1, y1) in clip space at depth z, one colour, texture
    // coordinates 0..1, drawn from transient memory.
    // alphaCoord: the vertices also carry the alpha image's coordinates.
    void drawQuad(float x0, float y0, float x1, float y1, float z, uint32_t rgba, bool alphaCoord = false)
    {
        TVertexFormat format;
        format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
        format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
        format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
        if (alphaCoord)
            format.addAttribute("aAlphaCoord", TVertexFormat::kFloat, 2);
        TVertexData vertices;
        vertices.init(4, &format, false, false);
        const float corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
        for (const auto& c : corners) {
            vertices.addVertex();
            vertices.attribute3f(c[0], c[1], z);
            vertices.attribute2f(c[2], c[3]);
            vertices.attributeRgba8(rgba);
            if (alphaCoord)
                vertices.attribute2f(c[2], c[3]);
        }
        TIndexData indices;
        indices.addQuad(0, 1, 2, 3);
        ctx->setTransientVertexData(vertices);
        ctx->setTransientIndexData(indices);
        ctx->drawIndexed(6, 1, 0);
    }

    void bindTexture(TTexture* texture, uint32_t param = 1)
    {
        TResourceView view;
        makeTextureSrv(view, texture, false);
        const TResourceViewList list{&view, &view + 1};
        ctx->setGfxResources(param, &list);
    }

    // The colour at a pixel of the bound target (y from the bottom).
    Rgb pixel(int x, int y)
    {
        uint8_t rgb[3] = {0, 0, 0};
        EXPECT_EQ(ctx->readPixels(x, y, 1, 1, rgb), 0);
        return {rgb[0], rgb[1], rgb[2]};
    }

    LogCapture log;
    TRendererContext* ctx = nullptr;
    int textureLayout = -1;
};

// Each channel of a colour in 0..1 as the byte a unorm target stores.
inline Rgb toBytes(float r, float g, float b)
{
    const auto byte = [](float v) { return int(v * 255.0f + 0.5f); };
    return {byte(r), byte(g), byte(b)};
}

// Channels within one step of each other (rasterisers round differently).
inline ::testing::AssertionResult closeTo(const Rgb& actual, const Rgb& expected, int tolerance = 1)
{
    for (int i = 0; i < 3; i++) {
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                                 << "), expected (" << expected[0] << ", " << expected[1] << ", "
                                                 << expected[2] << ")";
    }
    return ::testing::AssertionSuccess();
}

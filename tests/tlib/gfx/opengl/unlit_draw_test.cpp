// "unlit" on the OpenGL back end: every permutation its option file allows compiles and links,
// and its draws produce the colours the test computes from the uniform colour, the vertex
// colour and the texture.
#include <string>
#include <vector>

#include "gl_test_support.h"

// What the software OpenGL driver keeps for the life of the process (compiled shader
// variants, its code generator's state) is the driver's, not the engine's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:swrast_dri.so\nleak:libLLVM\n";
}

namespace {

float unit(int byte)
{
    return float(byte) / 255.0f;
}

} // namespace

TEST_F(GlTest, EveryAllowedUnlitPermutationBuilds)
{
    open(1);  // the debug device type also checks declarations, bindings and attributes
    const char* const names[] = {"Texture", "AlphaTex", "Overlay", "UCol", "VCol", "Fullscreen"};
    int built = 0, refused = 0;
    for (int bits = 0; bits < 64; bits++) {
        std::string options;
        for (int i = 0; i < 6; i++)
            options += std::string(names[i]) + "=" + ((bits >> i) & 1 ? "1" : "0") + ";";
        TString defines;
        int32_t stages = 0;
        ASSERT_TRUE(ctx->getShaderCache().getPermutation("unlit", options.c_str(), defines, stages)) << options;
        TGfxPipelineDesc desc = unlitDesc(options.c_str());
        TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
        if (stages == 0) {
            EXPECT_EQ(pipeline, nullptr) << options;
            refused++;
        } else {
            EXPECT_NE(pipeline, nullptr) << options;
            built += pipeline != nullptr;
            deleteGfxPipelineDeferred(&pipeline);
        }
    }
    // The four denies leave 20 of the 64 combinations.
    EXPECT_EQ(built, 20);
    EXPECT_EQ(refused, 44);
    EXPECT_EQ(log.count("Failed to"), 0u);
    EXPECT_EQ(log.count("not declared"), 0u);
    EXPECT_EQ(log.count("not bound"), 0u);
}

TEST_F(GlTest, EveryOptionFileLoads)
{
    TShaderCache& shaders = ctx->getShaderCache();
    EXPECT_EQ(shaders.conditionScripts.count(), 66);
    EXPECT_EQ(shaders.shaderOptions.count(), 66);
    EXPECT_EQ(shaders.platform, "x64_gl");
    // No cache file ships for OpenGL, which builds its shaders from source: a line that says so,
    // and no error.
    EXPECT_EQ(log.count("No shader cache file 'data/shader_cache.cache'"), 1u);
    EXPECT_EQ(log.errorCount(), 0u);
    EXPECT_EQ(log.count("metadata"), 0u);
    EXPECT_EQ(log.count("Invalid"), 0u);
}

TEST_F(GlTest, UnlitColoursComeFromUniformVertexAndTexture)
{
    const struct {
        const char* options;
        int32_t blend;
        TColor uniform;
        uint32_t vertex;         // RGBA bytes, red lowest
        uint32_t textureFormat;  // 0: no texture
        uint8_t texel[4];
        Rgb expected;
    } cases[] = {
        {"UCol=1", 0, {0.2f, 0.4f, 0.6f, 1}, 0, 0, {}, toBytes(0.2f, 0.4f, 0.6f)},
        {"VCol=1", 0, {}, 0xFF1EC80Au, 0, {}, {10, 200, 30}},
        {"UCol=1;VCol=1", 0, {0.5f, 1, 0.25f, 1}, 0xFF3264C8u, 0, {},
         toBytes(unit(200) * 0.5f, unit(100), unit(50) * 0.25f)},
        {"Texture=1", 0, {}, 0, TF_RGBA8_UNORM, {40, 80, 120, 255}, {40, 80, 120}},
        {"Texture=1;UCol=1;VCol=1", 0, {0.5f, 0.5f, 1, 1}, 0xFF8080FFu, TF_RGBA8_UNORM, {200, 100, 50, 255},
         toBytes(unit(200) * 0.5f, unit(100) * 0.5f * unit(128), unit(50) * unit(128))},
        // The coverage of an image from the red channel of its alpha image, blended over black.
        {"Texture=1;AlphaTex=1;UCol=1", 1, {1, 0.5f, 0.25f, 1}, 0, TF_RGBA8_UNORM, {255, 255, 255, 255},
         toBytes(unit(128), 0.5f * unit(128), 0.25f * unit(128))},
        // The overlay multiplies the image's colour.
        {"Texture=1;AlphaTex=1;Overlay=1;UCol=1", 0, {1, 1, 1, 1}, 0, TF_RGBA8_UNORM, {200, 100, 50, 255},
         toBytes(unit(200) * unit(128), unit(100), unit(50) * unit(128))},
    };
    for (const auto& c : cases) {
        TFbo* target = makeTarget();
        ASSERT_NE(target, nullptr);
        TGfxPipelineDesc desc = unlitDesc(c.options);
        desc.blendMode = c.blend;
        TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
        ASSERT_NE(pipeline, nullptr) << c.options;
        TTexture* texture = nullptr;
        if (c.textureFormat) {
            TTextureDesc td;
            td.width = td.height = 1;
            td.format = c.textureFormat;
            texture = ctx->createTexture(&td, c.texel, "Test::mTexture");
        }
        ctx->beginRender();
        ctx->setFbo(target, -1, nullptr);
        const TColor black(0, 0, 0, 1);
        ctx->clear(true, false, false, &black);
        ctx->setGfxPipeline(pipeline);
        setUnlitConstants(c.uniform);
        if (texture)
            bindTexture(texture);
        // The alpha image covers half; the overlay keeps green and halves red and blue.
        TTexture* alpha = nullptr;
        TTexture* overlay = nullptr;
        if (std::string(c.options).find("AlphaTex=1") != std::string::npos) {
            TTextureDesc td;
            td.width = td.height = 1;
            td.format = TF_RGBA8_UNORM;
            const uint8_t half[4] = {128, 0, 0, 255}, tint[4] = {128, 255, 128, 255};
            alpha = ctx->createTexture(&td, half, "Test::mAlpha");
            bindTexture(alpha, 2);
            if (std::string(c.options).find("Overlay=1") != std::string::npos) {
                overlay = ctx->createTexture(&td, tint, "Test::mOverlay");
                bindTexture(overlay, 3);
            }
        }
        drawQuad(-1, -1, 1, 1, 0, c.vertex, alpha != nullptr);
        EXPECT_TRUE(closeTo(pixel(kSize / 2, kSize / 2), c.expected)) << c.options;
        ctx->endRender();
        deleteTextureDeferred(texture);
        deleteTextureDeferred(alpha);
        deleteTextureDeferred(overlay);
        deleteGfxPipelineDeferred(&pipeline);
        releaseFbo(target);
    }
}

TEST_F(GlTest, FullscreenDrawsSixVerticesWithoutABuffer)
{
    TFbo* target = makeTarget();
    TGfxPipelineDesc desc = unlitDesc("Fullscreen=1;Texture=1;UCol=1");
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
    ASSERT_NE(pipeline, nullptr);
    // 2 × 2 texels, rows bottom-up: texture coordinate (0, 0) is the bottom-left corner.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    TTextureDesc td;
    td.width = td.height = 2;
    TTexture* texture = ctx->createTexture(&td, texels, "Test::mQuadrants");
    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    ctx->setGfxPipeline(pipeline);
    setUnlitConstants(TColor(1, 1, 1, 1));
    bindTexture(texture);
    ctx->setVertexBufferView(nullptr);
    ctx->draw(6, 1, 0);
    const int lo = kSize / 4, hi = 3 * kSize / 4;
    EXPECT_TRUE(closeTo(pixel(lo, lo), {255, 0, 0}));
    EXPECT_TRUE(closeTo(pixel(hi, lo), {0, 255, 0}));
    EXPECT_TRUE(closeTo(pixel(lo, hi), {0, 0, 255}));
    EXPECT_TRUE(closeTo(pixel(hi, hi), {255, 255, 255}));
    ctx->endRender();
    deleteTextureDeferred(texture);
    deleteGfxPipelineDeferred(&pipeline);
    releaseFbo(target);
}

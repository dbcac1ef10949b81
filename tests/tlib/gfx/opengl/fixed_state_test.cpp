// The fixed-function state of pipelines and the context on OpenGL: scissor, blending, depth
// test on a depth-stencil target, the stencil reference and sRGB writes, each read back.
#include <GL/glew.h>

#include "gl_test_support.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"

namespace {

const TColor kBlack(0, 0, 0, 1);

} // namespace

TEST_F(GlTest, ScissorLimitsClearsAndDraws)
{
    TFbo* target = makeTarget();
    // The quads below carry a vertex colour of 0, so the colours read back come from the unlit
    // constants.
    TGfxPipelineDesc desc = unlitDesc("UCol=1");
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    ctx->clear(true, false, false, &kBlack);
    // The four numbers are two corners, not a corner and a size, which is why (20, 20, 10, 10)
    // further down is empty. The black clear came first and covered the whole target; the red one
    // reaches only columns and rows 0 to 15.
    ctx->setScissor(0, 0, 16, 16);
    const TColor red(1, 0, 0, 1);
    ctx->clear(true, false, false, &red);
    ctx->setScissor(20, 20, 10, 10);  // empty: ignored, the scissor stays
    ctx->setGfxPipeline(pipeline);
    setUnlitConstants(TColor(0, 1, 0, 1));
    drawQuad(0, -1, 1, 1, 0, 0);  // the right half, cut to the scissor's columns 16..
    // The first pixel lies inside the scissor, the second to its right, where the quad would have
    // drawn, and the third above it.
    EXPECT_TRUE(closeTo(pixel(4, 4), {255, 0, 0}));
    EXPECT_TRUE(closeTo(pixel(24, 4), {0, 0, 0}));
    EXPECT_TRUE(closeTo(pixel(4, 24), {0, 0, 0}));
    ctx->resetScissor();
    drawQuad(0, -1, 1, 1, 0, 0);
    EXPECT_TRUE(closeTo(pixel(24, 24), {0, 255, 0}));
    ctx->endRender();
    deleteGfxPipelineDeferred(&pipeline);
    releaseFbo(target);
}

TEST_F(GlTest, BlendModesCombineSourceAndTarget)
{
    // Source (1, 0, 0, 0.5) over a target cleared to (0, 0, 1, 1).
    const struct {
        // The expected colours worked out: alpha gives 0.5 x red + 0.5 x blue, additive 0.5 x red
        // + blue, and premultiplied takes red whole plus 0.5 x blue. The accumulating mode matches
        // plain alpha here because only red, green and blue are read back.
        int32_t mode;
        Rgb expected;
    } cases[] = {
        {TGfxPipelineDesc::kBlendOff, toBytes(1, 0, 0)},
        {TGfxPipelineDesc::kBlendAlpha, toBytes(0.5f, 0, 0.5f)},
        {TGfxPipelineDesc::kBlendAdditive, toBytes(0.5f, 0, 1)},
        {TGfxPipelineDesc::kBlendAlphaAccumulate, toBytes(0.5f, 0, 0.5f)},
        {TGfxPipelineDesc::kBlendPremultiplied, toBytes(1, 0, 0.5f)},
    };
    TFbo* target = makeTarget();
    for (const auto& c : cases) {
        TGfxPipelineDesc desc = unlitDesc("UCol=1");
        desc.blendMode = c.mode;
        TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
        ctx->beginRender();
        ctx->setFbo(target, -1, nullptr);
        const TColor blue(0, 0, 1, 1);
        // Every case starts from blue again; otherwise it would blend over the result of the mode
        // before.
        ctx->clear(true, false, false, &blue);
        ctx->setGfxPipeline(pipeline);
        setUnlitConstants(TColor(1, 0, 0, 0.5f));
        drawQuad(-1, -1, 1, 1, 0, 0);
        EXPECT_TRUE(closeTo(pixel(8, 8), c.expected)) << "blend mode " << c.mode;
        ctx->endRender();
        deleteGfxPipelineDeferred(&pipeline);
    }
    releaseFbo(target);
}

TEST_F(GlTest, DepthTestOnADepthStencilTarget)
{
    TFbo* target = makeTarget(TF_RGBA8_UNORM, true, true);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->depth->desc.format, uint32_t(TF_D24_UNORM_S8_UINT));
    TGfxPipelineDesc desc = unlitDesc("UCol=1");
    desc.depthTest = true;
    desc.depthFunc = TGfxPipelineDesc::kLess;
    // Names the depth format that the target was just checked to have.
    desc.depthFormat = TF_D24_UNORM_S8_UINT;
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    ctx->clear(true, true, true, &kBlack);
    ctx->setGfxPipeline(pipeline);
    // Smaller z is nearer under kLess: 0.8 fails against the stored 0.5, and -0.5 passes. That
    // green stays hidden also shows that the red quad wrote its depth.
    setUnlitConstants(TColor(1, 0, 0, 1));
    drawQuad(-1, -1, 1, 1, 0.5f, 0);  // red in the middle of the depth range
    setUnlitConstants(TColor(0, 1, 0, 1));
    drawQuad(-1, -1, 1, 1, 0.8f, 0);  // green behind it: hidden
    EXPECT_TRUE(closeTo(pixel(16, 16), {255, 0, 0}));
    setUnlitConstants(TColor(0, 0, 1, 1));
    drawQuad(-1, -1, 0, 1, -0.5f, 0); // blue in front, left half
    EXPECT_TRUE(closeTo(pixel(8, 16), {0, 0, 255}));
    // The blue quad ends at x = 0, which is column 16 of 32, so the right half keeps its red.
    EXPECT_TRUE(closeTo(pixel(24, 16), {255, 0, 0}));
    ctx->endRender();
    deleteGfxPipelineDeferred(&pipeline);
    releaseFbo(target);
}

TEST_F(GlTest, StencilReferenceSelectsWhereDrawsLand)
{
    TFbo* target = makeTarget(TF_RGBA8_UNORM, true, true);
    TGfxPipelineDesc write = unlitDesc("UCol=1");
    write.stencilTest = true;
    // Passing everywhere and replacing stores the reference wherever a quad lands, and the colour
    // mask of 0 keeps the picture black meanwhile.
    write.stencilFunc = TGfxPipelineDesc::kAlways;
    write.stencilPassOp = TGfxPipelineDesc::kReplace;
    write.colourWriteMask = 0;
    TGfxPipelineDesc test = unlitDesc("UCol=1");
    test.stencilTest = true;
    test.stencilFunc = TGfxPipelineDesc::kEqual;
    // The testing draws leave the stencil alone, so the 7 is still there for the second of them.
    test.stencilWriteMask = 0;
    TGfxPipeline* writer = ctx->createGfxPipeline(&write);
    TGfxPipeline* tester = ctx->createGfxPipeline(&test);
    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    ctx->clear(true, true, true, &kBlack);
    ctx->setGfxPipeline(writer);
    // The reference belongs to the context, not the pipeline, so one pipeline can write both 5 and
    // 7.
    ctx->setStencilRef(5);
    setUnlitConstants(TColor(1, 1, 1, 1));
    drawQuad(-1, -1, 0, 1, 0, 0);  // stencil 5 in the left half, colour untouched
    ctx->setStencilRef(7);
    drawQuad(0, -1, 1, 1, 0, 0);   // stencil 7 in the right half
    EXPECT_TRUE(closeTo(pixel(8, 16), {0, 0, 0}));
    ctx->setGfxPipeline(tester);
    ctx->setStencilRef(5);
    setUnlitConstants(TColor(0, 1, 0, 1));
    // Covers the whole target, so only the stencil comparison can keep the right half black.
    drawQuad(-1, -1, 1, 1, 0, 0);
    EXPECT_TRUE(closeTo(pixel(8, 16), {0, 255, 0}));
    EXPECT_TRUE(closeTo(pixel(24, 16), {0, 0, 0}));
    ctx->setStencilRef(7);
    setUnlitConstants(TColor(0, 0, 1, 1));
    drawQuad(-1, -1, 1, 1, 0, 0);
    EXPECT_TRUE(closeTo(pixel(24, 16), {0, 0, 255}));
    ctx->endRender();
    deleteGfxPipelineDeferred(&writer);
    deleteGfxPipelineDeferred(&tester);
    releaseFbo(target);
}

TEST_F(GlTest, SrgbTargetsStoreEncodedColours)
{
    // Linear 0.5 is stored as 188 in an sRGB target and as 128 in a linear one.
    const struct {
        uint32_t format;
        int stored;
    } cases[] = {{TF_RGBA8_UNORM_SRGB, 188}, {TF_RGBA8_UNORM, 128}};
    TGfxPipelineDesc desc = unlitDesc("UCol=1");
    // Described with the linear format but used on both targets, so the difference in the stored
    // bytes comes from the target alone.
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
    for (const auto& c : cases) {
        TFbo* target = makeTarget(c.format);
        ctx->beginRender();
        ctx->setFbo(target, -1, nullptr);
        ctx->setGfxPipeline(pipeline);
        setUnlitConstants(TColor(0.5f, 0.5f, 0.5f, 1));
        drawQuad(-1, -1, 1, 1, 0, 0);
        ctx->endRender();
        std::vector<uint8_t> stored(kSize * kSize * 4);
        // Reads the texture itself, because glGetTexImage returns the stored sRGB bytes without
        // decoding them. Rows of 32 x 4 = 128 bytes need no padding under the default pack
        // alignment.
        glBindTexture(GL_TEXTURE_2D, static_cast<TTextureOpenGL*>(target->colour[0])->name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The index is the red byte of pixel (16, 16): 4 x (16 x 32 + 16) = 2112. In sRGB, 0.5
        // encodes to about 0.735, and 0.735 x 255 is between 187 and 188, hence the tolerance of
        // 1.
        EXPECT_NEAR(stored[4 * (16 * kSize + 16)], c.stored, 1) << "format " << c.format;
        releaseFbo(target);
    }
    deleteGfxPipelineDeferred(&pipeline);
}

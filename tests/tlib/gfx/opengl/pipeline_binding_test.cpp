// Binding on OpenGL: resources bound before the pipeline take effect when a pipeline with a
// matching parameter arrives, constants follow their parameter's register, a reset forgets
// everything, and blits copy the attachment asked for.
#include <cstring>
#include <vector>

#include "gl_test_support.h"

namespace {

const TColor kBlack(0, 0, 0, 1);

// The caller owns the texture and has to release it. No format is set, so the four bytes rely on
// the default being a four-byte RGBA format.
TTexture* solidTexture(TRendererContext* ctx, uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t texel[4] = {r, g, b, 255};
    TTextureDesc desc;
    desc.width = desc.height = 1;
    return ctx->createTexture(&desc, texel, "Test::mSolid");
}

} // namespace

// Adds a way to bind a texture together with its layout. Without a pipeline there is nothing else
// to say which parameter the binding belongs to.
class GlBindingTest : public GlTest {
protected:
    void bindTextureWithLayout(TTexture* texture)
    {
        TResourceView view;
        makeTextureSrv(view, texture, false);
        // A half-open range holding a single view. Both the view and the list are gone when this
        // method returns, while the draws that use the binding come later.
        const TResourceViewList list{&view, &view + 1};
        ctx->setGfxResourcesWithLayout(1, textureLayout, &list);
    }
};

TEST_F(GlBindingTest, BindingsMadeBeforeThePipelineApplyWhenItComes)
{
    TFbo* target = makeTarget();
    TGfxPipelineDesc textured = unlitDesc("Fullscreen=1;Texture=1");
    TGfxPipelineDesc coloured = unlitDesc("Fullscreen=1;UCol=1");
    TGfxPipeline* texturePipeline = ctx->createGfxPipeline(&textured);
    TGfxPipeline* colourPipeline = ctx->createGfxPipeline(&coloured);
    TTexture* red = solidTexture(ctx, 255, 0, 0);
    TTexture* green = solidTexture(ctx, 0, 255, 0);

    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    // Black matches none of the colours checked later, so a draw that did nothing would show.
    ctx->clear(true, false, false, &kBlack);
    // No pipeline yet: the binding is recorded with its layout and applied by the pipeline.
    bindTextureWithLayout(red);
    ctx->setGfxPipeline(texturePipeline);
    ctx->draw(6, 1, 0);
    EXPECT_TRUE(closeTo(pixel(16, 16), {255, 0, 0}));

    // Through another pipeline with the same parameters the binding survives.
    ctx->setGfxPipeline(colourPipeline);
    setUnlitConstants(TColor(0, 0, 1, 1));
    // Turns the target blue, so the red expected after switching back must come from a new draw
    // and not from the first one.
    ctx->draw(6, 1, 0);
    EXPECT_TRUE(closeTo(pixel(16, 16), {0, 0, 255}));
    ctx->setGfxPipeline(texturePipeline);
    ctx->draw(6, 1, 0);
    EXPECT_TRUE(closeTo(pixel(16, 16), {255, 0, 0}));

    // A reset forgets the bindings; binding again afterwards works as before.
    ctx->resetRenderState();
    // The reset covers the frame buffer binding as well, so the target is set again before
    // anything is drawn.
    ctx->setFbo(target, -1, nullptr);
    EXPECT_EQ(ctx->getBoundVertexBuffer(), nullptr);
    // Green and not red, so a binding that outlived the reset would give the wrong colour.
    bindTextureWithLayout(green);
    ctx->setGfxPipeline(texturePipeline);
    ctx->draw(6, 1, 0);
    EXPECT_TRUE(closeTo(pixel(16, 16), {0, 255, 0}));
    ctx->endRender();

    // A null pipeline is refused with false, even outside a frame.
    EXPECT_FALSE(ctx->setGfxPipeline(nullptr));
    deleteTextureDeferred(red);
    deleteTextureDeferred(green);
    deleteGfxPipelineDeferred(&texturePipeline);
    deleteGfxPipelineDeferred(&colourPipeline);
    releaseFbo(target);
}

TEST_F(GlTest, ConstantsBindFromTheirOffsetToTheBufferEnd)
{
    // A constant buffer of two blocks: the draw reads the block at the bound offset.
    const uint32_t align = ctx->getCaps().constantBufferAlignment;
    // Rounds the block size up to a multiple of the alignment OpenGL demands of uniform buffer
    // offsets. With a block of 80 bytes and an alignment of 256 this is (80 + 255) / 256 * 256 =
    // 256.
    const uint32_t stride = (uint32_t(sizeof(UnlitBuffer)) + align - 1) / align * align;
    std::vector<uint8_t> bytes(2 * stride);
    UnlitBuffer blocks[2];
    blocks[0].mubColor = TVec4(1, 0, 0, 1);
    blocks[1].mubColor = TVec4(0, 1, 1, 1);
    memcpy(bytes.data(), &blocks[0], sizeof(UnlitBuffer));
    memcpy(bytes.data() + stride, &blocks[1], sizeof(UnlitBuffer));
    TBufferDesc desc;
    desc.size = uint32_t(bytes.size());
    TBuffer* buffer = ctx->createBuffer(&desc, bytes.data(), "Test::mConstants");
    TFbo* target = makeTarget();
    TGfxPipelineDesc pd = unlitDesc("Fullscreen=1;UCol=1");
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&pd);
    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    ctx->setGfxPipeline(pipeline);
    // The offset selects the second block, so the pixel must be cyan; a back end that ignored the
    // offset would draw the red of the first.
    EXPECT_TRUE(ctx->setGfxConstants(0, buffer, stride));
    ctx->draw(6, 1, 0);
    EXPECT_TRUE(closeTo(pixel(16, 16), {0, 255, 255}));
    // Slot 8 and a null buffer are both refused with false.
    EXPECT_FALSE(ctx->setGfxConstants(8, buffer, 0));
    EXPECT_FALSE(ctx->setGfxConstants(0, nullptr, 0));
    ctx->endRender();
    deleteBufferDeferred(buffer);
    deleteGfxPipelineDeferred(&pipeline);
    releaseFbo(target);
}

TEST_F(GlTest, BlitCopiesTheAttachmentAskedFor)
{
    TFboDesc desc;
    desc.width = desc.height = kSize;
    desc.colourCount = 2;
    desc.colourFormats[0] = desc.colourFormats[1] = TF_RGBA8_UNORM;
    TFbo* source = ctx->createFbo(&desc, "Test::mSource");
    TFbo* target = makeTarget();
    ctx->beginRender();
    const TColor red(1, 0, 0, 1), blue(0, 0, 1, 1);
    // Each attachment is selected alone, so the two clears leave attachment 0 red and attachment 1
    // blue.
    ctx->setFbo(source, 0, nullptr);
    ctx->clear(true, false, false, &red);
    ctx->setFbo(source, 1, nullptr);
    ctx->clear(true, false, false, &blue);
    for (int attachment = 0; attachment < 2; attachment++) {
        ctx->blitFbo(target, source, attachment);
        // Makes the target current again before the pixel is read, so the check does not depend on
        // what the blit leaves bound.
        ctx->setFbo(target, -1, nullptr);
        // The second pass must replace the red of the first with blue, so a blit that copied
        // attachment 0 both times would fail.
        EXPECT_TRUE(closeTo(pixel(5, 5), attachment == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255})) << attachment;
    }
    ctx->endRender();
    releaseFbo(source);
    releaseFbo(target);
}

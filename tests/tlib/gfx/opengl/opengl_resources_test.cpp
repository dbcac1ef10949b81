// Resources of the OpenGL back end: transient pages, the texture format table (integer,
// packed, depth, alpha and block-compressed uploads), frame buffers, constant-buffer updates,
// the shared context of the loading thread, and what happens around the back end's lifetime.
#include <GL/glew.h>

#include <cstring>
#include <thread>
#include <vector>

#include "gl_test_support.h"
#include "tlib/base/tcamera.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/timage.h"

namespace {

// The cast is unchecked, so it holds only while the fixture's context really is the OpenGL back
// end. It opens up the frame slots, deleters and sampler names that TRendererContext is not used
// for here.
TRendererOpenGL& gl(TRendererContext* ctx)
{
    return *static_cast<TRendererOpenGL*>(ctx);
}

// Reads a debug label back from the driver, so it needs a current context on the calling thread.
// The returned length leaves out the terminating zero, and a label longer than 255 characters
// would come back cut off.
std::string objectLabel(GLenum kind, GLuint name)
{
    char text[256] = {};
    GLsizei length = 0;
    glGetObjectLabel(kind, name, sizeof text, &length, text);
    return std::string(text, size_t(length));
}

} // namespace

TEST_F(GlTest, TransientMemoryPagesPerFrameSlot)
{
    // Must equal the back end's own page size: the cases place their requests relative to it, one
    // byte past it or 100 bytes short of it.
    constexpr uint32_t kPage = 1048576;
    // Sequences of (size, alignment) in one frame, with where each lands.
    const struct {
        // Requests made in order within a single frame, so each one starts where the one before it
        // ended. In the fourth case 10 bytes land at 0, the next request is aligned up from 10 to
        // 256 and ends at 272, and alignment 0 adds no padding, so the last lands at 272.
        std::vector<std::pair<uint32_t, uint32_t>> allocs;
        // Runs parallel to allocs, one entry for each request. In the last case kPage - 100 is
        // aligned up to kPage - 96, where 200 bytes no longer fit, so the request moves to offset
        // 0 of page 1.
        std::vector<std::pair<int, uint32_t>> expected;  // page, offset; page -1: the empty result
        // Pages the slot holds after the frame. Refused requests must not create one, hence the 0
        // for the oversized and the empty request.
        int pages;
    } cases[] = {
        {{{kPage, 16}}, {{1, 0}}, 2},  // ends exactly at a page end: the next page
        {{{kPage + 1, 16}}, {{-1, 0}}, 0},
        {{{0, 16}}, {{-1, 0}}, 0},
        {{{10, 16}, {16, 256}, {4, 0}}, {{0, 0}, {0, 256}, {0, 272}}, 1},
        {{{kPage - 100, 16}, {200, 16}}, {{0, 0}, {1, 0}}, 2},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        // The expected page counts start from zero, so each case needs its own open and cannot
        // share the pages of the case before.
        open(0);
        ctx->beginRender();
        // Read inside the frame, because the pages are looked up by the slot this frame allocates
        // from.
        const int slot = ctx->getFrameIndex();
        for (size_t j = 0; j < cases[i].allocs.size(); j++) {
            TTransientAlloc a;
            ctx->allocTransient(&a, cases[i].allocs[j].first, cases[i].allocs[j].second);
            const auto& frame = gl(ctx).getFrameContext(slot);
            // A refused request must clear both pointers. The loop moves on here because -1 must
            // not be used as a page index below.
            if (cases[i].expected[j].first < 0) {
                EXPECT_EQ(a.buffer, nullptr) << "case " << i;
                EXPECT_EQ(a.cpu, nullptr) << "case " << i;
                continue;
            }
            ASSERT_NE(a.buffer, nullptr) << "case " << i;
            EXPECT_EQ(a.buffer, frame.mTransientPages[cases[i].expected[j].first]) << "case " << i;
            EXPECT_EQ(a.offset, cases[i].expected[j].second) << "case " << i;
            memset(a.cpu, 0xAB, cases[i].allocs[j].first);  // mapped and writable to its end
        }
        EXPECT_EQ(gl(ctx).getFrameContext(slot).mTransientPages.count(), cases[i].pages) << "case " << i;
        ctx->endRender();
    }

    // Each slot grows its own pages, named from 0, and reuses them once it comes round again.
    open(0);
    // Four frames over two slots bring each slot round twice. Offset 0 on the second visit shows
    // that the page was rewound, and the count of 1 below shows that no second page was added.
    for (int frame = 0; frame < 4; frame++) {
        ctx->beginRender();
        TTransientAlloc a;
        ctx->allocTransient(&a, 64, 16);
        EXPECT_EQ(a.offset, 0u);
        ctx->endRender();
    }
    for (int slot = 0; slot < 2; slot++) {
        ASSERT_EQ(gl(ctx).getFrameContext(slot).mTransientPages.count(), 1);
        const GLuint name = gl(ctx).getFrameContext(slot).mTransientPages[0]->name;
        // Both slots expect #0, so the number in the label counts pages within a slot and not
        // across the back end.
        EXPECT_EQ(objectLabel(GL_BUFFER, name), "Persistent mapped buffer #0");
    }
}

TEST_F(GlTest, TextureFormatsUploadTheirOwnTexelSize)
{
    // One texel of each format uploaded and read back as stored: integer formats go through
    // integer pixel formats of their own channel size, packed formats as one 32-bit word.
    const struct {
        uint32_t format;
        GLenum internalFormat;
        GLenum readFormat, readType;
        // Raw bytes as they lie in memory. Formats smaller than four bytes use only the leading
        // ones and leave the rest zero.
        uint8_t texel[4];
    } cases[] = {
        {TF_RGBA8_UINT, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, {1, 2, 3, 250}},
        {TF_RGBA8_SINT, GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, {1, 0xFE, 3, 0x80}},
        {TF_RG8_UINT, GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, {7, 9, 0, 0}},
        {TF_R8_UINT, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, {200, 0, 0, 0}},
        {TF_R32_UINT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, {1, 2, 3, 4}},
        {TF_RGB10A2_UNORM, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {0xFF, 0x03, 0x10, 0xC0}},
        {TF_RGB10A2_UINT, GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, {0x21, 0x43, 0x65, 0x87}},
        {TF_RG11B10_FLOAT, GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, {0xC0, 0x03, 0x1E, 0x78}},
        {TF_D32_FLOAT, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, {0, 0, 0x40, 0x3F}},
        {TF_A8_UNORM, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {77, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        TTextureDesc desc;
        desc.width = desc.height = 1;
        desc.format = c.format;
        auto* texture = static_cast<TTextureOpenGL*>(ctx->createTexture(&desc, c.texel, "Test::mTexel"));
        ASSERT_NE(texture, nullptr);
        // The checks go through plain OpenGL calls, so that what the driver stored is compared and
        // not what the engine recorded about the texture.
        glBindTexture(GL_TEXTURE_2D, texture->name);
        GLint internalFormat = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
        EXPECT_EQ(GLenum(internalFormat), c.internalFormat) << "format " << c.format;
        // Larger than any texel read here, the largest being four bytes.
        uint8_t stored[16] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.readFormat, c.readType, stored);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "format " << c.format;
        // Only the bytes the format occupies are compared: one for an 8-bit single channel, two
        // for a pair of them, four for the 32-bit formats.
        const size_t bytes = textureRegionBytes(c.format, 1, 1, 1);
        EXPECT_EQ(memcmp(stored, c.texel, bytes), 0) << "format " << c.format;
        // An alpha-only texture is stored in a red channel, so a swizzle has to route red to alpha
        // and give zero for colour. Without it a shader would find the value in red and not in
        // alpha.
        if (c.format == TF_A8_UNORM) {
            GLint swizzle[4] = {};
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
            EXPECT_EQ(swizzle[3], GL_RED) << "alpha reads the stored channel";
            EXPECT_EQ(swizzle[0], GL_ZERO);
        }
        // The binding was made behind the engine's back, so it is undone before the texture is
        // queued for deletion.
        glBindTexture(GL_TEXTURE_2D, 0);
        deleteTextureDeferred(texture);
    }
}

TEST_F(GlTest, BlockCompressedTexturesAreFilled)
{
    // One BC1 block: colour 0 pure red (5:6:5), colour 1 blue, every index 0.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
    TTextureDesc desc;
    desc.width = desc.height = 4;
    desc.format = TF_BC1_UNORM;
    // The first of two upload paths: the block goes in as the initial data of createTexture.
    TTexture* created = ctx->createTexture(&desc, block, "Test::mBc1");
    // The same block through the per-mip upload of images.
    TImage image;
    image.width = image.height = 4;
    image.format = TF_BC1_UNORM;
    ASSERT_TRUE(image.computeMipOffsets());
    // Nothing else here sizes image.pixels, so computeMipOffsets has to succeed before the block
    // is copied in.
    memcpy(image.pixels.data(), block, sizeof block);
    TTextureOptions options;
    TTexture* uploaded = ctx->createTextureFromImage(image, options, "Test::mBc1Image");

    TFbo* target = makeTarget();
    TGfxPipelineDesc pd = unlitDesc("Fullscreen=1;Texture=1");
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&pd);
    // Both textures go through the same pipeline and target, so a difference in the result can
    // only come from how the block was uploaded.
    for (TTexture* texture : {created, uploaded}) {
        ASSERT_NE(texture, nullptr);
        ctx->beginRender();
        ctx->setFbo(target, -1, nullptr);
        ctx->setGfxPipeline(pipeline);
        bindTexture(texture);
        // Six vertices make the two triangles of the fullscreen permutation, which needs no vertex
        // buffer.
        ctx->draw(6, 1, 0);
        EXPECT_TRUE(closeTo(pixel(16, 16), {255, 0, 0}));
        ctx->endRender();
    }
    deleteTextureDeferred(created);
    deleteTextureDeferred(uploaded);
    deleteGfxPipelineDeferred(&pipeline);
    releaseFbo(target);
}

TEST_F(GlTest, FrameBuffersNameTheirAttachments)
{
    TFboDesc desc;
    desc.width = desc.height = 8;
    desc.colourCount = 2;
    desc.colourFormats[0] = TF_RGBA8_UNORM;
    desc.colourFormats[1] = TF_R32_FLOAT;
    desc.hasDepth = true;
    TFbo* fbo = ctx->createFbo(&desc, "Renderer::mGBufferFbo");
    ASSERT_NE(fbo, nullptr);
    // Labels are built from the name given to createFbo: colour attachments add their index, and
    // the depth buffer adds (DS). Attachment 1 is checked because index 0 would not show that the
    // number follows the attachment.
    EXPECT_EQ(objectLabel(GL_TEXTURE, static_cast<TTextureOpenGL*>(fbo->colour[1])->name),
              "Renderer::mGBufferFbo: ATCH(1)");
    EXPECT_EQ(objectLabel(GL_TEXTURE, static_cast<TTextureOpenGL*>(fbo->depth)->name), "Renderer::mGBufferFbo(DS)");
    // No depth format is named in the description, so this pins the default that hasDepth leads
    // to.
    EXPECT_EQ(fbo->depth->desc.format, uint32_t(TF_D32_FLOAT));

    // A depth-only frame buffer, and one that cannot be complete (no attachments at all).
    desc.colourCount = 0;
    TFbo* depthOnly = ctx->createFbo(&desc, "Test::mDepthOnly");
    ASSERT_NE(depthOnly, nullptr);
    // The description still carries the two colour formats from above; with colourCount 0 they
    // must be ignored.
    EXPECT_EQ(depthOnly->colour[0], nullptr);
    desc.hasDepth = false;
    EXPECT_EQ(ctx->createFbo(&desc, "Test::mNothing"), nullptr);

    // One attachment of a multi-target frame buffer is drawn alone, with another's depth.
    ctx->beginRender();
    // Both frame buffers are 8 by 8, so the borrowed depth buffer matches the colour attachment in
    // size.
    ctx->setFbo(fbo, 0, depthOnly);
    const TColor green(0, 1, 0, 1);
    ctx->clear(true, true, false, &green);
    EXPECT_TRUE(closeTo(pixel(2, 2), {0, 255, 0}));
    ctx->endRender();
    releaseFbo(fbo);
    releaseFbo(depthOnly);
}

TEST_F(GlTest, OnlyConstantBuffersTakeUpdates)
{
    const uint32_t zeros[4] = {0, 0, 0, 0};
    const uint32_t update[2] = {0x11111111u, 0x22222222u};
    TBufferDesc constant;
    // bindFlags is left alone, so this buffer relies on the default being a constant buffer, which
    // the comparison with kBindConstant below depends on.
    constant.size = 16;
    TBufferDesc vertex = constant;
    vertex.bindFlags = TBufferDesc::kBindVertex;
    for (const TBufferDesc& desc : {constant, vertex}) {
        auto* buffer = static_cast<TBufferOpenGL*>(ctx->createBuffer(&desc, zeros, "Test::mBuffer"));
        ASSERT_NE(buffer, nullptr);
        // Writes 8 bytes at byte offset 4, which covers words 1 and 2. Word 3 must stay zero in
        // both cases, which shows that the write stops where it should.
        ctx->updateBuffer(buffer, update, 8, 4, false);
        uint32_t stored[4] = {};
        // The copy-read target takes no part in drawing, so reading through it leaves the vertex
        // and constant bindings alone.
        glBindBuffer(GL_COPY_READ_BUFFER, buffer->name);
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 16, stored);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        const bool isConstant = desc.bindFlags == TBufferDesc::kBindConstant;
        // For the vertex buffer the update must have no effect, so the zeros it was created with
        // are still there.
        EXPECT_EQ(stored[1], isConstant ? update[0] : 0u);
        EXPECT_EQ(stored[2], isConstant ? update[1] : 0u);
        EXPECT_EQ(stored[3], 0u);
        deleteBufferDeferred(buffer);
    }
}

TEST_F(GlTest, LoadingThreadResourcesAreDrawnNextFrame)
{
    // The loading thread makes a texture and a mesh on the shared context; the render thread
    // draws the mesh with the texture in its next frame.
    const uint8_t texel[4] = {30, 160, 90, 255};
    TTexture* texture = nullptr;
    TMesh mesh;
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    mesh.vertices.init(4, &mesh.format, false, false);
    // The corners span the whole clip space, so the centre pixel checked below is covered.
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        mesh.vertices.addVertex();
        mesh.vertices.attribute3f(c[0], c[1], 0);
        mesh.vertices.attribute2f(0.5f, 0.5f);
    }
    mesh.indices.addQuad(0, 1, 2, 3);
    // The order inside the thread matters: the context must be current before any resource is
    // made, and the flush must come before the release, so that the commands are submitted before
    // the render thread's context uses the objects.
    std::thread loader([&] {
        ctx->acquireContext();
        TTextureDesc desc;
        desc.width = desc.height = 1;
        texture = ctx->createTexture(&desc, texel, "Loader::mTexture");
        mesh.vertexBuffer = ctx->createVertexBuffer(&mesh.vertices, "Loader::mMesh");
        mesh.indexBuffer = ctx->createIndexBuffer(&mesh.indices, "Loader::mMesh");
        ctx->flush();
        ctx->releaseContext();
    });
    // The thread writes texture and mesh through references, so nothing may read them before the
    // join.
    loader.join();
    ASSERT_NE(texture, nullptr);

    TFbo* target = makeTarget();
    TGfxPipelineDesc pd = unlitDesc("Texture=1;UCol=1");
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&pd);
    ctx->beginRender();
    ctx->setFbo(target, -1, nullptr);
    ctx->setGfxPipeline(pipeline);
    // White leaves the texel unscaled, so the expected pixel is the texel itself.
    setUnlitConstants(TColor(1, 1, 1, 1));
    bindTexture(texture);
    ctx->drawMesh(mesh, 1, -1, 0);
    EXPECT_TRUE(closeTo(pixel(16, 16), {30, 160, 90}));
    ctx->endRender();
    deleteTextureDeferred(texture);
    deleteGfxPipelineDeferred(&pipeline);
    releaseFbo(target);
}

TEST_F(GlTest, OnlyOneThreadAtATimeBorrowsTheSpareContext)
{
    // The main thread holds the spare context: a second thread finds none and is told so.
    std::thread first([&] { ctx->acquireContext(); });
    // The first thread ends without giving the context back, and joining it makes certain that the
    // spare is taken before the second thread asks.
    first.join();
    std::thread second([&] {
        ctx->acquireContext();
        ctx->releaseContext();  // holds none: nothing happens
    });
    second.join();
    // Exactly one message: the first request succeeded and the releases that follow add none.
    EXPECT_EQ(log.count("No spare OpenGL context"), 1u);
    // A thread that never borrowed one releases nothing.
    ctx->releaseContext();
}

TEST_F(GlTest, WaitForGpuFreesOnlyOnTheRenderThread)
{
    TTextureDesc desc;
    desc.width = desc.height = 1;
    // Queued at once, so there is exactly one pending deletion to watch.
    deleteTextureDeferred(ctx->createTexture(&desc, nullptr, "Test::mTexture"));
    TFrameDeleters& deleters = *gl(ctx).getFrameDeleters();
    bool waited = false;
    std::thread loader([&] {
        ctx->acquireContext();
        // Waiting succeeds on the loading thread too, but it must leave the queue alone: the count
        // is still 1 afterwards and drops to 0 only when the render thread waits.
        waited = ctx->waitForGpu();
        ctx->releaseContext();
    });
    loader.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(deleters.current()->pendingTotal(), 1);
    EXPECT_TRUE(ctx->waitForGpu());
    EXPECT_EQ(deleters.current()->pendingTotal(), 0);
}

TEST_F(GlTest, ReleasesAfterTheBackEndAreRefused)
{
    TTexture* texture = nullptr;
    {
        TTextureDesc desc;
        desc.width = desc.height = 1;
        texture = ctx->createTexture(&desc, nullptr, "Test::mTexture");
        EXPECT_TRUE(deleteTextureDeferred(texture));
    }
    delete ctx;  // frees the queued texture
    // The fixture's pointer is cleared so that nothing later reaches the deleted back end.
    ctx = nullptr;
    EXPECT_EQ(TGPUResourceDeleter::current(), nullptr);
    // These live on the stack, so a refused release must leave them untouched and not delete them.
    TTexture orphan;
    TBuffer buffer;
    EXPECT_FALSE(deleteTextureDeferred(&orphan));
    EXPECT_FALSE(deleteBufferDeferred(&buffer));
    EXPECT_EQ(log.count("refused: no render back end exists"), 2u);
}

TEST(SwapIntervalControlTest, SetOnlyWhenTheRequestChanges)
{
    // Each case: the requests of successive presents, whether the driver takes -1, and the
    // values handed to it.
    static std::vector<int> calls;
    static bool adaptive = false;
    // Stands in for the driver: it records each value and refuses only -1, and only while adaptive
    // is false. It captures nothing, which is why the two variables it uses are static.
    const auto set = [](int interval) {
        calls.push_back(interval);
        return interval != -1 || adaptive;
    };
    const struct {
        // Successive requests are compared with each other, not with the value in force. In the
        // last case -1 is refused and replaced by 1; the request for 1 then differs from -1, so 1
        // is handed over again, and the final -1 is tried afresh and replaced once more.
        std::vector<int> requests;
        bool adaptiveSupported;
        std::vector<int> expected;
    } cases[] = {
        {{1, 1, 1}, false, {1}},
        {{0, 1, 0}, false, {0, 1, 0}},
        {{-1, -1, -1}, true, {-1}},
        {{-1, -1, -1}, false, {-1, 1}},  // refused once, then plain sync; not asked again
        {{-1, 1, -1}, false, {-1, 1, 1, -1, 1}},
    };
    for (const auto& c : cases) {
        calls.clear();
        adaptive = c.adaptiveSupported;
        // A fresh control remembers no request, so the first one reaches the driver even when it
        // is 0.
        TSwapIntervalControl control;
        for (int r : c.requests)
            control.apply(r, set);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(GlTest, TimestampsAreNanosecondsInOrder)
{
    EXPECT_EQ(ctx->getTimestampFrequency(), 1000000000ull);
    ASSERT_NE(ctx->getTimestampHeap(), nullptr);
    const uint32_t first = ctx->writeTimestamp();
    ctx->flush();
    const uint32_t second = ctx->writeTimestamp();
    EXPECT_EQ(second, first + 1);
    uint64_t a = 0, b = 0;
    ctx->readTimestamp(int(first), &a);
    // The value is both returned and stored through the pointer. The macro compares through
    // references, so b is seen as the call left it.
    EXPECT_EQ(ctx->readTimestamp(int(second), &b), b);
    EXPECT_GT(a, 0u);
    // Equal times are allowed, since two timestamps may fall on the same tick.
    EXPECT_GE(b, a);
}

TEST_F(GlTest, StartUpMakesThePresetSamplersAndSelectsTheClipDepth)
{
    EXPECT_TRUE(clipDepthMinusOneToOne());
    EXPECT_EQ(ctx->getD3DConventions(), 0);
    // Preset i becomes sampler object i: (filter, address) as the preset table gives them.
    const struct {
        int preset;
        GLint minFilter, magFilter, wrap;
    } cases[] = {
        {0, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_MIRRORED_REPEAT},
        {3, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_REPEAT},
        {5, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
        {10, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_BORDER},
    };
    for (const auto& c : cases) {
        const GLuint sampler = gl(ctx).getSamplerName(c.preset);
        ASSERT_NE(sampler, 0u) << c.preset;
        GLint minFilter = 0, magFilter = 0, wrap = 0;
        glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetSamplerParameteriv(sampler, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_R, &wrap);
        EXPECT_EQ(minFilter, c.minFilter) << c.preset;
        EXPECT_EQ(magFilter, c.magFilter) << c.preset;
        EXPECT_EQ(wrap, c.wrap) << c.preset;
    }
    // One past the highest preset in the table above must give 0, which OpenGL never uses as the
    // name of a sampler object.
    EXPECT_EQ(gl(ctx).getSamplerName(11), 0u);
}

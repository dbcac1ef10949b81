/*
 * Draws the editor's 3D view into mTarget, an offscreen target that present() then copies to the
 * output. renderScene clears that target, draws the voxel objects as boxes into mGBuffer, lights
 * them into mTarget and adds the outlines. Lit triangles, lines and labels go on top, so they must
 * follow renderScene, and the lines also read the depth that it left in mGBuffer. Lines and labels
 * are gathered by the caller or by addLabel and emptied once drawn. resize() remakes all targets
 * at the output's present size.
 */
#include "editor/view/editor_renderer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstring>

#include "editor/view/editor_view.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/ttext_pipelines.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"

namespace {

// The constants of "unlit" (lines and the composite).
struct UnlitConstants {
    // Identity in both places that fill it, since the outline and the composite draw six vertices
    // with no vertex buffer bound.
    TMat4 mvp;
    TColor color;
};

// The constants of "editor/editorvox", laid out as its buffer header says.
struct EditorVoxConstants {
    TMat4 vp;
    TMat4 vol;
    TMat4 volInv;
    TVec4 cameraPos;
    TColor multColor;
    TVec4 voxelSize;
    TVec4 lightDir;
    uint32_t uintData[4];
    TVec4 isoForward;
};
// Three matrices of 64 bytes and six blocks of 16 make 288. A new field must be added to the
// shader's buffer in the same place, and this sum changed with it.
static_assert(sizeof(EditorVoxConstants) == 288, "the layout of the shader's buffer");

// The constants of "editor/outlinevox", laid out as its buffer header says.
struct EditorOutlineVoxConstants {
    TMat4 model;
    TMat4 volInv;
    TVec4 resolution;
    TVec4 texelSize;
    TColor color;
    TMat4 vp;
    TVec4 cameraPos;
    TVec4 isoForward;
};
// Three matrices (192 bytes) and five blocks of 16 (80 bytes).
static_assert(sizeof(EditorOutlineVoxConstants) == 272, "the layout of the shader's buffer");

// The constants of "editor/lines".
struct EditorLinesConstants {
    TMat4 vp;
    TVec4 pixelSize;
};

// The constants of "editor/lit".
struct EditorLitConstants {
    TMat4 mvp;
    TMat4 model;
    TVec4 lightDir;
    TColor color;
};
static_assert(sizeof(EditorLitConstants) == 160, "the layout of the shader's buffer");

// The constants of "editor/editorlighting", laid out as its buffer header says.
struct EditorLightingConstants {
    TMat4 vp;
    TMat4 vpInv;
    TVec4 cameraPos;
    TVec4 lightDir;
    TVec4 params;
};
static_assert(sizeof(EditorLightingConstants) == 176, "the layout of the shader's buffer");

// The near and far distances the lighting pass and the stored linear depth assume.
constexpr float kEditorNear = 0.1f, kEditorFar = 1000.0f;
// The side of the stand-in noise when the blue noise of the data folder cannot be read.
constexpr uint32_t kNoiseSide = 128;

// normalize(0.5, -1, 0.7): the light comes from above, a little from the front and the right.
const TVec4 kLightDir{0.37904903f, -0.75809807f, 0.5306686f, 0.0f};

// Registers a table holding a single texture, so that each texture of a pipeline is a parameter of
// its own and bindTexture can change one without touching the others.
int32_t textureTable(TRendererContext& context, uint32_t type, uint32_t shaderRegister)
{
    const TDescriptorSetLayout range{TDescriptorSetLayout::EType(type), shaderRegister, 1};
    return context.registerDescriptorTable(&range, &range + 1);
}

// `parameter` is the place in the order in which the pipeline's parameters were pushed. The
// constants come first as 0, so textures start at 1; reordering the pushes means changing the
// calls here too.
void bindTexture(TRendererContext& context, uint32_t parameter, TTexture* texture)
{
    TResourceView view;
    makeTextureSrv(view, texture, false);
    const TResourceViewList list{&view, &view + 1};
    context.setGfxResources(parameter, &list);
}

// A transient vertex buffer with the bytes, bound; false when there is no room.
bool bindTransientVertices(TRendererContext& context, const void* data, uint32_t bytes, uint32_t stride)
{
    TTransientAlloc alloc;
    context.allocTransient(&alloc, bytes, 16);
    if (!alloc.cpu)
        return false;
    // The bytes are copied into the transient block, so callers may pass data that lives only on
    // their stack, as bindUnitCube does.
    memcpy(alloc.cpu, data, bytes);
    TVertexBufferView view;
    view.buffer = alloc.buffer;
    view.offset = alloc.offset;
    view.size = bytes;
    view.stride = stride;
    context.setVertexBufferView(&view);
    return true;
}

// The unit cube as 36 vertices of triangles, counter-clockwise seen from outside.
void unitCube(float (&out)[36][3])
{
    // A corner's number holds its coordinates as bits: bit 0 is x, bit 1 is y, bit 2 is z. Corner
    // 5 (binary 101) is thus (1, 0, 1), and the first quad, 0 2 3 1, is the face at z = 0. Each
    // quad becomes the triangles of its entries 0 1 2 and 0 2 3, which keep its winding.
    static const int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}};
    int n = 0;
    for (const auto& q : kQuads)
        for (int k : {0, 1, 2, 0, 2, 3}) {
            const int c = q[k];
            out[n][0] = float(c & 1);
            out[n][1] = float((c >> 1) & 1);
            out[n][2] = float((c >> 2) & 1);
            n++;
        }
}

// A fixed stand-in for the blue noise: each channel an R2 low-discrepancy pattern with its own
// offset, so that neighbouring pixels still turn their samples far apart.
TTexture* createStandInNoise(TRendererContext& context)
{
    TArray<uint8_t> noise;
    noise.resize(int32_t(kNoiseSide * kNoiseSide * 4));
    for (uint32_t y = 0; y < kNoiseSide; y++)
        for (uint32_t x = 0; x < kNoiseSide; x++)
            for (uint32_t c = 0; c < 4; c++) {
                // Only the fraction of v is used, scaled to a byte and rounded. Pixel (1, 0) in
                // channel 0 gives 0.7549, times 255 plus 0.5 is 192.99, stored as 192. A fraction
                // stays below 1, so the largest value is 255 and the cast cannot wrap.
                const double v = 0.7548776662 * double(x) + 0.5698402910 * double(y) + 0.2763932 * double(c) +
                                 0.1372 * double(c * c);
                noise[int32_t((y * kNoiseSide + x) * 4 + c)] = uint8_t((v - std::floor(v)) * 255.0 + 0.5);
            }
    TTextureDesc desc;
    desc.width = desc.height = kNoiseSide;
    desc.format = TF_RGBA8_UNORM;
    return context.createTexture(&desc, noise.data(), "EditorRenderer::mNoise");
}

} // namespace

EditorRenderer* EditorRenderer::create(TRendererContext* context)
{
    // The constructor cannot return a failure, so it leaves null members behind and they are
    // checked here. The render targets are not part of the check, as the passes test for those
    // themselves. Deleting a half-built renderer works because the destructor tests each GPU
    // object before releasing it.
    EditorRenderer* r = new EditorRenderer(context);
    if (!r->mVoxPipeline || !r->mVoxIsoPipeline || !r->mOutlineVoxPipeline || !r->mOutlinePipeline ||
        !r->mLinesOccludedPipeline || !r->mLinesShadedPipeline || !r->mCompositePipeline || !r->mLightingPipeline ||
        !r->mNoise || !r->mLitPipeline) {
        TLog::print(LOG_ERROR, "Editor renderer: its pipelines could not be made; the 3D view is not drawn");
        delete r;
        return nullptr;
    }
    return r;
}

EditorRenderer::EditorRenderer(TRendererContext* context) : mContext(context)
{
    TGfxPipelineDesc vox;
    vox.shaderName = "editor/editorvox";
    // With front faces culled a box is drawn by its back faces, which still cover the screen when
    // the camera stands inside the box.
    vox.cullMode = TGfxPipelineDesc::kCullFront;
    vox.depthTest = true;
    // Colour, normal and linear depth for the lighting pass.
    vox.targetFormats[0] = TF_RGBA8_UNORM;
    // The three colour formats must equal those resize() gives mGBuffer, in the same order.
    vox.targetFormats[1] = TF_RGBA16_FLOAT;
    vox.targetFormats[2] = TF_R16_UNORM;
    vox.depthFormat = TF_D32_FLOAT;
    // This order sets the parameter numbers used by drawVoxels: 0 the constants, 1 the palette
    // colours, 2 the object's voxels.
    vox.parameters.push(TPipelineParameter::pushCbv(3));
    vox.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX2D, 16)));
    vox.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX3D, 17)));
    vox.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    mVoxPipeline = context->createGfxPipeline(&vox);
    // The same description with one option changed, so whatever is set above holds for the
    // perspective and the isometric pipeline alike.
    vox.options = "Iso=1";
    mVoxIsoPipeline = context->createGfxPipeline(&vox);

    // The outlined objects' silhouettes into the outline target, with no depth.
    TGfxPipelineDesc silhouette;
    silhouette.shaderName = "editor/outlinevox";
    silhouette.cullMode = TGfxPipelineDesc::kCullFront;
    // Nothing is tested against the scene's depth in this pass, so a silhouette also covers the
    // parts of its object that other objects hide.
    silhouette.depthWrite = false;
    silhouette.targetFormats[0] = TF_RGBA8_UNORM;
    silhouette.parameters.push(TPipelineParameter::pushCbv(3));
    silhouette.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX3D, 16)));
    silhouette.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    mOutlineVoxPipeline = context->createGfxPipeline(&silhouette);

    TGfxPipelineDesc lighting;
    lighting.shaderName = "editor/editorlighting";
    lighting.depthTest = true;
    // Depth is written only while the depth test is on, so the test is enabled with a function
    // that always passes. This lets the fullscreen pass put the voxels' depth into mTarget, where
    // later passes test against it.
    lighting.depthFunc = TGfxPipelineDesc::kAlways;
    lighting.targetFormats[0] = TF_RGBA8_UNORM;
    lighting.depthFormat = TF_D32_FLOAT;
    lighting.parameters.push(TPipelineParameter::pushCbv(3));
    // Registers 16 to 20 become parameters 1 to 5. lightScene fills them in this order: the three
    // G-buffer colours, the noise, the G-buffer's depth.
    for (uint32_t reg = 16; reg <= 20; reg++)
        lighting.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX2D, reg)));
    mLightingPipeline = context->createGfxPipeline(&lighting);
    TGfxPipelineDesc lit;
    lit.shaderName = "editor/lit";
    lit.options = "VCol=1;UCol=1;VertLight=1";
    lit.blendMode = TGfxPipelineDesc::kBlendAlpha;
    lit.depthTest = true;
    // The triangles are blended, so they are tested against the voxels' depth but write none;
    // where they overlap each other, the drawing order decides.
    lit.depthWrite = false;
    lit.targetFormats[0] = TF_RGBA8_UNORM;
    lit.depthFormat = TF_D32_FLOAT;
    lit.parameters.push(TPipelineParameter::pushCbv(3));
    lit.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    lit.vertexLayout.addElement(TVertexLayout::kNormal, 0, TVertexFormat::kFloat, 3);
    lit.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    mLitPipeline = context->createGfxPipeline(&lit);

    // The occlusion samples are turned per pixel by the blue noise the scene renderer uses too.
    TTextureOptions noiseOptions;
    noiseOptions.address = TTextureDesc::kAddressRepeat;
    mNoise = loadTexture(context, "gfx/bluenoise512rgb.png", noiseOptions, "EditorRenderer::mNoise");
    if (!mNoise) {
        TLog::print(LOG_ERROR, "Editor renderer: gfx/bluenoise512rgb.png could not be read; the ambient occlusion "
                               "is turned by a generated pattern instead");
        // create() therefore fails over the noise only when this texture cannot be made either.
        mNoise = createStandInNoise(*context);
    }

    TGfxPipelineDesc outline;
    outline.shaderName = "editor/outline";
    outline.blendMode = TGfxPipelineDesc::kBlendAdditive;
    outline.depthWrite = false;
    outline.targetFormats[0] = TF_RGBA8_UNORM;
    outline.depthFormat = TF_D32_FLOAT;
    outline.parameters.push(TPipelineParameter::pushCbv(3));
    outline.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX2D, 16)));
    mOutlinePipeline = context->createGfxPipeline(&outline);

    // Lines compare their depth with the voxel pass's in the shader: what the voxels hide is
    // dropped (the ground grid) or darkened the deeper it lies (gizmos, bounds, handles).
    TGfxPipelineDesc lines;
    lines.shaderName = "editor/lines";
    lines.options = "DepthTestType=1;Antialias=1";
    lines.blendMode = TGfxPipelineDesc::kBlendAlpha;
    lines.topology = TGfxPipelineDesc::kLines;
    lines.depthWrite = false;
    lines.targetFormats[0] = TF_RGBA8_UNORM;
    lines.depthFormat = TF_D32_FLOAT;
    lines.parameters.push(TPipelineParameter::pushCbv(3));
    lines.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX2D, 16)));
    lines.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    lines.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    mLinesOccludedPipeline = context->createGfxPipeline(&lines);
    // renderLines takes this variant when darkenHidden is set and the one above otherwise.
    lines.options = "DepthTestType=3;Antialias=1";
    mLinesShadedPipeline = context->createGfxPipeline(&lines);

    TGfxPipelineDesc composite;
    composite.shaderName = "unlit";
    composite.options = "Texture=1;Fullscreen=1";
    composite.targetFormats[0] = TF_RGBA8_UNORM;
    composite.depthWrite = false;
    composite.parameters.push(TPipelineParameter::pushCbv(3));
    composite.parameters.push(TPipelineParameter::table(textureTable(*context, TDescriptorSetLayout::SRV_TEX2D, 16)));
    mCompositePipeline = context->createGfxPipeline(&composite);

    mFont = new TFont();
    // A font that does not load skips its glyphs and atlas but does not stop the renderer, as
    // create() does not look at it.
    if (loadVeraMono(*mFont, 12)) {
        mFont->addLatin1Glyphs();
        mFont->buildAtlas(*context);
    }
    mGlyphPipeline = createTextPipeline(*context);
    mRectPipeline = createRectPipeline(*context);
    mTextTarget = new TTextContextTarget(*context);
    mText = new TTextRenderer(*context);
    mText->setShaders(mGlyphPipeline, mRectPipeline);
    mText->setDrawTarget(mTextTarget);
    mText->font = mFont;
    // Labels pile up in the text renderer until renderText() flushes them together, after it has
    // bound the target and set the projection.
    mText->autoFlush = false;
    mText->shadowColor = TColor(0.0f, 0.0f, 0.0f, 0.5f);
    mText->shadowDistance = 1.0f;
    mText->shadowBlur = 1.0f;
    // Makes the render targets, which start out null, and sets both line widths.
    resize();
}

EditorRenderer::~EditorRenderer()
{
    // Pointers to the members are listed because the deferred delete takes the address of the
    // pointer. Members can be null here when create() gives up on a half-built renderer.
    for (TGfxPipeline** pipeline : {&mVoxPipeline, &mVoxIsoPipeline, &mOutlineVoxPipeline, &mOutlinePipeline,
                                     &mLinesOccludedPipeline, &mLinesShadedPipeline, &mCompositePipeline,
                                     &mLightingPipeline, &mLitPipeline})
        if (*pipeline)
            deleteGfxPipelineDeferred(pipeline);
    if (mNoise)
        deleteTextureDeferred(mNoise);
    if (mGBuffer)
        releaseFbo(mGBuffer);
    if (mTarget)
        releaseFbo(mTarget);
    if (mOutlineTarget)
        releaseFbo(mOutlineTarget);
    if (mPreviewTarget)
        releaseFbo(mPreviewTarget);
    // The text renderer goes first, since it holds pointers to the draw target and the font
    // deleted after it.
    delete mText;
    delete mTextTarget;
    delete mFont;
    if (mGlyphPipeline)
        deleteGfxPipelineDeferred(&mGlyphPipeline);
    if (mRectPipeline)
        deleteGfxPipelineDeferred(&mRectPipeline);
}

void EditorRenderer::resize()
{
    // The output can have no size, for example while its window is minimised. At least one pixel
    // keeps the targets valid and the divisions by their width and height defined.
    const int w = std::max(1, mContext->getOutputWidth()), h = std::max(1, mContext->getOutputHeight());
    // Widths grow with the height but never shrink below the 1080 values: 1 and 2 pixels at
    // heights of 720 and 1080, 2 and 4 at 2160.
    mLineWidth = std::max(1.0f, float(h) / 1080.0f);
    mFatLineWidth = std::max(2.0f, 2.0f * float(h) / 1080.0f);
    if (mTarget)
        releaseFbo(mTarget);
    TFboDesc desc;
    desc.width = uint32_t(w);
    desc.height = uint32_t(h);
    desc.colourFormats[0] = TF_RGBA8_UNORM;
    desc.colourCount = 1;
    desc.hasDepth = true;
    mTarget = mContext->createFbo(&desc, "EditorRenderer::mTarget");
    if (mPreviewTarget)
        releaseFbo(mPreviewTarget);
    // Made from the same description as mTarget, because renderPreview swaps the two and
    // renderScene must not notice the difference. It also has to match the size of the shared
    // G-buffer.
    mPreviewTarget = mContext->createFbo(&desc, "EditorRenderer::mPreviewTarget");
    if (mGBuffer)
        releaseFbo(mGBuffer);
    // A copy, so the two extra colour formats do not reach the outline target, which is made from
    // `desc` below.
    TFboDesc gbuffer = desc;
    gbuffer.colourFormats[1] = TF_RGBA16_FLOAT;
    gbuffer.colourFormats[2] = TF_R16_UNORM;
    gbuffer.colourCount = 3;
    mGBuffer = mContext->createFbo(&gbuffer, "EditorRenderer::mGBuffer");
    if (mOutlineTarget)
        releaseFbo(mOutlineTarget);
    // Switched off only now, as the targets made above need a depth buffer and the outline target
    // has none.
    desc.hasDepth = false;
    mOutlineTarget = mContext->createFbo(&desc, "EditorRenderer::mOutlineTarget");
}

void EditorRenderer::renderScene(const TCamera& camera, const TArray<EditorVoxDraw>& objects, bool showHoles,
                                 bool isometric)
{
    mSkipped = 0;
    if (!mTarget || !mGBuffer)
        return;
    // A clear writes depth only while depth writes are on; the last pipeline drawn may have
    // left them off.
    mContext->resetRenderState();
    const TColor background{0.16f, 0.17f, 0.2f, 1.0f};
    mContext->setFbo(mTarget, -1, nullptr);
    mContext->clear(true, true, false, &background);
    if (objects.isEmpty())
        return;
    bool outlines = false;
    for (const EditorVoxDraw& d : objects) {
        // The same test by which drawVoxels passes over an object, so the number in the warning is
        // the number left out. The two must be changed together.
        if (!d.object || d.object->isEmpty() || !d.object->texture)
            mSkipped++;
        outlines = outlines || d.outline.a > 0.0f;
    }
    // The voxels into the G-buffer (nothing hit: the background colour at the far distance),
    // then lit into the view's target with their depth.
    mContext->setFbo(mGBuffer, -1, nullptr);
    mContext->resetRenderState();
    mContext->clear(true, true, false, &background);
    const TColor farAway{1.0f, 1.0f, 1.0f, 1.0f};
    // The linear depth needs its own clear: the background's red of 0.16 would stand for a nearby
    // surface, while 1.0 is the far distance.
    mContext->clearTexture(mGBuffer->colour[2], &farAway);
    // drawVoxels draws into whatever target is bound, so the whole G-buffer is bound again after
    // the clear of a single texture.
    mContext->setFbo(mGBuffer, -1, nullptr);
    drawVoxels(isometric ? mVoxIsoPipeline : mVoxPipeline, camera, objects, showHoles, isometric);
    lightScene(camera, isometric);
    if (outlines && mOutlineTarget) {
        // The outlined objects' silhouettes, holes included, then a ring around them.
        mContext->setFbo(mOutlineTarget, -1, nullptr);
        // Zero alpha marks the pixels that no silhouette covers.
        const TColor none{0.0f, 0.0f, 0.0f, 0.0f};
        mContext->clear(true, false, false, &none);
        drawSilhouettes(camera, objects, isometric);
        mContext->setFbo(mTarget, -1, nullptr);
        if (mContext->setGfxPipeline(mOutlinePipeline)) {
            bindTexture(*mContext, 1, mOutlineTarget->colour[0]);
            UnlitConstants constants;
            constants.mvp = TMat4::identity();
            constants.color = TColor{1.0f, 1.0f, 1.0f, 1.0f};
            mContext->uploadGfxConstants(0, &constants, uint32_t(sizeof constants));
            mContext->draw(6, 1, 0);
        }
    }
    if (mSkipped > 0)
        TLog::printf(LOG_WARNING, "Editor renderer: %d of %d voxel objects have no voxels or no texture and are not drawn",
                     mSkipped, objects.count());
}

TTexture* EditorRenderer::renderPreview(const TCamera& camera, const TArray<EditorVoxDraw>& objects)
{
    if (!mPreviewTarget)
        return nullptr;
    // The scene pass draws into mTarget: lend it the preview target for one pass.
    std::swap(mTarget, mPreviewTarget);
    // Only mTarget is exchanged. The G-buffer and the outline target are shared, so a preview with
    // objects overwrites the depth that renderLines reads; it must not come between the view's
    // renderScene and its lines. The texture returned belongs to mPreviewTarget and lasts until
    // resize() at the latest, with its picture replaced by the next preview.
    renderScene(camera, objects, true, false);
    std::swap(mTarget, mPreviewTarget);
    return fboColour(mPreviewTarget);
}

void EditorRenderer::renderLitTriangles(const TCamera& camera, const TArray<EditorLitVertex>& triangles)
{
    if (!mTarget || triangles.isEmpty())
        return;
    // Not cleared here: the triangles are tested against the depth that lightScene left in this
    // target.
    mContext->setFbo(mTarget, -1, nullptr);
    if (!mContext->setGfxPipeline(mLitPipeline))
        return;
    if (!bindTransientVertices(*mContext, triangles.data(), uint32_t(triangles.count()) * uint32_t(sizeof(EditorLitVertex)),
                               uint32_t(sizeof(EditorLitVertex))))
        return;
    // The triangles come in world space.
    const EditorLitConstants c{camera.viewProjection(), TMat4::identity(), kLightDir, TColor{1.0f, 1.0f, 1.0f, 1.0f}};
    mContext->uploadGfxConstants(0, &c, uint32_t(sizeof c));
    mContext->draw(uint32_t(triangles.count()), 1, 0);
}

void EditorRenderer::lightScene(const TCamera& camera, bool isometric)
{
    mContext->setFbo(mTarget, -1, nullptr);
    if (!mContext->setGfxPipeline(mLightingPipeline))
        return;
    EditorLightingConstants c;
    c.vp = camera.viewProjection();
    c.vp.inverse(c.vpInv);
    TMat4 inverseView;
    camera.view().inverse(inverseView);
    // The last column of the inverse view matrix is the camera's position in the world. Its w is
    // free, so the isometric flag travels there.
    const TVec4 eye = inverseView.column(3);
    c.cameraPos = TVec4{eye.x, eye.y, eye.z, isometric ? 1.0f : 0.0f};
    c.lightDir = kLightDir;
    // The near and far distances are the fixed constants above, not the camera's own. The last two
    // values are the size of one pixel in texture coordinates, 1/1920 and 1/1080 for a view of
    // 1920 by 1080.
    c.params = TVec4{kEditorNear, kEditorFar, 1.0f / float(mGBuffer->desc.width), 1.0f / float(mGBuffer->desc.height)};
    mContext->uploadGfxConstants(0, &c, uint32_t(sizeof c));
    for (uint32_t i = 0; i < 3; i++)
        bindTexture(*mContext, 1 + i, mGBuffer->colour[i]);
    bindTexture(*mContext, 4, mNoise);
    bindTexture(*mContext, 5, mGBuffer->depth);
    mContext->draw(6, 1, 0);
}

void EditorRenderer::drawSilhouettes(const TCamera& camera, const TArray<EditorVoxDraw>& objects, bool isometric)
{
    // One cube serves every object in the loop; only the constants and the voxel texture change
    // between draws.
    if (!bindUnitCube(mOutlineVoxPipeline))
        return;
    TMat4 inverseView;
    camera.view().inverse(inverseView);
    const TVec4 eye = inverseView.column(3);
    // The inverse view's third column points backwards, as the camera looks along its negative z
    // axis; hence the minus signs where isoForward is filled.
    const TVec4 forward = inverseView.column(2);
    for (const EditorVoxDraw& d : objects) {
        const VoxelObject* o = d.object;
        if (!o || o->isEmpty() || !o->texture || !(d.outline.a > 0.0f))
            continue;
        const float w = float(o->texture->desc.width), h = float(o->texture->desc.height),
                    depth = float(o->texture->desc.depth);
        EditorOutlineVoxConstants c;
        const TMat4 world = TMat4::fromTransform(d.world);
        // Stretches the unit cube to the object's size before placing it: 20 voxels of 0.1 make a
        // box 2 units wide.
        c.model = world * TMat4::fromColumns(TVec4{w * o->voxelSize, 0.0f, 0.0f, 0.0f}, TVec4{0.0f, h * o->voxelSize, 0.0f, 0.0f},
                                             TVec4{0.0f, 0.0f, depth * o->voxelSize, 0.0f}, TVec4{0.0f, 0.0f, 0.0f, 1.0f});
        // The inverse of the placement alone, without the stretch above, so it leads from the
        // world to the object's own units and not to the 0 to 1 range of the cube.
        world.inverse(c.volInv);
        c.resolution = TVec4{w, h, depth, 0.0f};
        c.texelSize = TVec4{o->voxelSize, 0.0f, 0.0f, 0.0f};
        c.color = d.outline;
        c.vp = camera.viewProjection();
        c.cameraPos = TVec4{eye.x, eye.y, eye.z, 0.0f};
        c.isoForward = TVec4{-forward.x, -forward.y, -forward.z, isometric ? 1.0f : 0.0f};
        // Parameter 1 here but 2 in drawVoxels, where the palette colours take the first place.
        bindTexture(*mContext, 1, o->texture);
        mContext->uploadGfxConstants(0, &c, uint32_t(sizeof c));
        mContext->draw(36, 1, 0);
    }
}

bool EditorRenderer::bindUnitCube(TGfxPipeline* pipeline)
{
    if (!mContext->setGfxPipeline(pipeline))
        return false;
    float cube[36][3];
    unitCube(cube);
    // 432 bytes in steps of 12, three floats per corner. When there is no room the caller skips
    // its whole pass.
    return bindTransientVertices(*mContext, cube, uint32_t(sizeof cube), uint32_t(sizeof cube[0]));
}

void EditorRenderer::drawVoxels(TGfxPipeline* pipeline, const TCamera& camera, const TArray<EditorVoxDraw>& objects,
                                bool showHoles, bool isometric)
{
    if (!bindUnitCube(pipeline))
        return;
    PaletteManager* palettes = getPaletteManager();
    // Bound once for all objects, since each one selects its palette by the index in its
    // constants.
    bindTexture(*mContext, 1, palettes ? palettes->getColorTexture() : nullptr);

    TMat4 inverseView;
    camera.view().inverse(inverseView);
    const TVec4 eye = inverseView.column(3);
    const TVec4 forward = inverseView.column(2);
    // The window depth of a clip depth, for the backend's clip range.
    const bool minusOne = clipDepthMinusOneToOne();
    for (const EditorVoxDraw& d : objects) {
        const VoxelObject* o = d.object;
        if (!o || o->isEmpty() || !o->texture)
            continue;
        EditorVoxConstants c;
        c.vp = camera.viewProjection();
        c.vol = TMat4::fromTransform(d.world);
        c.vol.inverse(c.volInv);
        // The w values of cameraPos and lightDir carry the offset and the scale that turn clip
        // depth into window depth. For a range of -1 to 1 both are 0.5, so -1 becomes 0 and 1
        // becomes 1; for a range of 0 to 1 they are 0 and 1 and change nothing.
        c.cameraPos = TVec4{eye.x, eye.y, eye.z, minusOne ? 0.5f : 0.0f};
        c.multColor = d.color;
        // Unlike the silhouettes' model matrix, `vol` holds no stretch to the object's size, so
        // the voxel counts and the voxel size are passed here.
        c.voxelSize = TVec4{float(o->texture->desc.width), float(o->texture->desc.height),
                            float(o->texture->desc.depth), o->voxelSize};
        c.lightDir = TVec4{kLightDir.x, kLightDir.y, kLightDir.z, minusOne ? 0.5f : 1.0f};
        c.uintData[0] = showHoles ? 255u : 254u;
        c.uintData[1] = 0;
        // A negative palette id becomes 0; cast directly, -1 would turn into the index 4294967295.
        c.uintData[2] = uint32_t(std::max(o->paletteId, 0));
        c.uintData[3] = 0;
        c.isoForward = TVec4{-forward.x, -forward.y, -forward.z, isometric ? 1.0f : 0.0f};
        bindTexture(*mContext, 2, o->texture);
        mContext->uploadGfxConstants(0, &c, uint32_t(sizeof c));
        mContext->draw(36, 1, 0);
    }
}

void EditorRenderer::renderLines(const TCamera& camera, TArray<EditorLineVertex>& thin, TArray<EditorLineVertex>& fat,
                                 bool darkenHidden)
{
    if (mTarget && mGBuffer) {
        // The lines are drawn into mTarget but compared with the G-buffer's depth, because a depth
        // buffer attached to the bound target cannot be sampled by the shader at the same time.
        mContext->setFbo(mTarget, -1, nullptr);
        TGfxPipeline* pipeline = darkenHidden ? mLinesShadedPipeline : mLinesOccludedPipeline;
        drawLines(pipeline, thin, camera, mLineWidth);
        drawLines(pipeline, fat, camera, mFatLineWidth);
        // The width is state of the context and would otherwise carry over to lines drawn by
        // others.
        mContext->setLineWidth(1.0f);
    }
    // Emptied even when there is no target to draw into, so the caller can refill the same lists
    // each frame without their growing.
    thin.clear();
    fat.clear();
}

void EditorRenderer::drawLines(TGfxPipeline* pipeline, const TArray<EditorLineVertex>& lines, const TCamera& camera,
                               float width)
{
    // An empty list ends here, before any transient memory is asked for.
    if (lines.isEmpty() || !mContext->setGfxPipeline(pipeline))
        return;
    if (!bindTransientVertices(*mContext, lines.data(), uint32_t(lines.count()) * uint32_t(sizeof(EditorLineVertex)),
                               uint32_t(sizeof(EditorLineVertex))))
        return;
    // The voxel pass's depth, which the shader compares each line pixel with.
    bindTexture(*mContext, 1, mGBuffer->depth);
    const EditorLinesConstants constants{
        camera.viewProjection(),
        TVec4{1.0f / float(mTarget->desc.width), 1.0f / float(mTarget->desc.height), 0.0f, 0.0f}};
    mContext->uploadGfxConstants(0, &constants, uint32_t(sizeof constants));
    mContext->setLineWidth(width);
    // The count is of vertices, two for each line: 10 lines are 20 vertices.
    mContext->draw(uint32_t(lines.count()), 1, 0);
}

void EditorRenderer::addLabel(const TVec2& pixel, const TColor& color, const char* text)
{
    // Position and colour are settings of the shared text renderer, so they are set before each
    // label's text is added.
    mText->offset = pixel;
    mText->glyphColor = color;
    TVec2 end;
    mText->drawText(end, text, 10000);
    // Tells renderText() whether there is anything to flush.
    mLabelCount++;
}

void EditorRenderer::renderText()
{
    if (mTarget && mLabelCount > 0) {
        mContext->setFbo(mTarget, -1, nullptr);
        // One unit of this projection is one pixel of the target, which is why labels are placed
        // in pixels.
        TCamera pixels;
        pixels.setOrthographic(int(mTarget->desc.width), int(mTarget->desc.height), -1.0f, 1.0f);
        mTextTarget->setViewProjection(pixels.viewProjection());
        mText->flush(TMat4::identity());
    }
    // Done without a target too, so labels that could not be drawn do not appear in a later frame.
    mText->clear();
    mLabelCount = 0;
}

void EditorRenderer::present(TFbo* output)
{
    if (!mTarget)
        return;
    // The output takes mTarget's place as the bound target before mTarget's colour is read as a
    // texture; one texture cannot be both at once.
    mContext->setFbo(output, -1, nullptr);
    if (!mContext->setGfxPipeline(mCompositePipeline))
        return;
    bindTexture(*mContext, 1, mTarget->colour[0]);
    UnlitConstants constants;
    constants.mvp = TMat4::identity();
    constants.color = TColor{1.0f, 1.0f, 1.0f, 1.0f};
    mContext->uploadGfxConstants(0, &constants, uint32_t(sizeof constants));
    mContext->draw(6, 1, 0);
}

// The pipeline catalogue: every pipeline the scene renderer and the UI draw with, made up front
// (createPipelines once, createLightingPipelines again on every quality change), each with the
// fixed-function state, targets, vertex layout and parameters its pass relies on. A pipeline
// that cannot be made is an ERROR in the log (a missing shader file once per shader) and stays
// null; the passes that would use it then draw nothing.
#include <atomic>

#include "os/os_stop.h"
#include "render/bloom.h"
#include "render/dof.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "render/temporalaa.h"
#include "shaders/hlsl/shader_defines.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

using Desc = TGfxPipelineDesc;

// The order of the ranges is the order in which a pass lists its views when it binds the table, so
// changing one means changing the other.
int registerTable(TRendererContext* context, std::initializer_list<TDescriptorSetLayout> ranges)
{
    return context->registerDescriptorTable(ranges.begin(), ranges.end());
}

// Covers count slots in a row from first: tex2D(16, 3) takes 16, 17 and 18.
TDescriptorSetLayout tex2D(uint32_t first, uint32_t count = 1)
{
    return {TDescriptorSetLayout::SRV_TEX2D, first, count};
}

// The depth flag only names the depth format. Testing, writing, stencil and blending keep the
// description's defaults until the caller sets them.
Desc make(const char* shader, const char* options, uint32_t target, bool depth = false)
{
    Desc d;
    d.shaderName = shader;
    d.options = options;
    d.targetFormats[0] = target;
    if (depth)
        d.depthFormat = TF_D24_UNORM_S8_UINT;
    return d;
}

} // namespace

// The checks run from cheap to costly: the stop request, then the shader's source, then the build
// itself. Callers get null from each failure and have to store it as such.
TGfxPipeline* createRendererPipeline(TRendererContext* context, const TGfxPipelineDesc& desc)
{
    // A stop signal during the build (start-up on a loaded machine takes tens of seconds): the
    // rest are not built, as a missing shader's are not; the run draws no frame after it.
    if (osStopRequested()) {
        // exchange returns the old value, so just the first call to get here writes the line, even
        // with several threads building.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            TLog::printf(LOG_INFO, "Renderer: the shaders' build stopped at \"%s\": the game is ending",
                         desc.shaderName.c_str());
        return nullptr;
    }
    // Every pipeline of a missing shader fails the same way: one line names the shader.
    static THashMap<TString, bool> reported;
    // Keyed by the shader's name without its options, so the many variants of "unlit" share one
    // line.
    if (loadShaderSourceGlobal(desc.shaderName + ".glsl").isNull()) {
        if (!reported.findValue(desc.shaderName)) {
            reported.set(desc.shaderName, true);
            TLog::printf(LOG_ERROR, "Renderer: the shader \"%s\" is missing; its pipelines are not made",
                         desc.shaderName.c_str());
        }
        return nullptr;
    }
    TGfxPipeline* pipeline = context->createGfxPipeline(&desc);
    // Logged on each failure with the options, since one variant of a shader can fail while its
    // others build.
    if (!pipeline)
        TLog::printf(LOG_ERROR, "Renderer: the pipeline of shader \"%s\" with options \"%s\" could not be made",
                     desc.shaderName.c_str(), desc.options.c_str());
    return pipeline;
}

// Counts attempts and not successes: the number rises before the build, and a voxel variant that
// falls back from bindless adds two.
TGfxPipeline* Renderer::makePipeline(const TGfxPipelineDesc& desc)
{
    mPipelinesCreated++;
    return createRendererPipeline(mContext, desc);
}

// The effects build their own pipelines and keep their own counts; one that does not exist adds
// zero.
int32_t Renderer::pipelinesCreated() const
{
    return mPipelinesCreated + (mBloom ? mBloom->pipelinesCreated() : 0) + (mTaa ? mTaa->pipelinesCreated() : 0) +
           (mDepthOfField ? mDepthOfField->pipelinesCreated() : 0);
}

// The old pipeline is deleted late because the GPU may still be working through commands that use
// it. The slot's address is remembered once, so a slot refilled on a quality change is not listed
// twice. That address must stay valid as long as the list does, which makes this fit for members
// and not for locals. A null pipeline is stored too, replacing the old one.
void Renderer::replacePipeline(TGfxPipeline*& slot, TGfxPipeline* pipeline)
{
    deleteGfxPipelineDeferred(&slot);
    slot = pipeline;
    for (TGfxPipeline** known : mPipelineSlots)
        if (known == &slot)
            return;
    mPipelineSlots.push(&slot);
}

// Options are compared as plain text, so "Type=5;Bindless=1" does not match the same options in
// another order. Slots holding null are not counted.
int32_t Renderer::pipelineCount(const char* shader, const char* options) const
{
    int32_t count = 0;
    for (TGfxPipeline* const* slot : mPipelineSlots)
        if (*slot && (*slot)->desc.shaderName == shader && (*slot)->desc.options == options)
            count++;
    return count;
}

// The index drops only on a match, as it stands last in the condition. With index 1 the first
// match lowers it to 0 and the second is returned. Matches come in the order their slots were
// first filled, and too high an index gives null.
const TGfxPipeline* Renderer::findPipeline(const char* shader, const char* options, int32_t index) const
{
    for (TGfxPipeline* const* slot : mPipelineSlots)
        if (*slot && (*slot)->desc.shaderName == shader && (*slot)->desc.options == options && index-- == 0)
            return *slot;
    return nullptr;
}

// The table layouts come first because the descriptions below are built from them.
// createLightingPipelines reads mSceneTableLayout as well, so it has to run after this.
void Renderer::createPipelines()
{
    const TDescriptorSetLayout scene[] = {SCENE_COMMON_DESCRIPTOR_RANGES};
    // The 3 is the number of ranges handed over from the macro's list and has to follow it if
    // ranges are added.
    mSceneTableLayout = mContext->registerDescriptorTable(scene, scene + 3);
    const TPipelineParameter S = TPipelineParameter::table(mSceneTableLayout);
    const TPipelineParameter P3 = TPipelineParameter::pushCbv(3);
    // Kept in members because other pass files describe their pipelines with the same layouts, as
    // the outlines and particles do with this one.
    mTextureLayout1 = registerTable(mContext, {tex2D(16)});
    mTwoTextureLayout = registerTable(mContext, {tex2D(16, 2)});
    mThreeTextureLayout = registerTable(mContext, {tex2D(16, 3)});
    mLinearizeLayout = registerTable(mContext, {tex2D(32)});
    mVoxelTextureLayout = registerTable(mContext, {tex2D(16, 7)});
    mVoxelVolumeLayout = registerTable(mContext, {{TDescriptorSetLayout::SRV_TEX3D, 23, 1}});
    const TPipelineParameter T1 = TPipelineParameter::table(mTextureLayout1);
    // Both conditions are needed for the HDR path. It changes the blend of the interface and the
    // format of the final copies, while the interface itself still draws into 8-bit targets.
    const bool hdr = mContext->isHdrOutput() && mContext->getD3DConventions();
    const int32_t uiBlend = hdr ? Desc::kBlendAlphaAccumulate : Desc::kBlendAlpha;
    const uint32_t finalFormat = hdr ? TF_RGBA16_FLOAT : TF_RGBA8_UNORM;

    // ---- Interface and composition ----------------------------------------------------------
    static const char* const kRectOptions[4] = {"", "RectOutline=1", "RoundedRect=1", "RoundedRectOutline=1"};
    // The index is the contract with whoever draws: 0 filled, 1 outline, 2 rounded, 3 rounded
    // outline.
    for (int i = 0; i < 4; i++) {
        Desc d = make("uirect", kRectOptions[i], TF_RGBA8_UNORM);
        d.blendMode = uiBlend;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
        d.parameters.push(P3);
        replacePipeline(mUiRect[i], makePipeline(d));
    }
    {
        Desc d = make("unlit", "Texture=1;UCol=1", TF_RGBA8_UNORM);
        d.blendMode = uiBlend;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
        // The texture is parameter 0 and the constants are parameter 1, the reverse of the outline
        // and blur pipelines.
        d.parameters.push(T1);
        d.parameters.push(P3);
        replacePipeline(mUnlitTextured, makePipeline(d));
    }
    {
        Desc d = make("unlit", "UCol=1", TF_RGBA8_UNORM);
        d.blendMode = uiBlend;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
        d.parameters.push(P3);
        replacePipeline(mUnlitColour, makePipeline(d));
    }
    // The overlay variant keeps the vertex layout and the first three parameters of the plain one
    // and adds a fourth, so the same mesh serves both.
    for (int overlay = 0; overlay < 2; overlay++) {
        Desc d = make("unlit", overlay ? "Texture=1;UCol=1;AlphaTex=1;Overlay=1" : "Texture=1;UCol=1;AlphaTex=1",
                      TF_RGBA8_UNORM);
        d.blendMode = uiBlend;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 1, TVertexFormat::kFloat, 2);
        // The UI binds the image, its constants, the alpha mask and the overlay each on its own.
        d.parameters.push(T1);
        d.parameters.push(P3);
        // The mask becomes parameter 2 and the overlay, where there is one, parameter 3.
        d.parameters.push(TPipelineParameter::table(registerTable(mContext, {tex2D(17)})));
        if (overlay)
            d.parameters.push(TPipelineParameter::table(registerTable(mContext, {tex2D(18)})));
        replacePipeline(overlay ? mUnlitAlphaTexOverlay : mUnlitAlphaTex, makePipeline(d));
    }
    for (int vertical = 0; vertical < 2; vertical++) {
        Desc d = make("hudblur", vertical ? "Vertical=1" : "", TF_RGBA8_UNORM);
        // Constants at 0 and texture at 1, which is where bindTextureTable puts its textures.
        d.parameters.push(P3);
        d.parameters.push(T1);
        replacePipeline(mHudBlur[vertical], makePipeline(d));
    }
    {
        // The world text's pipelines, also handed to every UI context's text renderer.
        Desc d = make("ttext", "", TF_RGBA8_UNORM);
        // Plain alpha blending whatever the output, unlike the interface pipelines above, which
        // follow uiBlend.
        d.blendMode = Desc::kBlendAlpha;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
        d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
        d.parameters.push(T1);
        d.parameters.push(P3);
        replacePipeline(mTextGlyphs, makePipeline(d));
        Desc r = make("unlit", "UCol=1;VCol=1", TF_RGBA8_UNORM);
        r.blendMode = Desc::kBlendAlpha;
        r.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
        r.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
        r.parameters.push(P3);
        replacePipeline(mTextRects, makePipeline(r));
    }
    {
        Desc d = make("unlit", "Texture=1;Fullscreen=1", finalFormat);
        // drawFullScreenCopy relies on this order for all three copies: the source at parameter 0,
        // its constants at 1.
        d.parameters.push(T1);
        d.parameters.push(P3);
        replacePipeline(mFinalCopy, makePipeline(d));
        // renderDebugView takes this one for views with a scale, such as 12 for "rawlight"; the
        // plain copy above is used with a scale of 1.
        Desc scaled = make("unlit", "Texture=1;UCol=1;Fullscreen=1", finalFormat);
        scaled.parameters.push(T1);
        scaled.parameters.push(P3);
        replacePipeline(mScaledCopy, makePipeline(scaled));
        // Only the blend differs from the pipeline just made, so both carry the same shader and
        // options. pipelineCount reports two for them, and findPipeline tells them apart by index.
        scaled.blendMode = Desc::kBlendAlpha;
        replacePipeline(mScaledCopyBlend, makePipeline(scaled));
        // Given the same format because the lens pass stands in for the final copy on the same
        // target.
        createLensPipelines(finalFormat);
    }
    {
        // The game's compose onto the back buffer. Its overlay variant is made on every back end:
        // the game hands an overlay target only where it has one (HDR output), and the variant
        // costs nothing until used.
        const uint32_t composedFormat = hdr ? TF_RGB10A2_UNORM : TF_RGBA8_UNORM;
        for (int withOverlay = 0; withOverlay < 2; withOverlay++) {
            Desc d = make("outcompose", withOverlay ? "HDR=1" : "HDR=0", composedFormat);
            // One texture gives slot 16, two give 16 and 17. compose fills its views in this
            // order: constants, main target, overlay.
            const TDescriptorSetLayout ranges[] = {{TDescriptorSetLayout::CBV, 3, 1}, tex2D(16, 1 + withOverlay)};
            d.parameters.push(TPipelineParameter::table(mContext->registerDescriptorTable(ranges, ranges + 2)));
            replacePipeline(mOutcompose[withOverlay], makePipeline(d));
        }
    }

    // ---- G-buffer ---------------------------------------------------------------------------
    {
        // The single target has the format of the G-buffer's fourth, and depth is attached without
        // being written.
        Desc d = make("gbuffersky", "", TF_RG16_FLOAT, true);
        d.depthWrite = false;
        d.parameters.push(S);
        replacePipeline(mGBufferSky, makePipeline(d));
    }
    {
        const bool bindless = mContext->getCaps().bindlessSupported;
        static const char* const kVariants[3] = {"", "Clip=1", "Grid=1"};
        // The index picks the variant: 0 plain, 1 clipped, 2 grid.
        for (int v = 0; v < 3; v++) {
            Desc d;
            d.shaderName = "gbuffervox";
            gbufferTargets(d);
            // The far faces of the box are drawn, so a shape does not vanish when the camera is
            // inside its box.
            d.cullMode = Desc::kCullFront;
            d.depthTest = true;
            d.depthFunc = Desc::kLess;
            // On D3D12 the layout stays empty, so the vertex stage has no position attribute to
            // read there.
            if (!mIsD3D12)
                d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
            d.parameters.push(S);
            d.parameters.push(P3);
            d.parameters.push(TPipelineParameter::table(mVoxelTextureLayout));
            TGfxPipeline* pipeline = nullptr;
            if (bindless) {
                // Works on a copy, so that the description is still without bindless options and
                // table if this build fails and the fallback needs it.
                Desc b = d;
                // With instancing the clipped variant reads "Bindless=1;Instancing=1;Clip=1"; the
                // plain one ends at the last semicolon.
                b.options = TString("Bindless=1;") + (mVoxelInstancing ? "Instancing=1;" : "") + kVariants[v];
                b.parameters.push(TPipelineParameter::table(mContext->getBindlessTableLayout()));
                pipeline = makePipeline(b);
                // Warned for the first variant alone, so a back end that refuses all three gets
                // one line.
                if (!pipeline && v == 0)
                    TLog::printf(LOG_WARNING, "Voxel shapes are drawn without bindless textures");
            }
            // Reached without bindless support as well as after a failed build. The fourth
            // parameter is then a table with one volume texture in place of the bindless table.
            if (!pipeline) {
                d.options = kVariants[v];
                d.parameters.push(TPipelineParameter::table(mVoxelVolumeLayout));
                pipeline = makePipeline(d);
            }
            replacePipeline(mGBufferVox[v], pipeline);
        }
    }
    {
        Desc d = make("smoothnormal", "", TF_RGBA8_SNORM);
        d.parameters.push(S);
        replacePipeline(mSmoothNormal, makePipeline(d));
    }
    // Variant 0 picks pixels by depth, wherever the stored value differs from the draw's own.
    // Variant 1 picks them by stencil and leaves the stencil as it found it.
    for (int variant = 0; variant < 2; variant++) {
        Desc d = make("linearizedepth", "", TF_R16_FLOAT, true);
        d.depthWrite = false;
        if (variant == 0) {
            d.depthTest = true;
            d.depthFunc = Desc::kNotEqual;
        } else {
            d.stencilTest = true;
            d.stencilFunc = Desc::kEqual;
            d.stencilWriteMask = 0;
        }
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(mLinearizeLayout));
        replacePipeline(mLinearizeDepth[variant], makePipeline(d));
    }
    {
        // An integer target, so the mask holds whole values and is neither filtered nor blended.
        Desc d = make("disocclusionmask", "", TF_R8_UINT);
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(mTwoTextureLayout));
        replacePipeline(mDisocclusionMask, makePipeline(d));
    }

    // ---- Light volumes and the lit colour ---------------------------------------------------
    const bool bindless = mContext->getCaps().bindlessSupported;
    // Outside a volume its near faces are drawn where they lie before the scene: a face at depth
    // 0.5 passes against a wall at 0.7. With the camera inside, those faces may be clipped away,
    // so the far faces are drawn where the scene lies before them: a face at 0.9 passes against
    // the same wall.
    for (int inside = 0; inside < 2; inside++) {
        // Types start at 1, so entry 0 of each row is not filled here.
        for (int type = 1; type <= 5; type++) {
            Desc d = make("diffuselight", "", TF_RG11B10_FLOAT, true);
            d.options = type == 5 && bindless ? TString("Type=5;Bindless=1") : TString::format("Type=%d", type);
            // Lights add up in the target, so the order in which they are drawn does not matter.
            d.blendMode = Desc::kBlendAdditive;
            d.depthTest = true;
            d.depthWrite = false;
            d.cullMode = inside ? Desc::kCullFront : Desc::kCullBack;
            d.depthFunc = inside ? Desc::kGreaterEqual : Desc::kLessEqual;
            d.stencilTest = true;
            d.stencilFunc = Desc::kEqual;
            // The stencil is only read, so overlapping volumes all test against the same marks.
            d.stencilWriteMask = 0;
            d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
            d.parameters.push(S);
            d.parameters.push(P3);
            // Type 5 alone reads a texture, at parameter 2: from the bindless table where there is
            // one, else from a table of its own.
            if (type == 5)
                d.parameters.push(bindless ? TPipelineParameter::table(mContext->getBindlessTableLayout()) : T1);
            replacePipeline(mDiffuseLight[inside][type], makePipeline(d));
        }
    }
    {
        // A surveillance camera's view volume over the raw light: made with the others, for
        // whatever draws such a view (the frame's own passes do not).
        Desc d = make("cctv", "", TF_RG11B10_FLOAT);
        d.blendMode = Desc::kBlendAdditive;
        d.cullMode = Desc::kCullFront;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.parameters.push(S);
        d.parameters.push(P3);
        replacePipeline(mCctv, makePipeline(d));
    }
    {
        Desc d = make("diffuse", "", TF_RG11B10_FLOAT, true);
        d.depthTest = true;
        // Passes where the stored depth is nearer than the draw's own. A draw at depth 1.0 covers
        // a wall at 0.7 and skips pixels still cleared to 1.0.
        d.depthFunc = Desc::kGreater;
        d.depthWrite = false;
        d.parameters.push(S);
        d.parameters.push(T1);
        replacePipeline(mDiffuse, makePipeline(d));
    }

    createWaterPipelines();
    createWetnessPipelines();
    createBoundaryPipeline();
    createFogPipelines();
    createUnderwaterPipelines();
    // ---- The image chain ----------------------------------------------------------------------
    mCompositeLayout = registerTable(mContext, {tex2D(16, 2), {TDescriptorSetLayout::SRV_TEXCUBE, 18, 1}});
    // Here and in the post layout the constants are a buffer view inside the table and not pushed,
    // so such a pass binds a single table with the buffer first.
    mExposureLayout = registerTable(mContext, {{TDescriptorSetLayout::CBV, 3, 1}, tex2D(16, 2)});
    mPostLayout = registerTable(mContext, {{TDescriptorSetLayout::CBV, 3, 1}, tex2D(16, 3)});
    {
        Desc d = make("composite", "", TF_RG11B10_FLOAT);
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(mCompositeLayout));
        replacePipeline(mComposite, makePipeline(d));
    }
    {
        Desc d = make("brightness", "", TF_R16_FLOAT);
        // The texture is parameter 0 here, so bindTextureTable, which binds at 1, does not fit
        // this pass.
        d.parameters.push(T1);
        replacePipeline(mBrightness, makePipeline(d));
    }
    {
        Desc d = make("exposure", "", TF_R16_FLOAT);
        d.parameters.push(TPipelineParameter::table(mExposureLayout));
        replacePipeline(mExposure, makePipeline(d));
    }
    {
        // The outline pipelines name this same format for their target, as the outlines are drawn
        // into the post target afterwards; the two have to change together.
        Desc d = make("post", "", TF_RGBA8_UNORM);
        d.parameters.push(TPipelineParameter::table(mPostLayout));
        replacePipeline(mPost, makePipeline(d));
    }
    {
        // The screen the player uses, over the finished image (its alpha follows the view's
        // blend towards it).
        Desc d = make("unlit3d", "Texture=1;UCol=1;NoAlpha=1", TF_RGBA8_UNORM);
        d.blendMode = Desc::kBlendAdditive;
        d.cullMode = Desc::kCullBack;
        // The mesh has to supply position, normal and texture coordinate in this order.
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.vertexLayout.addElement(TVertexLayout::kNormal, 0, TVertexFormat::kFloat, 3);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
        d.parameters.push(T1);
        d.parameters.push(P3);
        replacePipeline(mScreenView, makePipeline(d));
    }
}

// Can be called again at any time after createPipelines: replacePipeline swaps each slot's old
// pipeline for the new one. Only pipelines whose options depend on the quality settings, or that
// are rebuilt along with them, belong here.
void Renderer::createLightingPipelines()
{
    const TPipelineParameter S = TPipelineParameter::table(mSceneTableLayout);
    TString ambient;
    // Only the value 2 has an option; another sample count leaves the shader at its own default.
    if (mQuality.ambientSamples == 2)
        ambient += "Samples2=1;";
    // An exact comparison: 24.0 has an exact float form, while a setting of 24.5 would add no
    // option.
    if (mQuality.ambientDistance == 24.0f)
        ambient += "Distance24=1;";
    for (int sun = 0; sun < 2; sun++) {
        Desc d = make("ambientdirectionallight", "", TF_RG11B10_FLOAT, true);
        // With both settings on, the sun's variant reads
        // "Samples2=1;Distance24=1;DirectionalLight=1".
        d.options = sun ? ambient + "DirectionalLight=1" : ambient;
        d.depthTest = true;
        d.depthFunc = Desc::kGreater;
        d.depthWrite = false;
        d.stencilTest = true;
        // The stencil test lets all pixels through, and those that also pass the depth test get
        // the reference value written. Pixels behind the depth test keep their old stencil, and
        // the light volumes' equality test can tell the two apart.
        d.stencilFunc = Desc::kAlways;
        d.stencilPassOp = Desc::kReplace;
        d.parameters.push(S);
        // t19: the shadow volume's skip distances.
        d.parameters.push(TPipelineParameter::table(
            registerTable(mContext, {tex2D(16, 3), {TDescriptorSetLayout::SRV_TEX3D, 19, 1}})));
        replacePipeline(mAmbient[sun], makePipeline(d));
    }
    {
        // The option is spelled out both ways, so a search with findPipeline has to name "Fast=0"
        // and not an empty string.
        Desc d = make("motionblur", mQuality.fastMotionBlur ? "Fast=1" : "Fast=0", TF_RG11B10_FLOAT);
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(registerTable(mContext, {tex2D(16)})));
        replacePipeline(mMotionBlur, makePipeline(d));
    }
    {
        Desc d = make("denoise", "", TF_RG11B10_FLOAT, true);
        d.options = TString::format("Method=%d", mQuality.denoiseMethod);
        d.depthTest = true;
        // The same depth rule as the diffuse pass, so pixels without geometry are not filtered
        // when the draw lies at the far plane.
        d.depthFunc = Desc::kGreater;
        d.depthWrite = false;
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(registerTable(mContext, {tex2D(16, 3)})));
        replacePipeline(mDenoise, makePipeline(d));
    }
    // Called from here so that the reflection pipelines are rebuilt on a quality change too.
    createReflectionPipelines();
}

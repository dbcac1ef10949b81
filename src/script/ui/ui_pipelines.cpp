/*
 * Turns each UI pipeline kind into a full pipeline description, and builds a self-contained set of
 * pipelines, quad meshes and blur target from those descriptions. The constructor makes the
 * pipelines and meshes; the target stays null until resize is called with a positive size. Vertex
 * layouts here and mesh formats must change together, as must the pushed parameters and the code
 * that binds them by index.
 */
#include "script/ui/ui_pipelines.h"

#include "tlib/gfx/text/ttext_pipelines.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// Describes a table of a single texture, so each texture gets its own parameter and can be bound
// separately. The two pointers are the begin and end of a one-element range.
int32_t textureTable(TRendererContext& context, uint32_t firstRegister)
{
    const TDescriptorSetLayout range{TDescriptorSetLayout::SRV_TEX2D, firstRegister, 1};
    return context.registerDescriptorTable(&range, &range + 1);
}

// Two floats each for position and texcoord, in the same order as the first two attributes of
// initUiQuadMesh.
void quadLayout(TGfxPipelineDesc& desc)
{
    desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
    desc.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
}

}  // namespace

TGfxPipelineDesc uiPipelineDesc(TRendererContext& context, UiPipelineKind kind)
{
    TGfxPipelineDesc desc;
    desc.blendMode = TGfxPipelineDesc::kBlendAlpha;
    desc.depthWrite = false;
    desc.targetFormats[0] = TF_RGBA8_UNORM;
    switch (kind) {
    case UiPipelineKind::Rect:
    case UiPipelineKind::RectOutline:
    case UiPipelineKind::RoundedRect:
    case UiPipelineKind::RoundedRectOutline: {
        // Indexed by the kind's distance from Rect, so the order must follow the enum: RoundedRect
        // is 2 and picks "RoundedRect=1".
        static const char* const kOptions[] = {"", "RectOutline=1", "RoundedRect=1", "RoundedRectOutline=1"};
        desc.shaderName = "uirect";
        desc.options = kOptions[int32_t(kind) - int32_t(UiPipelineKind::Rect)];
        desc.parameters.push(TPipelineParameter::pushCbv(3));
        quadLayout(desc);
        break;
    }
    case UiPipelineKind::Image:
    case UiPipelineKind::ImageAlpha:
    case UiPipelineKind::ImageOverlayAlpha:
        desc.shaderName = "unlit";
        desc.options = kind == UiPipelineKind::Image        ? "Texture=1;UCol=1"
                       : kind == UiPipelineKind::ImageAlpha ? "Texture=1;UCol=1;AlphaTex=1"
                                                            : "Texture=1;UCol=1;AlphaTex=1;Overlay=1";
        // Push order sets the parameter index: t16 is 0, b3 is 1, and the optional t17 and t18
        // follow as 2 and 3, so the shared indices hold for all image kinds.
        desc.parameters.push(TPipelineParameter::table(textureTable(context, 16)));
        desc.parameters.push(TPipelineParameter::pushCbv(3));
        if (kind != UiPipelineKind::Image)
            desc.parameters.push(TPipelineParameter::table(textureTable(context, 17)));
        if (kind == UiPipelineKind::ImageOverlayAlpha)
            desc.parameters.push(TPipelineParameter::table(textureTable(context, 18)));
        quadLayout(desc);
        // The second texcoord set grows a vertex from four floats to six, which is the format of
        // the alpha quad mesh.
        if (kind != UiPipelineKind::Image)
            desc.vertexLayout.addElement(TVertexLayout::kTexCoord, 1, TVertexFormat::kFloat, 2);
        break;
    case UiPipelineKind::Blur:
    case UiPipelineKind::BlurVertical:
        // A copy of the source's texels: no blending.
        desc.blendMode = TGfxPipelineDesc::kBlendOff;
        desc.shaderName = "hudblur";
        desc.options = kind == UiPipelineKind::Blur ? "" : "Vertical=1";
        // Here the constants come before the texture, the reverse of the image kinds.
        desc.parameters.push(TPipelineParameter::pushCbv(3));
        desc.parameters.push(TPipelineParameter::table(textureTable(context, 16)));
        break;
    }
    return desc;
}

void initUiQuadMesh(TMesh& mesh, bool alphaCoordinates)
{
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 2);
    mesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    if (alphaCoordinates)
        mesh.format.addAttribute("aAlphaCoord", TVertexFormat::kFloat, 2);
    // Room for the nine quads of an image box.
    mesh.vertices.init(36, &mesh.format, true, false);
    // Four vertices and six indices per quad: 9 * 4 = 36 and 9 * 6 = 54.
    mesh.indices.reset(54, true, false);
}

UiPipelineSet::UiPipelineSet(TRendererContext& context) : mContext(context)
{
    // The position in this list is cast to UiPipelineKind below, so it must keep the enum's order;
    // a swapped pair would put a pipeline in the wrong slot.
    TGfxPipeline** slots[] = {&mSet.rect,  &mSet.rectOutline,       &mSet.roundedRect,
                              &mSet.roundedRectOutline, &mSet.image, &mSet.imageAlpha,
                              &mSet.imageOverlayAlpha, &mSet.blur,  &mSet.blurVertical};
    for (int32_t i = 0; i < int32_t(sizeof slots / sizeof slots[0]); i++) {
        const TGfxPipelineDesc desc = uiPipelineDesc(context, UiPipelineKind(i));
        *slots[i] = context.createGfxPipeline(&desc);
    }
    mSet.textGlyphs = createTextPipeline(context);
    mSet.textRects = createRectPipeline(context);
    mSet.uiQuadMesh = new TMesh();
    initUiQuadMesh(*mSet.uiQuadMesh, false);
    mSet.uiAlphaQuadMesh = new TMesh();
    initUiQuadMesh(*mSet.uiAlphaQuadMesh, true);
}

UiPipelineSet::~UiPipelineSet()
{
    // Includes the two text pipelines, which the constructor makes outside its loop.
    TGfxPipeline** slots[] = {&mSet.rect,         &mSet.rectOutline, &mSet.roundedRect,      &mSet.roundedRectOutline,
                              &mSet.image,        &mSet.imageAlpha,  &mSet.imageOverlayAlpha, &mSet.blur,
                              &mSet.blurVertical, &mSet.textGlyphs,  &mSet.textRects};
    for (TGfxPipeline** slot : slots)
        if (*slot)
            deleteGfxPipelineDeferred(slot);
    delete mSet.uiQuadMesh;
    delete mSet.uiAlphaQuadMesh;
    releaseFbo(mSet.fullScreenTmpRgbFbo);
}

void UiPipelineSet::resize(int width, int height)
{
    // The size alone is not enough to return early: without a target, a call with the same size
    // goes on and tries to make one.
    if (width == mWidth && height == mHeight && mSet.fullScreenTmpRgbFbo)
        return;
    releaseFbo(mSet.fullScreenTmpRgbFbo);
    // Cleared before the size check below, so a zero or negative size leaves null rather than a
    // pointer to the released target. A copy of the set taken before a resize keeps the old
    // pointer.
    mSet.fullScreenTmpRgbFbo = nullptr;
    mWidth = width;
    mHeight = height;
    if (width <= 0 || height <= 0)
        return;
    TFboDesc desc;
    desc.width = uint32_t(width);
    desc.height = uint32_t(height);
    desc.colourCount = 1;
    // Same format as the pipelines' target in uiPipelineDesc, since the two must match when
    // drawing into it.
    desc.colourFormats[0] = TF_RGBA8_UNORM;
    desc.filter = TTextureDesc::kFilterMagLinear | TTextureDesc::kFilterMinLinear;
    mSet.fullScreenTmpRgbFbo = mContext.createFbo(&desc, "ScriptUi::mFullScreenTmpRgbFbo");
}

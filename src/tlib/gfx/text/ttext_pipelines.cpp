/*
 * Describes the two pipelines that text is drawn with and passes a text renderer's batches on to
 * the renderer context. The target depends on call order: setGfxPipeline decides whether the batch
 * can be drawn, and the calls after it do nothing when that failed. Vertices and indices are
 * uploaded next, and drawBound uses the index count left by the last index upload, so one upload
 * can serve several rounds of constants and draw.
 */
#include "tlib/gfx/text/ttext_pipelines.h"

#include <cstring>

#include "tlib/gfx/trenderer_context.h"

namespace {

int32_t textureTable(TRendererContext& context)
{
    const TDescriptorSetLayout range{TDescriptorSetLayout::SRV_TEX2D, 16, 1};
    return context.registerDescriptorTable(&range, &range + 1);
}

// The 2D overlays' state: alpha blending into RGBA8, no depth.
TGfxPipelineDesc overlayDesc(const char* shader, const char* options)
{
    TGfxPipelineDesc desc;
    desc.shaderName = shader;
    desc.options = options;
    desc.blendMode = TGfxPipelineDesc::kBlendAlpha;
    desc.depthWrite = false;
    desc.targetFormats[0] = TF_RGBA8_UNORM;
    return desc;
}

}  // namespace

TGfxPipeline* createTextPipeline(TRendererContext& context)
{
    TGfxPipelineDesc desc = overlayDesc("ttext", "");
    // The order of the pushes numbers the parameters: the table is 0 and the constants are 1, the
    // numbers flush passes to setGfxTexture and uploadGfxConstants.
    desc.parameters.push(TPipelineParameter::table(textureTable(context)));
    desc.parameters.push(TPipelineParameter::pushCbv(3));
    desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
    desc.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    desc.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    return context.createGfxPipeline(&desc);
}

TGfxPipeline* createRectPipeline(TRendererContext& context)
{
    TGfxPipelineDesc desc = overlayDesc("unlit", "UCol=1;VCol=1");
    // With no texture table, the constants are parameter 0 here, not 1 as for glyphs.
    desc.parameters.push(TPipelineParameter::pushCbv(3));
    desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
    desc.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    return context.createGfxPipeline(&desc);
}

void TTextContextTarget::setGfxPipeline(TGfxPipeline* pipeline)
{
    // A missing pipeline (its shader did not build) draws nothing rather than with whatever
    // pipeline was bound before.
    mPipelineBound = pipeline && mContext.setGfxPipeline(pipeline);
}

void TTextContextTarget::setGfxTexture(int32_t parameter, TTexture* texture)
{
    if (!mPipelineBound || !texture)
        return;
    TResourceView view;
    makeTextureSrv(view, texture, false);
    const TResourceViewList list{&view, &view + 1};
    mContext.setGfxResources(uint32_t(parameter), &list);
}

void TTextContextTarget::setTransientVertexData(const void* vertices, int32_t count, int32_t stride)
{
    if (!mPipelineBound)
        return;
    // Multiplied in 64 bits so the size test below sees the true product: 300,000,000 vertices of
    // 20 bytes make 6,000,000,000, which 32 bits would wrap to 1,705,032,704.
    const uint64_t bytes = uint64_t(count) * uint64_t(stride);
    TTransientAlloc alloc;
    if (count > 0 && bytes <= 0xFFFFFFFFu)
        mContext.allocTransient(&alloc, uint32_t(bytes), 4);
    if (alloc.cpu)
        memcpy(alloc.cpu, vertices, size_t(bytes));
    TVertexBufferView view;
    view.buffer = alloc.buffer;
    view.offset = alloc.offset;
    // A batch that got no memory binds a view of size 0 in place of the previous batch's vertices.
    view.size = alloc.cpu ? uint32_t(bytes) : 0;
    view.stride = uint32_t(stride);
    mContext.setVertexBufferView(&view);
}

void TTextContextTarget::setTransientIndexData(const uint32_t* indices, int32_t count)
{
    // Cleared before any return, so an empty or failed upload leaves drawBound nothing to draw
    // instead of the previous batch's count.
    mIndexCount = 0;
    if (!mPipelineBound)
        return;
    const uint64_t bytes = uint64_t(count) * 4u;
    TTransientAlloc alloc;
    if (count > 0 && bytes <= 0xFFFFFFFFu)
        mContext.allocTransient(&alloc, uint32_t(bytes), 4);
    if (alloc.cpu) {
        memcpy(alloc.cpu, indices, size_t(bytes));
        mIndexCount = count;
    }
    TIndexBufferView view;
    view.buffer = alloc.buffer;
    view.offset = alloc.offset;
    view.size = alloc.cpu ? uint32_t(bytes) : 0;
    view.indexType = TIndexBufferView::kIndex32;
    mContext.setIndexBufferView(&view);
}

void TTextContextTarget::uploadGfxConstants(int32_t parameter, const void* data, int32_t size)
{
    if (mPipelineBound)
        mContext.uploadGfxConstants(uint32_t(parameter), data, uint32_t(size));
}

void TTextContextTarget::drawBound()
{
    if (mPipelineBound && mIndexCount > 0)
        mContext.drawIndexed(uint32_t(mIndexCount), 1, 0);
}

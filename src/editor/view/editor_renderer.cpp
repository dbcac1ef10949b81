#include "editor/view/editor_renderer.h"

#include <algorithm>
#include <cstring>

#include "editor/view/editor_view.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/voxelobject.h"

namespace {

// The constants of the "unlit" shader.
struct LineConstants {
    TMat4 mvp;
    TColor color;
};

} // namespace

EditorRenderer* EditorRenderer::create(TRendererContext* context)
{
    EditorRenderer* r = new EditorRenderer(context);
    if (!r->mLinesPipeline) {
        TLog::print(LOG_ERROR, "Editor renderer: the line pipeline could not be made; the 3D view stays empty");
        delete r;
        return nullptr;
    }
    return r;
}

EditorRenderer::EditorRenderer(TRendererContext* context) : mContext(context), mScratch(new TArray<EditorLineVertex>())
{
    TGfxPipelineDesc desc;
    desc.shaderName = "unlit";
    desc.options = "UCol=1;VCol=1";
    desc.blendMode = TGfxPipelineDesc::kBlendAlpha;
    desc.topology = TGfxPipelineDesc::kLines;
    desc.depthWrite = false;
    desc.targetFormats[0] = TF_RGBA8_UNORM;
    desc.parameters.push(TPipelineParameter::pushCbv(3));
    desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    desc.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    mLinesPipeline = context->createGfxPipeline(&desc);
    resize();
}

EditorRenderer::~EditorRenderer()
{
    if (mLinesPipeline)
        deleteGfxPipelineDeferred(&mLinesPipeline);
    delete mScratch;
}

void EditorRenderer::resize()
{
    const float h = float(mContext->getOutputHeight());
    mLineWidth = std::max(1.0f, h / 1080.0f);
    mFatLineWidth = std::max(2.0f, 2.0f * h / 1080.0f);
}

void EditorRenderer::renderScene(TFbo* target, const TCamera& camera, const TArray<EditorVoxDraw>& objects,
                                 bool showHoles)
{
    (void)showHoles;
    mContext->setFbo(target, -1, nullptr);
    const TColor background{0.08f, 0.09f, 0.11f, 1.0f};
    mContext->clear(true, true, false, &background);
    // Each voxel object as the outline of its grid's box, in its colour.
    TArray<EditorLineVertex>& lines = *mScratch;
    lines.clear();
    for (const EditorVoxDraw& d : objects) {
        const VoxelObject* o = d.object;
        if (!o || o->isEmpty())
            continue;
        const TVec3 size{float(o->sizeX) * o->voxelSize, float(o->sizeY) * o->voxelSize, float(o->sizeZ) * o->voxelSize};
        TVec3 c[8];
        for (int i = 0; i < 8; i++)
            c[i] = d.world.transformPoint(TVec3{(i & 1) ? size.x : 0.0f, (i & 2) ? size.y : 0.0f, (i & 4) ? size.z : 0.0f});
        static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        const uint32_t rgba = 0xff000000u | 0x00b0d0e0u;
        for (const auto& e : kEdges) {
            lines.push(EditorLineVertex{c[e[0]].x, c[e[0]].y, c[e[0]].z, rgba});
            lines.push(EditorLineVertex{c[e[1]].x, c[e[1]].y, c[e[1]].z, rgba});
        }
    }
    drawLines(lines, camera, mLineWidth);
    lines.clear();
}

void EditorRenderer::renderLines(TFbo* target, const TCamera& camera, TArray<EditorLineVertex>& thin,
                                 TArray<EditorLineVertex>& fat, bool occludedHidden)
{
    (void)occludedHidden;
    mContext->setFbo(target, -1, nullptr);
    drawLines(thin, camera, mLineWidth);
    drawLines(fat, camera, mFatLineWidth);
    thin.clear();
    fat.clear();
}

void EditorRenderer::drawLines(const TArray<EditorLineVertex>& lines, const TCamera& camera, float width)
{
    if (lines.isEmpty() || !mContext->setGfxPipeline(mLinesPipeline))
        return;
    const uint32_t bytes = uint32_t(lines.count()) * uint32_t(sizeof(EditorLineVertex));
    TTransientAlloc alloc;
    mContext->allocTransient(&alloc, bytes, 16);
    if (!alloc.cpu)
        return;
    memcpy(alloc.cpu, lines.data(), bytes);
    TVertexBufferView view;
    view.buffer = alloc.buffer;
    view.offset = alloc.offset;
    view.size = bytes;
    view.stride = uint32_t(sizeof(EditorLineVertex));
    mContext->setVertexBufferView(&view);
    LineConstants constants;
    constants.mvp = camera.viewProjection();
    constants.color = TColor{1.0f, 1.0f, 1.0f, 1.0f};
    mContext->uploadGfxConstants(0, &constants, uint32_t(sizeof constants));
    mContext->setLineWidth(width);
    mContext->draw(uint32_t(lines.count()), 1, 0);
}

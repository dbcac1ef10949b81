// World lines and developer lines. Game lines (tools, the scene's projectile tracers, scripts)
// are queued as records during the frame and drawn after the post pass four pixels wide and
// anti-aliased, either hidden or faded where the scene lies in front of them; while the game
// is paused the last unpaused frame's lines stay. Developer lines go straight into a mesh that
// is drawn one pixel wide over everything at the end of the frame and emptied.
#include <cmath>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/linesresources.h"
#include "shaders/hlsl/unlit3dbuffer.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// Hands the mesh's vertices to its GPU buffer, made on first use.
void uploadVertices(TRendererContext* context, TMesh& mesh, const char* name)
{
    if (mesh.vertices.count == 0)
        return;
    if (!mesh.vertexBuffer || !context->updateVertexBuffer(mesh.vertexBuffer, &mesh.vertices, false)) {
        deleteVertexBufferDeferred(mesh.vertexBuffer);
        mesh.vertexBuffer = nullptr;
        mesh.vertexBuffer = context->createVertexBuffer(&mesh.vertices, name);
    }
}

} // namespace

void Renderer::createLinePipelines()
{
    // Every line is six vertices carrying both ends and the colour of its own end, so that the
    // vertex stage can widen it on screen (no index buffer).
    for (TMesh* mesh : {&mLineMesh, &mLineDepthMesh}) {
        mesh->clear();
        mesh->format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
        mesh->format.addAttribute("aTexCoord", TVertexFormat::kFloat, 3);
        mesh->format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
        mesh->vertices.init(256, &mesh->format, true, false);
    }
    const TPipelineParameter table = TPipelineParameter::table(mTextureLayout1);
    for (int type = 0; type < 3; type++) {
        TGfxPipelineDesc d;
        d.shaderName = "lines";
        d.options = TString::format("DepthTestType=%d;Antialias=1", type);
        d.targetFormats[0] = TF_RGBA8_UNORM;
        d.depthFormat = TF_D24_UNORM_S8_UINT;
        d.depthTest = type == 0;
        d.depthWrite = false;
        d.depthFunc = TGfxPipelineDesc::kLessEqual;
        d.blendMode = TGfxPipelineDesc::kBlendAlpha;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 3);
        d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
        d.parameters.push(TPipelineParameter::pushCbv(3));
        d.parameters.push(table);
        replacePipeline(mLines[type], makePipeline(d));
    }
    for (int depth = 0; depth < 2; depth++) {
        TGfxPipelineDesc d;
        d.shaderName = "unlit3d";
        d.options = "VCol=1";
        d.targetFormats[0] = TF_RGBA8_UNORM;
        d.depthFormat = depth == 1 ? TF_D24_UNORM_S8_UINT : 0;
        d.depthTest = depth == 1;
        d.depthWrite = false;
        d.depthFunc = TGfxPipelineDesc::kLess;
        d.blendMode = TGfxPipelineDesc::kBlendAlpha;
        d.topology = TGfxPipelineDesc::kLines;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
        d.parameters.push(TPipelineParameter::pushCbv(3));
        replacePipeline(mDebugLinePipelines[depth], makePipeline(d));
    }
}

void Renderer::releaseOverlays()
{
    TGfxPipeline** pipelines[] = {&mLines[0], &mLines[1], &mLines[2], &mDebugLinePipelines[0], &mDebugLinePipelines[1],
                                  &mSpritePipelines[0], &mSpritePipelines[1], &mSpritePipelines[2],
                                  &mSpritePipelines[3], &mGlarePipeline, &mOutlineVox, &mOutline, &mDebugVolume};
    for (TGfxPipeline** slot : pipelines)
        deleteGfxPipelineDeferred(slot);
    for (TGfxPipeline*& p : mDebugLight)
        deleteGfxPipelineDeferred(&p);
    dropPendingSprites();
    for (auto& entry : mSpriteTextures)
        deleteTextureDeferred(entry.second);
    mSpriteTextures.clear();
    mLineRecords.clear();
    mSprites.clear();
    mDrawnSprites.clear();
    mOutlines.clear();
}

// ---- Requests ----------------------------------------------------------------------------------

void Renderer::drawLine(const TVec3& from, const TVec3& to, const TColor& fromColour, const TColor& toColour,
                        bool depthTested)
{
    LineRecord record;
    record.from = from;
    record.to = to;
    record.fromColour = fromColour;
    record.toColour = toColour;
    record.depthTested = depthTested ? 1 : 0;
    mLineRecords.push(record);
}

void Renderer::debugLine(const TVec3& from, const TVec3& to, const TColor& colour)
{
    TVertexData& v = mDebugLines.vertices;
    const uint32_t rgba = packColourRgba8(colour);
    for (const TVec3& p : {from, to}) {
        v.addVertex();
        v.attribute3f(p.x, p.y, p.z);
        v.attributeRgba8(rgba);
    }
}

void Renderer::debugCross(const TVec3& point, const TColor& colour, float size)
{
    for (int axis = 0; axis < 3; axis++) {
        TVec3 d;
        (&d.x)[axis] = size;
        debugLine(point - d, point + d, colour);
    }
}

void Renderer::debugBox(const TVec3& min, const TVec3& max, const TTransform& transform, const TColor& colour)
{
    TVec3 corner[8];
    for (int i = 0; i < 8; i++) {
        const TVec3 local((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        corner[i] = transform.transformPoint(local);
    }
    // The face at minimum z, the face at maximum z, then the edges along z.
    static const int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                      {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges)
        debugLine(corner[e[0]], corner[e[1]], colour);
}

void Renderer::clearDebugDraw()
{
    mSprites.clear();
    mDrawnSprites.clear();
    mLineRecords.clear();
    mLineMesh.vertices.clear();
    mLineDepthMesh.vertices.clear();
    mDebugLines.vertices.clear();
}

// ---- Drawing -----------------------------------------------------------------------------------

void Renderer::buildLineMeshes()
{
    mLineMesh.vertices.clear();
    mLineDepthMesh.vertices.clear();
    for (const LineRecord& r : mLineRecords) {
        TVertexData& v = r.depthTested ? mLineDepthMesh.vertices : mLineMesh.vertices;
        const uint32_t colours[2] = {packColourRgba8(r.fromColour), packColourRgba8(r.toColour)};
        // Corners 0, 4, 5 sit at the start, 1, 2, 3 at the end.
        static const int kEnd[6] = {0, 1, 1, 1, 0, 0};
        for (int k = 0; k < 6; k++) {
            v.addVertex();
            v.attribute3f(r.from.x, r.from.y, r.from.z);
            v.attribute3f(r.to.x, r.to.y, r.to.z);
            v.attributeRgba8(colours[kEnd[k]]);
        }
    }
}

void Renderer::renderLines()
{
    // While paused the meshes keep the last lines drawn before the pause.
    if (!mView.paused || mLineRebuild) {
        mLineRebuild = false;
        buildLineMeshes();
        uploadVertices(mContext, mLineMesh, "Renderer::mLineMesh");
        uploadVertices(mContext, mLineDepthMesh, "Renderer::mLineDepthMesh");
    }
    mLineRecords.clear();
    if (mLineMesh.vertices.count == 0 && mLineDepthMesh.vertices.count == 0)
        return;
    if (!mPostFbo || !mGBufferFbo)
        return;

    auto push = [&] {
        auto* c = static_cast<LinesBuffer*>(mContext->allocGfxConstants(0, sizeof(LinesBuffer)));
        if (!c)
            return false;
        c->mubVpMatrix = mStableViewProjection;
        c->mubPixelSizeInvFar = TVec4(1.0f / float(mOutputWidth), 1.0f / float(mOutputHeight),
                                      1.0f / mFrameCamera.farPlane(), 0.0f);
        return true;
    };
    TTexture* depth = mGBufferFbo->depth;
    // At full render scale the target shares the G-buffer's depth and tests it in hardware;
    // otherwise the pixel stage compares with the depth texture.
    const bool hardware = mInternalWidth == mOutputWidth && mInternalHeight == mOutputHeight;
    if (mLineDepthMesh.vertices.count > 0) {
        mContext->setFbo(mPostFbo, -1, hardware ? mGBufferFbo : nullptr);
        if (mContext->setGfxPipeline(mLines[hardware ? 0 : 1]) && push()) {
            bindTextureTable(mContext, {depth});
            mContext->drawMesh(mLineDepthMesh, 1, -1, 0);
        }
    }
    if (mLineMesh.vertices.count > 0) {
        mContext->setFbo(mPostFbo, -1, nullptr);
        if (mContext->setGfxPipeline(mLines[2]) && push()) {
            bindTextureTable(mContext, {depth});
            mContext->drawMesh(mLineMesh, 1, -1, 0);
        }
    }
}

void Renderer::renderDebugGeometry()
{
    addDeveloperBoxes();
    TVertexData& v = mDebugLines.vertices;
    if (v.count == 0 || !mPostFbo)
        return;
    const bool depthTested = debugSwitches[kDebugDepthTested];
    mContext->setFbo(mPostFbo, -1, depthTested ? mGBufferFbo : nullptr);
    if (mContext->setGfxPipeline(mDebugLinePipelines[depthTested ? 1 : 0])) {
        if (auto* c = static_cast<Unlit3dBuffer*>(mContext->allocGfxConstants(0, sizeof(Unlit3dBuffer)))) {
            c->mubMvp = mStableViewProjection;
            c->mubColor = TVec4(1.0f, 1.0f, 1.0f, 1.0f);
            c->mubTexParams = TVec4();
            uploadVertices(mContext, mDebugLines, "Renderer::mDebugLines");
            mContext->drawMesh(mDebugLines, 1, -1, 0);
        }
    }
    v.clear();
    bindSceneTextures();
}

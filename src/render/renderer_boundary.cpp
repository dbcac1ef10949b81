// The play-area boundary in the view: its walls (and ceiling) drawn over the lit image while the
// player is near them, stronger the nearer he is, so that the edge of the play area shows
// before he reaches it. The pattern comes from "gfx/boundary.png", repeated every metre. The mesh is uploaded again whenever the boundary rebuilds it.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/scene/scene.h"

namespace {

// Opacity of the walls with the player at a distance from them: full strength at the
// clearance the boundary keeps, nothing at the distance they stop being drawn.
float wallOpacity(float distance)
{
    const float near = Boundary::kClearance, far = Boundary::kDrawDistance;
    return 0.6f * std::clamp((far - distance) / (far - near), 0.0f, 1.0f);
}

} // namespace

void Renderer::createBoundaryPipeline()
{
    TGfxPipelineDesc d = litOverlayPipelineDesc("UCol=1;Texture=1");
    // The boundary's vertices carry a texture coordinate after the position: metres along the
    // wall and up it, so the repeating pattern keeps its size on every edge.
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    d.parameters.push(TPipelineParameter::table(mTextureLayout1));
    // Seen from inside and outside alike.
    d.cullMode = TGfxPipelineDesc::kCullNone;
    replacePipeline(mBoundaryPipeline, makePipeline(d));
}

void Renderer::releaseBoundary()
{
    deleteGfxPipelineDeferred(&mBoundaryPipeline);
    mBoundaryMesh.clear();
    mBoundaryRevision = 0;
}

void Renderer::renderBoundary()
{
    if (!mScene || !mDiffuseFbo)
        return;
    const Boundary& boundary = mScene->boundary;
    if (boundary.polygon.isEmpty() || boundary.distance >= Boundary::kDrawDistance ||
        boundary.mesh.indices.count == 0)
        return;
    if (mBoundaryRevision != boundary.meshRevision || !mBoundaryMesh.vertexBuffer) {
        mBoundaryMesh.clear();
        mBoundaryMesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
        mBoundaryMesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
        mBoundaryMesh.vertices.init(boundary.mesh.vertices.count, &mBoundaryMesh.format, false, false);
        mBoundaryMesh.indices.reset(boundary.mesh.indices.count, false, false);
        for (uint32_t i = 0; i < boundary.mesh.vertices.count; i++) {
            mBoundaryMesh.vertices.addVertex();
            const float* v =
                reinterpret_cast<const float*>(boundary.mesh.vertices.data + i * boundary.mesh.vertices.stride());
            mBoundaryMesh.vertices.attribute3f(v[0], v[1], v[2]);
            mBoundaryMesh.vertices.attribute2f(v[3], v[4]);
        }
        for (uint32_t i = 0; i < boundary.mesh.indices.count; i++)
            mBoundaryMesh.indices.addIndex(boundary.mesh.indices.items[i]);
        mBoundaryMesh.vertexBuffer = mContext->createVertexBuffer(&mBoundaryMesh.vertices, "Boundary::mMesh");
        mBoundaryMesh.indexBuffer = mContext->createIndexBuffer(&mBoundaryMesh.indices, "Boundary::mMesh");
        mBoundaryRevision = boundary.meshRevision;
    }
    if (!mBoundaryPipeline || !mBoundaryTexture)
        return;
    mContext->setFbo(mDiffuseFbo, -1, mGBufferFbo);
    if (!mContext->setGfxPipeline(mBoundaryPipeline))
        return;
    auto* c = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(0, sizeof(UnlitBuffer)));
    if (!c)
        return;
    c->mubMvp = mViewProjection;
    // A bright orange, above 1 so that it stays vivid after the tone mapping.
    c->mubColor = TVec4(2.0f, 1.0f, 0.0f, wallOpacity(boundary.distance));
    bindTextureTable(mContext, {mBoundaryTexture});
    mContext->drawMesh(mBoundaryMesh, 1, -1, 0);
    bindSceneTextures();
    mBoundaryFramesDrawn++;
}

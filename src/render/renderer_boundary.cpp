// The play-area boundary in the view: its walls (and ceiling) drawn over the composited image,
// behind nearer geometry, while the player is near them, so that the edge of the play area
// shows before he reaches it. The "boundary" shader fades the pattern of "gfx/boundary.png"
// with each point's distance from the player; its colour and reach are scene constants. The
// mesh is uploaded again whenever the boundary rebuilds it.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/scene/scene.h"

namespace {

// Twice the signed area of the polygon over the ground (x, z); positive when its walls, built
// edge by edge, face the inside.
float windingArea(const Boundary& boundary)
{
    float area = 0.0f;
    const int32_t n = boundary.polygon.count();
    for (int32_t i = 0; i < n; i++) {
        const TVec2& a = boundary.polygon[i];
        const TVec2& b = boundary.polygon[(i + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    return area;
}

} // namespace

void Renderer::createBoundaryPipeline()
{
    // Over the composite like the other lit overlays (blended, depth-tested against the
    // G-buffer, no depth write), with the scene table and the tile instead of the unlit colour.
    TGfxPipelineDesc d = litOverlayPipelineDesc("");
    d.shaderName = "boundary";
    d.parameters.clear();
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    d.parameters.push(TPipelineParameter::table(mTextureLayout1));
    // The walls face the play area: from inside the player sees their fronts.
    d.cullMode = TGfxPipelineDesc::kCullBack;
    // Texture coordinates in metres along the wall and up it, so the repeating pattern keeps
    // its size on every edge.
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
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
    if (!mScene || !mCompositeFbo)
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
        // A polygon given the other way round builds walls that face outwards: their triangles
        // are turned so that the player inside still sees them (the ceiling faces down either
        // way).
        const uint32_t wallIndices = windingArea(boundary) < 0.0f ? uint32_t(boundary.polygon.count()) * 6u : 0u;
        for (uint32_t i = 0; i < boundary.mesh.indices.count; i++) {
            const uint32_t corner = i % 3u;
            const uint32_t from = i < wallIndices && corner != 0 ? i - corner + 3u - corner : i;
            mBoundaryMesh.indices.addIndex(boundary.mesh.indices.items[from]);
        }
        mBoundaryMesh.vertexBuffer = mContext->createVertexBuffer(&mBoundaryMesh.vertices, "Boundary::mMesh");
        mBoundaryMesh.indexBuffer = mContext->createIndexBuffer(&mBoundaryMesh.indices, "Boundary::mMesh");
        mBoundaryRevision = boundary.meshRevision;
    }
    if (!mBoundaryPipeline || !mBoundaryTexture)
        return;
    mContext->setFbo(mCompositeFbo, -1, mGBufferFbo);
    bindSceneTextures();
    if (!mContext->setGfxPipeline(mBoundaryPipeline))
        return;
    bindSceneTextures();
    bindTextureTable(mContext, {mBoundaryTexture});
    mContext->drawMesh(mBoundaryMesh, 1, -1, 0);
    bindSceneTextures();
    mBoundaryFramesDrawn++;
}

// Ropes in the G-buffer. Each rope is meshed as a ribbon one cord wide that turns toward the
// camera, its normals leaning out to the edges so that light falls on it as on a round cord;
// the vertices also carry where the ribbon was in the last frame, for the motion vectors. All
// ropes of the frame share one mesh, rebuilt every frame on the render thread.
#include <cmath>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/scene/scene.h"

namespace {

constexpr float kRibbonHalfWidth = 0.03f;

// Appends one rope's ribbon: 4 vertices and 6 indices a segment. The rope's last drawn points
// become this frame's.
void appendRibbon(Rope& rope, const TVec3& camera, TMesh& mesh)
{
    const int32_t n = rope.count;
    const TVec3* r = rope.points;
    // Per segment: the side across the view and the normal facing the camera.
    TVec3 sides[Rope::kMaxPoints], normals[Rope::kMaxPoints];
    for (int32_t i = 0; i + 1 < n; i++) {
        const TVec3 d = r[i + 1] - r[i];
        sides[i] = normalizedOr(d.cross(camera - r[i]), TVec3(0.0f, 0.0f, 1.0f));
        normals[i] = normalizedOr(sides[i].cross(d), TVec3(0.0f, 0.0f, -1.0f));
    }
    auto sideAt = [&](int32_t j) {
        if (j == 0)
            return sides[0];
        if (j >= n - 1)
            return sides[n - 2];
        return normalizedOr(sides[j - 1] + sides[j], sides[j]);
    };
    auto normalAt = [&](int32_t j) { return normals[j < n - 1 ? j : n - 2]; };
    const uint32_t colour = packColourRgba8(rope.color);
    TVertexData& v = mesh.vertices;
    for (int32_t i = 0; i + 1 < n; i++) {
        const TVec3 s0 = sideAt(i), s1 = sideAt(i + 1);
        const TVec3 n0 = normalAt(i), n1 = normalAt(i + 1);
        const uint32_t first = v.count;
        const struct {
            TVec3 at, old, side, normal;
            float sign;
        } corners[4] = {{r[i], rope.lastRenderPoints[i], s0, n0, -1.0f},
                        {r[i], rope.lastRenderPoints[i], s0, n0, 1.0f},
                        {r[i + 1], rope.lastRenderPoints[i + 1], s1, n1, 1.0f},
                        {r[i + 1], rope.lastRenderPoints[i + 1], s1, n1, -1.0f}};
        for (const auto& c : corners) {
            const TVec3 offset = c.side * (kRibbonHalfWidth * c.sign);
            const TVec3 p = c.at + offset, o = c.old + offset;
            const TVec3 normal = normalizedOr(c.normal + c.side * c.sign, c.normal);
            v.addVertex();
            v.attribute3f(p.x, p.y, p.z);
            v.attribute3f(o.x, o.y, o.z);
            v.attribute3f(normal.x, normal.y, normal.z);
            v.attributeRgba8(colour);
        }
        mesh.indices.addTriangle(first, first + 1, first + 2);
        mesh.indices.addTriangle(first + 2, first + 3, first);
    }
    for (int32_t i = 0; i < n; i++)
        rope.lastRenderPoints[i] = r[i];
}

} // namespace

void Renderer::createRopePipeline()
{
    if (mRopeMode != 0)
        return;
    TGfxPipelineDesc d = gbufferGeometryDesc("gbufferrope");
    d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kPosition, 1, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kNormal, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    replacePipeline(mGBufferRope, makePipeline(d));
}

void Renderer::renderRopes()
{
    if (!mScene || !mGBufferRope || !mGBufferFbo || mRopeMode != 0)
        return;
    TMesh& mesh = mRopeMesh;
    mesh.vertices.clear();
    mesh.indices.clear();
    for (Entity* e : mScene->kindList(EntityKind::Joint)) {
        Joint& joint = *static_cast<Joint*>(e);
        if (joint.rope && joint.rope->count >= 2)
            appendRibbon(*joint.rope, mCameraPosition, mesh);
    }
    if (mesh.indices.count == 0)
        return;
    mContext->setFbo(mGBufferFbo, -1, mGBufferFbo);
    if (!mContext->setGfxPipeline(mGBufferRope))
        return;
    bindSceneTextures();
    uploadMesh(mContext, mesh, "Renderer::mRopeMesh");
    mContext->drawMesh(mesh, 1, -1, 0);
}

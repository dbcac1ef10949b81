// Water in the view: each water's surface triangles drawn in its colour over the lit image where
// nothing nearer hides them, half see-through the clearer its water is, and the water's colour
// laid over the whole view while the camera lies under a surface. Surface meshes are uploaded
// once per water and again only when the water rebuilds its mesh.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/water.h"
#include "world/scene/scene.h"

struct Renderer::WaterMesh {
    int32_t handle = 0;
    uint32_t revision = 0;
    bool seen = false;
    TMesh mesh;
};

namespace {

// How much of what lies under the surface the water hides: clear water (high visibility) lets
// more through.
float surfaceOpacity(const Water& water)
{
    return std::clamp(0.9f - 0.05f * water.visibility, 0.35f, 0.85f);
}

} // namespace

void Renderer::createWaterPipelines()
{
    replacePipeline(mWaterSurface, makePipeline(litOverlayPipelineDesc("UCol=1")));
    {
        TGfxPipelineDesc d;
        d.shaderName = "unlit";
        d.options = "UCol=1;Fullscreen=1";
        d.targetFormats[0] = TF_RG11B10_FLOAT;
        d.blendMode = TGfxPipelineDesc::kBlendAlpha;
        d.parameters.push(TPipelineParameter::pushCbv(3));
        replacePipeline(mUnderwaterTint, makePipeline(d));
    }
}

void Renderer::releaseWater()
{
    deleteGfxPipelineDeferred(&mWaterSurface);
    deleteGfxPipelineDeferred(&mUnderwaterTint);
    for (WaterMesh* m : mWaterMeshes)
        delete m;  // the mesh hands its buffers to the deferred deleter
    mWaterMeshes.clear();
}

void Renderer::renderWater()
{
    for (WaterMesh* m : mWaterMeshes)
        m->seen = false;
    const Water* cameraWater = nullptr;
    if (mScene && mDiffuseFbo) {
        const TArray<Entity*>& waters = mScene->kindList(EntityKind::Water);
        for (Entity* e : waters) {
            const Water& water = *static_cast<Water*>(e);
            if (!cameraWater && water.isPointInWater(mCameraPosition))
                cameraWater = &water;
            if (water.surfaceIndices.isEmpty())
                continue;
            WaterMesh* slot = nullptr;
            for (WaterMesh* m : mWaterMeshes)
                if (m->handle == water.handle)
                    slot = m;
            if (!slot) {
                slot = new WaterMesh;
                slot->handle = water.handle;
                slot->revision = water.meshRevision - 1;
                mWaterMeshes.push(slot);
            }
            slot->seen = true;
            if (slot->revision != water.meshRevision || !slot->mesh.vertexBuffer) {
                TMesh& mesh = slot->mesh;
                mesh.clear();
                mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
                mesh.vertices.init(uint32_t(std::max(water.surfaceVertices.count(), int32_t(4))), &mesh.format, false,
                                   false);
                mesh.indices.reset(uint32_t(water.surfaceIndices.count()), false, false);
                for (const TVec3& v : water.surfaceVertices) {
                    mesh.vertices.addVertex();
                    mesh.vertices.attribute3f(v.x, v.y, v.z);
                }
                for (int32_t i : water.surfaceIndices)
                    mesh.indices.addIndex(uint32_t(i));
                mesh.vertexBuffer = mContext->createVertexBuffer(&mesh.vertices, "Water::mMesh");
                mesh.indexBuffer = mContext->createIndexBuffer(&mesh.indices, "Water::mMesh");
                slot->revision = water.meshRevision;
            }
            if (!mWaterSurface)
                continue;
            mContext->setFbo(mDiffuseFbo, -1, mGBufferFbo);
            if (!mContext->setGfxPipeline(mWaterSurface))
                continue;
            auto* c = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(0, sizeof(UnlitBuffer)));
            if (!c)
                continue;
            c->mubMvp = mViewProjection;
            c->mubColor = TVec4(water.color.r, water.color.g, water.color.b, surfaceOpacity(water));
            mContext->drawMesh(slot->mesh, 1, -1, 0);
        }
    }
    // Waters that went (a new level, a removed entity) give their meshes back.
    for (int32_t i = 0; i < mWaterMeshes.count();) {
        if (!mWaterMeshes[i]->seen) {
            delete mWaterMeshes[i];
            mWaterMeshes.removeAtSwap(i);
            continue;
        }
        i++;
    }
    mCameraInWater = cameraWater != nullptr;
    if (cameraWater && mUnderwaterTint) {
        mContext->setFbo(mDiffuseFbo, -1, nullptr);
        if (mContext->setGfxPipeline(mUnderwaterTint)) {
            if (auto* c = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(0, sizeof(UnlitBuffer)))) {
                c->mubMvp = TMat4();
                const TColor& w = cameraWater->color;
                // Thicker water hides more: up to nine tenths of the view at a visibility of 0.1 m.
                c->mubColor = TVec4(w.r, w.g, w.b, std::clamp(1.0f - 0.1f * cameraWater->visibility, 0.5f, 0.9f));
                mContext->draw(6, 1, 0);
            }
        }
    }
}

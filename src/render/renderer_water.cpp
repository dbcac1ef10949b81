// Water in the view. Seen from above, each water's surface goes into the G-buffer like any other
// surface, so that it is lit, reflects and fogs with the rest: the surface shader makes the waves,
// ripples, drift, ring waves and foam, and lets the floor show through, bent and tinted with
// depth. A surface within a few centimetres of the camera is drawn by a second pipeline that
// finds each pixel's surface point from its view ray. Seen from below (the camera in a water),
// the surfaces are drawn over the fogged composite by the view from under water.
// Surface meshes are uploaded once per water and again only when the water rebuilds its mesh.
#include <algorithm>
#include <cstring>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/gbufferwaterbuffer.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/water.h"
#include "world/scene/scene.h"

static_assert(sizeof(GBufferWaterPerObjectBuffer) == 1152, "the surface shaders read 1,152 bytes");

struct Renderer::WaterMesh {
    int32_t handle = 0;
    uint32_t revision = 0;
    bool seen = false;
    TMesh mesh;
};

namespace {

// The camera's height above a water's plane, along the water's up axis.
float heightAbovePlane(const Water& water, const TVec3& point)
{
    return water.transform.inverseTransformPoint(point).y;
}

} // namespace

void Renderer::createWaterPipelines()
{
    for (int recalc = 0; recalc < 2; recalc++) {
        TGfxPipelineDesc d;
        d.shaderName = "gbufferwater";
        d.options = recalc ? "RecalculateAttributes=1" : "";
        gbufferTargets(d);
        d.depthTest = true;
        d.depthWrite = true;
        d.depthFunc = TGfxPipelineDesc::kLess;
        d.depthClip = recalc == 0;
        d.stencilTest = true;
        d.stencilFunc = TGfxPipelineDesc::kAlways;
        d.stencilPassOp = TGfxPipelineDesc::kReplace;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
        d.parameters.push(TPipelineParameter::table(mTwoTextureLayout));
        d.parameters.push(TPipelineParameter::pushCbv(3));
        replacePipeline(mGBufferWater[recalc], makePipeline(d));
    }
    TGfxPipelineDesc d;
    d.shaderName = "underwatersurface";
    d.targetFormats[0] = TF_RG11B10_FLOAT;
    d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    d.parameters.push(TPipelineParameter::pushCbv(3));
    replacePipeline(mUnderwaterSurface, makePipeline(d));
}

void Renderer::releaseWater()
{
    deleteGfxPipelineDeferred(&mGBufferWater[0]);
    deleteGfxPipelineDeferred(&mGBufferWater[1]);
    deleteGfxPipelineDeferred(&mUnderwaterSurface);
    deleteGfxPipelineDeferred(&mWet);
    deleteGfxPipelineDeferred(&mWetCopy);
    for (WaterMesh* m : mWaterMeshes)
        delete m;  // the mesh hands its buffers to the deferred deleter
    mWaterMeshes.clear();
}

TMesh* Renderer::waterMesh(const Water& water)
{
    if (water.surfaceIndices.isEmpty())
        return nullptr;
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
        mesh.vertices.init(uint32_t(std::max(water.surfaceVertices.count(), int32_t(4))), &mesh.format, false, false);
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
    return slot->mesh.vertexBuffer && slot->mesh.indexBuffer ? &slot->mesh : nullptr;
}

bool Renderer::writeWaterConstants(uint32_t parameter, const Water& water)
{
    auto* c = static_cast<GBufferWaterPerObjectBuffer*>(
        mContext->allocGfxConstants(parameter, sizeof(GBufferWaterPerObjectBuffer)));
    if (!c)
        return false;
    c->mubMvpMatrix = mViewProjection;
    c->mubWaterParams = TVec4(water.wave, water.ripple, water.motion, water.foam);
    c->mubWaterColor = TVec4(water.color.r, water.color.g, water.color.b, water.color.a);
    const int32_t rings = std::min(water.rings.count(), int32_t(WATER_MAX_RINGS));
    c->mubRingCount = int4{rings, 0, 0, 0};
    c->mubVisibility = TVec4(water.visibility, heightAbovePlane(water, mCameraPosition), 0.0f, 0.0f);
    for (int32_t i = 0; i < rings; i++) {
        const WaterRing& r = water.rings[i];
        c->mubRings[i] = TVec4(r.x, r.z, r.life, r.age);
    }
    return true;
}

void Renderer::renderWater()
{
    for (WaterMesh* m : mWaterMeshes)
        m->seen = false;
    mWaterDrawn[0] = mWaterDrawn[1] = 0;
    const Water* cameraWater = nullptr;
    TFbo* linearDepth = mLinear16BitDepthFbo[mHistory[0]];
    if (mScene && mGBufferFbo) {
        // 1. Which waters lie at the camera: those within 5 cm of their plane take the second way.
        TArray<const Water*> lists[2];
        for (Entity* e : mScene->kindList(EntityKind::Water)) {
            const Water& water = *static_cast<Water*>(e);
            if (!cameraWater && water.isPointInWater(mCameraPosition))
                cameraWater = &water;
            const float height = heightAbovePlane(water, mCameraPosition);
            // From under its plane a surface belongs to the view from under water.
            if (!waterMesh(water) || height < -0.05f)
                continue;
            lists[std::fabs(height) > 0.05f ? 0 : 1].push(&water);
        }
        // 2. The distances behind the surfaces.
        linearizeDepth(linearDepth, mGBufferFbo->depth, false);
        if (!lists[0].isEmpty() || !lists[1].isEmpty()) {
            // 3. The colour behind the surfaces, copied so that they can read it while drawing.
            if (mColorTmpFbo)
                mContext->blitFbo(mColorTmpFbo, mGBufferFbo, 0);
            mContext->transitionTexture(colour0(linearDepth), 8, ~0ull);
            mContext->transitionTexture(colour0(mColorTmpFbo), 8, ~0ull);
            mContext->setFbo(mGBufferFbo, -1, mGBufferFbo);
            mContext->setStencilRef(2);
            for (int way = 0; way < 2; way++) {
                if (lists[way].isEmpty() || !mGBufferWater[way] || !mContext->setGfxPipeline(mGBufferWater[way]))
                    continue;
                bindSceneTextures();
                bindTextureTableAt(mContext, 1, {mWaterFoamTexture, colour0(mColorTmpFbo)});
                for (const Water* water : lists[way]) {
                    TMesh* mesh = waterMesh(*water);
                    if (!mesh || !writeWaterConstants(2, *water))
                        continue;
                    mContext->drawMesh(*mesh, 1, -1, 0);
                    mWaterDrawn[way]++;
                }
            }
            // 4. Later passes see the surfaces' distances.
            linearizeDepth(linearDepth, mGBufferFbo->depth, false);
        }
        bindSceneTextures();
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
}

void Renderer::drawUnderwaterSurfaces()
{
    if (!mScene || !mUnderwaterSurface || !mContext->setGfxPipeline(mUnderwaterSurface))
        return;
    bindSceneTextures();
    for (Entity* e : mScene->kindList(EntityKind::Water)) {
        const Water& water = *static_cast<Water*>(e);
        if (heightAbovePlane(water, mCameraPosition) >= 0.0f)
            continue;
        TMesh* mesh = waterMesh(water);
        if (mesh && writeWaterConstants(1, water))
            mContext->drawMesh(*mesh, 1, -1, 0);
    }
}

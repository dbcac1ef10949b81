// Lighting: the raw light of every G-buffer pixel (sky light and sun marched through the shadow
// volume, then every light volume), its temporal denoise, and the lit colour albedo × light +
// emission in the diffuse target.
#include <algorithm>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/diffuselightbuffer.h"
#include "tlib/gfx/trenderer_context.h"

static_assert(sizeof(DiffuseLightObject) == 112, "DiffuseLightObject layout");

void Renderer::renderLighting()
{
    if (!mGBufferFbo || !mDiffuseLightRawFbo)
        return;
    const int current = mHistory[0], previous = mHistory[1];

    // 1, 2. Sky light and sun; the pixels they light get stencil 1.
    mContext->transitionTexture(colour0(mSmoothNormalFbo), 8, ~0ull);
    bindSceneTextures();
    mContext->setFbo(mDiffuseLightRawFbo, -1, mGBufferFbo);
    mContext->clear(true, false, false, &kOpaqueBlack);
    mContext->transitionTexture(mGBufferFbo->depth, 2 | 8, ~0ull);
    const TVec3& sun = mEnvironment.sunColor;
    TGfxPipeline* ambient = mAmbient[sun.lengthSquared() > 0.0f ? 1 : 0];
    if (ambient && mContext->setGfxPipeline(ambient)) {
        mContext->setStencilRef(1);
        mContext->draw(6, 1, 0);
    }

    // 3, 4. Light volumes: the scene's visible lights, then the point-light requests.
    const TRendererCaps& caps = mContext->getCaps();
    const uint32_t stride = std::max(caps.constantBufferAlignment, 16u) *
                            ((sizeof(DiffuseLightObject) + std::max(caps.constantBufferAlignment, 16u) - 1) /
                             std::max(caps.constantBufferAlignment, 16u));
    for (int set = 0; set < 2; set++) {
        drawSceneLights(set, stride);
        const TArray<PointLightRequest>& requests = mPointLights[set];
        TGfxPipeline* pipeline = mDiffuseLight[set][1];
        if (requests.isEmpty() || !pipeline)
            continue;
        if (!mContext->setGfxPipeline(pipeline))
            continue;
        mContext->setStencilRef(1);
        mContext->setVertexBuffer(mLightSphereMesh.vertexBuffer);
        mContext->setIndexBuffer(mLightSphereMesh.indexBuffer);
        TTransientAlloc records;
        mContext->allocTransient(&records, uint32_t(requests.count()) * stride,
                                 std::max(caps.constantBufferAlignment, 16u));
        if (!records.cpu)
            continue;
        for (int32_t i = 0; i < requests.count(); i++) {
            const PointLightRequest& r = requests[i];
            auto* o = reinterpret_cast<DiffuseLightObject*>(static_cast<uint8_t*>(records.cpu) + uint32_t(i) * stride);
            *o = DiffuseLightObject();
            o->color = TVec3(r.colour.r, r.colour.g, r.colour.b);
            o->radius = r.radius;
            o->range = r.range;
            o->halfLength = 0.0f;
            o->texHandleLo = o->texHandleHi = 0;
            o->unshadowed = r.unshadowed;
            o->fogIterations = 1.0f;
            o->fogScale = r.fogScale;
            o->invRange = r.range > 0.0f ? 1.0f / r.range : 0.0f;
            o->cosUmbra = 0.0f;
            o->delim = 0.0f;
            o->area = TVec2();
            o->lightTransform[0] = TVec4(1.0f, 0.0f, 0.0f, r.position.x);
            o->lightTransform[1] = TVec4(0.0f, 1.0f, 0.0f, r.position.y);
            o->lightTransform[2] = TVec4(0.0f, 0.0f, 1.0f, r.position.z);
            mContext->setGfxConstants(1, records.buffer, records.offset + uint32_t(i) * stride);
            mContext->drawIndexed(mLightSphereMesh.indices.count, 1, 0);
        }
    }

    // 6. Denoise into this frame's light target.
    TFbo* light = mDiffuseLightFbo[current];
    mContext->setFbo(light, -1, mGBufferFbo);
    mContext->clear(true, false, false, &kTransparent);
    if (mDenoise && mContext->setGfxPipeline(mDenoise)) {
        bindTextureTable(mContext, {colour0(mDiffuseLightRawFbo), colour0(mDiffuseLightFbo[previous]),
                                colour0(mDisocclusionMaskFbo[previous])});
        mContext->draw(6, 1, 0);
    }

    // 7. The lit colour. Pixels without geometry are never written, so the target starts black.
    mContext->setFbo(mDiffuseFbo, -1, mGBufferFbo);
    mContext->clear(true, false, false, &kOpaqueBlack);
    if (mDiffuse && mContext->setGfxPipeline(mDiffuse)) {
        bindTextureTable(mContext, {colour0(light)});
        mContext->draw(6, 1, 0);
    }
}

// The developer views drawn over the finished image when their debug switches are on: the
// shadow volume as the distance a view ray travels through it, and every light that survived
// culling (and every point-light request) as a volume in its type's colour, hidden behind the
// scene.
#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/debuglightbuffer.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/light.h"

const char* const Renderer::kDebugViewNames[] = {"final",   "depth",   "color",   "normal",    "smoothnormal",
                                                 "rawlight", "diffuselight", "diffuse", "reflection", "fog",
                                                 "composite", "bloom",  "lit",     "outline", "shadowvolume", "lightvolumes"};
const int Renderer::kDebugViewCount = int(sizeof kDebugViewNames / sizeof kDebugViewNames[0]);

void Renderer::createDebugViewPipelines()
{
    {
        TGfxPipelineDesc d;
        d.shaderName = "debugvolume";
        d.targetFormats[0] = TF_RGBA8_UNORM;
        d.blendMode = TGfxPipelineDesc::kBlendAlpha;
        d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
        replacePipeline(mDebugVolume, makePipeline(d));
    }
    for (int type = 1; type <= 5; type++) {
        TGfxPipelineDesc d;
        d.shaderName = "debuglight";
        d.options = TString::format("Type=%d", type);
        d.targetFormats[0] = TF_RGBA8_UNORM;
        d.depthFormat = TF_D24_UNORM_S8_UINT;
        d.depthTest = true;
        d.depthWrite = false;
        d.depthFunc = TGfxPipelineDesc::kLessEqual;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.parameters.push(TPipelineParameter::pushCbv(3));
        replacePipeline(mDebugLight[type], makePipeline(d));
    }
}

void Renderer::renderShadowVolumeView()
{
    if (!mPostFbo || !mDebugVolume)
        return;
    mContext->setFbo(mPostFbo, -1, nullptr);
    if (!mContext->setGfxPipeline(mDebugVolume))
        return;
    bindSceneTextures();
    mContext->draw(6, 1, 0);
}

void Renderer::renderDebugLights()
{
    if (!mPostFbo || !mCulling)
        return;
    const bool sameSize = mInternalWidth == mOutputWidth && mInternalHeight == mOutputHeight;
    mContext->setFbo(mPostFbo, -1, sameSize ? mGBufferFbo : nullptr);
    // The volume of a light, or of a request, scaled as the lighting pass draws it.
    auto draw = [&](int type, const TTransform& t, float scale, const TMesh* mesh) {
        auto* c = static_cast<DebugLightBuffer*>(mContext->allocGfxConstants(0, sizeof(DebugLightBuffer)));
        if (!c)
            return;
        TMat4 s;
        s.m[0] = s.m[5] = s.m[10] = scale;
        c->mubLightMvp = mViewProjection * TMat4::fromTransform(t) * s;
        if (type == 1)
            mContext->drawIndexed(mLightSphereMesh.indices.count, 1, 0);
        else
            mContext->drawMesh(*mesh, 1, -1, 0);
    };
    for (int set = 0; set < 2; set++) {
        // The sets run near then far; the requests of a set are drawn as spheres.
        const int requests = set == 0 ? 1 : 0;
        for (int u = 0; u < FrustumCulling::kLightTypeCount && u <= 5; u++) {
            const int type = u <= 1 ? 1 : u;
            TGfxPipeline* pipeline = mDebugLight[type];
            if (!pipeline)
                continue;
            if (u == 0) {
                if (mPointLights[requests].isEmpty() || !mContext->setGfxPipeline(pipeline))
                    continue;
                mContext->setVertexBuffer(mLightSphereMesh.vertexBuffer);
                mContext->setIndexBuffer(mLightSphereMesh.indexBuffer);
                for (const PointLightRequest& r : mPointLights[requests])
                    draw(1, TTransform(r.position, TQuat()), r.range + r.radius, nullptr);
                continue;
            }
            const TArray<Light*>& lights = set == 0 ? mCulling->nearLights[u] : mCulling->farLights[u];
            if (lights.isEmpty() || !mContext->setGfxPipeline(pipeline))
                continue;
            if (type == 1) {
                mContext->setVertexBuffer(mLightSphereMesh.vertexBuffer);
                mContext->setIndexBuffer(mLightSphereMesh.indexBuffer);
            }
            for (Light* light : lights) {
                if (type != 1 && !uploadLightMesh(*light))
                    continue;
                draw(type, light->getRenderTransform(), type == 1 ? light->reach + light->size : 1.0f, &light->mMesh);
            }
        }
    }
    bindSceneTextures();
}

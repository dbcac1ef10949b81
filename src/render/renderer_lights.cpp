// Scene lights in the lighting pass: every visible light of the frame's culling lists adds its
// light through its volume mesh (spheres through the shared light sphere), one constant record
// per light. The records of a list go into transient memory in batches of what one allocation
// may hold, so a list of any length is drawn whole. A light's mesh is uploaded here, on the
// render thread, when the light rebuilt it.
#include <algorithm>
#include <cmath>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/diffuselightbuffer.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"

// `weight`: the light's share this frame as it fades in or out of the shaded set.
static void fillSceneLightRecord(DiffuseLightObject& o, Light& light, float environmentFogScale, float weight)
{
    o = DiffuseLightObject();
    const float scale = light.intensity * light.brightness * weight;
    o.color = TVec3(light.color.r * scale, light.color.g * scale, light.color.b * scale);
    o.radius = light.size;
    o.range = light.reach;
    o.halfLength = light.capsuleHalfLength;
    o.texHandleLo = o.texHandleHi = 0;
    o.unshadowed = light.unshadowed;
    o.fogIterations = light.fogIter;
    // The level's "fogscale" scales the fog of every light it holds.
    o.fogScale = environmentFogScale * light.fogScale;
    o.invRange = light.reach > 0.0f ? 1.0f / light.reach : 0.0f;
    o.cosUmbra = light.coneCos;
    const float penumbra = light.penumbraCos - light.coneCos;
    // A cone without a soft edge: a steep step instead of a division by zero.
    o.delim = penumbra > 1e-4f ? 1.0f / penumbra : 1e4f;
    o.area = light.areaSize;
    const TTransform t = light.getRenderTransform();
    const TVec3 x = t.rotateVector(kAxisX), y = t.rotateVector(kAxisY), z = t.rotateVector(kAxisZ);
    o.lightTransform[0] = TVec4(x.x, y.x, z.x, t.pos.x);
    o.lightTransform[1] = TVec4(x.y, y.y, z.y, t.pos.y);
    o.lightTransform[2] = TVec4(x.z, y.z, z.z, t.pos.z);
}

bool Renderer::uploadLightMesh(Light& light)
{
    TMesh& mesh = light.mMesh;
    if (mesh.vertices.count == 0 || mesh.indices.count == 0)
        return false;
    if (!mesh.vertexBuffer || !mesh.indexBuffer) {
        if (!mesh.vertexBuffer)
            mesh.vertexBuffer = mContext->createVertexBuffer(&mesh.vertices, "Light::mMesh");
        if (!mesh.indexBuffer)
            mesh.indexBuffer = mContext->createIndexBuffer(&mesh.indices, "Light::mMesh");
    } else if (light.meshDirty) {
        mContext->updateVertexBuffer(mesh.vertexBuffer, &mesh.vertices, false);
        mContext->updateIndexBuffer(mesh.indexBuffer, &mesh.indices, false);
    }
    light.meshDirty = false;
    return mesh.vertexBuffer && mesh.indexBuffer;
}

uint32_t Renderer::lightRecordStride() const
{
    const uint32_t alignment = std::max(mContext->getCaps().constantBufferAlignment, 16u);
    return alignment * ((uint32_t(sizeof(DiffuseLightObject)) + alignment - 1) / alignment);
}

int32_t Renderer::lightBatchSize(uint32_t stride) const
{
    // Without a stated limit, one record at a time is what every back end can give.
    const uint32_t limit = mContext->getCaps().frameMemoryAllocMaxSize;
    return int32_t(std::max(1u, limit / stride));
}

bool Renderer::feedsFog(const Light& light, float environmentFogScale)
{
    const float amount = environmentFogScale * light.fogScale * light.fogIter;
    return amount != 0.0f && std::isfinite(amount);
}

void Renderer::drawPointLightRequests(int set, uint32_t stride, bool fog)
{
    const TArray<PointLightRequest>& requests = mPointLights[set];
    TGfxPipeline* pipeline = fog ? mFog[set][1] : mDiffuseLight[set][1];
    if (requests.isEmpty() || !pipeline || !mContext->setGfxPipeline(pipeline))
        return;
    if (!fog)
        mContext->setStencilRef(1);
    mContext->setVertexBuffer(mLightSphereMesh.vertexBuffer);
    mContext->setIndexBuffer(mLightSphereMesh.indexBuffer);
    const uint32_t alignment = std::max(mContext->getCaps().constantBufferAlignment, 16u);
    const int32_t batch = lightBatchSize(stride);
    for (int32_t first = 0; first < requests.count(); first += batch) {
        const int32_t n = std::min(batch, requests.count() - first);
        TTransientAlloc records;
        mContext->allocTransient(&records, uint32_t(n) * stride, alignment);
        if (!records.cpu) {
            logLightBatchFailure(uint32_t(n) * stride);
            return;
        }
        for (int32_t i = 0; i < n; i++) {
            const PointLightRequest& r = requests[first + i];
            // A request without fog costs the fog pass nothing.
            if (fog && !(r.fogScale > 0.0f))
                continue;
            auto* o = reinterpret_cast<DiffuseLightObject*>(static_cast<uint8_t*>(records.cpu) + uint32_t(i) * stride);
            *o = DiffuseLightObject();
            o->color = TVec3(r.colour.r, r.colour.g, r.colour.b) * r.weight;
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
}

void Renderer::drawSceneLights(int set, uint32_t stride, bool fog)
{
    const TRendererCaps& caps = mContext->getCaps();
    const uint32_t alignment = std::max(caps.constantBufferAlignment, 16u);
    const int32_t batch = lightBatchSize(stride);
    const float fogScale = mEnvironment.fogScale;
    for (int type = 1; type < FrustumCulling::kLightTypeCount; type++) {
        const TArray<Light*>& lights = set == 0 ? mCulling->farLights[type] : mCulling->nearLights[type];
        TGfxPipeline* pipeline = fog ? mFog[set][type] : mDiffuseLight[set][type];
        if (lights.isEmpty() || !pipeline || !mContext->setGfxPipeline(pipeline))
            continue;
        if (!fog)
            mContext->setStencilRef(1);
        const bool sphere = type == int(LightType::Sphere);
        const bool screenLights = type == FrustumCulling::kScreenLightList;
        if (screenLights && caps.bindlessSupported)
            mContext->setBindlessTable(2);
        if (sphere) {
            mContext->setVertexBuffer(mLightSphereMesh.vertexBuffer);
            mContext->setIndexBuffer(mLightSphereMesh.indexBuffer);
        }
        for (int32_t first = 0; first < lights.count(); first += batch) {
            const int32_t n = std::min(batch, lights.count() - first);
            TTransientAlloc records;
            mContext->allocTransient(&records, uint32_t(n) * stride, alignment);
            if (!records.cpu) {
                logLightBatchFailure(uint32_t(n) * stride);
                break;
            }
            for (int32_t i = 0; i < n; i++) {
                Light& light = *lights[first + i];
                // A light without fog is absent from the fog pass.
                if (fog && !feedsFog(light, fogScale))
                    continue;
                if (!sphere && !uploadLightMesh(light))
                    continue;
                auto* o =
                    reinterpret_cast<DiffuseLightObject*>(static_cast<uint8_t*>(records.cpu) + uint32_t(i) * stride);
                fillSceneLightRecord(*o, light, fogScale, mCulling->shadedWeight(light));
                if (screenLights) {
                    // The light takes its colours from the screen's picture; a screen that has not
                    // drawn one yet casts nothing.
                    const Screen& screen = *static_cast<const Screen*>(light.parent);
                    TTexture* picture = screen.fbo ? screen.fbo->colour[0] : nullptr;
                    if (!picture)
                        continue;
                    mContext->transitionTexture(picture, 8, ~0ull);
                    if (caps.bindlessSupported) {
                        o->texHandleLo = uint32_t(picture->bindless);
                        o->texHandleHi = uint32_t(picture->bindless >> 32);
                    } else {
                        bindTextureTableAt(mContext, 2, {picture});
                    }
                }
                mContext->setGfxConstants(1, records.buffer, records.offset + uint32_t(i) * stride);
                if (sphere)
                    mContext->drawIndexed(mLightSphereMesh.indices.count, 1, 0);
                else
                    mContext->drawMesh(light.mMesh, 1, -1, 0);
            }
        }
    }
}

void Renderer::logLightBatchFailure(uint32_t bytes)
{
    // Once per renderer: a back end that refuses a batch refuses it every frame.
    if (mLightBatchFailureLogged)
        return;
    mLightBatchFailureLogged = true;
    TLog::printf(LOG_ERROR, "Renderer: no transient memory for %u bytes of light records; lights are missing",
                 bytes);
}

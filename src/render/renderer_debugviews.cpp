// The developer views drawn over the finished image when their debug switches are on: the
// shadow volume as the distance a view ray travels through it, and every light that survived
// culling (and every point-light request) as the wire frame of its volume in its type's colour,
// hidden behind the scene; and the developer boxes of shapes, grids and bodies and the physics contacts, as
// developer lines.
#include <algorithm>
#include <cmath>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/debuglightbuffer.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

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
        // Wire frames: the scene shows through a volume, and nested volumes stay apart.
        d.fillMode = 1;
        d.depthTest = true;
        d.depthWrite = false;
        d.depthFunc = TGfxPipelineDesc::kLess;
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

// ---- Developer boxes and contacts ----------------------------------------------------------
// Queued as developer lines before they are drawn, one switch each; nothing is walked while
// every switch is off.

namespace {

// The colour of a shape's box by the broad-phase tree that holds it.
TColor treeColour(int32_t tree)
{
    switch (tree) {
    case 0: return TColor(0.0f, 0.0f, 1.0f, 1.0f);
    case 2: return TColor(1.0f, 1.0f, 0.0f, 1.0f);
    case 3: return TColor(1.0f, 0.0f, 1.0f, 1.0f);
    case 4: return TColor(0.0f, 1.0f, 0.0f, 1.0f);
    case 5: return TColor(1.0f, 0.0f, 0.0f, 1.0f);
    default: return TColor(0.0f, 1.0f, 1.0f, 1.0f);
    }
}

// Whether a grid passes the developer's size and fill filters (only those switched on count).
bool passesGridFilters(const VoxelObject& grid, bool large, bool sparse, int64_t largeVoxels, float sparseRatio)
{
    const int64_t total = int64_t(grid.sizeX) * grid.sizeY * grid.sizeZ;
    if (large && total < largeVoxels)
        return false;
    if (sparse && (total == 0 || float(grid.voxelCount) / float(total) > sparseRatio))
        return false;
    return true;
}

} // namespace

void Renderer::addDeveloperBoxes()
{
    if (!mScene)
        return;
    const bool shapeBoxes = debugSwitches[kDebugShapeBoxes], inertiaBoxes = debugSwitches[kDebugInertiaBoxes];
    const bool voxelBoxes = debugSwitches[kDebugVoxelBoxes], contacts = debugSwitches[kDebugContacts];
    const bool large = debugSwitches[kDebugLargeFilter], sparse = debugSwitches[kDebugSparseFilter];
    // Over the scene the boxes fade with distance so that the near ones can be told apart;
    // hidden behind the scene they need not.
    const bool fade = !debugSwitches[kDebugDepthTested];
    auto faded = [&](TColor colour, const TVec3& centre) {
        if (fade)
            colour.a = std::max(0.0f, 1.0f - (centre - mCameraPosition).length() / 32.0f);
        return colour;
    };

    if (shapeBoxes || voxelBoxes || large || sparse) {
        const int64_t largeVoxels = int64_t(debugLargeObjectSize) * 1024;
        for (Entity* e : mScene->kindList(EntityKind::Shape)) {
            const Shape* shape = static_cast<const Shape*>(e);
            if (shapeBoxes) {
                const TAabb& b = shape->worldBounds;
                const TColor c = faded(treeColour(shape->proxyTree), (b.min + b.max) * 0.5f);
                if (c.a > 0.0f)
                    debugBox(b.min, b.max, TTransform(), c);
            }
            const VoxelObject* grid = shape->grid;
            if (!grid)
                continue;
            const TTransform world = shape->getWorldTransform();
            const TVec3 size = TVec3(float(grid->sizeX), float(grid->sizeY), float(grid->sizeZ)) * grid->voxelSize;
            if (voxelBoxes) {
                const TColor c = faded(treeColour(shape->proxyTree), world.transformPoint(size * 0.5f));
                if (c.a > 0.0f)
                    debugBox(TVec3(), size, world, c);
            }
            if ((large || sparse) && passesGridFilters(*grid, large, sparse, largeVoxels, debugSparseRatio))
                debugBox(TVec3(), size, world, TColor(0.0f, 1.0f, 1.0f, 1.0f));
        }
    }

    if (inertiaBoxes) {
        for (Entity* e : mScene->kindList(EntityKind::Body)) {
            const Body* body = static_cast<const Body*>(e);
            if (!body->dynamic || !(body->invMass > 0.0f))
                continue;
            // The solid box of the same mass and principal moments: I = m (b² + c²) / 12 and
            // so on for each axis, solved for the half extents.
            const float m = 1.0f / body->invMass;
            auto moment = [m](float inverse) { return inverse > 0.0f ? 12.0f / inverse / m : 0.0f; };
            const float ix = moment(body->invInertia.x), iy = moment(body->invInertia.y),
                        iz = moment(body->invInertia.z);
            const float k = 0.5f / std::sqrt(2.0f);
            const TVec3 half(std::sqrt(std::fabs(iy - ix + iz)) * k, std::sqrt(std::fabs(ix - iy + iz)) * k,
                             std::sqrt(std::fabs(iy + ix - iz)) * k);
            const TTransform frame(body->transform.pos + TQuat::rotate(body->transform.rot, body->localCenterOfMass),
                                   body->transform.rot * body->principalRotation);
            // Bodies held to others by joints take the second colour of their pair.
            bool attached = false;
            for (const Entity* child = body->firstChild; child && !attached; child = child->nextSibling)
                attached = child->kind == EntityKind::Shape && static_cast<const Shape*>(child)->firstJoint;
            const TColor colour = body->isAwake() ? (attached ? TColor(1.0f, 0.0f, 0.0f, 1.0f) : TColor(0.0f, 1.0f, 0.0f, 1.0f))
                                                  : (attached ? TColor(1.0f, 0.0f, 1.0f, 1.0f) : TColor(1.0f, 1.0f, 0.0f, 1.0f));
            debugBox(TVec3() - half, half, frame, colour);
        }
    }

    if (contacts && mScene->physics()) {
        TArray<VoxelContact> list;
        mScene->physics()->getContacts(list);
        const TColor yellow(1.0f, 1.0f, 0.0f, 1.0f);
        for (const VoxelContact& c : list) {
            const TVec3& p = c.point;
            debugLine(p - TVec3(0.01f, 0.0f, 0.0f), p + TVec3(0.01f, 0.0f, 0.0f), yellow);
            debugLine(p - TVec3(0.0f, 0.0f, 0.01f), p + TVec3(0.0f, 0.0f, 0.01f), yellow);
            debugLine(p, p + c.normal * 0.05f, yellow);
            debugLine(p, p - c.normal * 0.05f, yellow);
            debugLine(p, p + c.normal * c.separation,
                      c.separation < 0.0f ? TColor(1.0f, 0.0f, 0.0f, 1.0f) : TColor(0.0f, 1.0f, 0.0f, 1.0f));
        }
    }
}

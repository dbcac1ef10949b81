// The scene renderer's object: construction and destruction, the frame of Renderer::render
// with its fixed order of passes, and the per-frame requests.
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/bloom.h"
#include "render/dof.h"
#include "render/frustumculling.h"
#include "render/temporalaa.h"
#include "render/renderer_passes.h"
#include "render/shadowvolume.h"
#include "shaders/hlsl/scenecommonresources.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/rope_mesh.h"
#include "world/physics/convexhull.h"
#include "world/particles/particlesystem.h"
#include "world/physics/geometry.h"
#include "world/scene/scene.h"

namespace {

const TColor kOpaqueWhite(1.0f, 1.0f, 1.0f, 1.0f);

TBuffer* makeConstantBuffer(TRendererContext* context, uint32_t size, const void* data, const char* name)
{
    TBufferDesc desc;
    desc.bindFlags = TBufferDesc::kBindConstant;
    desc.size = size;
    return context->createBuffer(&desc, data, name);
}

} // namespace

bool QualitySettings::forLevel(int32_t quality, QualitySettings& out)
{
    switch (quality) {
    case 1:
        out = {1, 12.0f, 2.0f / 3.0f, 1, 1, 0};
        return true;
    case 2:
        out = {1, 24.0f, 1.0f, 1, 1, 1};
        return true;
    case 3:
        out = {2, 24.0f, 1.0f, 0, 0, 1};
        return true;
    default:
        return false;
    }
}

// ---- Construction ------------------------------------------------------------------------------

Renderer::Renderer(TRendererContext* context, const GraphicsSettings& settings)
    : debugView("final"), mContext(context), mSettings(settings)
{
    mOutputWidth = uint32_t(context->getOutputWidth());
    mOutputHeight = uint32_t(context->getOutputHeight());
    computeInternalSize();
    QualitySettings::forLevel(mSettings.quality, mQuality);

    const TRendererCaps& caps = context->getCaps();
    mIsD3D12 = context->getD3DConventions() != 0;
    mIsNvidia = mIsD3D12 && caps.vendor == GPU_VENDOR_NVIDIA && caps.bindlessSupported;
    mIsAmd = caps.vendor == GPU_VENDOR_AMD;
    mRopeMode = mIsD3D12 ? 1 : 0;
    // Instanced voxel draws need a back end that packs records per instance: only Direct3D 12
    // with bindless textures on NVIDIA adapters does.
    mVoxelInstancing = mIsNvidia;

    createMeshes();
    createBuffers();
    loadTextures();
    mCulling = new FrustumCulling();
    mBloom = new Bloom(mContext, mInternalWidth, mInternalHeight);
    mTaa = new TemporalAa(mContext, mInternalWidth, mInternalHeight);
    mDepthOfField = new Dof(mContext, mInternalWidth, mInternalHeight, TF_RG11B10_FLOAT);
    createTargets();
    createPipelines();
    createParticlePipeline();
    createTerminalPipeline();
    createTerminalMesh();
    createRopePipeline();
    createLinePipelines();
    createOutlinePipelines();
    createSpritePipelines();
    createDebugViewPipelines();
    createLightingPipelines();
    mClearHistory = true;
}

Renderer::~Renderer()
{
    releaseAll();
}

void Renderer::destroy()
{
    releaseAll();
}

void Renderer::createMeshes()
{
    const auto lineFormat = [](TMesh& mesh) {
        mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
        mesh.format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
        mesh.vertices.init(256, &mesh.format, true, false);
        mesh.indices.reset(256, true, false);
    };
    lineFormat(mDebugLines);
    lineFormat(mLineMesh);
    lineFormat(mLineDepthMesh);
    if (mRopeMode == 1) {
        mRopeMesh.indices.reset(6, false, false);
        mRopeMesh.indices.addQuad(0, 1, 2, 3);
    } else {
        addRopeMeshAttributes(mRopeMesh.format);
        mRopeMesh.vertices.init(4096, &mRopeMesh.format, true, false);
        mRopeMesh.indices.reset(4096, true, false);
    }
    uiQuadMesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 2);
    uiQuadMesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    uiQuadMesh.vertices.init(64, &uiQuadMesh.format, true, false);
    uiAlphaQuadMesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 2);
    uiAlphaQuadMesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    uiAlphaQuadMesh.format.addAttribute("aAlphaCoord", TVertexFormat::kFloat, 2);
    uiAlphaQuadMesh.vertices.init(64, &uiAlphaQuadMesh.format, true, false);
    // The UI rewrites both as indexed quads (an image box is nine).
    uiQuadMesh.indices.reset(96, true, false);
    uiAlphaQuadMesh.indices.reset(96, true, false);

    // The voxel shapes' box: the unit cube, counter-clockwise seen from outside.
    TMesh& box = mVoxBoundingBoxMesh;
    box.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    box.vertices.init(8, &box.format, false, false);
    for (int i = 0; i < 8; i++) {
        box.vertices.addVertex();
        box.vertices.attribute3f(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    }
    box.indices.reset(36, false, false);
    box.indices.addQuad(0, 2, 3, 1); // z = 0, facing -z
    box.indices.addQuad(4, 5, 7, 6); // z = 1
    box.indices.addQuad(0, 4, 6, 2); // x = 0
    box.indices.addQuad(1, 3, 7, 5); // x = 1
    box.indices.addQuad(0, 1, 5, 4); // y = 0
    box.indices.addQuad(2, 6, 7, 3); // y = 1
    box.vertexBuffer = mContext->createVertexBuffer(&box.vertices, "Renderer::mVoxBoundingBoxMesh");
    box.indexBuffer = mContext->createIndexBuffer(&box.indices, "Renderer::mVoxBoundingBoxMesh");

    // The light sphere: the convex hull of 256 directions spread over the unit sphere, pushed
    // out until its flattest face touches the unit sphere, so that the drawn volume never cuts
    // off the edge of a light's reach.
    TMesh& sphere = mLightSphereMesh;
    sphere.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    const TConvexHull hull(sphereDirections256(), 256);
    float nearest = 1.0f;
    for (int t = 0; t < hull.getTriangleCount(); t++) {
        const int* tri = hull.getIndices() + 3 * t;
        const TVec3* v = hull.getVertices();
        nearest = std::min(nearest, normalize((v[tri[1]] - v[tri[0]]).cross(v[tri[2]] - v[tri[0]])).dot(v[tri[0]]));
    }
    const float grow = 1.0f / std::max(nearest, 0.5f);
    sphere.vertices.init(uint32_t(hull.getVertexCount()), &sphere.format, false, false);
    for (int i = 0; i < hull.getVertexCount(); i++) {
        sphere.vertices.addVertex();
        const TVec3 p = hull.getVertices()[i] * grow;
        sphere.vertices.attribute3f(p.x, p.y, p.z);
    }
    sphere.indices.reset(uint32_t(hull.getTriangleCount() * 3), false, false);
    for (int i = 0; i < hull.getTriangleCount() * 3; i++)
        sphere.indices.addIndex(uint32_t(hull.getIndices()[i]));
    sphere.vertexBuffer = mContext->createVertexBuffer(&sphere.vertices, "Renderer::mLightSphereMesh");
    sphere.indexBuffer = mContext->createIndexBuffer(&sphere.indices, "Renderer::mLightSphereMesh");
}

void Renderer::createBuffers()
{
    // Zero vectors and identity matrices, as the engine's types start.
    const SceneImmutableBuffer immutable;
    const SceneDynamicBuffer dynamic;
    const uint8_t zeros[32] = {};
    mBarrelBuffer = makeConstantBuffer(mContext, 16, zeros, "Renderer::BarrelUpdatebleBuffer");
    mSceneImmutableBuffer = makeConstantBuffer(mContext, sizeof immutable, &immutable, "Renderer::SceneImmutableBuffer");
    mSceneDynamicBuffer = makeConstantBuffer(mContext, sizeof dynamic, &dynamic, "Renderer::SceneDynamicBuffer");
    mSceneUpdatableBuffer = makeConstantBuffer(mContext, 32, zeros, "Renderer::SceneUpdatableBuffer");
    mExposureBuffer = makeConstantBuffer(mContext, 32, zeros, "Renderer::ExposurePerObjectBuffer");
    mPostBuffer = makeConstantBuffer(mContext, 32, zeros, "Renderer::PostUpdatableBuffer");

    TBufferDesc desc;
    desc.bindFlags = TBufferDesc::kBindShaderRead | TBufferDesc::kBindUnorderedAccess;
    desc.size = 1024;
    mFlareVisibilityBuffer = mContext->createBuffer(&desc, nullptr, "Renderer::mTestVisibilityLightFlaresBuffer");
    desc.size = 8;
    mLensDirtAlphaBuffer = mContext->createBuffer(&desc, nullptr, "Renderer::mLensDirtAlphaBuffer");
}

void Renderer::loadTextures()
{
    struct Entry {
        const char* path;
        const char* name;
        TTexture* Renderer::*slot;
        uint8_t options[6];
    };
    static const Entry kTextures[] = {
        {"gfx/perlin.png", "Renderer::mPerlinNoise", &Renderer::mPerlinNoise, {3, 2, 0, 0, 0, 0}},
        {"gfx/window.png", "Renderer::mWindowTexture", &Renderer::mWindowTexture, {3, 2, 0, 0, 0, 0}},
        {"gfx/window_normal.png", "Renderer::mWindowNormalTexture", &Renderer::mWindowNormalTexture, {3, 2, 0, 0, 0, 0}},
        {"gfx/bluenoise512rgb.png", "Renderer::mBlueNoise", &Renderer::mBlueNoise, {0, 1, 0, 0, 0, 0}},
        {"gfx/albedo.png", "Renderer::mAlbedoMap", &Renderer::mAlbedoMap, {0, 1, 0, 0, 1, 0}},
        {"gfx/blend.png", "Renderer::mBlendMap", &Renderer::mBlendMap, {0, 1, 0, 0, 1, 0}},
        {"gfx/normal.png", "Renderer::mNormalMap", &Renderer::mNormalMap, {0, 1, 0, 0, 0, 0}},
        {"gfx/foam.png", "Renderer::mWaterFoamTexture", &Renderer::mWaterFoamTexture, {3, 1, 0, 0, 0, 0}},
        {"gfx/glare.png", "Renderer::mGlareTexture", &Renderer::mGlareTexture, {3, 1, 0, 0, 0, 0}},
        {"gfx/lensdirt.png", "Renderer::mLensDirtTexture", &Renderer::mLensDirtTexture, {3, 1, 0, 0, 0, 0}},
        {"gfx/cursor.png", "Renderer::mCursorTexture", &Renderer::mCursorTexture, {4, 1, 0, 1, 0, 1}},
        {"gfx/particles.png", "Renderer::mParticleTexture", &Renderer::mParticleTexture, {7, 1, 0, 0, 1, 1}},
        {"gfx/boundary.png", "Renderer::mBoundaryTexture", &Renderer::mBoundaryTexture, {7, 1, 0, 0, 0, 1}},
    };
    for (const Entry& e : kTextures) {
        TTextureOptions options;
        options.filter = e.options[0];
        options.address = e.options[1];
        options.flags = e.options[2];
        options.flipVertically = e.options[3];
        options.srgb = e.options[4];
        options.generateMips = e.options[5];
        TTexture* texture = loadTexture(mContext, TString(e.path), options, e.name);
        deleteTextureDeferred(this->*e.slot);
        this->*e.slot = texture;
    }
}

void Renderer::releaseAll()
{
    releaseRopeJobs();
    delete mCulling;
    mCulling = nullptr;
    delete mBloom;
    mBloom = nullptr;
    delete mTaa;
    mTaa = nullptr;
    delete mDepthOfField;
    mDepthOfField = nullptr;
    releaseTargets();
    releaseWater();
    releaseOverlays();
    releaseWorldText();
    releaseBoundary();
    // Every pipeline went through replacePipeline, which remembers its slot.
    for (TGfxPipeline** slot : mPipelineSlots)
        deleteGfxPipelineDeferred(slot);
    mPipelineSlots.clear();
    TBuffer** buffers[] = {&mBarrelBuffer, &mSceneImmutableBuffer, &mSceneDynamicBuffer, &mSceneUpdatableBuffer,
                           &mExposureBuffer, &mPostBuffer, &mFlareVisibilityBuffer, &mLensDirtAlphaBuffer};
    for (TBuffer** slot : buffers) {
        deleteBufferDeferred(*slot);
        *slot = nullptr;
    }
    TTexture** textures[] = {&mPerlinNoise, &mWindowTexture, &mWindowNormalTexture, &mBlueNoise, &mAlbedoMap,
                             &mBlendMap, &mNormalMap, &mWaterFoamTexture, &mGlareTexture, &mLensDirtTexture,
                             &mCursorTexture, &mParticleTexture, &mBoundaryTexture};
    for (TTexture** slot : textures) {
        deleteTextureDeferred(*slot);
        *slot = nullptr;
    }
    TMesh* meshes[] = {&mDebugLines, &mLineMesh, &mLineDepthMesh, &mRopeMesh, &mTerminalMesh, &mLightSphereMesh,
                       &mVoxBoundingBoxMesh, &uiQuadMesh, &uiAlphaQuadMesh};
    for (TMesh* mesh : meshes)
        mesh->clear();
}

// ---- Requests ----------------------------------------------------------------------------------

void Renderer::setDof(float nearLimit, float farLimit, float strength)
{
    mDof[0] = nearLimit;
    mDof[1] = farLimit;
    mDof[2] = strength;
    mDofAutoFocus = false;
    mDofOverride = true;
}

void Renderer::clearPointLights()
{
    mPointLights[0].clear();
    mPointLights[1].clear();
}

void Renderer::drawPointLight(const TVec3& position, const TColor& colour, float radius, float unshadowed, float range,
                              float fogScale)
{
    if (mView.paused || !mCulling)
        return;
    const float half = radius + range;
    const TAabb box(position - TVec3(half, half, half), position + TVec3(half, half, half));
    if (!mCulling->isBoxVisible(box))
        return;
    PointLightRequest request;
    request.position = position;
    request.radius = radius;
    request.unshadowed = std::max(radius, unshadowed);
    request.range = range;
    request.colour = colour;
    request.fogScale = fogScale;
    mPointLights[mCulling->crossesNearClip(box) ? 1 : 0].push(request);
}

void Renderer::drawHighlight(const Shape* shape, float amount)
{
    // A screenshot shows the scene without the game's emphasis.
    if (shape && !mView.screenshot)
        mHighlights.set(shape, amount);
}

// ---- The frame ---------------------------------------------------------------------------------

void Renderer::render(TFbo* target, Scene* scene, const TCamera& camera)
{
    // 1. Bookkeeping: this frame's history becomes the next frame's without a copy.
    mFrameCounter++;
    mScene = scene;
    // The volume set on the renderer (tests, tools), else the one the scene made for its level.
    // The scene's maker is makeSceneShadowVolume, so its volume is one of ours.
    mFrameShadowVolume = mShadowVolume ? mShadowVolume
                         : scene      ? static_cast<ShadowVolume*>(scene->shadowVolume)
                                      : nullptr;
    std::swap(mHistory[0], mHistory[1]);

    // 2. History clear.
    if (mClearHistory)
        clearHistoryTargets();

    // 3. Camera: the frame camera is the given one with the sub-pixel jitter in its projection
    // (fading out while the player uses a screen).
    TMat4 inverseView;
    camera.view().inverse(inverseView);
    mCameraPosition = inverseView.translation();
    mPreviousStableViewProjection = mStableViewProjection;
    mStableViewProjection = camera.projection() * camera.view();
    mPreviousViewMatrix = mViewMatrix;
    mViewMatrix = camera.view();
    mFrameCamera = camera;
    if (mTaa) {
        mTaa->updateJitter(1.0f - mView.screenViewAmount, mView.playerVelocity.dot(mView.playerVelocity),
                           mView.screenshot);
        mFrameCamera.setProjectionMatrix(mTaa->getJitterMatrix() * camera.projection());
    }
    mViewProjection = mFrameCamera.projection() * mViewMatrix;

    // 4. Culling on the workers; meanwhile the scene merges the shadow volume's changed regions
    // and the rope and particle meshes start building on the workers too (they are waited for
    // by their passes). Then the changed regions are rebuilt.
    CullFrameState cull;
    cull.screenshot = mView.screenshot;
    cull.recording = mView.recording;
    cull.zoom = mView.zoom;
    cull.toolBody = mView.toolBody;
    mCulling->begin(scene, mFrameCamera, mViewMatrix, cull);
    if (scene)
        scene->renderShadowVolumePrepare(mFrameShadowVolume ? mFrameShadowVolume->getBounds() : TAabb::empty());
    startRopeMeshJobs();
    startParticleMeshJobs();
    // The frame's point-light requests are shaded under the scene lights' bound.
    mCulling->finish(scene, mPointLights);
    if (mFrameShadowVolume && scene)
        mFrameShadowVolume->updateDirty(scene);

    // 5. Constants.
    updateEnvironmentConstants();
    updateSceneConstants();
    updateUpdatableConstants();
    markStage("culling and constants");

    // 6. Scene table and voxel textures, then the glares of the lights that face the camera.
    bindSceneTextures();
    uploadDirtyVoxelTextures();
    addLightGlares();
    markStage("voxel textures");

    // 8. G-buffer clear and the sky's motion.
    mContext->setFbo(mGBufferFbo, -1, nullptr);
    mContext->clear(true, true, true, &kOpaqueBlack);
    renderGBufferSky();
    if (mGBufferFbo)
        mContext->clearTexture(mGBufferFbo->colour[1], &kTransparent);
    if (TFbo* depth = mLinear16BitDepthFbo[mHistory[0]])
        mContext->clearTexture(depth->colour[0], &kOpaqueWhite);

    // 9. G-buffer geometry: voxel shapes, ropes, the screens' surfaces, particles and water.
    renderVoxelGBuffer();
    renderRopes();
    renderTerminals();
    renderParticles();
    renderWater();
    markStage("gbuffer");

    // 10. Wet surfaces. 11. The depth-of-field focus.
    renderWetness();
    measureDofFocus();
    markStage("wetness and focus");

    // 12, 13. Smoothed normals and the disocclusion mask.
    renderSmoothNormals();
    renderDisocclusionMask();
    markStage("smooth normals and disocclusion");

    // 14. The shadow volume's levels for what changed this frame.
    if (mFrameShadowVolume) {
        mFrameShadowVolume->generateMips();
        mContext->transitionTexture(mFrameShadowVolume->getTexture(), 8, ~0ull);
        if (TTexture* skip = shadowSkipTexture())
            mContext->transitionTexture(skip, 8, ~0ull);
    }
    markStage("shadow volume levels");
    // 15. Lighting.
    renderLighting();

    // 16. Fog: none at quality 1.
    if (mSettings.quality == 1) {
        if (mFogFbo[mHistory[0]])
            mContext->clearTexture(mFogFbo[mHistory[0]]->colour[0], &kOpaqueBlack);
    } else {
        renderFog();
    }
    markStage("fog: filter");

    // 17. Reflections.
    renderReflections();
    markStage("reflections");

    // 18. Composite: lit colour, sky, distance fog and lit fog.
    renderComposite();
    markStage("composite");

    // 19-21. The view from under water, then sprites and light glares over the composite,
    // then the play area's walls near the player.
    renderUnderwater();
    renderSprites();
    renderBoundary();
    markStage("underwater, sprites and walls");

    // 22. Exposure.
    updateExposure();
    markStage("exposure");

    // 23-26. Depth of field, temporal resolve, motion blur and bloom.
    renderDof();
    markStage("depth of field");
    TTexture* image = colour0(mCompositeFbo);
    if (mTaa) {
        mTaa->resolve(image, mGBufferFbo ? mGBufferFbo->colour[3] : nullptr, colour0(mLinear16BitDepthFbo[mHistory[0]]),
                      colour0(mDisocclusionMaskFbo[mHistory[0]]));
        if (TTexture* resolved = mTaa->getOutput())
            image = resolved;
    }
    markStage("temporal resolve");
    if (mSettings.motionBlur != 0)
        image = renderMotionBlur(image);
    markStage("motion blur");
    renderBloom(image);
    markStage("bloom");

    // 27. Post: exposure, tone curve and gamma into the post target.
    renderPost(image);
    markStage("post");

    // 28-34. Outlines, lines, the lens dirt, developer lines, world text and the views of the
    // shadow and light volumes.
    renderOutlines();
    renderLines();
    renderLensDirt();
    renderDebugGeometry();
    renderWorldText(camera);
    if (debugSwitches[kDebugShadowVolume] || debugView == "shadowvolume")
        renderShadowVolumeView();
    if (debugSwitches[kDebugLightVolumes] || debugView == "lightvolumes")
        renderDebugLights();

    // 35. The screen the player uses, over the image.
    renderScreenView();

    // 36. Output.
    renderDebugView(target);
    mContext->resetRenderState();
    markStage("lines and output");
}

void Renderer::endFrame()
{
    // The frame's particle mesh jobs are done before the game may spawn or simulate again.
    if (mScene && mScene->particles)
        mScene->particles->waitMeshJobs();
    mScene = nullptr;
}

void Renderer::clearHistoryTargets()
{
    for (int i = 0; i < kHistory; i++) {
        TFbo* targets[] = {mExposureFbo[i], mDiffuseLightFbo[i], mFogFbo[i], mLinear16BitDepthFbo[i],
                           mDisocclusionMaskFbo[i]};
        for (TFbo* fbo : targets)
            if (fbo)
                mContext->clearTexture(fbo->colour[0], &kOpaqueBlack);
        // A reflection's alpha is its reflectivity: a cleared history reflects nothing.
        if (mReflectionFbo[i])
            mContext->clearTexture(mReflectionFbo[i]->colour[0], &kTransparent);
    }
    if (mBloom)
        mBloom->clearTargets();
    if (mTaa)
        mTaa->clearTargets();
    if (mDepthOfField)
        mDepthOfField->clearTargets();
    mClearHistory = false;
}

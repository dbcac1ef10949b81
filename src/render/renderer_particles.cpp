// The particle pass: the meshes the particle systems built for this frame (one low pyramid a
// particle, see world/particles/particlemesh.cpp) drawn into the G-buffer like any other
// geometry, so that the lighting, fog and reflections treat smoke and sparks as they treat
// walls. The fragment stage dithers partial coverage, fades the particles where they touch
// geometry and near the camera, and marks their pixels as particles.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

void Renderer::createParticlePipeline()
{
    TGfxPipelineDesc d = gbufferGeometryDesc("gbufferparticles");
    d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kPosition, 1, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kNormal, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kFloat, 4);
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 1, TVertexFormat::kFloat, 1);
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 2, TVertexFormat::kFloat, 1);
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 3, TVertexFormat::kFloat, 1);
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    d.parameters.push(TPipelineParameter::table(mTextureLayout1));
    replacePipeline(mParticles, makePipeline(d));
}

void Renderer::startParticleMeshJobs()
{
    if (!mScene || !mScene->particles)
        return;
    TMat4 inverseView;
    mViewMatrix.inverse(inverseView);
    // The camera looks down the negative third column of its world transform.
    const TVec4 back = inverseView.column(2);
    ParticleMeshFrame frame;
    frame.camera = mCameraPosition;
    frame.forward = -normalizedOr(TVec3(back.x, back.y, back.z), TVec3(0.0f, 0.0f, 1.0f));
    frame.interpolation = std::clamp(mView.interpolation, 0.0f, 1.0f);
    frame.stepLength = mView.stepLength;
    frame.density = mSettings.particleDensity;
    mScene->particles->submitMeshTasks(frame);
}

void Renderer::renderParticles()
{
    if (!mScene || !mScene->particles)
        return;
    ParticleManager& manager = *mScene->particles;
    manager.waitMeshJobs();
    if (!mParticles || !mGBufferFbo)
        return;
    bool any = false;
    for (const ParticleSystem* system : manager.getSystems())
        any = any || !system->drawList().isEmpty();
    if (!any)
        return;

    // The soft contact reads how far the scene lies behind each particle pixel.
    TFbo* linearDepth = mLinear16BitDepthFbo[mHistory[0]];
    linearizeDepth(linearDepth, mGBufferFbo->depth, false);
    mContext->transitionTexture(colour0(linearDepth), 8, ~0ull);

    for (ParticleSystem* system : manager.getSystems())
        if (!system->drawList().isEmpty())
            uploadMesh(mContext, system->renderMesh(), "ParticleSystem::mRenderMesh");

    mContext->setFbo(mGBufferFbo, -1, mGBufferFbo);
    if (!mContext->setGfxPipeline(mParticles))
        return;
    bindSceneTextures();
    for (ParticleSystem* system : manager.getSystems()) {
        if (system->drawList().isEmpty() || !system->renderMesh().vertexBuffer)
            continue;
        bindTextureTableAt(mContext, 1, {mParticleTexture});
        mContext->drawMesh(system->renderMesh(), 1, -1, 0);
    }
}

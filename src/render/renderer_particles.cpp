// The particle pass: every particle of the scene's three systems as a camera-facing quad (or a
// quad lying flat for orientation "up"), its colour and alpha from its curves, emissive
// particles brighter, sorted far to near and blended over the lit colour behind the G-buffer's
// depth, so that walls hide the smoke behind them.
#include <algorithm>
#include <cmath>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

struct ParticleDraw {
    const ParticleSystem* system;
    int32_t index;
    float depth;
};

} // namespace

void Renderer::createParticlePipeline()
{
    mParticleMesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mParticleMesh.format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
    mParticleMesh.vertices.init(1024, &mParticleMesh.format, true, false);

    TGfxPipelineDesc d = litOverlayPipelineDesc("VCol=1");
    d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    replacePipeline(mParticles, makePipeline(d));
}

void Renderer::renderParticles()
{
    if (!mScene || !mScene->particles || !mParticles || !mDiffuseFbo)
        return;
    TInlineArray<ParticleDraw, 256> draws;
    const TVec3 eye = mCameraPosition;
    for (const ParticleSystem* system : mScene->particles->getSystems()) {
        const TArray<Particle>& particles = system->particles();
        for (int32_t i = 0; i < particles.count(); i++) {
            const Particle& p = particles[i];
            // A particle is drawn from its first simulated update on (its radius is set then).
            if (!(p.radius > 0.0f) || !(p.color.a > 0.0f))
                continue;
            draws.push(ParticleDraw{system, i, (p.position - eye).lengthSquared()});
        }
    }
    if (draws.isEmpty())
        return;
    std::sort(draws.begin(), draws.end(), [](const ParticleDraw& a, const ParticleDraw& b) { return a.depth > b.depth; });

    TMat4 inverseView;
    mViewMatrix.inverse(inverseView);
    // The camera's right and up axes are the first two columns of its world transform.
    const TVec4 c0 = inverseView.column(0), c1 = inverseView.column(1);
    const TVec3 right = normalize(TVec3(c0.x, c0.y, c0.z));
    const TVec3 up = normalize(TVec3(c1.x, c1.y, c1.z));
    TVertexData& v = mParticleMesh.vertices;
    v.clear();
    v.reserve(uint32_t(draws.count()) * 6);
    for (const ParticleDraw& d : draws) {
        const Particle& p = d.system->particles()[d.index];
        const ParticleSpawnParams& s = d.system->settings()[d.index];
        TVec3 a = right, b = up;
        if (s.orientation == 2) {
            a = TVec3(1.0f, 0.0f, 0.0f);
            b = TVec3(0.0f, 0.0f, 1.0f);
        }
        const float c = std::cos(p.rotation), sn = std::sin(p.rotation);
        const TVec3 ax = (a * c + b * sn) * p.radius;
        const TVec3 ay = (b * c - a * sn) * p.radius;
        // Emissive particles glow: their colour is raised toward white by their emission.
        const float glow = 1.0f + std::max(p.emissive, 0.0f);
        const uint32_t rgba = packColourRgba8(TColor(p.color.r * glow, p.color.g * glow, p.color.b * glow, p.color.a));
        const TVec3 corners[4] = {p.position - ax - ay, p.position + ax - ay, p.position + ax + ay,
                                  p.position - ax + ay};
        for (int k : {0, 1, 2, 2, 3, 0}) {
            v.addVertex();
            v.attribute3f(corners[k].x, corners[k].y, corners[k].z);
            v.attributeRgba8(rgba);
        }
    }

    mContext->setFbo(mDiffuseFbo, -1, mGBufferFbo);
    if (!mContext->setGfxPipeline(mParticles))
        return;
    auto* constants = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(0, sizeof(UnlitBuffer)));
    if (!constants)
        return;
    constants->mubMvp = mViewProjection;
    constants->mubColor = TVec4(1.0f, 1.0f, 1.0f, 1.0f);
    mContext->setTransientVertexData(v);
    mContext->draw(v.count, 1, 0);
}

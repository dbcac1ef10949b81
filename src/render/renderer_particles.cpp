// The particle pass: every particle of the scene's three systems as a camera-facing quad (or a
// quad lying flat for orientation "up") cut out of its tile of the particle atlas, its colour and
// alpha from its curves, emissive particles brighter, sorted far to near and blended over the lit
// colour behind the G-buffer's depth, so that walls hide the smoke behind them. Particles are
// drawn between their last two simulated updates, so they move smoothly at any frame rate; fast
// ones stretch along their motion; the particle-density option thins them (every n-th one and
// those past part of their life).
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

TVec3 lerpVec(const TVec3& a, const TVec3& b, float t)
{
    return a + (b - a) * t;
}

} // namespace

void Renderer::createParticlePipeline()
{
    mParticleMesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mParticleMesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    mParticleMesh.format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
    mParticleMesh.vertices.init(1024, &mParticleMesh.format, true, false);

    // Without the atlas (a data folder without it) the particles are plain squares.
    TGfxPipelineDesc d = litOverlayPipelineDesc(mParticleTexture ? "VCol=1;Texture=1" : "VCol=1");
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    if (mParticleTexture)
        d.parameters.push(TPipelineParameter::table(mTextureLayout1));
    replacePipeline(mParticles, makePipeline(d));
}

void Renderer::renderParticles()
{
    if (!mScene || !mScene->particles || !mParticles || !mDiffuseFbo)
        return;
    TMat4 inverseView;
    mViewMatrix.inverse(inverseView);
    // The camera's right, up and backward axes are the first three columns of its world transform.
    const TVec4 c0 = inverseView.column(0), c1 = inverseView.column(1), c2 = inverseView.column(2);
    const TVec3 right = normalize(TVec3(c0.x, c0.y, c0.z));
    const TVec3 up = normalize(TVec3(c1.x, c1.y, c1.z));
    const TVec3 forward = -normalize(TVec3(c2.x, c2.y, c2.z));
    const TVec3 eye = mCameraPosition;
    const float I = std::clamp(mView.interpolation, 0.0f, 1.0f);

    // Where a particle is drawn this frame: between its last two updates when it has both.
    auto blendOf = [I](const Particle& p) { return p.stepsSincePrevious == 1 ? I : p.stepsSincePrevious == 2 ? 0.5f + 0.5f * I : 1.0f; };

    TInlineArray<ParticleDraw, 256> draws;
    for (const ParticleSystem* system : mScene->particles->getSystems()) {
        const ParticleSystem::Density density = system->density(mSettings.particleDensity);
        const int thinning = int(density.thinning * 10.0f);
        const TArray<Particle>& particles = system->particles();
        for (int32_t i = 0; i < particles.count(); i++) {
            const Particle& p = particles[i];
            // A particle is drawn from its first simulated update on (its radius is set then).
            if (!(p.radius > 0.0f) || !(p.color.a > 0.0f))
                continue;
            if (thinning != 10 && (thinning <= 0 || i % thinning == 0))
                continue;
            if (p.age > density.lifeCutoff * p.lifetime)
                continue;
            const float depth = (lerpVec(p.previousPosition, p.position, blendOf(p)) - eye).dot(forward);
            if (depth > 0.0f)
                draws.push(ParticleDraw{system, i, depth});
        }
    }
    if (draws.isEmpty())
        return;
    std::stable_sort(draws.begin(), draws.end(),
                     [](const ParticleDraw& a, const ParticleDraw& b) { return a.depth > b.depth; });

    TVertexData& v = mParticleMesh.vertices;
    v.clear();
    v.reserve(uint32_t(draws.count()) * 6);
    const float step = mView.stepLength;
    for (const ParticleDraw& d : draws) {
        const Particle& p = d.system->particles()[d.index];
        const ParticleSpawnParams& s = d.system->settings()[d.index];
        const float g = blendOf(p);
        const TVec3 position = lerpVec(p.previousPosition, p.position, g);
        const float radius = p.previousRadius + (p.radius - p.previousRadius) * g;
        const float rotation = p.previousRotation + (p.rotation - p.previousRotation) * g;
        const float emissive = p.previousEmissive + (p.emissive - p.previousEmissive) * g;
        const TColor colour(p.previousColor.r + (p.color.r - p.previousColor.r) * g,
                            p.previousColor.g + (p.color.g - p.previousColor.g) * g,
                            p.previousColor.b + (p.color.b - p.previousColor.b) * g,
                            p.previousColor.a + (p.color.a - p.previousColor.a) * g);
        TVec3 a = right, b = up;
        if (s.orientation == 2) {
            a = TVec3(1.0f, 0.0f, 0.0f);
            b = TVec3(0.0f, 0.0f, 1.0f);
        }
        const float c = std::cos(rotation), sn = std::sin(rotation);
        const TVec3 ux = a * c + b * sn, uy = b * c - a * sn;
        // Emissive particles glow: their colour is raised toward white by their emission.
        const float glow = 1.0f + std::max(emissive, 0.0f);
        const uint32_t rgba = packColourRgba8(TColor(colour.r * glow, colour.g * glow, colour.b * glow, colour.a));
        const TVec2 offsets[4] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
        TVec3 corners[4];
        for (int k = 0; k < 4; k++)
            corners[k] = position + (ux * offsets[k].x + uy * offsets[k].y) * radius;
        // Fast particles stretch: corners ahead of the motion are pulled forward, those behind
        // backward, by the distance of a fixed step scaled by the stretch curve.
        const float speed = p.velocity.length();
        if (speed > 0.5f) {
            const float sigma = d.system->stretchOf(d.index) * 0.5f;
            const TVec3 direction = p.velocity * (1.0f / speed);
            for (int k = 0; k < 4; k++) {
                const float m = direction.dot(ux * offsets[k].x + uy * offsets[k].y);
                corners[k] += p.velocity * (step * sigma * m);
            }
        }
        // The tile's cell of the 4 × 4 atlas, rows from the image's top.
        const int tile = std::clamp(int(p.tile), 0, 15);
        const float left = 0.25f * float(tile % 4), top = 0.25f * float(tile / 4);
        const TVec2 uv[4] = {{left, top + 0.25f}, {left + 0.25f, top + 0.25f}, {left + 0.25f, top}, {left, top}};
        for (int k : {0, 1, 2, 2, 3, 0}) {
            v.addVertex();
            v.attribute3f(corners[k].x, corners[k].y, corners[k].z);
            v.attribute2f(uv[k].x, uv[k].y);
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
    if (mParticleTexture)
        bindTextureTableAt(mContext, 1, {mParticleTexture});
    mContext->setTransientVertexData(v);
    mContext->draw(v.count, 1, 0);
}

// Screens in the scene: every screen's surface drawn into the G-buffer with the picture its
// script drew, the screen the player uses drawn once more over the finished image, and the
// cursor drawn into a picture. Every screen is the one curved grid of the terminal mesh, placed
// by its size and bulge. A screen turns on and off over a few frames (its turn-on scale), and
// the screen the player uses fades with the game's own fade, so that it goes dark with the view
// when the level ends while he looks at it.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/gbufferterminalbuffer.h"
#include "shaders/hlsl/unlit3dbuffer.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/trandom.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/screen.h"
#include "world/scene/scene.h"

namespace {

// The terminal mesh: the screens' curved grid over kWidth × kHeight metres from its corner,
// bulging kBulge towards +z at its centre.
constexpr float kWidth = 0.9f;
constexpr float kHeight = 0.5f;
constexpr float kBulge = 0.08f;

} // namespace

Renderer::TerminalPlacement Renderer::terminalPlacement(const TVec2& size, float bulge)
{
    // Each axis of the mesh stretched to the screen's, the centre moved to the origin.
    TerminalPlacement p;
    p.scale = TVec3(size.x / kWidth, size.y / kHeight, bulge / kBulge);
    p.offset = TVec3(-0.5f * size.x, -0.5f * size.y, 0.0f);
    return p;
}

TMat4 Renderer::TerminalPlacement::matrix() const
{
    TMat4 m;
    m.m[0] = scale.x;
    m.m[5] = scale.y;
    m.m[10] = scale.z;
    m.m[12] = offset.x;
    m.m[13] = offset.y;
    m.m[14] = offset.z;
    return m;
}

void Renderer::createTerminalMesh()
{
    // The screen's own surface grid at the terminal's size, moved to start at its corner.
    // Earlier buffers go to the deferred deleter with the clear.
    TMesh& mesh = mTerminalMesh;
    mesh.clear();
    Screen::buildSurface(mesh, TVec2(kWidth, kHeight), kBulge);
    const uint32_t stride = mesh.vertices.stride();
    for (uint32_t i = 0; i < mesh.vertices.count; i++) {
        auto* position = reinterpret_cast<float*>(mesh.vertices.data + i * stride);
        position[0] += 0.5f * kWidth;
        position[1] += 0.5f * kHeight;
    }
    mesh.vertexBuffer = mContext->createVertexBuffer(&mesh.vertices, "Renderer::mTerminalMesh");
    mesh.indexBuffer = mContext->createIndexBuffer(&mesh.indices, "Renderer::mTerminalMesh");
}

void Renderer::createTerminalPipeline()
{
    TGfxPipelineDesc d;
    d.shaderName = "gbufferterminal";
    gbufferTargets(d);
    d.cullMode = TGfxPipelineDesc::kCullBack;
    d.depthTest = true;
    d.depthWrite = true;
    d.depthFunc = TGfxPipelineDesc::kLess;
    // Screens sit on (or just in) the face of the shape that holds them: pulled towards the
    // camera they win over it.
    d.depthBias = -300;
    d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kNormal, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    d.parameters.push(TPipelineParameter::pushCbv(3));
    d.parameters.push(TPipelineParameter::table(mTextureLayout1));
    replacePipeline(mGBufferTerminal, makePipeline(d));
}

void Renderer::renderTerminals()
{
    if (!mScene || !mGBufferTerminal || !mGBufferFbo || !mTerminalMesh.vertexBuffer || !mTerminalMesh.indexBuffer)
        return;
    const TArray<Entity*>& screens = mScene->kindList(EntityKind::Screen);
    if (screens.isEmpty())
        return;
    const Screen* used = mScene->playerScreen();
    const float random[2] = {randomFloat(0.0f, 1.0f), randomFloat(0.0f, 1.0f)};
    bool bound = false;
    for (Entity* e : screens) {
        Screen& screen = *static_cast<Screen*>(e);
        if (screen.hasTag("disabled"))
            continue;
        // Switching on takes about ten frames, switching off about thirty.
        screen.fade = screen.enabled ? std::min(screen.fade + 0.1f, 1.0f) : std::max(screen.fade - 0.03f, 0.0f);
        if (!screen.fbo || !(screen.size.x > 0.0f) || !(screen.size.y > 0.0f))
            continue;
        if (!bound) {
            mContext->setFbo(mGBufferFbo, -1, mGBufferFbo);
            if (!mContext->setGfxPipeline(mGBufferTerminal))
                return;
            bindSceneTextures();
            mContext->setVertexBuffer(mTerminalMesh.vertexBuffer);
            mContext->setIndexBuffer(mTerminalMesh.indexBuffer);
            bound = true;
        }
        mContext->transitionTexture(screen.fbo->colour[0], 8, ~0ull);
        auto* c = static_cast<GBufferTerminalBuffer*>(mContext->allocGfxConstants(1, sizeof(GBufferTerminalBuffer)));
        if (!c)
            continue;
        const TMat4 model = TMat4::fromTransform(screen.getRenderTransform());
        const TerminalPlacement placement = terminalPlacement(screen.size, screen.bulge);
        c->mubMvp = mViewProjection * model;
        c->mubModel = model;
        c->mubRandom = TVec4(random[0], random[1], std::clamp(screen.fxglitch, 0.0f, 1.0f), 0.0f);
        c->mubEffects = TVec4(screen.emissive, screen.fxraster, screen.fxca, screen.fxnoise);
        const float alpha = &screen == used ? 1.0f - std::clamp(mView.screenFade, 0.0f, 1.0f) : 1.0f;
        c->mubPicture = TVec4(1.0f / float(screen.resolution[0]), 1.0f / float(screen.resolution[1]), screen.fade, alpha);
        c->mubSurfaceScale = TVec4(placement.scale, 0.0f);
        c->mubSurfaceOffset = TVec4(placement.offset, 0.0f);
        bindTextureTableAt(mContext, 2, {screen.fbo->colour[0]});
        mContext->drawIndexed(mTerminalMesh.indices.count, 1, 0);
    }
}

void Renderer::renderScreenView()
{
    // The screen the player uses, its picture added over the finished image as the view moves
    // in to it (and out again).
    const Screen* screen = mScene ? mScene->playerScreen() : nullptr;
    const float amount = std::clamp(mView.screenViewAmount, 0.0f, 1.0f);
    if (!screen || !screen->fbo || !(amount > 0.0f) || !mScreenView || !mPostFbo || !mTerminalMesh.vertexBuffer)
        return;
    mContext->setFbo(mPostFbo, -1, nullptr);
    if (!mContext->setGfxPipeline(mScreenView))
        return;
    auto* c = static_cast<Unlit3dBuffer*>(mContext->allocGfxConstants(1, sizeof(Unlit3dBuffer)));
    if (!c)
        return;
    const TerminalPlacement placement = terminalPlacement(screen->size, screen->bulge);
    c->mubMvp = mViewProjection * TMat4::fromTransform(screen->getWorldTransform()) * placement.matrix();
    c->mubColor = TVec4(1.0f, 1.0f, 1.0f, amount);
    // Direct3D's pictures are stored top row first.
    c->mubTexParams = TVec4(mIsD3D12 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    mContext->transitionTexture(screen->fbo->colour[0], 8, ~0ull);
    bindTextureTableAt(mContext, 0, {screen->fbo->colour[0]});
    mContext->drawMesh(mTerminalMesh, 1, -1, 0);
    mScreenViewFramesDrawn++;
}

void Renderer::drawCursor(const TCamera& pictureCamera, const TVec2& at)
{
    if (!mCursorTexture || !mUnlitTextured || !mContext->setGfxPipeline(mUnlitTextured))
        return;
    static TVertexFormat format;
    static TVertexData quad;
    if (format.attributeCount == 0) {
        format.addAttribute("aPosition", TVertexFormat::kFloat, 2);
        format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
        quad.init(6, &format, true, false);
    }
    const float w = float(mCursorTexture->desc.width), h = float(mCursorTexture->desc.height);
    quad.clear();
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}};
    for (const auto& k : corners) {
        quad.addVertex();
        quad.attribute2f(at.x + k[0] * w, at.y + k[1] * h);
        quad.attribute2f(k[0], k[1]);
    }
    bindTextureTableAt(mContext, 0, {mCursorTexture});
    auto* c = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(1, sizeof(UnlitBuffer)));
    if (!c)
        return;
    c->mubMvp = pictureCamera.projection() * pictureCamera.view();
    c->mubColor = TVec4(1.0f, 1.0f, 1.0f, 1.0f);
    mContext->setTransientVertexData(quad);
    mContext->draw(quad.count, 1, 0);
}

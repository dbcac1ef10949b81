// Screens in the scene: every screen's surface mesh drawn into the G-buffer with the picture its
// script drew, and the cursor drawn into a picture. A screen turns on and off over a few frames
// (its turn-on scale), and the screen the player uses fades with the game's own fade, so that it
// goes dark with the view when the level ends while he looks at it.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/gbufferterminalbuffer.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/trandom.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/screen.h"
#include "world/scene/scene.h"

void Renderer::createTerminalPipeline()
{
    TGfxPipelineDesc d;
    d.shaderName = "gbufferterminal";
    gbufferTargets(d);
    d.depthTest = true;
    d.depthWrite = true;
    d.depthFunc = TGfxPipelineDesc::kLess;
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
    if (!mScene || !mGBufferTerminal || !mGBufferFbo)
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
        TMesh& mesh = screen.mesh;
        if (!screen.fbo || mesh.vertices.count == 0 || mesh.indices.count == 0)
            continue;
        if (!mesh.vertexBuffer)
            mesh.vertexBuffer = mContext->createVertexBuffer(&mesh.vertices, "Screen::mMesh");
        if (!mesh.indexBuffer)
            mesh.indexBuffer = mContext->createIndexBuffer(&mesh.indices, "Screen::mMesh");
        if (!mesh.vertexBuffer || !mesh.indexBuffer)
            continue;
        if (!bound) {
            mContext->setFbo(mGBufferFbo, -1, mGBufferFbo);
            if (!mContext->setGfxPipeline(mGBufferTerminal))
                return;
            bindSceneTextures();
            bound = true;
        }
        mContext->transitionTexture(screen.fbo->colour[0], 8, ~0ull);
        auto* c = static_cast<GBufferTerminalBuffer*>(mContext->allocGfxConstants(1, sizeof(GBufferTerminalBuffer)));
        if (!c)
            continue;
        const TMat4 model = TMat4::fromTransform(screen.getRenderTransform());
        c->mubMvp = mViewProjection * model;
        c->mubModel = model;
        c->mubRandom = TVec4(random[0], random[1], std::clamp(screen.fxglitch, 0.0f, 1.0f), 0.0f);
        c->mubEffects = TVec4(screen.emissive, screen.fxraster, screen.fxca, screen.fxnoise);
        const float alpha = &screen == used ? 1.0f - std::clamp(mView.screenFade, 0.0f, 1.0f) : 1.0f;
        c->mubPicture = TVec4(1.0f / float(screen.resolution[0]), 1.0f / float(screen.resolution[1]), screen.fade, alpha);
        bindTextureTableAt(mContext, 2, {screen.fbo->colour[0]});
        mContext->drawMesh(mesh, 1, -1, 0);
    }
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

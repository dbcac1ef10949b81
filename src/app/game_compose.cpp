// The game's last drawing step of a frame: the main target (and the overlay target, where the
// back end has one) composed onto the back buffer through the scene renderer's "outcompose"
// pipeline, with 16 bytes of constants the game owns and writes every frame.
#include "app/game.h"
#include "render/renderer.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// The overlay's coverage below which its pixel counts as empty, and the picture's brightness.
const float kComposeConstants[4] = {0.03f, 1.0f, 0.0f, 0.0f};

} // namespace

bool Game::createComposeConstants()
{
    deleteBufferDeferred(mComposeConstants);
    mComposeConstants = nullptr;
    TBufferDesc desc;
    desc.bindFlags = TBufferDesc::kBindConstant;
    desc.size = sizeof kComposeConstants;
    const float zeros[4] = {};
    mComposeConstants = mRendererContext->createBuffer(&desc, zeros, "Renderer::OutcomposeBuffer");
    if (!mComposeConstants)
        TLog::print(LOG_ERROR, "Could not create the compose constants");
    return mComposeConstants != nullptr;
}

void Game::releaseComposeConstants()
{
    deleteBufferDeferred(mComposeConstants);
    mComposeConstants = nullptr;
}

void Game::composeFrame()
{
    mRendererContext->setFbo(nullptr, -1, nullptr);
    mRendererContext->resetRenderState();
    if (mComposeConstants)
        mRendererContext->updateBuffer(mComposeConstants, kComposeConstants, sizeof kComposeConstants, 0, false);
    mRenderer->compose(mComposeConstants, mComposeTarget, mOverlayTarget);
}

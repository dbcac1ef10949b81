// The game's side of the screens in the world: the player starting and stopping to use one
// (the camera turns to face it and eases back), drawing every screen's picture into its own
// frame buffer before the game view is rendered, and the switch sounds.
#include <cmath>

#include "app/game.h"
#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "render/renderer.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tprofile.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/screen.h"
#include "world/entity/shape.h"
#include "world/physics/geometry.h"
#include "world/scene/scene.h"

namespace {

// Whether a world box can be seen through a view-projection: it is outside only when all eight
// corners lie beyond one and the same clip plane.
bool boxIntersectsFrustum(const TAabb& box, const TMat4& viewProjection)
{
    TVec4 clip[8];
    for (int i = 0; i < 8; i++) {
        const TVec3 p((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                      (i & 4) ? box.max.z : box.min.z);
        clip[i] = viewProjection * TVec4(p.x, p.y, p.z, 1.0f);
    }
    for (int plane = 0; plane < 6; plane++) {
        bool allOutside = true;
        for (const TVec4& c : clip) {
            const float v = plane < 2 ? c.x : plane < 4 ? c.y : c.z;
            const bool outside = (plane & 1) ? v < -c.w : v > c.w;
            if (!outside) {
                allOutside = false;
                break;
            }
        }
        if (allOutside)
            return false;
    }
    return true;
}

TFbo* screenFramebuffer(TRendererContext& context, Screen& screen)
{
    if (screen.fbo)
        return screen.fbo;
    TFboDesc desc;
    desc.width = screen.resolution[0];
    desc.height = screen.resolution[1];
    desc.colourCount = 1;
    desc.colourFormats[0] = TF_RGBA8_UNORM;
    desc.filter = TTextureDesc::kFilterLinear;
    desc.address = TTextureDesc::kAddressClampToBorder;
    screen.fbo = context.createFbo(&desc, "Screen::mFbo");
    return screen.fbo;
}

} // namespace

void Game::useScreen(Screen* screen)
{
    if (!screen) {
        mScene->setPlayerScreen(nullptr);
        return;
    }
    // The view's extent at unit depth, from the directions through three corners and the centre
    // of the game view, in camera space.
    const int w = mWidth > 0 ? mWidth : 1, h = mHeight > 0 ? mHeight : 1;
    const TQuat inverse = mCamera->mTransform.rot.conjugate();
    const TVec3 centre = mGameCamera.screenToDirection(float(w) * 0.5f, float(h) * 0.5f, w, h);
    auto atUnitDepth = [&](float x, float y) {
        TVec3 d = mGameCamera.screenToDirection(x, y, w, h);
        const float along = d.dot(centre);
        if (along > 0.0f)
            d = d / along;
        return TQuat::rotate(inverse, d);
    };
    const TVec3 topLeft = atUnitDepth(0.0f, 0.0f);
    const TVec3 topRight = atUnitDepth(float(w), 0.0f);
    const TVec3 bottomLeft = atUnitDepth(0.0f, float(h));
    mCameraOverride = screen->playerViewTransform(topRight.x - topLeft.x, topLeft.y - bottomLeft.y, h);
    mScene->setPlayerScreen(screen);
}

void Game::updateScreenInUse()
{
    Screen* screen = mScene->playerScreen();
    if (!screen) {
        mCameraOverrideFade = clampf(mCameraOverrideFade - 0.04f, 0.0f, 1.0f);
        return;
    }
    if (!screen->hasTag("nocam"))
        mCameraOverrideFade = std::min(mCameraOverrideFade + 0.02f, 1.0f);
    // Once the view has arrived, the interact key steps back from the screen.
    if (mCameraOverrideFade == 1.0f && mGameInput->wasActionPressed(INPUT_ACTION_INTERACT))
        useScreen(nullptr);
}

void Game::drawScreenUis()
{
    if (!mRendererContext || !mScene)
        return;
    ProfilerScope scope(PROFILE_SCRIPT);
    const Screen* used = mScene->playerScreen();
    const TMat4 viewProjection = mGameCamera.projection() * mGameCamera.view();
    const TVec3 player = mPlayer ? mPlayer->mTransform.pos : TVec3();
    mScene->forEachOfKind(EntityKind::Screen, [&](Entity* e) {
        Screen& screen = *static_cast<Screen*>(e);
        if (!screen.enabled || screen.hasTag("disabled"))
            return;
        // A screen that is not in use, far away and out of view keeps last frame's picture.
        if (&screen != used && screen.ui() && screen.ui()->hasUi())
            if (Shape* shape = screen.getParentShape())
                if ((screen.drawPosition - player).length() > Screen::kDrawRange &&
                    !boxIntersectsFrustum(shape->worldBounds, viewProjection))
                    return;
        TFbo* target = screenFramebuffer(*mRendererContext, screen);
        if (!target)
            return;
        static const TColor kBlack(0.0f, 0.0f, 0.0f, 1.0f);
        mRendererContext->resetRenderState();
        mRendererContext->setFbo(target, -1, nullptr);
        mRendererContext->clear(true, false, false, &kBlack);
        const int width = int(screen.resolution[0]), height = int(screen.resolution[1]);
        if (ScreenUiHost* ui = screen.ui()) {
            const int32_t handle = screen.handle;
            ui->draw(target, width, height, screen.camera);
            // The screen's script may have deleted the screen (or what it sits on) while it drew.
            if (mScene->getEntity(handle) != &screen)
                return;
            const bool showCursor = &screen == used ? !screen.hasTag("nocursor")
                                                    : !screen.hasTag("noidlecursor") && !screen.hasTag("nocursor");
            if (screen.interactive && showCursor && mRenderer) {
                mRendererContext->setFbo(target, -1, nullptr);
                mRenderer->drawCursor(screen.camera, ui->cursor());
            }
        }
    });

    mRendererContext->resetRenderState();
}

void Game::screenSwitched(bool enabled)
{
    if (!mSoundManager)
        return;
    if (!enabled)
        mSoundManager->stopUiSounds();
    const TVec3 at = mPlayer ? mPlayer->mTransform.pos : TVec3();
    (enabled ? mSoundManager->screenOn : mSoundManager->screenOff).playAt(at, 1.0f, 1.0f, false);
}

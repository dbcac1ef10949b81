#include "app/game_ui.h"

#include "app/game.h"
#include "game/camera.h"
#include "platform/mods/mod_manager.h"
#include "render/renderer.h"
#include "script/ui/ui_pipelines.h"

int32_t GameUiLink::frameNumber() const
{
    return mGame.mFrameCount;
}

int32_t GameUiLink::outputWidth() const
{
    return mGame.mWidth;
}

int32_t GameUiLink::outputHeight() const
{
    return mGame.mHeight;
}

bool GameUiLink::usesGamepadPointer() const
{
    return mGame.usesGamepadPointer();
}

bool GameUiLink::focusNavigationActive() const
{
    return mGame.usesGamepadPointer() || mGame.mKeyNavigation;
}

bool GameUiLink::cursorShown() const
{
    return mGame.mCursorReleased;
}

const UiPipelines* GameUiLink::pipelines() const
{
    Renderer* renderer = mGame.mRenderer;
    if (!renderer)
        return nullptr;
    // Read afresh on every call: the temporary target is remade when the output size changes.
    UiPipelines& p = mPipelines;
    p.rect = renderer->uiRectPipeline(0);
    p.rectOutline = renderer->uiRectPipeline(1);
    p.roundedRect = renderer->uiRectPipeline(2);
    p.roundedRectOutline = renderer->uiRectPipeline(3);
    p.image = renderer->unlitTexturedPipeline();
    p.imageAlpha = renderer->unlitAlphaTexPipeline();
    p.imageOverlayAlpha = renderer->unlitAlphaTexOverlayPipeline();
    p.blur = renderer->hudBlurPipeline(false);
    p.blurVertical = renderer->hudBlurPipeline(true);
    p.textGlyphs = renderer->textGlyphPipeline();
    p.textRects = renderer->textRectPipeline();
    p.uiQuadMesh = &renderer->uiQuadMesh;
    p.uiAlphaQuadMesh = &renderer->uiAlphaQuadMesh;
    p.fullScreenTmpRgbFbo = renderer->fullScreenTmpRgbFbo();
    return &p;
}

FontRegistry* GameUiLink::fonts() const
{
    return mGame.mFontRegistry;
}

GameInput* GameUiLink::gameInput() const
{
    return mGame.mGameInput;
}

const TCamera* GameUiLink::gameCamera() const
{
    return &mGame.mGameCamera;
}

TVec3 GameUiLink::cameraPosition() const
{
    return mGame.mCamera ? mGame.mCamera->mTransform.pos : TVec3();
}

TQuat GameUiLink::cameraRotation() const
{
    return mGame.mCamera ? mGame.mCamera->mTransform.rot : TQuat();
}

const TCamera* GameUiLink::uiCamera() const
{
    return &mGame.mUiCamera;
}

TVec2 GameUiLink::distortPixel(const TVec2& pixel) const
{
    return mGame.worldToPixel(pixel);
}

TVec3 GameUiLink::pixelToWorldDirection(const TVec2& pixel) const
{
    return mGame.pixelToWorld(pixel);
}

void GameUiLink::setCursorState(int32_t state)
{
    mGame.mCursorReleasedRequest = state != 1 && state != 2;
    mGame.mGamepadPointerRequest = state == 2;
    mGame.mCursorHoldRequest = true;
}

void GameUiLink::makeInteractive(ScriptCore* script)
{
    mGame.requestUiInteraction(reinterpret_cast<uint64_t>(script));
}

void GameUiLink::reloadPadBindings()
{
    mGame.applyGamepadBindings();
}

void GameUiLink::refreshModTexts()
{
    if (mGame.mModManager)
        mGame.mModManager->refreshLocalisedTexts();
}

void GameUiLink::startLevel(const TString& id, const TString& file, const TString& layers, bool instant)
{
    LevelInfo info;
    info.id = id;
    info.path = file;
    info.layers = layers;
    if (mGame.mModManager)
        if (const ModInfo* mod = mGame.mModManager->findModByPath(file))
            info.modId = mod->id;
    mGame.mStartedFromEditor = false;
    mGame.startLevel(info, instant);
}

void GameUiLink::requestMenu()
{
    mGame.requestState(GAME_STATE_MENU, false, false);
}

void GameUiLink::requestQuit()
{
    mGame.requestState(GAME_STATE_QUIT, false, false);
}

void GameUiLink::startUi(const TString& path)
{
    mGame.mUiScreenPath = path;
    mGame.requestState(GAME_STATE_UI, false, false);
}

void GameUiLink::requestQuicksave()
{
    if (mGame.getState() == GAME_STATE_PLAY)
        mGame.requestQuicksave();
}

void GameUiLink::requestQuickload()
{
    mGame.requestQuickload();
}

// The player's eye in water: the flag the renderer's underwater look and the player's breath
// read, a splash as the eye goes under or comes up, and the underwater ambience meanwhile.
#include "app/game.h"
#include "audio/soundmanager.h"
#include "game/player.h"
#include "world/scene/scene.h"

void Game::updateHeadUnderWater()
{
    const bool wasUnder = mPlayer->mHeadUnderWater;
    const bool under = mScene->isPointInWater(mPlayer->mCameraTransform.pos);
    mPlayer->mHeadUnderWater = under;
    if (!mSoundManager)
        return;
    if (under != wasUnder)
        mSoundManager->splashBanks[0].playAt(mPlayer->mTransform.pos, 1.0f, 1.0f, false);
    if (under)
        mSoundManager->underwaterLoop.playAt(mPlayer->mTransform.pos, 1.0f, 1.0f, false);
}

#include "audio/soundmanager.h"

static float clampLevel(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 10.0f ? 10.0f : v;
}

void SoundManager::loadBanks()
{
    mBanksLoaded = false;
}

void SoundManager::finishBankLoading()
{
    mBanksLoaded = true;
}

void SoundManager::update()
{
    mAppliedMusicMute = mMusicMute;
    mMusicMute = 0.0f;
}

void SoundManager::tick()
{
    mSteps++;
}

void SoundManager::resetVoices()
{
    mMusicPath = TString();
    mMusicMute = 0.0f;
    mAppliedMusicMute = 0.0f;
}

void SoundManager::fadeOutUnfocused()
{
    mMasterLevel = clampLevel(mMasterLevel - 0.1f);
}

void SoundManager::setMasterLevel(float level)
{
    mMasterLevel = clampLevel(level);
}

void SoundManager::raiseMusicMute(float level)
{
    if (level > mMusicMute)
        mMusicMute = level;
}

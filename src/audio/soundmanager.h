// SoundManager: the game-level sound manager - music, the master level that fades follow, and
// the per-frame and per-step bookkeeping. The game object owns one per run and drives it from
// the main thread. No output device or mixer is attached yet: the levels and the music request
// are kept so that the game's fades and state changes behave as they will with sound.
#pragma once

#include "tlib/base/tstring.h"

class SoundManager {
public:
    SoundManager() = default;
    ~SoundManager() = default;
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Starts loading the built-in banks; finishBankLoading waits for them.
    void loadBanks();
    void finishBankLoading();
    bool banksLoaded() const { return mBanksLoaded; }

    // Per frame: applies the music mute level (then resets it).
    void update();
    // One fixed step of bookkeeping.
    void tick();

    void playMusic(const TString& path) { mMusicPath = path; }
    void stopMusic() { mMusicPath = TString(); }
    const TString& musicPath() const { return mMusicPath; }
    // Clears the music and resets every voice to its defaults.
    void resetVoices();
    void reloadChangedSounds() {}

    // Lowers the master level by 0.1, within 0..10 (once per pass while the window is inactive).
    void fadeOutUnfocused();
    void suspend() { mSuspended = true; }
    void resume() { mSuspended = false; }
    bool isSuspended() const { return mSuspended; }

    // The mixer's master level, 0..10.
    float masterLevel() const { return mMasterLevel; }
    void setMasterLevel(float level);
    // Raised by scripts (to the larger of the current and requested); reset by update.
    float musicMuteLevel() const { return mMusicMute; }
    void raiseMusicMute(float level);

    int stepCount() const { return mSteps; }

private:
    TString mMusicPath;
    float mMasterLevel = 1.0f;
    float mMusicMute = 0.0f;
    float mAppliedMusicMute = 0.0f;
    int mSteps = 0;
    bool mBanksLoaded = false;
    bool mSuspended = false;
};

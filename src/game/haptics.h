// HapticManager: plays gamepad rumble and trigger effects by name. The game object owns one
// and updates it twice per frame; leaving a level stops every effect. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tarray.h"

class HapticManager {
public:
    HapticManager() = default;
    void play(const TString& effect) { mPlaying.push(effect); }
    void update(float dt) { (void)dt; }
    void stopAll() { mPlaying.clear(); }
    int32_t playingCount() const { return mPlaying.count(); }

private:
    TArray<TString> mPlaying;
};

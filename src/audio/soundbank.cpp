// Playing banks and driving loops.
#include "audio/soundbank.h"

#include <cmath>

#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"

// Chooses which variant of a bank sounds and glides loops toward what was asked of them. A bank's
// play goes through pickVariant, which refuses plays that come too soon, and then to a voice pool.
// A loop has one voice of its own: playAt and request only leave a wish in frameRequest or
// stepRequest, and update, run once per frame, moves `current` toward the louder one and starts or
// stops the voice.
float moveToward(float value, float target, float step)
{
    return value + clampf(target - value, -step, step);
}

// ---- Banks --------------------------------------------------------------------------------------

SoundBank::~SoundBank()
{
    // The decode's thread may hold variants of this bank: it ends first.
    dropLoadInSlices(loadInSlices);
    unload();
}

TAudioSample* SoundBank::pickVariant(float intensity)
{
    const SoundGameState& game = manager->game;
    float elapsed = float(game.stepCount - lastTick) * game.fixedStep;
    // A play more than twice as loud as the last accepted one skips the wait: after 0.3, one at
    // 0.7 passes at once, one at 0.5 does not.
    if (intensity > 2.0f * lastVolume)
        elapsed = minInterval;
    const int n = variants.count();
    if (n == 0)
        return nullptr;
    // A step count that has gone back below lastTick gives a negative time, which counts as long
    // enough; otherwise the bank would stay mute until the count caught up.
    if (minInterval > elapsed && elapsed >= 0.0f)
        return nullptr;
    // A xorshift step: from a state other than 0 it never reaches 0, where it would stick. The
    // empty bank has returned already, so the modulo never divides by 0.
    auto draw = [this, n] {
        variantState ^= variantState << 13;
        variantState ^= variantState >> 17;
        variantState ^= variantState << 5;
        return int((variantState >> 8) % uint32_t(n));
    };
    int i = draw();
    // Draws again until the variant differs from the last; with a single variant that would never
    // end, hence the test of n.
    while (i == lastVariant && n > 1)
        i = draw();
    lastVariant = i;
    lastVolume = intensity;
    lastTick = game.stepCount;
    return variants[i];
}

TAudioSample* SoundBank::pickVariantAt(int index, float intensity)
{
    const SoundGameState& game = manager->game;
    float elapsed = float(game.stepCount - lastTick) * game.fixedStep;
    if (intensity > 2.0f * lastVolume)
        elapsed = minInterval;
    if (index < 0 || index >= variants.count())
        return nullptr;
    if (minInterval > elapsed)
        return nullptr;
    lastVariant = index;
    lastVolume = intensity;
    lastTick = game.stepCount;
    return variants[index];
}

uint32_t SoundBank::playAt(const TVec3& position, float volume, float pitch, bool registerLoudest)
{
    if (loading())
        return 0;
    float pan = 0.0f;
    float panAmount = 0.0f;
    const float g = clampf(manager->listenerGain(position, range, &pan, &panAmount) * volume, 0.0f, 1.0f);
    TAudioSample* s = pickVariant(g);
    if (!s)
        return 0;
    // Offered before the audibility test and without the distance gain, so a play too faint here
    // to get a voice still counts.
    if (registerLoudest)
        manager->offerLoudest(volume * s->loudness, position);
    if (!(g > 0.01f))
        return 0;
    return manager->worldPool->play(s, g, pitch, pan, panAmount);
}

uint32_t SoundBank::play(float volume)
{
    if (loading())
        return 0;
    TAudioSample* s = pickVariant(volume);
    if (!s)
        return 0;
    return manager->playerPool->play(s, volume, 1.0f, 0.0f, 1.0f);
}

void SoundBank::unload()
{
    for (TAudioSample* s : variants)
        s->release();
    variants.clear();
    resolvedPath = TString();
}

// ---- Loops --------------------------------------------------------------------------------------

SoundLoop::~SoundLoop()
{
    dropLoadInSlices(loadInSlices);
    unload();
}

void SoundLoop::playAt(const TVec3& position, float volume, float pitch, bool registerLoudest)
{
    if (volume == 0.0f || loading())
        return;
    if (registerLoudest)
        manager->offerLoudest(volume * (sample ? sample->loudness : 0.0f), position);
    float pan = 0.0f;
    float panAmount = 0.0f;
    const float g = clampf(manager->listenerGain(position, range, &pan, &panAmount) * volume, 0.0f, 1.0f);
    request(g, pitch, pan, panAmount);
}

void SoundLoop::request(float gain, float pitch, float pan, float panAmount)
{
    if (!(gain >= 0.01f))
        return;
    LoopRequest& slot = manager->game.inFixedStep ? stepRequest : frameRequest;
    // The louder request replaces the slot whole, so gain, pitch and pan come from one caller; on
    // a tie the earlier stays.
    if (gain > slot.gain)
        slot = LoopRequest{gain, pitch, pan, panAmount};
}

void SoundLoop::update()
{
    LoopRequest t = frameRequest.gain > stepRequest.gain ? frameRequest : stepRequest;
    if (current.gain == 0.0f && t.gain > 0.0f) {
        // A loop that starts does not sweep into place.
        current.pitch = t.pitch;
        current.pan = t.pan;
        current.panAmount = t.panAmount;
    } else if (t.gain == 0.0f && current.gain > 0.0f) {
        // A loop that stops fades out where it is.
        t.pitch = current.pitch;
        t.pan = current.pan;
        t.panAmount = current.panAmount;
    }
    const SoundGameState& game = manager->game;
    // Scales the step to the frame's length: fadeRate 0.1 with a frame of two fixed steps gives
    // 0.2, so a full fade takes ten fixed steps at any frame rate.
    const float s = game.fixedStep > 0.0f ? game.frameTime * fadeRate / game.fixedStep : fadeRate;
    current.gain = moveToward(current.gain, t.gain, s);
    current.pitch = moveToward(current.pitch, t.pitch, s);
    current.panAmount = moveToward(current.panAmount, t.panAmount, s);
    float m = current.pan;
    // Pan is an angle, so the glide takes the short way round. From -3.0 to 3.0 the gap is 6.0, so
    // m becomes 3.28 and a step of 0.1 gives 3.18; the voice gets it clamped to pi.
    if (std::fabs(t.pan - m) > kPi)
        m -= (m > 0.0f ? 1.0f : (m < 0.0f ? -1.0f : 0.0f)) * 2.0f * kPi;
    current.pan = m + clampf(t.pan - m, -s, s);

    if (voice) {
        if (current.gain < 0.001f) {
            current.gain = 0.0f;
            voice->volume = 0.0f;
            if (voice->playing)
                voice->stop();
        } else {
            voice->volume = clampf(current.gain, 0.0f, 10.0f);
            voice->pitch = clampf(current.pitch, 0.0f, 10.0f);
            voice->panAmount = clampf(current.panAmount, 0.0f, 1.0f);
            voice->pan = clampf(current.pan, -kPi, kPi);
            if (!voice->playing)
                voice->start();
        }
    }
    // Only the frame's request ends here. The fixed step's stays until clearStepRequest or
    // clearRequests, so a frame without a fixed step does not start a fade.
    frameRequest = LoopRequest();
}

void SoundLoop::clearRequests()
{
    frameRequest = LoopRequest();
    stepRequest = LoopRequest();
    current = LoopRequest();
    if (voice)
        voice->stop();
}

void SoundLoop::unload()
{
    if (voice) {
        // The voice goes before the sample and the stream, since it may still be reading from
        // them.
        voice->stop();
        voice->setSource(nullptr);
        voice->destroyVoice();
        voice = nullptr;
    }
    if (sample) {
        sample->release();
        sample = nullptr;
    }
    delete stream;
    stream = nullptr;
}

void SoundLoop::setGroup(TAudioChannel* newGroup)
{
    if (newGroup == group)
        return;
    if (voice) {
        voice->stop();
        voice->setSource(nullptr);
        voice->destroyVoice();
        voice = nullptr;
    }
    if (newGroup) {
        voice = newGroup->createChild();
        if (sample) {
            voice->setSource(sample);
            voice->looping = true;
            // Silent until the next update, which gives the new voice the gain in `current` and
            // starts it; a loop that was sounding does not fade in again.
            voice->volume = 0.0f;
        }
    }
    group = newGroup;
}

float SoundLoop::position()
{
    return voice ? voice->getPosition() : 0.0f;
}

void SoundLoop::setPosition(float seconds)
{
    if (voice)
        voice->setPosition(seconds);
}

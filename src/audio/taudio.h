// TAudio: the software mixer. It owns the channel tree (groups and voices, taudiochannel.h), the
// sounds (TAudioSample, taudiosample.h), the streaming thread that keeps streamed sounds filled,
// and uses one output device (TAudioDevice) that pulls mixed 16-bit PCM through render. The
// sound manager creates one; the game thread calls every operation, the device's thread calls
// render and the streaming thread refills streams, all under the one recursive mixer lock.
//
//   TAudio* mixer = new TAudio(device);             // starts the device and the streaming thread
//   TAudioSample* s = mixer->loadSample("data/snd/clickup.ogg");
//   TAudioChannel* voice = mixer->createGroup(0, 8)->createChild();
//   voice->setSource(s); voice->start();
#pragma once

#include <cstdint>

#include "audio/taudiochannel.h"
#include "tlib/base/tthread.h"

class TAudioDevice;
class TAudioStream;
class TAudioStreamingThread;
class TInputStream;
class TString;

// What a device pulls from: fills `bytes` bytes of interleaved int16 for an output and a list.
class TAudioSource {
public:
    virtual void render(int16_t* buffer, int bytes, uint8_t output, uint8_t list) = 0;
    virtual ~TAudioSource() = default;
};

class TAudio : public TAudioSource, public TAudioBase {
public:
    // One render mixes at most this many frames at once; longer requests are cut into pieces.
    static constexpr int kMaxFrames = 8192;
    static constexpr int kMainList = 8;

    // Reads the rate from the device, starts the streaming thread, then the device.
    explicit TAudio(TAudioDevice* device);
    // Stops the device and the streaming thread, destroys every group and frees every sample.
    ~TAudio() override;

    // Mixes the groups filed under the output's list into `bytes` bytes of the device's
    // channel count (at most 8 are mixed; further channels get silence).
    void render(int16_t* buffer, int bytes, uint8_t output, uint8_t list) override;

    // Switches devices: the old one is stopped before the mixer lock is taken (its callback may
    // be waiting for that lock), the new one started after it is released.
    void setDevice(TAudioDevice* next);
    TAudioDevice* getDevice();

    // A group filed under the output (0 or 1) and list (8 main, else a sub-list).
    TAudioChannel* createGroup(uint8_t output, uint8_t list);
    void deleteAllGroups();

    // ---- Sounds (taudiosample.cpp) --------------------------------------------------------------
    // A decoded sound from interleaved 16-bit PCM of 1 or 2 channels, converted to the mixer's
    // rate. Null (with an ERROR) for other channel counts, a rate below 1,000 Hz, or a result
    // too large to hold. The caller keeps its data.
    TAudioSample* createSample(const int16_t* data, int64_t bytes, int sourceRate, int channels);
    // A streamed sound over a stream the caller owns (and deletes after releasing the sample).
    TAudioSample* createStreamSample(TAudioStream* stream, int sourceRate, int channels);
    // Decodes a ".wav" or ".ogg" file (or its ".skv" twin, always Ogg). Null when missing or bad.
    TAudioSample* loadSample(const TString& path);
    // Decodes an open stream of `size` bytes by extension ("wav" or "ogg"). A sound is admitted
    // by the length it declares (an Ogg's pages, a WAV's data chunk) before it is decoded: one
    // that states none, or
    // more than a sound held decoded may have, is refused with a WARNING naming `name`; under a
    // TChargeTo its bytes are charged to that account (tlib/base/tcost_account.h) for as long as
    // the sample lives, and it may hold at most kMaxChargedSoundBytes. The decode never passes
    // what the pages state (plus one block).
    TAudioSample* decodeSample(TInputStream& input, uint32_t size, const TString& extension,
                               const TString& name = TString());
    // The most a sound decoded for a mod or a level (under a TChargeTo) may hold: 3 min 38 s of
    // stereo at the mixer's 48 kHz, whatever the file's own rate, so that an ordinary song of
    // three minutes (34.6 MB held) is held; a longer track streams with PlayMusic.
    static constexpr int64_t kMaxChargedSoundBytes = int64_t(40) << 20;
    int64_t loadedSampleBytes();
    int64_t streamingSampleBytes();
    // Frees now the released samples no playing voice uses (and gives their bytes back to their
    // accounts), as the next sample's creation would.
    void freeReleased();

    TRecursiveMutex lock;
    TAudioDevice* device = nullptr;
    TAudioStreamingThread* streamingThread = nullptr;
    TInlineArray<TAudioChannel*, 4> mainLists[2];
    TInlineArray<TInlineArray<TAudioChannel*, 4>*, 8> subLists[2];
    TInlineArray<TAudioSample*, 64> samples;
    int32_t sampleRate = 48000;

private:
    friend class TAudioChannel;
    friend class TAudioSample;

    TArray<TAudioChannel*>& groupList(uint8_t output, uint8_t list);
    void renderFrames(int16_t* out, const TArray<TAudioChannel*>& groups, int channels, int mixChannels, int frames);
    // Frees released samples that no playing voice uses. Under the lock.
    void collectReleased();
    bool isSampleInUse(const TAudioSample* sample);
    void freeSample(TAudioSample* sample);
    TAudioSample* decodeOggSample(TInputStream& input, uint32_t size, const TString& name);
    TAudioSample* decodeWavSample(TInputStream& input, uint32_t size, const TString& name);

    // Scratch of the mix, 8 channels x kMaxFrames floats each, allocated by the first render:
    // the master sum (A), the next group (B) and the next voice of a group (C).
    float* mScratchA[TAudioChannel::kMaxChannels] = {};
    float* mScratchB[TAudioChannel::kMaxChannels] = {};
    float* mScratchC[TAudioChannel::kMaxChannels] = {};
    float* mScratchBlock = nullptr;
};

// Holds the mixer lock for a block.
class TAudioLock {
public:
    explicit TAudioLock(TAudio* mixer) : mMixer(mixer) { mMixer->lock.lock(); }
    ~TAudioLock() { mMixer->lock.unlock(); }
    TAudioLock(const TAudioLock&) = delete;
    TAudioLock& operator=(const TAudioLock&) = delete;

private:
    TAudio* mMixer;
};

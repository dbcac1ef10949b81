// The mixer object, its group lists and the master steps of the render.
#include "audio/taudio.h"

#include <cstring>

#include "audio/taudiodevice.h"
#include "audio/taudiosample.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"

// The sample rate is settled and the streaming thread started before device->start, because the
// device may call render as soon as it runs. Without a device, or when it reports a rate of 0 or
// less, the rate is 48000.
TAudio::TAudio(TAudioDevice* outputDevice) : TAudioBase(this), device(outputDevice)
{
    const int rate = device ? device->sampleRate(0, kMainList) : 0;
    sampleRate = rate > 0 ? rate : 48000;
    streamingThread = new TAudioStreamingThread(this);
    streamingThread->start();
    if (device)
        device->start(this);
}

// Stops whatever may still use the mixer before freeing anything: first the device, then the
// streaming thread, both outside the mixer lock for the reason given in setDevice. The device is
// only stopped here, not deleted.
TAudio::~TAudio()
{
    if (device)
        device->stop();
    streamingThread->requestQuit();
    streamingThread->join();
    delete streamingThread;
    streamingThread = nullptr;

    // deleteAllGroups takes this lock again, so the code relies on the lock being re-entrant on
    // one thread.
    TAudioLock hold(this);
    deleteAllGroups();
    for (TAudioSample* s : samples)
        delete s;
    samples.clear();
    for (int output = 0; output < 2; output++) {
        for (TInlineArray<TAudioChannel*, 4>* list : subLists[output])
            delete list;
        subLists[output].clear();
    }
    TFreeFunc(mScratchBlock);
}

// Null is allowed and leaves the mixer without a device. The previous device is stopped but stays
// undeleted.
void TAudio::setDevice(TAudioDevice* next)
{
    TAudioDevice* old;
    {
        TAudioLock hold(this);
        old = device;
    }
    // The old device's callback may be waiting for the mixer lock right now while holding its
    // own: stopping it must not happen under the mixer lock.
    if (old)
        old->stop();
    {
        TAudioLock hold(this);
        device = next;
    }
    if (next)
        next->start(this);
}

TAudioDevice* TAudio::getDevice()
{
    TAudioLock hold(this);
    return device;
}

// Any nonzero output counts as 1. Missing sub-lists are created up to the index asked for: with
// two present, list 4 adds three. As this can grow the array, callers hold the mixer lock.
TArray<TAudioChannel*>& TAudio::groupList(uint8_t output, uint8_t list)
{
    output = output ? 1 : 0;
    if (list == kMainList)
        return mainLists[output];
    TInlineArray<TInlineArray<TAudioChannel*, 4>*, 8>& lists = subLists[output];
    while (lists.count() <= int32_t(list))
        lists.push(new TInlineArray<TAudioChannel*, 4>());
    return *lists[list];
}

TAudioChannel* TAudio::createGroup(uint8_t output, uint8_t list)
{
    TAudioLock hold(this);
    TAudioChannel* group = new TAudioChannel(this, true);
    group->output = output ? 1 : 0;
    group->list = list;
    groupList(group->output, list).push(group);
    return group;
}

// Takes the first group again and again instead of iterating, since destroyGroup is expected to
// remove the group from its list; otherwise the loops would not end. The emptied sub-lists remain.
void TAudio::deleteAllGroups()
{
    TAudioLock hold(this);
    for (int output = 0; output < 2; output++) {
        while (!mainLists[output].isEmpty())
            mainLists[output][0]->destroyGroup();
        for (TInlineArray<TAudioChannel*, 4>* list : subLists[output])
            while (!list->isEmpty())
                (*list)[0]->destroyGroup();
    }
}

// Fills the whole buffer with interleaved 16-bit samples, holding the lock throughout so that
// groups cannot change during a mix.
void TAudio::render(int16_t* buffer, int bytes, uint8_t output, uint8_t list)
{
    if (!buffer || bytes <= 0)
        return;
    TAudioLock hold(this);
    // Allocated once, at the first render: one block cut into three sets of channel buffers, each
    // kMaxFrames floats long.
    if (!mScratchBlock) {
        const uint64_t channelFloats = kMaxFrames;
        mScratchBlock = static_cast<float*>(TAllocFunc(3 * TAudioChannel::kMaxChannels * channelFloats * sizeof(float)));
        for (int k = 0; k < TAudioChannel::kMaxChannels; k++) {
            mScratchA[k] = mScratchBlock + (0 * TAudioChannel::kMaxChannels + k) * channelFloats;
            mScratchB[k] = mScratchBlock + (1 * TAudioChannel::kMaxChannels + k) * channelFloats;
            mScratchC[k] = mScratchBlock + (2 * TAudioChannel::kMaxChannels + k) * channelFloats;
        }
    }
    const int channels = device ? device->channels(output, list) : 0;
    if (channels < 1 || !enabled) {
        memset(buffer, 0, size_t(bytes));
        return;
    }
    // Two bytes per sample: 10 stereo bytes give 2 frames, so 8 bytes are used and the last 2 are
    // zeroed.
    const int frames = bytes / (channels * 2);
    // Bytes that make no whole frame are silence.
    const int used = frames * channels * 2;
    if (used < bytes)
        memset(reinterpret_cast<uint8_t*>(buffer) + used, 0, size_t(bytes - used));

    const TArray<TAudioChannel*>& groups = groupList(output, list);
    // More channels than the mix has get silence; more frames than the scratch holds are mixed
    // in pieces.
    const int mixChannels = channels < TAudioChannel::kMaxChannels ? channels : TAudioChannel::kMaxChannels;
    for (int done = 0; done < frames;) {
        const int n = frames - done < kMaxFrames ? frames - done : kMaxFrames;
        renderFrames(buffer + int64_t(done) * channels, groups, channels, mixChannels, n);
        done += n;
    }
}

// The first enabled group mixes straight into A; later ones go through B and are added. Neither
// buffer is cleared beforehand, so mixChildren must overwrite all the frames it is given.
void TAudio::renderFrames(int16_t* out, const TArray<TAudioChannel*>& groups, int channels, int mixChannels, int frames)
{
    bool mixed = false;
    for (TAudioChannel* group : groups) {
        if (!group->enabled)
            continue;
        if (!mixed) {
            group->mixChildren(mScratchA, mixChannels, frames);
            mixed = true;
            continue;
        }
        group->mixChildren(mScratchB, mixChannels, frames);
        for (int k = 0; k < mixChannels; k++) {
            float* __restrict a = mScratchA[k];
            const float* __restrict b = mScratchB[k];
            for (int i = 0; i < frames; i++)
                a[i] += b[i];
        }
    }
    // Without a group the master effects run on silence rather than on the last buffer.
    if (!mixed)
        for (int k = 0; k < mixChannels; k++)
            memset(mScratchA[k], 0, sizeof(float) * uint64_t(frames));
    for (TAudioEffect* effect : effects)
        effect->process(mScratchA, mixChannels, frames);

    if (!mixed) {
        memset(out, 0, sizeof(int16_t) * uint64_t(frames) * uint64_t(channels));
        return;
    }
    for (int k = 0; k < mixChannels; k++) {
        const float* in = mScratchA[k];
        int16_t* o = out + k;
        for (int i = 0; i < frames; i++) {
            float v = in[i];
            v = v > 1.0f ? 1.0f : v;
            v = v < -1.0f ? -1.0f : v;
            // NaN passes both clamps because its comparisons are false; only NaN differs from
            // itself, and converting it to an integer would be undefined.
            if (v != v)
                v = 0.0f;
            // Scaling by 32767 keeps both ends in range: 1.0 gives 32767, -1.0 gives -32767, and
            // 0.5 truncates to 16383.
            o[int64_t(i) * channels] = int16_t(v * 32767.0f);
        }
    }
    for (int k = mixChannels; k < channels; k++)
        for (int i = 0; i < frames; i++)
            out[int64_t(i) * channels + k] = 0;
}

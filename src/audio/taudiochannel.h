// Mix groups, voices and voice pools: the channel tree of the mixer (TAudio). A group is made by
// TAudio::createGroup and holds voices; a voice plays one TAudioSample. The game thread builds
// the tree and starts, stops and repositions voices through the locked operations below; the
// device's thread renders it under the mixer lock. volume, pitch, pan, panAmount, enabled and
// looping are written by the game thread without the lock: the render reads each once per buffer
// and spreads every gain change over that buffer.
//
//   TAudioChannel* group = mixer->createGroup(0, 8);
//   TAudioChannelPool pool(group, 16);
//   uint32_t handle = pool.play(sample, 1.0f, 1.0f, 0.0f, 0.0f);
//   if (TAudioChannel* voice = pool.findVoice(handle)) voice->volume = 0.5f;
#pragma once

#include <cstdint>

#include "audio/taudioeffect.h"
#include "tlib/base/tarray.h"

class TAudio;
class TAudioSample;

// The header shared by the mixer's master node, groups and voices.
class TAudioBase {
public:
    explicit TAudioBase(TAudio* owner) : mixer(owner) {}
    TAudioBase(const TAudioBase&) = delete;
    TAudioBase& operator=(const TAudioBase&) = delete;

    // Both take the mixer lock. removeEffect removes every occurrence.
    void addEffect(TAudioEffect* effect);
    void removeEffect(TAudioEffect* effect);

    TAudio* mixer;
    TInlineArray<TAudioEffect*, 4> effects;  // not owned
    TAudioFloat volume{1.0f};
    TAudioFloat pitch{1.0f};
    // Direction in radians: 0 ahead, negative left, positive right, ±pi behind.
    TAudioFloat pan{0.0f};
    // How much of the gain follows the direction: 0 none, 1 fully.
    TAudioFloat panAmount{0.0f};
    TAudioFlag enabled{true};
};

// A group or a voice.
class TAudioChannel : public TAudioBase {
public:
    static constexpr int kMaxChannels = 8;

    // ---- Groups ------------------------------------------------------------------------------
    // A new voice of this group.
    TAudioChannel* createChild();
    // Destroys the group's voices, unfiles the group and frees it.
    void destroyGroup();

    // ---- Voices ------------------------------------------------------------------------------
    // Unlinks the voice from its group and frees it; its effects are not freed.
    void destroyVoice();
    void start();
    void stop();
    // A new source (or none); position back to 0, gains reset, playing unchanged.
    void setSource(TAudioSample* sample);
    // Seconds into the source (a stream seeks); nothing without a source.
    void setPosition(float seconds);
    float getPosition();

    bool isGroup() const { return group; }

    // Group fields.
    TInlineArray<TAudioChannel*, 8> children;
    uint8_t output = 0;
    uint8_t list = 8;  // 8: the output's main list, else a sub-list index

    // Voice fields.
    TAudioChannel* parent = nullptr;
    TAudioSample* source = nullptr;
    TAudioFlag playing{false};
    int32_t position = 0;  // in source frames
    TAudioFlag looping{false};
    float gains[kMaxChannels];  // applied by the previous render; -1: none yet

private:
    friend class TAudio;
    TAudioChannel(TAudio* owner, bool isGroup);
    ~TAudioChannel() = default;

    void resetGains();
    // The render path, under the mixer lock: a group sums its playing voices into buffers.
    void mixChildren(float* const* buffers, int channels, int frames);
    void renderVoice(float* const* buffers, int channels, int frames);
    void renderDecoded(float* left, float* right, int frames, double pitch);
    void renderStream(float* left, float* right, int frames, double pitch);
    void applyGains(float* const* buffers, int channels, int frames);

    bool group;
};

// A fixed set of voices of one group, played by handle. Used from one thread. Handles come
// from one sequence for the whole process, so a handle of one pool is no handle of another;
// they run from 1 to kMaxHandle and then start again at 1, skipping any a voice of the pool
// still carries: scripts hold them as Lua numbers, and every handle up to 2^24 is exact in a
// float.
class TAudioChannelPool {
public:
    static constexpr uint32_t kMaxHandle = 1u << 24;

    struct Entry {
        TAudioChannel* voice;
        uint32_t handle;   // 0 until first played
        uint64_t started;  // the pool's count of plays when this voice last started
    };

    TAudioChannelPool(TAudioChannel* group, int count);
    ~TAudioChannelPool();
    TAudioChannelPool(const TAudioChannelPool&) = delete;
    TAudioChannelPool& operator=(const TAudioChannelPool&) = delete;

    // Plays on the first idle voice, else on the one started longest ago. Volume and pitch are
    // clamped to 0..10, pan to ±pi (not a number: -pi), panAmount to 0..1. The new handle, 0 for
    // an empty pool.
    uint32_t play(TAudioSample* sample, float volume, float pitch, float pan, float panAmount);
    // The voice that carries the handle; null for 0 and for a handle no voice carries.
    TAudioChannel* findVoice(uint32_t handle) const;
    void stopAll();
    // Stops every voice playing one of the samples (their release can then free them).
    void stopPlaying(const TArray<TAudioSample*>& samples);
    // Where the process's handles continue from (tests start near the end of the range).
    static void setNextHandle(uint32_t handle);

    TInlineArray<Entry, 16> voices;

private:
    uint64_t mPlays = 0;
};

// Sounds of the mixer. A decoded TAudioSample holds a whole sound as 16-bit PCM at the mixer's
// rate; a streamed one holds a TAudioStream (a file decoder the caller owns) and a ring of
// decoded bytes that the streaming thread keeps filled up to 256 KB ahead. Samples are made by
// TAudio (createSample, createStreamSample, loadSample), released by their user and freed by the
// mixer once no playing voice uses them. Every field is read and written under the mixer lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tstream.h"
#include "tlib/base/tthread.h"

class TAudio;

// A streamed source: a decoder that delivers interleaved 16-bit PCM on demand.
class TAudioStream {
public:
    virtual ~TAudioStream() = default;
    // Up to `bytes` bytes into buffer; fewer only at the end of the stream, or while a seek
    // walks to its frame (seekWalking).
    virtual int read(int16_t* buffer, int bytes) = 0;
    // Frames of one whole pass, 0 until known.
    virtual int length() = 0;
    virtual int position() = 0;
    virtual void seek(int frame) = 0;
    // A seek is on its way to its frame a step at each read: what a read delivers short of what
    // was asked is no end of the stream, and the voice plays silence until it arrives.
    virtual bool seekWalking() { return false; }
};

class TCostAccount;

class TAudioSample {
public:
    // A stream buffers at most this much ahead; one refill adds at most kRefillBytes.
    static constexpr int kMaxBufferedBytes = 262144;
    static constexpr int kRefillBytes = 8192;

    // Marks the sample dead: silent from now on, never refilled, freed by a later collection
    // once no playing voice uses it. The caller must not touch it afterwards.
    void release();
    // Tops the ring up by one step from the stream. Under the mixer lock.
    void refill();

    TAudio* mixer = nullptr;
    bool alive = true;
    int32_t sampleRate = 0;
    bool stereo = false;
    TAudioStream* stream = nullptr;  // not owned; null for a decoded sample
    int16_t* data = nullptr;         // owned; null for a streamed sample
    int32_t frames = 0;
    float loudness = 0.0f;           // peak of the level envelope; 0 for a stream
    TRingBufferStream buffer{256};
    bool ended = false;              // the stream delivered less than asked
    TCostAccount* account = nullptr; // what data is charged to (none for the game's own sounds)
    int64_t accountBytes = 0;

private:
    friend class TAudio;
    TAudioSample() = default;
    ~TAudioSample();
};

// Refills every live streamed sample of its mixer once per 33 ms. Created, started, stopped and
// deleted by the mixer.
class TAudioStreamingThread : public TThread {
public:
    static constexpr int kPeriodMs = 33;

    explicit TAudioStreamingThread(TAudio* mixer);
    void run() override;
    // Asks the thread to end; the owner joins it.
    void requestQuit();

    TAudio* owner;
    std::atomic<bool> quit{false};

private:
    TEvent mWake;
};

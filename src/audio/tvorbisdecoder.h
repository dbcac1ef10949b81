// TVorbisDecoder: Ogg Vorbis to interleaved signed 16-bit PCM over libogg and libvorbis, read
// from a TInputStream in chunks of at most 4 KB and never past the byte count it was given.
// Whole sounds decode with decodeAll; streams read piece by piece, seek by the pages' positions
// with seek (or walk there with skipTo where the input cannot move) and start again at their
// first audio page with rewind. One thread at a time (streams use it under the mixer lock).
//
// A file holds one stream, its first: a chained file (streams one after another) ends where the
// next stream begins, and a stretch of pages that gives no sound (another stream's pages, a
// packet cut into thousands of pages) ends the stream too, so that no read walks more than a
// small, fixed part of a file, however it is cut (endedEarly says why it ended).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TInputStream;
class TOutputStream;

class TVorbisDecoder {
public:
    TVorbisDecoder();
    ~TVorbisDecoder();
    TVorbisDecoder(const TVorbisDecoder&) = delete;
    TVorbisDecoder& operator=(const TVorbisDecoder&) = delete;

    // Reads the three headers (closing first when open). False, with an ERROR for everything
    // but an input without any page, when the stream is not Vorbis, is damaged or truncated in
    // its headers, or has more than two channels.
    bool open(TInputStream& input, int bytes);
    // Up to `bytes` bytes of whole frames; fewer at the end of the stream or at a damaged spot.
    int read(int16_t* destination, int bytes);
    // Decodes the rest of the stream into the output in pieces of 8 KB, each paid for from the
    // running work allowance (TCostAccount::spendWork). False when the output refuses a piece
    // or the allowance is spent (decoding stops there); true at the end of the stream.
    bool decodeAll(TOutputStream& output);
    // Skips whole pages up to the frame; returns the granule position of the last page passed
    // before the page that reaches it (the frame itself at a damaged spot or the end). The next
    // read starts exactly at the returned frame. The walk reads at most kMaxSkipBytes: a target
    // farther in is not reached (the frame where the walk stopped is returned).
    int skipTo(int frame);
    static constexpr int32_t kMaxSkipBytes = 16 << 20;
    // skipTo in steps, for a caller that may hold its thread for a step but not for the whole
    // walk (a stream read under the mixer lock): startSkip notes the target; each skipStep reads
    // at most `bytes` of the input on towards it (a chunk of 4 KB at the least) and returns true
    // once the walk is over, when skipReached gives where the walk stopped and the next read
    // starts there. The steps walk as skipTo's one walk does, but on to the target however far
    // it lies (skipTo, which holds its thread for the whole walk, stops at kMaxSkipBytes).
    // Nothing else may read the decoder between the steps; an open, a rewind or a seek ends the walk.
    void startSkip(int frame);
    bool skipStep(int32_t bytes);
    int skipReached() const;
    // The bytes open was given, again from `offset` on (the same file opened anew and moved
    // there); null when the medium cannot move there without reading all that lies before.
    using InputAt = std::function<TInputStream*(int32_t offset)>;
    // Moves to the frame without walking the stream up to it: halves the span of bytes that
    // holds the target's page, probing the first page after its middle for its granule
    // position, until the span is small, then walks that span as skipTo does. What it reads does
    // not grow with the position: at most kMaxSeekProbes probes of kSeekProbeBytes and a walk
    // of kSeekSpanBytes and a probe's worth (three times, when the walk must start a page further
    // back), whatever the granule positions say (a file whose positions do not rise lands
    // somewhere in it, never walks it). Returns as skipTo; -1 when it could not move (inputAt
    // gave no input, or no packet ended before the target's page in the span): the stream must
    // then start again (rewind, or open) before it reads.
    int seek(int frame, const InputAt& inputAt);
    static constexpr int32_t kSeekSpanBytes = 32 << 10;
    static constexpr int32_t kSeekProbeBytes = 80 << 10;  // more than the largest page (65,307 bytes)
    static constexpr int kMaxSeekProbes = 24;              // 2 GB halved down to kSeekSpanBytes: 16
    // Starts the stream again at its first audio page, read from `input`: the bytes given to open
    // (the same file opened again), from their start. The headers are not read again and the
    // samples are those of a new open. False when the stream cannot start so (the caller opens it
    // anew, which reads the headers again): not open, its first audio packet shares a page with
    // its headers, or `input` cannot skip and the headers are more than kMaxHeaderBytesReadAgain.
    bool rewind(TInputStream& input);
    // As rewind, from an input that stands past the headers already (read by them beforehand).
    bool rewindPastHeaders(TInputStream& input);
    // Whether rewind can start the stream again without reading its headers.
    bool canRewind() const;
    // Headers up to this size cost less to read again than a read of a pass (a few pages).
    static constexpr int32_t kMaxHeaderBytesReadAgain = 64 << 10;
    // How a stream that ended did, when it ended before the end of its bytes.
    enum class EarlyEnd {
        None,
        NextChainedStream,  // a page beginning another stream: the rest is not this stream
        NoSound,            // a stretch of pages or packets longer than kMaxSilentStretch gave no sound
    };
    EarlyEnd endedEarly() const;
    // The longest stretch of pages (or bytes of pages, or packets) a read walks without a frame
    // coming out before the stream is taken to end there. An honest stream gives frames every
    // page or two; another stream multiplexed with it puts a few dozen pages between its own.
    struct SilentStretch {
        int64_t pages;
        int64_t bytes;
        int64_t packets;
    };
    static constexpr SilentStretch kMaxSilentStretch = {1024, 1 << 20, 4096};
    // The bytes of the headers, read once per open (and again by an open that rewind refused).
    int32_t headerBytes() const;
    // What the decoder has walked since it was made (across opens): pages taken from the sync
    // layer and bytes read from the input. The cost of a read is what these grow by.
    int64_t pagesWalked() const { return walkedPages; }
    int64_t bytesRead() const { return walkedBytes; }
    // The frames a whole file states it holds before anything is decoded: the granule position
    // of the last page of the stream that opens it, as libogg's page sync (the decoder's own page
    // reader, which checks each page's CRC) finds the pages in `bytes`. A decode of the file
    // gives at most this plus one block of a stream (kMaxBlockFrames). -1 when no page of that
    // stream states a position, or it states none that can hold, or the running work allowance
    // was spent on the walk (it pays for every chunk of bytes and every page it finds).
    static int64_t declaredFrames(const uint8_t* bytes, uint64_t count);
    // The longest block a Vorbis stream may have, in frames.
    static constexpr int64_t kMaxBlockFrames = 8192;
    int channels() const;
    int sampleRate() const;
    void close();
    bool isOpen() const { return opened; }

    // One float sample to int16: floor(f x 32767 + 0.5) within ±32,767 (not a number: -32,767).
    static int16_t toInt16(float f);

private:
    struct State;
    void feed();
    bool nextPage();
    // Takes a page from the sync layer (counted); as ogg_sync_pageout.
    int takePage();
    // Counts a page or packet into the stretch without sound; false (the stream ended) past the bound.
    bool extendSilentStretch(int64_t pages, int64_t bytes, int64_t packets);
    // One pass of read: converts what the decoder can produce without ending early.
    int readPass(int16_t* destination, int bytes);
    // Sets the sync, stream and synthesis layers to read `in` from `offset`, a page's start:
    // the first audio page (the stream layer as open left it there) or any later page (the
    // stream layer taking it as its first).
    void startAt(TInputStream& in, int32_t offset);
    // The first page of this stream that states a position, found at most kSeekProbeBytes after
    // `offset` and starting before `end`.
    struct Probe {
        bool found;
        int32_t pageStart;
        int64_t granule;
    };
    Probe probe(TInputStream& in, int32_t offset, int32_t end);
    // skipTo's walk from where the layers stand, reading at most `maxBytes`: `startFrame` is the
    // frame decoding starts at when no page is passed (-1: unknown, after a move into the
    // stream). -1 when the target's page is reached with no packet to start from.
    int64_t walkTo(int64_t frame, int64_t startFrame, int64_t maxBytes);
    // walkTo in two parts: the walk noted, then walked on by at most `stepBytes` (and a chunk's
    // read at the least); true once it is over, with its answer in walk->reached.
    struct Walk;
    void beginWalk(int64_t frame, int64_t startFrame, int64_t maxBytes);
    bool walkOn(int64_t stepBytes);
    // The seek's walk from the page at `page` up to the frame, reading at most what lies between
    // it and `high`, and a probe's worth.
    int64_t walkFrom(int32_t page, int frame, int32_t high, const InputAt& inputAt);

    State* state;
    std::unique_ptr<Walk> walk;
    TInputStream* input = nullptr;
    int32_t remaining = 0;
    int32_t givenBytes = 0;
    bool opened = false;
    int64_t walkedPages = 0;
    int64_t walkedBytes = 0;
};

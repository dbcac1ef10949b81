// Ogg Vorbis decoding in the order of the libvorbis reference decoder: sync layer, stream state,
// three header packets, then synthesis packet by packet.
#include "audio/tvorbisdecoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstream.h"

namespace {

constexpr int kChunkBytes = 4096;
constexpr int kDecodeBlockBytes = 8192;
constexpr int kPcmBytesPerWorkUnit = 8;
// A sound's headers (its codec setup and its comments) are a few kilobytes, or a few megabytes
// where a picture of the album is kept among the comments; a stream whose headers run past this
// is refused before its packets are assembled further. The header bytes spend the running allowance as they are read, one unit a
// kHeaderBytesPerWorkUnit (the sync and stream layers copy them about twice).
constexpr int32_t kMaxHeaderBytes = 8 << 20;
constexpr int kHeaderBytesPerWorkUnit = 16;
// Every page the sync layer finds costs its checksum and a step of the stream layer whatever its
// size (about 100 ns), so a file of millions of one-byte pages, or of thousands of chained
// streams whose pages the stream layer refuses, pays for each page it walks, not only for its
// bytes: no walk, however the pages are cut, runs long between two spends of the allowance.
constexpr int kPageWorkUnits = 3;

// The units of walking `pages` pages of `bytes` bytes.
int64_t walkUnits(int64_t pages, int64_t bytes)
{
    return pages * kPageWorkUnits + bytes / kHeaderBytesPerWorkUnit;
}

// The comments are never used, so they are never parsed: a comment header of millions of empty
// comments costs an allocation each. In its place the headers take an empty one (the packet type
// 3, "vorbis", no vendor, no comments, the framing bit).
bool isCommentHeader(const ogg_packet& packet)
{
    return packet.bytes >= 7 && packet.packet[0] == 3 && memcmp(packet.packet + 1, "vorbis", 6) == 0;
}

int takeHeader(vorbis_info* info, vorbis_comment* comment, ogg_packet* packet)
{
    if (!isCommentHeader(*packet))
        return vorbis_synthesis_headerin(info, comment, packet);
    unsigned char empty[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ogg_packet stand = *packet;
    stand.packet = empty;
    stand.bytes = sizeof(empty);
    return vorbis_synthesis_headerin(info, comment, &stand);
}

}  // namespace

struct TVorbisDecoder::State {
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_page page;
    ogg_packet packet;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    // The granule position of the last page taken. The page itself points into the sync
    // layer's buffer, which the next feed may move, so its fields are read only at once.
    int64_t pageGranule;
    // Where the audio begins, learnt by open and kept so that rewind starts there without reading
    // the headers again: the byte offset of the first audio page, the position of the page before
    // it and what the stream layer expected next then.
    int32_t audioStart;
    int64_t audioStartGranule;
    long audioPageno;
    int64_t audioPacketno;
    int64_t audioStreamGranule;
    bool rewindable;
    // The stretch walked since frames last came out, and why the stream ended early, if it did.
    int64_t silentPages;
    int64_t silentBytes;
    int64_t silentPackets;
    EarlyEnd earlyEnd;
    // Which of the parts above were initialised and must be cleared.
    bool syncReady;
    bool streamReady;
    bool infoReady;
    bool dspReady;
    bool blockReady;
};

// A walk towards a frame (skipTo, a seek's last span), kept between the steps of a walk in steps.
struct TVorbisDecoder::Walk {
    int64_t frame = 0;
    int64_t startFrame = 0;   // the frame decoding starts at when no page is passed (-1: unknown)
    int64_t maxBytes = 0;     // what the whole walk may read
    int64_t bytesBefore = 0;  // bytesRead when it began
    int64_t granule = 0;      // of the last page passed
    int64_t result = 0;
    // The last packet that ended on a page passed. A Vorbis decoder gives nothing for the first
    // packet after a start (it only supplies the overlap of the next one), so decoding must
    // restart with this packet: then the first frame out is the first frame after the page.
    std::vector<unsigned char> lastBytes;
    ogg_packet last{};
    bool haveLast = false;
    bool active = false;
    int64_t reached = 0;  // once over: what walkTo returns
    int64_t skipStart = 0;  // skipTo's answer when the walk found no packet to start from
};

TVorbisDecoder::TVorbisDecoder() : walk(new Walk())
{
    state = static_cast<State*>(TAllocFunc(sizeof(State)));
    memset(state, 0, sizeof(State));
}

TVorbisDecoder::~TVorbisDecoder()
{
    close();
    TFreeFunc(state);
}

void TVorbisDecoder::close()
{
    if (state->blockReady)
        vorbis_block_clear(&state->block);
    if (state->dspReady)
        vorbis_dsp_clear(&state->dsp);
    if (state->streamReady)
        ogg_stream_clear(&state->stream);
    if (state->infoReady) {
        vorbis_comment_clear(&state->comment);
        vorbis_info_clear(&state->info);
    }
    if (state->syncReady)
        ogg_sync_clear(&state->sync);
    memset(state, 0, sizeof(State));
    opened = false;
    walk->active = false;
}

int64_t TVorbisDecoder::declaredFrames(const uint8_t* bytes, uint64_t count)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_page page;
    bool first = true;
    int serial = 0;
    int64_t frames = -1;
    // The walk pays for a chunk of bytes and the pages found in it before the next chunk.
    int64_t pages = 0;
    for (uint64_t at = 0;;) {
        const int got = ogg_sync_pageout(&sync, &page);
        pages += got != 0 ? 1 : 0;
        if (got == 1) {
            if (first)
                serial = ogg_page_serialno(&page);
            else if (ogg_page_serialno(&page) != serial)
                continue;  // another stream's page: the decoder ignores it too
            first = false;
            const int64_t granule = ogg_page_granulepos(&page);
            if (granule > 0)  // headers' pages state 0, pages on which no packet ends -1
                frames = granule;
            continue;
        }
        if (got < 0)
            continue;  // bytes skipped to the next page, as the decoder skips them
        if (at >= count)
            break;
        const uint64_t n = count - at < uint64_t(kChunkBytes) ? count - at : uint64_t(kChunkBytes);
        if (!TCostAccount::spendWork(1 + walkUnits(pages, int64_t(n)))) {
            frames = -1;  // the meter has logged why
            break;
        }
        pages = 0;
        char* buffer = ogg_sync_buffer(&sync, long(n));
        if (!buffer)
            break;
        memcpy(buffer, bytes + at, n);
        ogg_sync_wrote(&sync, long(n));
        at += n;
    }
    ogg_sync_clear(&sync);
    return frames;
}

int TVorbisDecoder::channels() const
{
    return state->infoReady ? state->info.channels : 0;
}

int TVorbisDecoder::sampleRate() const
{
    return state->infoReady ? int(state->info.rate) : 0;
}

TVorbisDecoder::EarlyEnd TVorbisDecoder::endedEarly() const
{
    return state->earlyEnd;
}

int32_t TVorbisDecoder::headerBytes() const
{
    return state->audioStart;
}

void TVorbisDecoder::feed()
{
    char* buffer = ogg_sync_buffer(&state->sync, kChunkBytes);
    int n = remaining < kChunkBytes ? remaining : kChunkBytes;
    if (!buffer)
        n = 0;
    remaining -= n;
    if (n > 0 && !input->readBytes(buffer, uint64_t(n)))
        n = 0;
    walkedBytes += n;
    ogg_sync_wrote(&state->sync, n);
}

int TVorbisDecoder::takePage()
{
    const int result = ogg_sync_pageout(&state->sync, &state->page);
    walkedPages += result != 0 ? 1 : 0;
    return result;
}

bool TVorbisDecoder::extendSilentStretch(int64_t pages, int64_t bytes, int64_t packets)
{
    state->silentPages += pages;
    state->silentBytes += bytes;
    state->silentPackets += packets;
    if (state->silentPages <= kMaxSilentStretch.pages && state->silentBytes <= kMaxSilentStretch.bytes &&
        state->silentPackets <= kMaxSilentStretch.packets)
        return true;
    state->earlyEnd = EarlyEnd::NoSound;
    return false;
}

bool TVorbisDecoder::open(TInputStream& in, int bytes)
{
    close();
    input = &in;
    remaining = bytes > 0 ? bytes : 0;
    givenBytes = remaining;
    ogg_sync_init(&state->sync);
    state->syncReady = true;
    feed();

    if (takePage() != 1)
        return false;
    state->pageGranule = ogg_page_granulepos(&state->page);
    ogg_stream_init(&state->stream, ogg_page_serialno(&state->page));
    state->streamReady = true;
    vorbis_info_init(&state->info);
    vorbis_comment_init(&state->comment);
    state->infoReady = true;

    if (ogg_stream_pagein(&state->stream, &state->page) < 0) {
        TLog::printf(LOG_ERROR, "Error reading first page of Ogg bitstream data.");
        return false;
    }
    if (ogg_stream_packetout(&state->stream, &state->packet) != 1) {
        TLog::printf(LOG_ERROR, "Error reading initial header packet.");
        return false;
    }
    if (vorbis_synthesis_headerin(&state->info, &state->comment, &state->packet) < 0) {
        TLog::printf(LOG_ERROR, "This Ogg bitstream does not contain Vorbis audio data.");
        return false;
    }

    int headers = 0;
    int64_t headerPages = 0;  // found since the last spend
    while (headers < 2) {
        while (headers < 2) {
            const int result = takePage();
            if (result == 0)
                break;  // needs more data
            headerPages++;
            if (result == 1) {
                state->pageGranule = ogg_page_granulepos(&state->page);
                ogg_stream_pagein(&state->stream, &state->page);
                while (headers < 2) {
                    const int got = ogg_stream_packetout(&state->stream, &state->packet);
                    if (got == 0)
                        break;
                    if (got < 0) {
                        TLog::printf(LOG_ERROR, "Corrupt secondary header.  Exiting.");
                        return false;
                    }
                    if (takeHeader(&state->info, &state->comment, &state->packet) < 0) {
                        TLog::printf(LOG_ERROR, "Corrupt secondary header.");
                        return false;
                    }
                    headers++;
                }
            }
        }
        if (headers < 2) {
            if (remaining == 0) {
                TLog::printf(LOG_ERROR, "End of file before finding all Vorbis headers!");
                return false;
            }
            if (bytes - remaining > kMaxHeaderBytes) {
                TLog::printf(LOG_ERROR, "Vorbis headers run past %d KB; the stream is refused.", kMaxHeaderBytes >> 10);
                return false;
            }
            if (!TCostAccount::spendWork(walkUnits(headerPages, kChunkBytes)))
                return false;  // the meter has logged why
            headerPages = 0;
            feed();
        }
    }

    // The audio begins where the sync layer stands now, after the page that ended the headers. A
    // stream starts again there only when that page held nothing but headers (as a Vorbis stream
    // must: its first audio packet begins a page of its own).
    const ogg_stream_state& stream = state->stream;
    state->audioStart = givenBytes - remaining - int32_t(state->sync.fill - state->sync.returned);
    state->audioStartGranule = state->pageGranule;
    state->audioPageno = stream.pageno;
    state->audioPacketno = stream.packetno;
    state->audioStreamGranule = stream.granulepos;
    state->rewindable = stream.lacing_returned >= stream.lacing_fill && stream.body_returned >= stream.body_fill;

    // The reader and the sample record hold one or two channels: a frame is 2 or 4 bytes.
    if (state->info.channels < 1 || state->info.channels > 2) {
        TLog::printf(LOG_ERROR, "TVorbisDecoder: %d channels are not supported (mono and stereo only).",
                     state->info.channels);
        return false;
    }

    feed();
    if (vorbis_synthesis_init(&state->dsp, &state->info) != 0) {
        TLog::printf(LOG_ERROR, "TVorbisDecoder: Corrupt data stream.");
        return false;
    }
    state->dspReady = true;
    if (vorbis_block_init(&state->dsp, &state->block) != 0)
        return false;
    state->blockReady = true;
    opened = true;
    return true;
}

bool TVorbisDecoder::rewind(TInputStream& in)
{
    if (!opened || !state->rewindable)
        return false;
    // Past the headers: a file moves there at once; a stream that cannot skip (an archive's
    // entry) reads them by, when they are few.
    if (!in.skip(uint64_t(state->audioStart))) {
        if (state->audioStart > kMaxHeaderBytesReadAgain)
            return false;
        char scrap[kChunkBytes];
        for (int32_t left = state->audioStart; left > 0;) {
            const int32_t n = left < kChunkBytes ? left : kChunkBytes;
            if (!in.readBytes(scrap, uint64_t(n))) {
                close();
                return false;
            }
            walkedBytes += n;
            left -= n;
        }
    }
    startAt(in, state->audioStart);
    return true;
}

bool TVorbisDecoder::canRewind() const
{
    return opened && state->rewindable;
}

bool TVorbisDecoder::rewindPastHeaders(TInputStream& in)
{
    if (!opened || !state->rewindable)
        return false;
    startAt(in, state->audioStart);
    return true;
}

void TVorbisDecoder::startAt(TInputStream& in, int32_t offset)
{
    walk->active = false;  // a walk begun before reads from where it stood, no more
    input = &in;
    remaining = givenBytes - offset;
    ogg_sync_reset(&state->sync);
    ogg_stream_reset(&state->stream);
    if (offset == state->audioStart) {
        // The stream layer and the synthesis as open left them: the same pages give the same
        // packets and the same samples (the first packet after a start, as after an open, only
        // primes).
        state->stream.pageno = state->audioPageno;
        state->stream.packetno = state->audioPacketno;
        state->stream.granulepos = state->audioStreamGranule;
        state->pageGranule = state->audioStartGranule;
    } else {
        // A page inside the stream: the stream layer takes it as its first, dropping the end of
        // a packet begun on the page before.
        state->pageGranule = -1;
    }
    vorbis_synthesis_restart(&state->dsp);
    state->silentPages = state->silentBytes = state->silentPackets = 0;
    state->earlyEnd = EarlyEnd::None;
    feed();
}

bool TVorbisDecoder::nextPage()
{
    if (state->earlyEnd != EarlyEnd::None)
        return false;
    for (;;) {
        const int result = takePage();
        if (result > 0) {
            const int64_t pageBytes = state->page.header_len + state->page.body_len;
            // Each page is paid for as it is taken: pages that add a byte each would otherwise be
            // walked to the end of the file within one read.
            if (!TCostAccount::spendWork(walkUnits(1, pageBytes)))
                return false;  // the meter has logged why
            // A page that begins another stream begins the next one of a chain: nothing after it
            // is this stream's, so the walk ends here instead of at the end of the file.
            if (ogg_page_serialno(&state->page) != state->stream.serialno && ogg_page_bos(&state->page)) {
                state->earlyEnd = EarlyEnd::NextChainedStream;
                return false;
            }
            if (!extendSilentStretch(1, pageBytes, 0))
                return false;
            state->pageGranule = ogg_page_granulepos(&state->page);
            ogg_stream_pagein(&state->stream, &state->page);
            return true;
        }
        if (result < 0) {
            TLog::printf(LOG_ERROR, "TVorbisDecoder: Corrupt data stream.");
            return false;
        }
        if (remaining == 0)
            return false;
        const int32_t before = remaining;
        feed();
        if (remaining == before)
            return false;
    }
}

namespace {

// floor(f x 32767 + 0.5) within ±32,767, without branches or a library call so that the loops
// below vectorise: clamping first gives the same result as clamping the floor.
inline int16_t convertSample(float f)
{
    float x = f * 32767.0f + 0.5f;
    x = x > -32767.0f ? x : -32767.0f;  // not-a-number lands here too
    x = x < 32767.0f ? x : 32767.0f;
    int v = int(x);
    v -= float(v) > x ? 1 : 0;
    return int16_t(v);
}

}  // namespace

int16_t TVorbisDecoder::toInt16(float f)
{
    return convertSample(f);
}

int TVorbisDecoder::readPass(int16_t* destination, int bytes)
{
    const int channelCount = state->info.channels;
    const int frameBytes = channelCount == 1 ? 2 : 4;
    const int want = bytes / frameBytes;
    int got = 0;
    while (got < want) {
        float** pcm = nullptr;
        const int ready = vorbis_synthesis_pcmout(&state->dsp, &pcm);
        if (ready > 0) {
            state->silentPages = state->silentBytes = state->silentPackets = 0;
            const int take = ready < want - got ? ready : want - got;
            int16_t* out = destination + int64_t(got) * channelCount;
            if (channelCount == 1) {
                const float* mono = pcm[0];
                for (int i = 0; i < take; i++)
                    out[i] = convertSample(mono[i]);
            } else {
                const float* left = pcm[0];
                const float* right = pcm[1];
                for (int i = 0; i < take; i++) {
                    out[2 * i] = convertSample(left[i]);
                    out[2 * i + 1] = convertSample(right[i]);
                }
            }
            vorbis_synthesis_read(&state->dsp, take);
            got += take;
            continue;
        }
        int packet;
        while ((packet = ogg_stream_packetout(&state->stream, &state->packet)) == 0) {
            if (!nextPage())
                return got * frameBytes;
        }
        if (packet < 0 || !extendSilentStretch(0, 0, 1))
            return got * frameBytes;
        if (vorbis_synthesis(&state->block, &state->packet) == 0)
            vorbis_synthesis_blockin(&state->dsp, &state->block);
    }
    return got * frameBytes;
}

int TVorbisDecoder::read(int16_t* destination, int bytes)
{
    if (!opened || !destination || bytes <= 0)
        return 0;
    int total = 0;
    for (;;) {
        const int n = readPass(reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(destination) + total), bytes - total);
        total += n;
        // A pass ends early at a damaged spot; the next one goes on after it.
        if (n == 0 || total >= bytes)
            return total;
    }
}

bool TVorbisDecoder::decodeAll(TOutputStream& output)
{
    if (!opened)
        return true;
    int16_t block[kDecodeBlockBytes / 2];
    for (;;) {
        int filled = 0;
        while (filled < kDecodeBlockBytes) {
            const int n = readPass(reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(block) + filled),
                                   kDecodeBlockBytes - filled);
            if (n == 0)
                break;
            filled += n;
        }
        // A read that ended at a spent allowance ends the decode short, not at the stream's end.
        if (TCostAccount::workRefused())
            return false;
        if (filled == 0)
            return true;
        // The running work allowance pays for the packets as they decode: a unit for about
        // every 8 bytes of PCM (40-odd ns of decoding and of conversion to the mixer's rate).
        if (!TCostAccount::spendWork(1 + filled / kPcmBytesPerWorkUnit))
            return false;
        if (!output.writeBytes(block, uint64_t(filled)))
            return false;
    }
}

void TVorbisDecoder::startSkip(int frame)
{
    if (!opened) {
        walk->active = false;
        walk->reached = frame;
        walk->skipStart = frame;
        return;
    }
    const int64_t start = state->pageGranule >= 0 ? state->pageGranule : 0;
    // Each step is bounded, so the walk may go on to the target however far into the input it
    // lies: a long track's end is reached, not a point 16 MB in.
    beginWalk(frame, start, INT64_MAX);
    walk->skipStart = start;
}

bool TVorbisDecoder::skipStep(int32_t bytes)
{
    return !walk->active || walkOn(bytes);
}

int TVorbisDecoder::skipReached() const
{
    return int(walk->reached >= 0 ? walk->reached : walk->skipStart);
}

int TVorbisDecoder::skipTo(int frame)
{
    startSkip(frame);
    while (!skipStep(INT32_MAX)) {
    }
    return skipReached();
}

int64_t TVorbisDecoder::walkTo(int64_t frame, int64_t startFrame, int64_t maxBytes)
{
    beginWalk(frame, startFrame, maxBytes);
    walkOn(INT64_MAX);
    return walk->reached;
}

void TVorbisDecoder::beginWalk(int64_t frame, int64_t startFrame, int64_t maxBytes)
{
    Walk& w = *walk;
    w.frame = frame;
    w.startFrame = startFrame;
    w.maxBytes = maxBytes;
    w.bytesBefore = walkedBytes;
    w.granule = state->pageGranule;
    w.result = startFrame;
    w.lastBytes.clear();
    w.last = ogg_packet{};
    w.haveLast = false;
    w.active = true;
    w.reached = frame;
}

bool TVorbisDecoder::walkOn(int64_t stepBytes)
{
    Walk& w = *walk;
    const int64_t stepStart = walkedBytes;
    const auto over = [&w](int64_t reached) {
        w.active = false;
        w.reached = reached;
        return true;
    };
    // A step that stops waits where the sync layer wants more bytes: everything before that point
    // in the loop below is the same when it is entered again, so the steps walk as one walk does.
    while (w.granule < w.frame) {
        bool ended = false;
        for (int got; (got = ogg_stream_packetout(&state->stream, &state->packet)) != 0;) {
            // After a hole the packet kept no longer joins the next page's first one.
            w.haveLast = got > 0;
            if (w.haveLast) {
                w.last = state->packet;
                w.lastBytes.assign(state->packet.packet, state->packet.packet + state->packet.bytes);
                ended = true;
            }
        }
        // A page on which no packet ends has no position of its own; after a move into the
        // stream, a page whose one packet began before the move gives none to start from.
        if (w.granule >= 0 && (ended || w.startFrame >= 0))
            w.result = w.granule;
        // As nextPage, but a lost sync, the end of the input or the end of the bytes the walk may
        // read ends the skip at the target.
        if (state->earlyEnd != EarlyEnd::None)
            return over(w.frame);
        bool walkSpent = false;
        for (;;) {
            const int got = takePage();
            if (got > 0)
                break;
            if (got < 0) {
                TLog::printf(LOG_ERROR, "TVorbisDecoder: Corrupt data stream.");
                return over(w.frame);
            }
            const int32_t before = remaining;
            if (remaining == 0)
                return over(w.frame);
            walkSpent = walkedBytes - w.bytesBefore >= w.maxBytes;
            if (walkSpent)
                break;
            // The step has read its bytes (or would read past them with the next chunk).
            if (walkedBytes > stepStart && walkedBytes - stepStart + kChunkBytes > stepBytes)
                return false;
            feed();
            if (remaining == before)
                return over(w.frame);
        }
        // A target farther than the walk may go: decoding starts after the last page passed.
        if (walkSpent)
            break;
        const int64_t pageBytes = state->page.header_len + state->page.body_len;
        if (!TCostAccount::spendWork(walkUnits(1, pageBytes)))
            return over(w.frame);  // the meter has logged why
        const bool foreign = ogg_page_serialno(&state->page) != state->stream.serialno;
        if (foreign && ogg_page_bos(&state->page)) {
            state->earlyEnd = EarlyEnd::NextChainedStream;
            return over(w.frame);
        }
        // Pages that state no position of this stream bring the target no nearer.
        if (foreign || ogg_page_granulepos(&state->page) < 0) {
            if (!extendSilentStretch(1, pageBytes, 0))
                return over(w.frame);
        } else {
            state->silentPages = state->silentBytes = state->silentPackets = 0;
        }
        w.granule = ogg_page_granulepos(&state->page);
        state->pageGranule = w.granule;
        ogg_stream_pagein(&state->stream, &state->page);
    }
    if (w.result < 0)
        return over(-1);
    if (w.haveLast) {
        // Output already decoded belongs before the skipped pages: drop it with the overlap.
        vorbis_synthesis_restart(&state->dsp);
        w.last.packet = w.lastBytes.data();
        if (vorbis_synthesis(&state->block, &w.last) == 0)
            vorbis_synthesis_blockin(&state->dsp, &state->block);
    }
    return over(w.result);
}

TVorbisDecoder::Probe TVorbisDecoder::probe(TInputStream& in, int32_t offset, int32_t end)
{
    input = &in;
    remaining = givenBytes - offset;
    ogg_sync_reset(&state->sync);
    const int64_t limit = std::min<int64_t>(int64_t(offset) + kSeekProbeBytes, end);
    int64_t fed = 0;
    for (;;) {
        const int got = takePage();
        if (got < 0)
            continue;  // bytes before the next page
        if (got == 0) {
            if (remaining == 0 || offset + fed >= limit)
                return Probe{false, 0, 0};
            const int32_t before = remaining;
            feed();
            fed += before - remaining;
            if (remaining == before)
                return Probe{false, 0, 0};
            continue;
        }
        const int64_t pageBytes = state->page.header_len + state->page.body_len;
        const int64_t unread = state->sync.fill - state->sync.returned;
        const int64_t pageStart = offset + fed - unread - pageBytes;
        if (pageStart >= limit)
            return Probe{false, 0, 0};
        if (!TCostAccount::spendWork(walkUnits(1, pageBytes)))
            return Probe{false, 0, 0};  // the meter has logged why
        if (ogg_page_serialno(&state->page) != state->stream.serialno) {
            if (ogg_page_bos(&state->page))
                return Probe{false, 0, 0};  // the next stream of a chain: past this one's end
            continue;                       // another stream's page among this one's
        }
        const int64_t granule = ogg_page_granulepos(&state->page);
        if (granule >= 0)
            return Probe{true, int32_t(pageStart), granule};
    }
}

int TVorbisDecoder::seek(int frame, const InputAt& inputAt)
{
    if (!opened || !state->rewindable)
        return -1;
    // The target's page lies at or after `low`, a page that starts before the target (the first
    // audio page, or one that states a position below it), and before `high` plus a page.
    int32_t low = state->audioStart;
    int32_t high = givenBytes;
    for (int probes = 0; high - low > kSeekSpanBytes && probes < kMaxSeekProbes; probes++) {
        const int32_t middle = low + (high - low) / 2;
        TInputStream* in = inputAt(middle);
        if (!in)
            return -1;
        const Probe found = probe(*in, middle, high);
        // Either way the span halves at the least, whatever the positions say.
        if (found.found && found.granule < frame)
            low = found.pageStart;
        else
            high = middle;
    }
    int64_t reached = walkFrom(low, frame, high, inputAt);
    // The packet that ended on the page at `low` began before it, and the target's page came
    // next: a page further back gives a packet to start from (looked for near, then as far as a
    // page may be long).
    for (const int32_t distance : {int32_t(kChunkBytes), kSeekProbeBytes}) {
        if (reached >= 0 || low <= state->audioStart)
            break;
        const int32_t back = std::max(state->audioStart, low - distance);
        TInputStream* in = inputAt(back);
        const Probe before = in ? probe(*in, back, low) : Probe{false, 0, 0};
        if (before.found)
            reached = walkFrom(before.pageStart, frame, high, inputAt);
    }
    return reached >= 0 ? int(reached) : -1;
}

int64_t TVorbisDecoder::walkFrom(int32_t page, int frame, int32_t high, const InputAt& inputAt)
{
    TInputStream* in = inputAt(page);
    if (!in)
        return -1;
    startAt(*in, page);
    const bool atAudioStart = page == state->audioStart;
    const int64_t start = atAudioStart ? std::max<int64_t>(state->audioStartGranule, 0) : -1;
    return walkTo(frame, start, int64_t(high - page) + kSeekProbeBytes);
}

// TVorbisDecoder: Ogg Vorbis to interleaved signed 16-bit PCM over libogg and libvorbis, read
// from a TInputStream in chunks of at most 4 KB and never past the byte count it was given.
// Whole sounds decode with decodeAll; streams read piece by piece and seek with skipTo. One
// thread at a time (streams use it under the mixer lock).
#pragma once

#include <cstdint>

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
    // read starts exactly at the returned frame.
    int skipTo(int frame);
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
    // One pass of read: converts what the decoder can produce without ending early.
    int readPass(int16_t* destination, int bytes);

    State* state;
    TInputStream* input = nullptr;
    int32_t remaining = 0;
    bool opened = false;
};

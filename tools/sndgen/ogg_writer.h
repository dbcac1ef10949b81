// Ogg Vorbis encoding of float PCM with libvorbisenc, for the sound generator and the tests
// that need real Ogg files. Deterministic: the same samples, rate, quality and serial give the
// same bytes. Standard library and libvorbisenc only.
#pragma once

#include <cstdint>
#include <vector>

struct OggEncodeOptions {
    int channels = 1;
    int sampleRate = 44100;
    float quality = 0.0f;  // VBR quality, -0.1 .. 1
    int serial = 1;        // the logical stream's serial number
};

// Encodes interleaved samples in -1..1 (frames x channels values). False when the encoder
// refuses the format.
bool encodeOggVorbis(const float* samples, int64_t frames, const OggEncodeOptions& options, std::vector<uint8_t>& out);

// RIFF/WAVE files of 16-bit PCM: TWavReader reads the header of a file and copies its data chunk
// (sounds, haptic effect files); TWavWriter collects PCM and writes it as a file with a 44-byte
// header (the screen recorder's "audio.wav"). Plain objects of one thread.
#pragma once

#include <cstdint>

#include "tlib/base/tstream.h"

class TWavReader {
public:
    // Reads and checks the header: "RIFF" with a size other than 0, "WAVE", "fmt " followed
    // directly by "data". Only integer PCM (format tag 1, or the extensible tag with the PCM
    // sub-format) of 1 or 2 channels, a rate above 0 and 16 bits is taken. When
    // `fileBytes` is given, a data chunk that claims more bytes than the file has left is refused.
    bool open(TInputStream& input, uint64_t fileBytes = UINT64_MAX);
    // Copies the data chunk to the output; false when the input ends early or the write fails.
    bool copyData(TOutputStream& output);

    TInputStream* input = nullptr;
    int16_t channels = 0;
    int32_t sampleRate = 0;
    int16_t bitsPerSample = 0;
    int32_t dataBytes = 0;
};

class TWavWriter {
public:
    // Points the writer at an output (not owned); the PCM collects in memory until close.
    void open(TOutputStream* output, int channelCount, int rate, int bits = 16);
    void append(const void* bytes, uint64_t count) { data.write(bytes, count); }
    // Writes header and data when at least one byte was collected, then forgets both.
    void close();
    bool hasData() const { return data.getSize() > 0; }

    TOutputStream* outputStream = nullptr;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 16;
    TMemoryStream data;
};

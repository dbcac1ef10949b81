/*
 * Parses a WAV header strictly front to back and builds one from collected PCM. The reader's open
 * leaves the input at the first data byte and keeps a pointer to it, so that copyData can carry on
 * from there; the input must outlive that call. The writer needs its format and output set before
 * close, which is where the header is made, since the sizes in it depend on all the PCM gathered
 * by then.
 */
#include "audio/twav.h"

#include <cstring>

#include "tlib/base/tlog.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The extension of the extensible form: its own size, valid bits, channel mask, sub-format GUID.
constexpr int kExtensionBytes = 24;
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool readTag(TInputStream& in, const char* tag)
{
    char bytes[4];
    // The tag has no terminator, hence memcmp; a failed read short-circuits, so unfilled bytes are
    // never compared.
    return in.readBytes(bytes, 4) && memcmp(bytes, tag, 4) == 0;
}

}  // namespace

bool TWavReader::open(TInputStream& in, uint64_t fileBytes)
{
    if (!readTag(in, "RIFF"))
        return false;
    const int32_t riffSize = in.readInt32();
    if (in.hasError() || riffSize == 0)
        return false;
    if (!readTag(in, "WAVE") || !readTag(in, "fmt "))
        return false;
    const int32_t formatBytes = in.readInt32();
    const uint16_t tag = uint16_t(in.readInt16());
    const int16_t channelCount = in.readInt16();
    const int32_t rate = in.readInt32();
    in.readInt32();  // byte rate
    in.readInt16();  // block align
    const int16_t bits = in.readInt16();
    if (in.hasError() || formatBytes < 16)
        return false;
    // The 16 bytes of fixed fields are already read; a 40-byte chunk leaves 24 here, a plain
    // 16-byte one leaves 0.
    int32_t extraBytes = formatBytes - 16;
    // Everything but integer PCM (A-law, mu-law, float, ADPCM...) would play as noise. The
    // extensible form names its coding by a sub-format GUID in the chunk's extension.
    bool pcm = tag == kFormatPcm;
    if (tag == kFormatExtensible && extraBytes >= kExtensionBytes) {
        uint8_t extension[kExtensionBytes];
        if (!in.readBytes(extension, kExtensionBytes))
            return false;
        extraBytes -= kExtensionBytes;
        // The sub-format follows 8 bytes of other fields: size (2), valid bits (2) and channel
        // mask (4).
        pcm = memcmp(extension + 8, kPcmSubFormat, sizeof kPcmSubFormat) == 0;
    }
    if (extraBytes > 0 && !in.skipBytes(uint64_t(extraBytes)))
        return false;
    if (!readTag(in, "data"))
        return false;
    const int32_t size = in.readInt32();
    if (in.hasError())
        return false;

    if (!pcm) {
        TLog::printf(LOG_ERROR, "WAV format not supported: format tag 0x%04X (integer PCM only)", unsigned(tag));
        return false;
    }
    // What follows sizes buffers and divides by the frame size: only what the mixer plays.
    if ((channelCount != 1 && channelCount != 2) || rate <= 0 || bits != 16) {
        TLog::printf(LOG_ERROR, "WAV format not supported: %d channels, %d Hz, %d bits (mono or stereo 16-bit PCM only)",
                     channelCount, rate, bits);
        return false;
    }
    // 28 is the 12-byte RIFF start plus two 8-byte chunk headers, so a 16-byte format chunk gives
    // 44.
    const uint64_t headerBytes = 28 + uint64_t(formatBytes);
    // The inner choice keeps the unsigned subtraction from wrapping: a file length below the
    // header size leaves 0 bytes for data.
    if (size < 0 || (fileBytes != UINT64_MAX && uint64_t(size) > fileBytes - (fileBytes > headerBytes ? headerBytes : fileBytes))) {
        TLog::printf(LOG_ERROR, "WAV data chunk of %d bytes runs past the end of the file", size);
        return false;
    }
    // Fields are set only once every check has passed, so a refused file leaves the earlier
    // values.
    input = &in;
    channels = channelCount;
    sampleRate = rate;
    bitsPerSample = bits;
    dataBytes = size;
    return true;
}

bool TWavReader::copyData(TOutputStream& output)
{
    if (!input)
        return false;
    const bool ok = input->copyTo(output, uint64_t(dataBytes));
    // Cleared even when the copy failed: a second call asks for 0 bytes.
    dataBytes = 0;
    return ok;
}

// ---- Writer -----------------------------------------------------------------------------------

void TWavWriter::open(TOutputStream* output, int channelCount, int rate, int bits)
{
    outputStream = output;
    channels = channelCount;
    sampleRate = rate;
    bitsPerSample = bits;
}

void TWavWriter::close()
{
    if (data.getSize() > 0 && outputStream) {
        const uint32_t size = uint32_t(data.getSize());
        TOutputStream& out = *outputStream;
        out.writeBytes("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 bytes of PCM give
        // 1036.
        out.writeUInt32(size + 36);
        out.writeBytes("WAVE", 4);
        out.writeBytes("fmt ", 4);
        out.writeUInt32(16);
        out.writeUInt16(1);
        out.writeUInt16(uint16_t(channels));
        out.writeUInt32(uint32_t(sampleRate));
        // Stereo 16-bit at 44100 Hz gives 176400 bytes a second, and 4 bytes a frame below.
        out.writeUInt32(uint32_t(channels * sampleRate * bitsPerSample / 8));
        out.writeUInt16(uint16_t(bitsPerSample * channels / 8));
        out.writeUInt16(uint16_t(bitsPerSample));
        out.writeBytes("data", 4);
        out.writeUInt32(size);
        out.writeBytes(data.getData(), data.getSize());
    }
    data.clear();
    outputStream = nullptr;
}

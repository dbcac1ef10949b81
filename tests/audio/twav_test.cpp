// WAVE files: the header checks of the reader (bad input refused, with a line where the format
// is not one the mixer plays) and the file the writer makes.
#include <gtest/gtest.h>

#include <functional>

#include "../support/log_capture.h"
#include "../support/stream_bytes.h"
#include "audio/twav.h"
#include "audio_test_support.h"

namespace {

// The extensible form with a 40-byte format chunk whose sub-format GUID starts with `coding`.
void extensible(WavSpec& w, uint8_t coding)
{
    // The tag is set as a signed number; its low 16 bits are what the log check later looks for as
    // 0xFFFE.
    w.formatTag = -2;  // 0xFFFE
    w.formatBytes = 40;
    // The first two bytes give the length of what follows, 22, so the array is 2 + 22 = 24 bytes;
    // with the 16 bytes of a plain format chunk that makes the 40 set above.
    const uint8_t extension[24] = {22, 0, 16, 0, 4, 0, 0, 0, coding, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The length is passed because the bytes hold zeros: taken as a C string, the extension would
    // end after its first byte.
    w.formatExtra.assign(reinterpret_cast<const char*>(extension), sizeof extension);
}

TEST(WavReaderTest, HeaderChecks)
{
    // Each row alters one aspect of an otherwise valid file, so a failing row points at the check
    // that let it through or refused it wrongly.
    struct Case {
        const char* name;
        std::function<void(WavSpec&)> change;
        bool accepted;
        const char* message;  // null: refused without one
    } cases[] = {
        {"plain mono", [](WavSpec&) {}, true, nullptr},
        {"18-byte format chunk", [](WavSpec& w) { w.formatBytes = 18; }, true, nullptr},
        {"float", [](WavSpec& w) { w.formatTag = 3; }, false, "format tag 0x0003"},
        {"A-law", [](WavSpec& w) { w.formatTag = 6; }, false, "format tag 0x0006"},
        {"extensible PCM", [](WavSpec& w) { extensible(w, 1); }, true, nullptr},
        {"extensible float", [](WavSpec& w) { extensible(w, 3); }, false, "format tag 0xFFFE"},
        {"extensible without its extension", [](WavSpec& w) { w.formatTag = -2; w.formatBytes = 18; }, false,
         "format tag 0xFFFE"},
        {"RIFF size 0", [](WavSpec& w) { w.riffSize = 0; }, false, nullptr},
        {"not RIFF", [](WavSpec& w) { w.riff = "RIFX"; }, false, nullptr},
        {"not WAVE", [](WavSpec& w) { w.wave = "AVI "; }, false, nullptr},
        {"no fmt", [](WavSpec& w) { w.fmt = "junk"; }, false, nullptr},
        {"LIST before data", [](WavSpec& w) { w.between = std::string("LIST\x04\0\0\0abcd", 12); }, false, nullptr},
        {"format chunk too short", [](WavSpec& w) { w.formatBytes = 12; }, false, nullptr},
        {"three channels", [](WavSpec& w) { w.channels = 3; }, false, "WAV format not supported"},
        {"no channels", [](WavSpec& w) { w.channels = 0; }, false, "WAV format not supported"},
        {"8 bits", [](WavSpec& w) { w.bits = 8; }, false, "WAV format not supported"},
        {"rate 0", [](WavSpec& w) { w.rate = 0; }, false, "WAV format not supported"},
        {"negative rate", [](WavSpec& w) { w.rate = -22050; }, false, "WAV format not supported"},
        {"data past the end", [](WavSpec& w) { w.dataBytes = 1 << 30; }, false, "runs past the end of the file"},
        {"negative data size", [](WavSpec& w) { w.dataBytes = -2; }, false, "runs past the end of the file"},
    };
    LogCapture log(LOG_ERROR);
    for (const Case& c : cases) {
        WavSpec spec;
        spec.pcm = rampPcm(100);
        c.change(spec);
        // The bytes are built after the change, and with a stream and reader of their own, so no
        // row sees the state of another.
        const std::vector<uint8_t> bytes = wavBytes(spec);
        TMemoryStream in = streamOf(bytes);
        TWavReader reader;
        EXPECT_EQ(reader.open(in, bytes.size()), c.accepted) << c.name;
        const std::vector<std::string> lines = log.take();
        // A refusal with a message must log exactly one line, which holds only if take() empties
        // the log between rows. A null message demands silence, and that covers the accepted rows
        // too.
        if (c.message)
            EXPECT_TRUE(lines.size() == 1 && lines[0].find(c.message) != std::string::npos) << c.name;
        else
            EXPECT_TRUE(lines.empty()) << c.name;
    }
}

TEST(WavReaderTest, TruncatedHeadersAreRefusedAndDataCopiesWhole)
{
    WavSpec spec;
    spec.channels = 2;
    spec.pcm = rampPcm(200);
    const std::vector<uint8_t> bytes = wavBytes(spec);
    // In the plain 44-byte header these cuts leave nothing, part of "RIFF", part of "WAVE", a
    // format chunk header without its body (12 + 8 = 20), a format chunk one byte short of its end
    // at 36, and a header one byte short.
    for (size_t cut : {0, 3, 11, 20, 35, 43}) {
        TMemoryStream in = streamOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        TWavReader reader;
        EXPECT_FALSE(reader.open(in, cut)) << cut;
    }
    TMemoryStream in = streamOf(bytes);
    TWavReader reader;
    ASSERT_TRUE(reader.open(in, bytes.size()));
    EXPECT_EQ(reader.channels, 2);
    EXPECT_EQ(reader.sampleRate, 22050);
    // 200 samples of 2 bytes are 400 bytes; the channel count does not enter, it only makes them
    // 100 frames.
    EXPECT_EQ(reader.dataBytes, 400);
    TMemoryStream out;
    EXPECT_TRUE(reader.copyData(out));
    // dataBytes counts what is still to be read, so a whole copy takes it from 400 to 0.
    EXPECT_EQ(reader.dataBytes, 0);
    // The size must be asserted first, or the comparison below could read past a shorter result.
    ASSERT_EQ(out.getSize(), 400u);
    EXPECT_EQ(memcmp(out.getData(), spec.pcm.data(), 400), 0);
}

TEST(WavReaderTest, WavSoundDecodesToTheMixerRate)
{
    WavSpec spec;
    spec.channels = 2;
    spec.rate = 22050;
    spec.pcm = constantPcm(2000, 1000);  // 1,000 stereo frames
    const std::vector<uint8_t> bytes = wavBytes(spec);
    PullDevice device;
    TAudio mixer(&device);
    TMemoryStream in = streamOf(bytes);
    TAudioSample* s = mixer.decodeSample(in, uint32_t(bytes.size()), "wav");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->stereo);
    // 1,000 frames brought from 22,050 to 48,000 Hz are 1,000 * 48,000 / 22,050 = 2,176.87, with
    // the fraction dropped.
    EXPECT_EQ(s->frames, 2176);
    // Samples are interleaved, so this is the right channel of output frame 1,000. It comes from
    // about input frame 459, well inside the sound, where resampling a constant must give the same
    // constant.
    EXPECT_EQ(s->data[2 * 1000 + 1], 1000);
}

TEST(WavWriterTest, OneSecondOfStereoIsA44ByteHeaderAndTheData)
{
    TMemoryStream file;
    TWavWriter writer;
    writer.open(&file, 2, 48000);
    const std::vector<int16_t> pcm = rampPcm(96000);
    // append() takes bytes, not samples: 96,000 samples of 2 bytes.
    writer.append(pcm.data(), 192000);
    writer.close();
    ASSERT_EQ(file.getSize(), 44u + 192000u);
    const uint8_t* b = file.getData();
    // Copying the four bytes avoids an unaligned read; the value is right on a little-endian
    // machine, as WAVE numbers are stored that way.
    auto u32 = [b](int at) {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    };
    EXPECT_EQ(memcmp(b, "RIFF", 4), 0);
    // The RIFF size leaves out its own 8-byte chunk header: 44 + 192,000 - 8.
    EXPECT_EQ(u32(4), 192036u);
    EXPECT_EQ(memcmp(b + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(24), 48000u);
    // Bytes per second, 48,000 frames * 2 channels * 2 bytes; it equals the data size below
    // because the sound lasts one second.
    EXPECT_EQ(u32(28), 192000u);
    EXPECT_EQ(memcmp(b + 36, "data", 4), 0);
    EXPECT_EQ(u32(40), 192000u);
    // close() lets go of the stream, which belongs to the caller and is still read below.
    EXPECT_EQ(writer.outputStream, nullptr);

    // What it wrote reads back.
    file.setReadPos(0);
    TWavReader reader;
    ASSERT_TRUE(reader.open(file, file.getSize()));
    EXPECT_EQ(reader.channels, 2);
    EXPECT_EQ(reader.dataBytes, 192000);

    // Nothing collected: nothing written at all.
    TMemoryStream empty;
    TWavWriter idle;
    idle.open(&empty, 2, 48000);
    idle.close();
    EXPECT_EQ(empty.getSize(), 0u);
}

}  // namespace

// Fixtures of the audio tests: a device that renders only when the test pulls, a mixer on it,
// generated PCM, WAV files built byte by byte and Ogg files from the generator's encoder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/taudio.h"
#include "audio/taudiodevice.h"
#include "audio/taudiosample.h"
#include "audio/tvorbisdecoder.h"
#include "../support/stream_bytes.h"
#include "ogg_writer.h"

// Renders on demand, with any rate and channel count.
class PullDevice : public TAudioDevice {
public:
    explicit PullDevice(int channelCount = 2, int rate = 48000) : rate(rate), channelCount(channelCount) {}
    bool start(TAudioSource* s) override
    {
        source = s;
        starts++;
        return true;
    }
    void stop() override
    {
        source = nullptr;
        stops++;
    }
    int sampleRate(uint8_t, uint8_t) override { return rate; }
    int channels(uint8_t, uint8_t) override { return channelCount; }

    // `frames` frames of interleaved output.
    std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(size_t(frames) * size_t(channelCount), int16_t(0x5555));
        source->render(out.data(), frames * channelCount * 2, 0, TAudio::kMainList);
        return out;
    }

    int rate;
    int channelCount;
    TAudioSource* source = nullptr;
    int starts = 0;
    int stops = 0;
};

// A mixer on a pull device with one group on the main list.
struct MixerFixture {
    explicit MixerFixture(int channels = 2) : device(channels)
    {
        mixer = new TAudio(&device);
        group = mixer->createGroup(0, TAudio::kMainList);
    }
    ~MixerFixture() { delete mixer; }

    // A started voice of the group playing the PCM (mono unless `channels` is 2) at the mixer's rate.
    TAudioChannel* play(const std::vector<int16_t>& pcm, int channels = 1, bool looping = false)
    {
        TAudioSample* s = mixer->createSample(pcm.data(), int64_t(pcm.size() * 2), mixer->sampleRate, channels);
        TAudioChannel* voice = group->createChild();
        voice->setSource(s);
        voice->looping = looping;
        voice->start();
        return voice;
    }

    PullDevice device;
    TAudio* mixer;
    TAudioChannel* group;
};

inline std::vector<int16_t> constantPcm(int frames, int16_t value)
{
    return std::vector<int16_t>(size_t(frames), value);
}

// 0, 1, 2 ... (mod 30000): each frame names its own index.
inline std::vector<int16_t> rampPcm(int frames)
{
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        v[size_t(i)] = int16_t(i % 30000);
    return v;
}

inline std::vector<float> sineFloat(int frames, int channels, double freq, int rate, double amplitude)
{
    std::vector<float> v(static_cast<size_t>(frames) * size_t(channels));
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            v[size_t(i) * size_t(channels) + size_t(c)] =
                float(amplitude * std::sin(2.0 * M_PI * freq * (c + 1) * double(i) / double(rate)));
    return v;
}

// A sine with noise on it: encodes to many pages, unlike a pure tone.
inline std::vector<float> noisySineFloat(int frames, int channels, double freq, int rate)
{
    std::vector<float> v = sineFloat(frames, channels, freq, rate, 0.5);
    uint32_t state = 12345;
    for (float& x : v) {
        state = state * 1664525u + 1013904223u;
        x += float(int32_t(state >> 8) % 65536) / 65536.0f * 0.4f;
    }
    return v;
}

inline std::vector<int16_t> sinePcm(int frames, double freq, int rate, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        v[size_t(i)] = int16_t(std::lrint(amplitude * std::sin(2.0 * M_PI * freq * double(i) / double(rate))));
    return v;
}

// An Ogg Vorbis file of the samples (interleaved, -1..1).
inline std::vector<uint8_t> oggOf(const std::vector<float>& samples, int channels, int rate, float quality = 0.3f)
{
    OggEncodeOptions options;
    options.channels = channels;
    options.sampleRate = rate;
    options.quality = quality;
    options.serial = 77;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(encodeOggVorbis(samples.data(), int64_t(samples.size()) / channels, options, bytes));
    return bytes;
}

// The parts of a WAVE file; each test changes what it needs.
struct WavSpec {
    std::string riff = "RIFF";
    int32_t riffSize = -1;  // -1: computed
    std::string wave = "WAVE";
    std::string fmt = "fmt ";
    int32_t formatBytes = 16;
    int16_t formatTag = 1;
    int16_t channels = 1;
    int32_t rate = 22050;
    int16_t bits = 16;
    std::string formatExtra;  // the format chunk's bytes after the first 16 (the rest zero)
    std::string between;      // whole chunks placed between "fmt " and "data"
    int32_t dataBytes = INT32_MIN;  // INT32_MIN: the size of `pcm`
    std::vector<int16_t> pcm;
};

inline std::vector<uint8_t> wavBytes(const WavSpec& w)
{
    std::vector<uint8_t> out;
    auto put = [&out](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    auto put32 = [&put](int32_t v) { put(&v, 4); };
    auto put16 = [&put](int16_t v) { put(&v, 2); };
    const int32_t pcmBytes = int32_t(w.pcm.size() * 2);
    put(w.riff.data(), 4);
    put32(w.riffSize >= 0 ? w.riffSize : 36 + pcmBytes);
    put(w.wave.data(), 4);
    put(w.fmt.data(), 4);
    put32(w.formatBytes);
    put16(w.formatTag);
    put16(w.channels);
    put32(w.rate);
    put32(w.rate * w.channels * 2);
    put16(int16_t(w.channels * 2));
    put16(w.bits);
    put(w.formatExtra.data(), w.formatExtra.size());
    for (int i = 16 + int(w.formatExtra.size()); i < w.formatBytes; i++)
        out.push_back(0);
    put(w.between.data(), w.between.size());
    put("data", 4);
    put32(w.dataBytes != INT32_MIN ? w.dataBytes : pcmBytes);
    put(w.pcm.data(), size_t(pcmBytes));
    return out;
}

// A stream over PCM in memory; reads, seeks and sizes are recorded. Used under the mixer lock.
class MemoryAudioStream : public TAudioStream {
public:
    MemoryAudioStream(std::vector<int16_t> data, int channelCount) : pcm(std::move(data)), channels(channelCount) {}
    int read(int16_t* buffer, int bytes) override
    {
        readSizes.push_back(bytes);
        const size_t values = std::min(size_t(bytes / 2), pcm.size() - readPos);
        memcpy(buffer, pcm.data() + readPos, values * 2);
        readPos += values;
        return int(values * 2);
    }
    int length() override { return lengthFrames; }
    int position() override { return int(readPos) / channels; }
    void seek(int frame) override
    {
        lastSeek = frame;
        readPos = std::min(pcm.size(), size_t(frame) * size_t(channels));
    }

    std::vector<int16_t> pcm;
    int channels;
    size_t readPos = 0;
    int lengthFrames = 0;
    int lastSeek = -1;
    std::vector<int> readSizes;
};

// The samples of one open of the Ogg bytes on `decoder`, decoded whole.
inline std::vector<int16_t> decodeAllOf(const std::vector<uint8_t>& ogg, TVorbisDecoder& decoder)
{
    TMemoryStream in = streamOf(ogg);
    EXPECT_TRUE(decoder.open(in, int(ogg.size())));
    TMemoryStream pcm;
    EXPECT_TRUE(decoder.decodeAll(pcm));
    const int16_t* p = reinterpret_cast<const int16_t*>(pcm.getData());
    return std::vector<int16_t>(p, p + pcm.getSize() / 2);
}

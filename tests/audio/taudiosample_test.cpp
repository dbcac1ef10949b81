// Samples: resampling and loudness, refusal of what cannot play, loading by extension and the
// enciphered twin, release and collection, refills, and the looping file stream.
#include <gtest/gtest.h>

#include <thread>

#include "../support/eventually.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/stream_bytes.h"
#include "audio/taudiofilestream.h"
#include "audio/tvorbisdecoder.h"
#include "audio_test_support.h"
#include "tlib/base/tcompressed.h"

namespace {

// Building the string from a pair of iterators keeps zero bytes, which binary Ogg data contains; a
// construction from a C string would stop at the first one.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    ScratchFolder::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

TEST(AudioSampleTest, DecodedSamplesAreResampledToTheMixerRateOnce)
{
    PullDevice device;
    TAudio mixer(&device);
    std::vector<int16_t> pcm = rampPcm(1000);
    // The size argument counts bytes: 1000 mono frames of 16 bits are 2000. At the mixer's rate
    // they become 1000 x 48000 / 22050 = 2176.87 frames, cut down to 2176.
    TAudioSample* s = mixer.createSample(pcm.data(), 2000, 22050, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frames, 2176);
    EXPECT_EQ(s->sampleRate, 48000);
    EXPECT_FALSE(s->stereo);
    // Frame i sits at i x 22050 / 48000 of the source, between two source frames.
    for (int i : {0, 1, 100, 2175}) {
        const double x = i * 22050.0 / 48000.0;
        // The last output frame falls past the source: 2175 x 22050 / 48000 = 999.14, while the
        // ramp ends at 999, so the final source frame has to be held there.
        const double expected = std::min(x, 999.0);
        EXPECT_NEAR(s->data[i], expected, 1.0) << i;
    }
    // The tally counts the resampled size, 4352 bytes for mono 16-bit frames, not the 2000 bytes
    // handed in.
    EXPECT_EQ(mixer.loadedSampleBytes(), 2176 * 2);

    // The loudness is the peak of the level envelope: a full-scale sound comes close to 1.
    std::vector<int16_t> loud = constantPcm(4800, 32767);
    EXPECT_NEAR(mixer.createSample(loud.data(), 9600, 48000, 1)->loudness, 1.0, 1e-3);
    std::vector<int16_t> quiet = constantPcm(4800, 0);
    EXPECT_EQ(mixer.createSample(quiet.data(), 9600, 48000, 1)->loudness, 0.0f);
}

TEST(AudioSampleTest, SoundsThatCannotPlayAreRefusedWithAnError)
{
    PullDevice device;
    TAudio mixer(&device);
    std::vector<int16_t> pcm = rampPcm(600);
    // One capture spans all five refusals, so the count at the end shows that each of them logs a
    // single line.
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(mixer.createSample(pcm.data(), 1200, 48000, 3), nullptr);
    EXPECT_EQ(mixer.createSample(pcm.data(), 1200, 0, 1), nullptr);
    // A rate of 1 Hz would turn each frame into 48,000: refused, not allocated.
    EXPECT_EQ(mixer.createSample(pcm.data(), 1200, 1, 2), nullptr);
    // So is a sound too long to hold decoded, without allocating it either.
    std::vector<int16_t> big = rampPcm(3000000);
    // These 1.5 million stereo frames at 1000 Hz would grow 48 times to 72 million frames, or
    // 288,000,000 bytes, although the input itself is only 6,000,000 bytes.
    EXPECT_EQ(mixer.createSample(big.data(), int64_t(big.size()) * 2, 1000, 2), nullptr);
    MemoryAudioStream stream(pcm, 1);
    EXPECT_EQ(mixer.createStreamSample(&stream, 48000, 6), nullptr);
    EXPECT_EQ(log.lines().size(), 5u);
    // A refused sound must leave no entry behind in the mixer's list.
    EXPECT_EQ(mixer.samples.count(), 0);
}

TEST(AudioSampleTest, LoadSampleByExtensionAndFromTheEncipheredTwin)
{
    ScratchFolder dir;
    // A tenth of a second: 4410 frames at 44,100 Hz become the 4800 frames at 48,000 Hz expected
    // below from both files that load.
    const std::vector<uint8_t> ogg = oggOf(sineFloat(4410, 1, 440.0, 44100, 0.5), 1, 44100);
    writeBytes(dir / "upper.OGG", ogg);
    std::vector<uint8_t> enciphered = ogg;
    // The twin is made by running unscrambleBuffer over the plain Ogg bytes, so loading it works
    // only if the loader's own pass undoes this one.
    unscrambleBuffer(enciphered.data(), 0, enciphered.size());
    writeBytes(dir / "twin.wav.skv", enciphered);
    // The content is a valid Ogg stream, so the refusal of this file can come only from its
    // extension.
    writeBytes(dir / "other.txt", ogg);

    PullDevice device;
    TAudio mixer(&device);
    TAudioSample* upper = mixer.loadSample(TString((dir / "upper.OGG").c_str()));
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->frames, 4800);
    // Only the twin exists: it is Ogg whatever the name says.
    TAudioSample* twin = mixer.loadSample(TString((dir / "twin.wav").c_str()));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->frames, 4800);
    EXPECT_EQ(mixer.loadSample(TString((dir / "other.txt").c_str())), nullptr);
    EXPECT_EQ(mixer.loadSample(TString((dir / "missing.ogg").c_str())), nullptr);
}

TEST(AudioSampleTest, ReleasedSampleStaysWhileAVoicePlaysItAndIsFreedByALaterCreation)
{
    MixerFixture f;
    TAudioChannel* voice = f.play(constantPcm(48000, 1000));
    TAudioSample* s = voice->source;
    // Releasing only marks the sample as unwanted. The object outlives the call because the voice
    // still refers to it, and a later createSample does the collecting.
    s->release();
    EXPECT_EQ(f.device.pull(64)[0], 0);  // silent once released
    std::vector<int16_t> pcm = rampPcm(100);
    f.mixer->createSample(pcm.data(), 200, 48000, 1);
    EXPECT_EQ(f.mixer->samples.count(), 2);  // still played

    // The voice has to stop before the next creation, since a sample that is still played is
    // passed over by the collection.
    voice->stop();
    f.mixer->createSample(pcm.data(), 200, 48000, 1);
    EXPECT_EQ(f.mixer->samples.count(), 2);  // the released one went, a new one came
    // From here s may point to freed memory: its address is compared, but it must not be
    // dereferenced.
    EXPECT_EQ(f.mixer->samples.indexOf(s), -1);
    // The stopped voice no longer names freed memory: starting it plays silence.
    EXPECT_EQ(voice->source, nullptr);
    voice->start();
    EXPECT_EQ(f.device.pull(64)[0], 0);
}

TEST(AudioSampleTest, RefillTopsTheRingUpToItsLimitInSteps)
{
    MixerFixture f;
    MemoryAudioStream stream(rampPcm(200000), 1);
    TAudioSample* s = f.mixer->createStreamSample(&stream, 48000, 1);
    {
        // Holding the mixer's lock keeps the streaming thread from refilling between the steps, so
        // each entry in readSizes comes from a refill call made here.
        TAudioLock hold(f.mixer);
        // The streaming thread may have made its first refill before the lock was taken.
        s->buffer.clear();
        stream.readSizes.clear();
        stream.readPos = 0;
        const std::vector<uint8_t> filler(262144, 0);
        // 262144 bytes fill the ring to its limit, so the refill that follows has no room and must
        // not touch the stream.
        s->buffer.write(filler.data(), 262144);
        s->refill();
        EXPECT_TRUE(stream.readSizes.empty());
        // Freeing 2144 bytes leaves less room than one step of 8192, so the refill asks for
        // exactly the gap.
        std::vector<uint8_t> drop(2144);
        s->buffer.read(drop.data(), 2144);
        s->refill();
        ASSERT_EQ(stream.readSizes.size(), 1u);
        EXPECT_EQ(stream.readSizes[0], 2144);
        // With the whole ring free, one refill still reads a single step of 8192 bytes. This
        // bounds the time spent on a stream in one call.
        s->buffer.clear();
        s->refill();
        EXPECT_EQ(stream.readSizes[1], 8192);
        EXPECT_FALSE(s->ended);
        // Ten samples are left, 20 bytes against a request of 8192; the short read is what marks
        // the sample as ended.
        stream.readPos = stream.pcm.size() - 10;
        s->refill();
        EXPECT_TRUE(s->ended);
    }
    // The stream is declared after the fixture and so is destroyed before it. The mixer must go
    // first, while the stream its sample reads from still exists, and the pointer is then cleared
    // for the fixture's teardown.
    delete f.mixer;
    f.mixer = nullptr;
}

TEST(AudioSampleTest, StreamingThreadFillsLiveStreamsAhead)
{
    MixerFixture f;
    MemoryAudioStream stream(rampPcm(400000), 1);
    TAudioSample* s = f.mixer->createStreamSample(&stream, 48000, 1);
    // The lock is taken anew for each check and dropped in between, because the streaming thread
    // needs it to make progress. 16384 bytes are two refill steps, so one refill is not enough.
    eventually([&] {
        TAudioLock hold(f.mixer);
        return s->buffer.available() >= 16384;
    });
    {
        TAudioLock hold(f.mixer);
        EXPECT_GE(s->buffer.available(), 16384u);
    }
    EXPECT_GT(f.mixer->streamingSampleBytes(), 0);
    EXPECT_EQ(f.mixer->loadedSampleBytes(), 0);
    delete f.mixer;
    f.mixer = nullptr;
}

TEST(AudioFileStreamTest, LoopingStreamLearnsItsLengthAtTheFirstRestart)
{
    ScratchFolder dir;
    const std::string path = dir / "loop.ogg";
    writeBytes(path, oggOf(noisySineFloat(10000, 1, 300.0, 44100), 1, 44100));

    TAudioFileStreamDecoder<TVorbisDecoder> stream;
    ASSERT_TRUE(stream.open(TString(path.c_str()), true));
    std::vector<int16_t> first(10000);
    std::vector<int16_t> block(2048);
    int frames = 0;
    // Reads of 2048 frames reach 10240 after five rounds. The last one holds 1808 frames of the
    // first pass and 240 of the second, and only the first 10000 are kept for comparison.
    while (frames < 10000) {
        // The length stays 0 until the stream has run into its end once, so each check before a
        // read must still see 0.
        EXPECT_EQ(stream.length(), 0);
        const int got = stream.read(block.data(), 4096);
        ASSERT_EQ(got, 4096);
        for (int i = 0; i < 2048 && frames + i < 10000; i++)
            first[size_t(frames + i)] = block[size_t(i)];
        frames += 2048;
    }
    EXPECT_EQ(stream.length(), 10000);
    // The position restarts with the loop: 10240 - 10000 = 240.
    EXPECT_EQ(stream.position(), frames - 10000);
    // The pass that started inside the last read began at the first frame again.
    const int wrapped = 10000 - (frames - 2048);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(block[size_t(wrapped + i)], first[size_t(i)]) << i;

    // A seek to frame 0 reopens the file and plays from the start.
    stream.seek(0);
    std::vector<int16_t> again(2048);
    ASSERT_EQ(stream.read(again.data(), 4096), 4096);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin()));
    EXPECT_EQ(stream.position(), 2048);

    TAudioFileStreamDecoder<TVorbisDecoder> missing;
    EXPECT_FALSE(missing.open(TString((dir / "none.ogg").c_str()), true));
}

TEST(AudioFileStreamTest, SeekLandsOnItsFrameWhateverTheRequestSize)
{
    ScratchFolder dir;
    const std::string path = dir / "seek.ogg";
    const int frames = 2 * 44100;
    const std::vector<uint8_t> ogg = oggOf(noisySineFloat(frames, 2, 300.0, 44100), 2, 44100, 0.5f);
    writeBytes(path, ogg);
    std::vector<int16_t> all;
    {
        TMemoryStream in = streamOf(ogg);
        TVorbisDecoder decoder;
        // Vorbis is lossy, so the reference is a full decode of the same bytes and not the
        // generated sine.
        ASSERT_TRUE(decoder.open(in, int(ogg.size())));
        TMemoryStream pcm;
        ASSERT_TRUE(decoder.decodeAll(pcm));
        const int16_t* p = reinterpret_cast<const int16_t*>(pcm.getData());
        all.assign(p, p + pcm.getSize() / 2);
        ASSERT_EQ(all.size(), size_t(frames * 2));
    }
    // Small requests: the frames between the page start and the target span many of them.
    for (int requestBytes : {256, 16384}) {
        for (int target : {1, 30001, 61234}) {
            // A fresh stream for each pair makes the seek start from the opened state, not from
            // where an earlier target left the decoder.
            TAudioFileStreamDecoder<TVorbisDecoder> stream;
            ASSERT_TRUE(stream.open(TString(path.c_str()), true));
            stream.seek(target);
            std::vector<int16_t> out(size_t(requestBytes / 2));
            ASSERT_EQ(stream.read(out.data(), requestBytes), requestBytes);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), all.begin() + int64_t(target) * 2))
                << "target " << target << ", requests of " << requestBytes;
            // A stereo 16-bit frame takes four bytes: target 1 with a request of 256 bytes ends at
            // frame 65.
            EXPECT_EQ(stream.position(), target + requestBytes / 4);
        }
    }
}

TEST(AudioFileStreamTest, StreamWithoutLoopEndsShortAndItsVoiceStops)
{
    ScratchFolder dir;
    const std::string path = dir / "once.ogg";
    writeBytes(path, oggOf(noisySineFloat(3000, 2, 300.0, 48000), 2, 48000));
    MixerFixture f;
    TAudioFileStreamDecoder<TVorbisDecoder> stream;
    ASSERT_TRUE(stream.open(TString(path.c_str()), false));
    // The decoder knows its rate and channel count only after open has read the headers.
    TAudioSample* s = f.mixer->createStreamSample(&stream, stream.decoder.sampleRate(), stream.decoder.channels());
    TAudioChannel* voice = f.group->createChild();
    voice->setSource(s);
    voice->start();
    // Eight pulls of 512 make 4096, past the 3000 frames of the sound. The bound keeps a voice
    // that fails to stop from hanging the test.
    for (int i = 0; i < 8 && voice->playing; i++)
        f.device.pull(512);
    EXPECT_FALSE(voice->playing);
    EXPECT_TRUE(s->ended);
    delete f.mixer;
    f.mixer = nullptr;
}

}  // namespace

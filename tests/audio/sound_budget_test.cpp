// What a sound may hold: an Ogg file of a few KB may state, or hold, minutes of silence that
// decode to hundreds of MB in one call. A sound is admitted by the length its pages state before
// it is decoded, charged to the account its load runs under, and its decode never passes what it
// stated.
#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <cstring>
#include <string>

#include "../support/log_capture.h"
#include "../support/long_silence_ogg.h"
#include "../support/stream_bytes.h"
#include "audio/taudio.h"
#include "audio/taudiosample.h"
#include "audio/tvorbisdecoder.h"
#include "audio_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/trandom.h"

namespace {

// The same pages with every granule position turned by `granule` (CRCs made anew).
std::vector<uint8_t> withGranules(const std::vector<uint8_t>& ogg, int64_t (*granule)(int64_t))
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(ogg.size()));
    memcpy(buffer, ogg.data(), ogg.size());
    ogg_sync_wrote(&sync, long(ogg.size()));
    std::vector<uint8_t> out;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        const int64_t g = ogg_page_granulepos(&page);
        if (g > 0) {
            const uint64_t turned = uint64_t(granule(g));
            for (int i = 0; i < 8; i++)
                page.header[6 + i] = uint8_t(turned >> (8 * i));
            ogg_page_checksum_set(&page);
        }
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
    ogg_sync_clear(&sync);
    return out;
}

class SoundBudgetTest : public ::testing::Test {
protected:
    ~SoundBudgetTest() override { TCostAccount::setOwnerLimit(0); }

    TAudioSample* decode(const std::vector<uint8_t>& ogg, const char* name)
    {
        TMemoryStream in = streamOf(ogg);
        return mixer.decodeSample(in, uint32_t(ogg.size()), "ogg", name);
    }

    PullDevice device;
    TAudio mixer{&device};
};

// The bomb: 23 minutes of stereo silence at 48 kHz in a few KB. For a mod it is refused by the
// length its pages state, before anything is decoded; the game's own sounds keep the old bound.
TEST_F(SoundBudgetTest, ASoundStatingMinutesIsRefusedBeforeItIsDecoded)
{
    const std::vector<uint8_t> bomb = longSilenceOgg(23 * 60, 2, 48000);
    ASSERT_LT(bomb.size(), size_t(200 << 10));
    EXPECT_EQ(TVorbisDecoder::declaredFrames(bomb.data(), bomb.size()) / 48000, 23 * 60);

    TCostAccount& mod = TCostAccount::of("sound-budget-bomb");
    LogCapture log(LOG_WARNING);
    {
        TChargeTo charge(mod);
        EXPECT_EQ(decode(bomb, "MOD/bomb.ogg"), nullptr);
    }
    EXPECT_EQ(mod.held(), 0);
    EXPECT_TRUE(log.contains("Sound MOD/bomb.ogg refused: it declares 1380.0 s of 2 channels at 48000 Hz"))
        << log.text();
    EXPECT_EQ(mixer.loadedSampleBytes(), 0);
}

// An ordinary song of three minutes, of any common rate, mono or stereo, is held for a mod: held
// at the mixer's 48 kHz, three minutes of stereo are 34.6 MB, whatever the file's own rate.
TEST_F(SoundBudgetTest, ASongOfThreeMinutesIsHeldForAMod)
{
    TCostAccount& mod = TCostAccount::of("sound-budget-song");
    for (int rate : {22050, 44100, 48000}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
            const std::vector<uint8_t> song = longSilenceOgg(180, channels, rate);
            LogCapture log(LOG_WARNING);
            TAudioSample* s = nullptr;
            {
                TChargeTo charge(mod);
                s = decode(song, "MOD/song.ogg");
            }
            ASSERT_NE(s, nullptr) << log.text();
            EXPECT_TRUE(log.lines().empty()) << log.text();
            EXPECT_NEAR(double(s->frames) / double(mixer.sampleRate), 180.0, 0.1);
            EXPECT_EQ(mod.held(), int64_t(s->frames) * channels * 2);
            s->release();
            // Collected at the next creation: a sample of the game's own (no account) starts one.
            TAudioSample* own = decode(longSilenceOgg(0.1, 1, 48000), "own.ogg");
            ASSERT_NE(own, nullptr);
            own->release();
            EXPECT_EQ(mod.held(), 0);
        }
    }
}

// A file whose pages state less than it holds stops decoding at what it stated; one whose pages
// state no length at all is refused. Nothing stays charged either way.
TEST_F(SoundBudgetTest, TheDecodeNeverPassesWhatThePagesState)
{
    const std::vector<uint8_t> minute = longSilenceOgg(60, 2, 48000);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* warning;
    } cases[] = {
        {"short.ogg", withGranules(minute, [](int64_t g) { return g / 100; }), "it decodes to more than the 0.6 s"},
        {"none.ogg", withGranules(minute, [](int64_t) { return int64_t(-1); }), "its pages state no length"},
    };
    TCostAccount& mod = TCostAccount::of("sound-budget-liars");
    for (const auto& c : cases) {
        LogCapture log(LOG_WARNING);
        {
            TChargeTo charge(mod);
            EXPECT_EQ(decode(c.bytes, c.name), nullptr) << c.name;
        }
        EXPECT_TRUE(log.contains(std::string("Sound ") + c.name + " refused: " + c.warning)) << log.text();
        EXPECT_EQ(mod.held(), 0) << c.name;
    }
}

// Random sounds under a lowered bound: each is charged exactly what it holds, the sum never
// passes the bound (a sound past it is refused with a WARNING), and freeing gives it all back.
TEST_F(SoundBudgetTest, TheSoundsOfAnAccountStayWithinItsBound)
{
    TCostAccount& mod = TCostAccount::of("sound-budget-sweep");
    TCostAccount::setOwnerLimit(8 << 20);
    randomSeed(930);
    static const int rates[] = {22050, 44100, 48000};
    TArray<TAudioSample*> held;
    int refused = 0;
    LogCapture log(LOG_WARNING);
    for (int i = 0; i < 24; i++) {
        const double seconds = 0.5 + double(randomNext() % 200) / 10.0;
        const int channels = 1 + randomNext() % 2;
        const std::vector<uint8_t> ogg = longSilenceOgg(seconds, channels, rates[randomNext() % 3]);
        TChargeTo charge(mod);
        TAudioSample* s = decode(ogg, "sweep.ogg");
        if (s) {
            held.push(s);
            EXPECT_EQ(s->accountBytes, int64_t(s->frames) * channels * 2) << i;
        } else {
            refused++;
        }
        int64_t sum = 0;
        for (const TAudioSample* h : held)
            sum += h->accountBytes;
        ASSERT_EQ(mod.held(), sum) << i;
        ASSERT_LE(mod.held(), mod.limit()) << i;
    }
    EXPECT_GT(refused, 0);
    // Told once, then counted at 10, 100, ...
    EXPECT_EQ(log.count("Sound sweep.ogg refused: it declares"), refused >= 10 ? 2u : 1u) << log.text();
    EXPECT_FALSE(held.isEmpty());
    for (TAudioSample* s : held)
        s->release();
    // Collected at the next creation; a sample of the game's own (no account) starts one.
    const std::vector<uint8_t> tiny = longSilenceOgg(0.1, 1, 48000);
    TAudioSample* own = decode(tiny, "own.ogg");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->account, nullptr);
    EXPECT_EQ(mod.held(), 0);
}

// A WAV is admitted by the data size its header states, at what it will hold at the mixer's
// rate (a low rate multiplies a small file), before its data is read; charged while the sample
// lives. One the reader refuses, or that would hold more than the account or a sound may, holds
// nothing.
TEST_F(SoundBudgetTest, AWavIsAdmittedByTheDataItsHeaderStates)
{
    const auto wav = [](int32_t rate, int16_t channels, size_t values, int32_t dataBytes = INT32_MIN) {
        WavSpec spec;
        spec.rate = rate;
        spec.channels = channels;
        spec.pcm.assign(values, 1000);
        spec.dataBytes = dataBytes;
        return wavBytes(spec);
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t ownerLimit;   // 0: the default
        bool admitted;
        const char* warning;  // what the refusal says, or null
    } cases[] = {
        {"plain.wav", wav(22050, 1, 22050), 0, true, nullptr},
        {"stereo.wav", wav(48000, 2, 96000), 0, true, nullptr},
        {"past-end.wav", wav(22050, 1, 100, 1 << 30), 0, false, nullptr},
        {"slow.wav", wav(1000, 1, 500000), 0, false, "Sound slow.wav refused: it declares 500.0 s of 1 channels at 1000 Hz, more than the 40 MB"},
        {"too-slow.wav", wav(500, 1, 1000), 0, false, "Sound too-slow.wav refused: it states 500 Hz"},
        {"over-account.wav", wav(8000, 1, 120000), 1 << 20, false, "Sound over-account.wav refused"},
    };
    TCostAccount& mod = TCostAccount::of("sound-budget-wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCostAccount::setOwnerLimit(c.ownerLimit);
        LogCapture log(LOG_WARNING);
        TAudioSample* s = nullptr;
        {
            TChargeTo charge(mod);
            TMemoryStream in = streamOf(c.bytes);
            s = mixer.decodeSample(in, uint32_t(c.bytes.size()), "wav", c.name);
        }
        EXPECT_EQ(s != nullptr, c.admitted) << log.text();
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
        if (s) {
            EXPECT_EQ(s->account, &mod);
            EXPECT_GT(s->accountBytes, 0);
            EXPECT_EQ(mod.held(), int64_t(s->frames) * (s->stereo ? 2 : 1) * 2);
            s->release();
            // Collected at the next creation: a sample of the game's own (no account) starts one.
            const std::vector<uint8_t> tiny = wav(22050, 1, 10);
            TMemoryStream own = streamOf(tiny);
            TAudioSample* ownSample = mixer.decodeSample(own, uint32_t(tiny.size()), "wav", "own.wav");
            ASSERT_NE(ownSample, nullptr);
            EXPECT_EQ(ownSample->account, nullptr);
            ownSample->release();
        }
        EXPECT_EQ(mod.held(), 0);
    }
}

} // namespace

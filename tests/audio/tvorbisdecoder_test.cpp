// Ogg Vorbis decoding: the same samples as libvorbisfile after the rounding rule, the headers'
// failures, frame-sized reads, page skipping and damaged streams.
#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>

#include "../support/hostile_ogg.h"
#include "../support/log_capture.h"
#include "../support/long_track_ogg.h"
#include "../support/stopped_clock.h"
#include "../support/stream_bytes.h"
#include "audio/tvorbisdecoder.h"
#include "tlib/base/tcost_account.h"
#include "audio_test_support.h"

namespace {

// The rounding rule, written out independently of the decoder.
int16_t roundSample(float f)
{
    // Adding a half before floor sends ties upwards: 0.5 becomes 1, while -0.5 becomes 0.
    float v = std::floor(f * 32767.0f + 0.5f);
    // The lower limit is -32767 and not -32768, so the range is symmetric. An input of -2.0 gives
    // -65534 here and is brought back to -32767.
    if (v < -32766.0f)
        v = -32767.0f;
    if (v > 32767.0f)
        v = 32767.0f;
    return int16_t(v);
}

// A read cursor over borrowed bytes; the vector must outlive the file handle that reads through
// it.
struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

// Follows the contract of fread, as libvorbisfile expects: it returns whole items, and 0 once the
// bytes are used up, which reads as the end of the file. A size of 0 is answered separately to
// avoid dividing by it.
size_t memRead(void* out, size_t size, size_t count, void* user)
{
    MemoryFile* f = static_cast<MemoryFile*>(user);
    // The request is cut to what remains, so pos can never pass the end of the vector and the
    // subtraction cannot wrap around.
    const size_t n = std::min(size * count, f->bytes->size() - f->pos);
    memcpy(out, f->bytes->data() + f->pos, n);
    f->pos += n;
    return size ? n / size : 0;
}

// libvorbisfile's float output of the file, rounded by the rule.
std::vector<int16_t> referenceDecode(const std::vector<uint8_t>& ogg, int& channels)
{
    MemoryFile file{&ogg};
    OggVorbis_File vf;
    // Without a seek callback libvorbisfile treats the input as unseekable and reads it front to
    // back. Without a close callback ov_clear leaves the bytes to their owner.
    ov_callbacks callbacks = {memRead, nullptr, nullptr, nullptr};
    EXPECT_EQ(ov_open_callbacks(&file, &vf, nullptr, 0, callbacks), 0);
    channels = ov_info(&vf, -1)->channels;
    std::vector<int16_t> out;
    int section = 0;
    for (;;) {
        float** pcm = nullptr;
        const long n = ov_read_float(&vf, &pcm, 4096, &section);
        // Zero is the end of the stream and a negative value an error; both end the decode with
        // the samples gathered so far.
        if (n <= 0)
            break;
        // libvorbisfile returns one array per channel, while the decoder under test delivers
        // interleaved frames, so the samples are woven together frame by frame.
        for (long i = 0; i < n; i++)
            for (int c = 0; c < channels; c++)
                out.push_back(roundSample(pcm[c][i]));
    }
    ov_clear(&vf);
    return out;
}

TEST(VorbisDecoderTest, SamplesEqualLibvorbisfileAfterTheRoundingRule)
{
    struct Case {
        int channels;
        int rate;
        int frames;
    } cases[] = {{1, 22050, 20000}, {2, 44100, 66150}, {2, 48000, 1000}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> ogg = oggOf(sineFloat(c.frames, c.channels, 440.0, c.rate, 0.9), c.channels, c.rate);
        int refChannels = 0;
        const std::vector<int16_t> expected = referenceDecode(ogg, refChannels);
        TVorbisDecoder decoder;
        const std::vector<int16_t> ours = decodeAllOf(ogg, decoder);
        EXPECT_EQ(decoder.channels(), c.channels);
        EXPECT_EQ(decoder.sampleRate(), c.rate);
        // The length must match exactly: a Vorbis stream ends inside a block, and its last granule
        // position says how many frames of that block count.
        EXPECT_EQ(ours.size(), size_t(c.frames * c.channels)) << c.rate;
        // Samples are compared for equality, not closeness, so any difference in rounding or in
        // the order of channels fails.
        ASSERT_EQ(ours, expected) << c.channels << " channels at " << c.rate;
    }
}

TEST(VorbisDecoderTest, RoundingIsSymmetricAndSaturates)
{
    // The cases sit on the edges of the rule. 1.0 gives floor(32767.5) = 32767 and -1.0 gives
    // floor(-32766.5) = -32767; just under half a step falls to 0, and exactly half rises to 1.
    // NaN has no natural result, so it is pinned to the lower limit.
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767},  {-1.0f, -32767},         {0.49999f / 32767.0f, 0}, {2.0f, 32767},
                 {-2.0f, -32767}, {-32766.0f / 32767.0f, -32766}, {0.5f / 32767.0f, 1},   {NAN, -32767}};
    for (const auto& c : cases)
        EXPECT_EQ(TVorbisDecoder::toInt16(c.in), c.out) << c.in;
}

TEST(VorbisDecoderTest, ReadsDeliverWholeFrames)
{
    for (int channels : {1, 2}) {
        const std::vector<uint8_t> ogg = oggOf(sineFloat(4000, channels, 300.0, 44100, 0.5), channels, 44100);
        TMemoryStream in = streamOf(ogg);
        TVorbisDecoder decoder;
        ASSERT_TRUE(decoder.open(in, int(ogg.size())));
        int16_t out[8];
        // Ten bytes hold two and a half stereo frames, so only 8 are delivered; a mono frame takes
        // 2 bytes and all 10 are used. A split frame would swap the channels of everything after
        // it.
        EXPECT_EQ(decoder.read(out, 10), channels == 2 ? 8 : 10);
    }
}

TEST(VorbisDecoderTest, OpenRefusesWhatIsNotAWholeMonoOrStereoVorbisStream)
{
    const std::vector<uint8_t> good = oggOf(sineFloat(8000, 1, 440.0, 44100, 0.5), 1, 44100);
    const std::vector<uint8_t> surround = oggOf(sineFloat(4000, 3, 440.0, 44100, 0.5), 3, 44100);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // null: refused without one
    } cases[] = {
        {"empty", {}, nullptr},
        {"not ogg", std::vector<uint8_t>(5000, 0x41), nullptr},
        {"cut inside the headers", std::vector<uint8_t>(good.begin(), good.begin() + 1000),
         "End of file before finding all Vorbis headers!"},
        {"three channels", surround, "channels are not supported"},
    };
    LogCapture log(LOG_ERROR);
    for (const Case& c : cases) {
        TMemoryStream in = streamOf(c.bytes);
        TVorbisDecoder decoder;
        EXPECT_FALSE(decoder.open(in, int(c.bytes.size()))) << c.name;
        // Taking the lines empties the capture, so each case is judged by its own messages alone.
        const std::vector<std::string> lines = log.take();
        if (c.message)
            EXPECT_TRUE(lines.size() == 1 && lines[0].find(c.message) != std::string::npos) << c.name;
        else
            EXPECT_TRUE(lines.empty()) << c.name;
        int16_t out[64];
        // A decoder whose open failed must still accept read and answer 0, not work on half-built
        // state.
        EXPECT_EQ(decoder.read(out, sizeof(out)), 0) << c.name;
    }
}

// The comments are never parsed, and the headers are bounded: a stream whose comment header
// runs past the bound (one long comment, or millions of empty ones) is refused with one ERROR
// while its headers are read, within a small share of the allowance; ordinary comments open.
TEST(VorbisDecoderTest, HeadersBeyondTheirBoundAreRefusedWithoutParsingTheComments)
{
    const std::vector<uint8_t> good = oggOf(sineFloat(8000, 1, 440.0, 44100, 0.5), 1, 44100);
    // Every Vorbis comment is stored behind a four-byte length, so 4 << 20 empty ones still fill
    // 16 MB, as much as the single long one. The two refused cases reach the bound by size and by
    // number.
    struct Case {
        const char* name;
        std::vector<uint8_t> comment;
        bool opens;
    } cases[] = {
        {"a few comments", hostile_ogg::commentHeader(8, 100), true},
        {"a picture of 2 MB among the comments", hostile_ogg::commentHeader(2, 1 << 20), true},
        {"one 16 MB comment", hostile_ogg::commentHeader(1, 16 << 20), false},
        {"four million empty comments", hostile_ogg::commentHeader(4 << 20, 0), false},
    };
    // The clock is set through a static call and outlasts this scope, so it is put back with
    // nullptr after the last case.
    TCostAccount::setProcessorClock(stoppedClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> ogg = hostile_ogg::withCommentHeader(good, c.comment);
        // Capturing from warnings upwards makes the check for an empty log stricter: an ordinary
        // comment header may not even cause a warning.
        LogCapture log(LOG_WARNING);
        TChargeTo charge(TCostAccount::of("vorbis-comment-test"));
        TWorkOn on("mods/sounds/comment.ogg");
        TMemoryStream in = streamOf(ogg);
        TVorbisDecoder decoder;
        EXPECT_EQ(decoder.open(in, int(ogg.size())), c.opens);
        // The limit is 2 percent of the default allowance and applies to accepted and refused
        // streams alike.
        EXPECT_LT(TCostAccount::workSpent(), TCostAccount::kDefaultWorkUnits / 50);
        if (c.opens) {
            EXPECT_TRUE(log.text().empty()) << log.text();
            int16_t out[64];
            EXPECT_EQ(decoder.read(out, sizeof(out)), int(sizeof(out)));
        } else {
            EXPECT_EQ(log.count("Vorbis headers run past"), 1u) << log.text();
        }
    }
    TCostAccount::setProcessorClock(nullptr);
}

// Where each page of the stream starts, in order (header pages included).
std::vector<size_t> pageOffsets(const std::vector<uint8_t>& ogg)
{
    std::vector<size_t> out;
    size_t at = 0;
    // A page header has 27 fixed bytes, so the walk stops when fewer remain or when the capture
    // pattern is not where the previous page ended.
    while (at + 27 <= ogg.size() && memcmp(&ogg[at], "OggS", 4) == 0) {
        out.push_back(at);
        const int segments = ogg[at + 26];
        size_t body = 0;
        // Byte 26 counts the segments, and the table behind the header gives the size of each.
        // Sizes of 255, 255 and 10 make a body of 520 bytes and a page of 27 + 3 + 520 = 550.
        for (int s = 0; s < segments; s++)
            body += ogg[at + 27 + size_t(s)];
        at += 27 + size_t(segments) + body;
    }
    return out;
}

// The granule position of each page, in order.
std::vector<int64_t> pageGranules(const std::vector<uint8_t>& ogg)
{
    std::vector<int64_t> out;
    for (size_t at : pageOffsets(ogg)) {
        int64_t granule;
        // The granule position is a 64-bit value at byte 6 of the page. Copying it avoids a
        // misaligned read. A value of -1 means that no packet ends on the page.
        memcpy(&granule, &ogg[at + 6], 8);
        out.push_back(granule);
    }
    return out;
}

TEST(VorbisDecoderTest, DamagedAudioPagesEndTheSoundEarlyWithAnError)
{
    const std::vector<uint8_t> good = oggOf(noisySineFloat(4 * 44100, 2, 440.0, 44100), 2, 44100);
    const std::vector<size_t> pages = pageOffsets(good);
    // Guards the index below: the damage goes into pages[6], far enough in for sound to come out
    // before it.
    ASSERT_GT(pages.size(), 8u);
    std::vector<uint8_t> bad = good;
    // The page checksum covers these 64 bytes and is not recomputed, so the page no longer matches
    // it.
    for (size_t i = pages[6] + 100; i < pages[6] + 164; i++)
        bad[i] ^= 0x5A;
    LogCapture log(LOG_ERROR);
    TVorbisDecoder decoder;
    const std::vector<int16_t> pcm = decodeAllOf(bad, decoder);
    // Both bounds matter: the sound is cut short of its 352,800 samples, yet what was decoded
    // before the damage is kept.
    EXPECT_LT(pcm.size(), size_t(4 * 44100 * 2));
    EXPECT_GT(pcm.size(), size_t(0));
    EXPECT_TRUE(log.contains("TVorbisDecoder: Corrupt data stream."));
}


TEST(VorbisDecoderTest, SkipToReturnsTheLastPageBeforeTheOneThatReachesTheFrame)
{
    const int frames = 5 * 44100;
    const std::vector<uint8_t> ogg = oggOf(noisySineFloat(frames, 1, 440.0, 44100), 1, 44100, 0.5f);
    const std::vector<int64_t> granules = pageGranules(ogg);
    ASSERT_GT(granules.size(), 6u);
    // The targets cover the first frame, a page's exact position and the frame after it, a frame
    // close to the end, and one past the end.
    for (int target : {1, 20000, int(granules[4]), int(granules[4]) + 1, frames - 10, frames + 100000}) {
        int64_t expected = 0;
        bool reached = false;
        for (int64_t g : granules) {
            // A page whose position equals the target already reaches it. With positions 0, 4000
            // and 9000, a target of 9000 gives 4000, and 9001 goes on past 9000.
            if (g >= target) {
                reached = true;
                break;
            }
            // Pages on which no packet ends carry -1 and cannot serve as a starting point.
            if (g >= 0)
                expected = g;
        }
        if (!reached)
            expected = target;  // the input ends first
        TMemoryStream in = streamOf(ogg);
        TVorbisDecoder decoder;
        ASSERT_TRUE(decoder.open(in, int(ogg.size())));
        EXPECT_EQ(decoder.skipTo(target), expected) << target;
    }
}

TEST(VorbisDecoderTest, DecodingAfterASkipStartsExactlyAtThePageItReturns)
{
    for (int channels : {1, 2}) {
        const int frames = 3 * 44100;
        const std::vector<uint8_t> ogg = oggOf(noisySineFloat(frames, channels, 440.0, 44100), channels, 44100, 0.5f);
        const std::vector<int64_t> granules = pageGranules(ogg);
        ASSERT_GT(granules.size(), 8u);
        TVorbisDecoder whole;
        const std::vector<int16_t> all = decodeAllOf(ogg, whole);
        ASSERT_EQ(all.size(), size_t(frames * channels));
        // While positions rise, granules[4] itself stops at an earlier page and one frame more
        // stops at page 4, so both sides of a page boundary are decoded from.
        for (int target : {int(granules[4]), int(granules[4]) + 1, int(granules[7]) - 1}) {
            TMemoryStream in = streamOf(ogg);
            TVorbisDecoder decoder;
            ASSERT_TRUE(decoder.open(in, int(ogg.size())));
            const int start = decoder.skipTo(target);
            ASSERT_GT(start, 0);
            std::vector<int16_t> out(size_t(4096 * channels));
            ASSERT_EQ(decoder.read(out.data(), int(out.size() * 2)), int(out.size() * 2));
            const auto from = all.begin() + int64_t(start) * channels;
            // Each Vorbis block overlaps the one before it, so a decoder entering midway needs an
            // earlier block before its output is right. Equality with the full decode shows that
            // the returned frame accounts for this.
            EXPECT_TRUE(std::equal(out.begin(), out.end(), from)) << channels << " channels, target " << target;
        }
    }
}

// A skip walked in steps (as a stream under the mixer lock walks an archive's entry) reads at
// most a step each time, a chunk at the least, and lands where the one walk lands, with the same
// samples after it, whatever the file: packets cut across pages, positions that fall, a chain.
TEST(VorbisDecoderTest, ASkipInStepsReadsAStepAtATimeAndLandsWhereOneWalkLands)
{
    const LongTrack track = longTrackOgg(120.0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"two minutes", track.bytes},
        {"one-segment pages", longTrackOgg(30.0, 2.0, 0, 1.0).bytes},
        {"falling positions",
         withPageGranules(track.bytes, [&](int64_t page, int64_t g) { return page < 2 ? g : track.frames - g; })},
        {"chain of 50", hostile_ogg::chained(50)},
    };
    for (const auto& c : cases) {
        // INT32_MAX lies beyond the end of the track, so that walk runs until the input is used
        // up.
        for (const int target : {int(track.frames / 3), int(track.frames - 100), INT32_MAX}) {
            for (const int32_t step : {1, 5000, 64 << 10}) {
                SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(target) + ", steps of " +
                             std::to_string(step));
                // Errors logged by the odd streams are kept out of the test output; nothing is
                // asserted about them.
                LogCapture quiet(LOG_ERROR);
                TMemoryStream wholeIn = streamOf(c.bytes);
                TVorbisDecoder oneWalk;
                ASSERT_TRUE(oneWalk.open(wholeIn, int(c.bytes.size())));
                // The single walk is the reference, not the page positions, because some of these
                // files have positions that do not rise.
                const int reached = oneWalk.skipTo(target);
                TMemoryStream steppedIn = streamOf(c.bytes);
                TVorbisDecoder stepped;
                ASSERT_TRUE(stepped.open(steppedIn, int(c.bytes.size())));
                stepped.startSkip(target);
                int steps = 0;
                // skipStep returns true once the walk is over. The cap on the steps turns a walk
                // that never finishes into a failed comparison instead of a hang.
                for (bool over = false; !over && steps < 100000; steps++) {
                    const int64_t before = stepped.bytesRead();
                    over = stepped.skipStep(step);
                    // A step of 1 still reads a chunk of up to 4096 bytes, while steps of 5000 and
                    // 65536 are limits in themselves.
                    EXPECT_LE(stepped.bytesRead() - before, std::max(step, 4096)) << "step " << steps;
                }
                EXPECT_EQ(stepped.skipReached(), reached);
                EXPECT_EQ(stepped.bytesRead(), oneWalk.bytesRead());
                std::vector<int16_t> a(4096), b(4096);
                const int gotA = oneWalk.read(a.data(), 8192);
                // Close to the end a read may be short, so the counts are matched first and only
                // gotA / 2 samples are compared.
                ASSERT_EQ(stepped.read(b.data(), 8192), gotA);
                EXPECT_TRUE(std::equal(a.begin(), a.begin() + gotA / 2, b.begin()));
            }
        }
    }
}

// Pages of one segment cut every packet across pages: a seek landing on such a page has no
// whole packet there to start from and starts a page further back. Every page's position, and
// the frame after it, is a target: each seek reads a few pages and starts exactly where it says.
TEST(VorbisDecoderTest, ASeekToEveryPageOfATrackInOneSegmentPagesStartsExactlyAfterAFewPages)
{
    constexpr int64_t kSeekBytes = 192 << 10;
    const LongTrack track = longTrackOgg(120.0, 2.0, 0, 1.0f);
    TVorbisDecoder whole;
    // The track repeats its content, so a short stretch is decoded once and sameAs maps any frame
    // of the long track to its place in it.
    const std::vector<int16_t> reference = decodeAllOf(longTrackOgg(4 * 2.0, 2.0, 4096, 1.0f).bytes, whole);
    TMemoryStream movable = streamOf(track.bytes);
    // The callback moves the one shared stream and returns a pointer to it without giving up
    // ownership, so movable has to outlive the decoder that reads from it.
    const TVorbisDecoder::InputAt inputAt = [&movable](int32_t offset) -> TInputStream* {
        movable.setReadPos(uint64_t(offset));
        return &movable;
    };
    // One decoder serves every seek, so each must also work from wherever the previous seek and
    // read left it.
    TVorbisDecoder decoder;
    ASSERT_TRUE(decoder.open(movable, int(track.bytes.size())));
    std::vector<int16_t> out(512);
    int seeks = 0;
    for (const int64_t granule : pageGranules(track.bytes)) {
        // Header pages and pages without a finished packet offer no target. The margin of 1000
        // frames leaves enough sound after the target for the read of 512 samples to be filled.
        if (granule <= 0 || granule + 1000 > track.frames)
            continue;
        for (const int64_t target : {granule, granule + 1}) {
            SCOPED_TRACE(target);
            const int64_t bytes = decoder.bytesRead();
            const int start = decoder.seek(int(target), inputAt);
            ASSERT_GE(start, 0);
            ASSERT_LE(start, target);
            ASSERT_EQ(decoder.read(out.data(), int(out.size() * 2)), int(out.size() * 2));
            // The count was taken before the seek, so the limit of 196,608 bytes covers the search
            // and the read after it together.
            EXPECT_LE(decoder.bytesRead() - bytes, kSeekBytes);
            const int64_t same = track.sameAs(start);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + same));
            seeks++;
        }
    }
    // Guards against passing emptily: if the filter above dropped most pages, few seeks would have
    // been tried.
    EXPECT_GT(seeks, 1000);
}

TEST(VorbisDecoderTest, LoadedToneKeepsItsFrequencyThroughResampling)
{
    // 440 Hz at 22,050 Hz, resampled to the mixer's 48,000: count the rising zero crossings.
    const std::vector<uint8_t> ogg = oggOf(sineFloat(22050, 1, 440.0, 22050, 0.8), 1, 22050);
    PullDevice device;
    TAudio mixer(&device);
    TMemoryStream in = streamOf(ogg);
    // One second of sound: 22050 frames at 22,050 Hz must become 48000 at the mixer's rate.
    TAudioSample* s = mixer.decodeSample(in, uint32_t(ogg.size()), "ogg");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frames, 48000);
    int crossings = 0;
    // Counting only the change from negative to non-negative gives one crossing per cycle.
    for (int i = 1; i < s->frames; i++)
        if (s->data[i - 1] < 0 && s->data[i] >= 0)
            crossings++;
    // Unresampled data taken as 48,000 Hz would show about 958 Hz. The tolerance of 2 allows for a
    // cycle lost at either end of the sound.
    EXPECT_NEAR(crossings / (double(s->frames) / 48000.0), 440.0, 2.0);
}

}  // namespace

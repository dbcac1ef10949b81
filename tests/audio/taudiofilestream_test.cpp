// Streams that play and loop: each read of a pass walks a few pages whatever the file (a chain
// of thousands of streams, headers of megabytes cut into small pages, a packet cut into
// thousands of pages), and an honest track loops with exactly the samples of a whole decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/hostile_ogg.h"
#include "../support/log_capture.h"
#include "../support/long_track_ogg.h"
#include "../support/scratch_folder.h"
#include "../support/stream_bytes.h"
#include "../support/zip_builder.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiofilestream.h"
#include "audio/tvorbisdecoder.h"
#include "audio_test_support.h"
#include "tlib/base/tzip.h"

namespace {

std::string writeTrack(const ScratchFolder& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir / name;
    ScratchFolder::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// The track written to the folder and opened as a looping stream; false unless it decodes.
bool openWritten(const ScratchFolder& dir, const char* name, const std::vector<uint8_t>& bytes,
                 TAudioFileStreamDecoder<TVorbisDecoder>& stream)
{
    const std::string path = writeTrack(dir, name, bytes);
    return stream.open(TString(path.c_str()), true) && stream.decoder.isOpen();
}

TEST(AudioFileStreamTest, EachReadOfALoopingStreamWalksAFewPagesWhateverTheFile)
{
    constexpr int64_t kFewPages = 32;
    constexpr int64_t kFewBytes = 64 << 10;
    const TVorbisDecoder::SilentStretch stretch = TVorbisDecoder::kMaxSilentStretch;
    const std::vector<uint8_t> oneSecond = hostile_ogg::oneSecond();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t maxPages;  // walked by one read
        int64_t maxBytes;  // read by one read
        bool loops;        // every read is filled, pass after pass
        const char* warning;
    } cases[] = {
        // 35 MB: the first stream plays and loops; the others are never walked.
        {"10000-chained.ogg", hostile_ogg::chained(10000), kFewPages, kFewBytes, true, "is a chain of streams"},
        // 2.3 MB of comment in 9,000 pages, read once per open, not at every loop.
        {"comment-in-small-pages.ogg", hostile_ogg::smallPagesWithLargePacket(1, 2300 << 10, 0), kFewPages, kFewBytes,
         true, nullptr},
        // Pages that give no sound end the stream after a stretch, not at the end of the file.
        {"audio-in-small-pages.ogg", hostile_ogg::smallPagesWithLargePacket(3, 2 << 20, 0), stretch.pages + kFewPages,
         stretch.bytes + kFewBytes, false, "ends early"},
        {"buried-audio.ogg", hostile_ogg::smallPagesWithLargePacket(3, 4096, 60'000), stretch.pages + kFewPages,
         stretch.bytes + kFewBytes, false, "ends early"},
        // Headers that cannot be passed by (audio on their page) and too large to read again.
        {"large-headers-shared-page.ogg",
         hostile_ogg::withCommentHeader(oneSecond, hostile_ogg::commentHeader(1, 2 << 20), true), kFewPages, kFewBytes,
         false, "plays once"},
    };
    ScratchFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAudioFileStreamDecoder<TVorbisDecoder> stream;
        ASSERT_TRUE(openWritten(dir, c.name, c.bytes, stream));
        LogCapture log(LOG_WARNING);
        std::vector<int16_t> block(4096);
        // One second of mono at 22,050 Hz is five and a half reads: four passes and more.
        for (int i = 0; i < 24; i++) {
            const int64_t pages = stream.decoder.pagesWalked();
            const int64_t bytes = stream.decoder.bytesRead();
            const int got = stream.read(block.data(), 8192);
            EXPECT_LE(stream.decoder.pagesWalked() - pages, c.maxPages) << "read " << i;
            EXPECT_LE(stream.decoder.bytesRead() - bytes, c.maxBytes) << "read " << i;
            if (c.loops) {
                EXPECT_EQ(got, 8192) << "read " << i;
            }
        }
        if (c.warning) {
            EXPECT_EQ(log.lines().size(), 1u) << log.text();
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
            EXPECT_TRUE(log.contains(c.name)) << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
    }
}

TEST(AudioFileStreamTest, LoopingPassesAreTheSamplesOfAWholeDecodeOfTheFirstStream)
{
    const std::vector<uint8_t> stereo = oggOf(noisySineFloat(30000, 2, 300.0, 44100), 2, 44100);
    const std::vector<uint8_t> mono = oggOf(noisySineFloat(20000, 1, 300.0, 22050), 1, 22050);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const std::vector<uint8_t>& firstStream;
    } cases[] = {
        {"stereo.ogg", stereo, stereo},
        {"chain-of-three.ogg",
         hostile_ogg::chainOf({mono, oggOf(noisySineFloat(20000, 1, 600.0, 22050), 1, 22050),
                               oggOf(noisySineFloat(9000, 1, 900.0, 22050), 1, 22050)}),
         mono},
        {"picture-among-comments.ogg", hostile_ogg::withCommentHeader(stereo, hostile_ogg::commentHeader(4, 300 << 10)),
         stereo},
        // Started again by a new open: its audio shares the headers' page.
        {"audio-on-headers-page.ogg", hostile_ogg::withCommentHeader(mono, hostile_ogg::commentHeader(8, 100), true),
         mono},
    };
    ScratchFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVorbisDecoder whole;
        const std::vector<int16_t> pass = decodeAllOf(c.firstStream, whole);
        ASSERT_FALSE(pass.empty());
        const std::string path = writeTrack(dir, c.name, c.bytes);
        TAudioFileStreamDecoder<TVorbisDecoder> stream;
        ASSERT_TRUE(stream.open(TString(path.c_str()), true));
        const int channels = stream.decoder.channels();
        // Reads of 1,000 frames: the passes' ends fall inside them.
        std::vector<int16_t> played;
        std::vector<int16_t> block(size_t(1000 * channels));
        while (played.size() < pass.size() * 3 + pass.size() / 2) {
            ASSERT_EQ(stream.read(block.data(), int(block.size() * 2)), int(block.size() * 2));
            played.insert(played.end(), block.begin(), block.end());
        }
        EXPECT_EQ(stream.length(), int(pass.size()) / channels);
        for (size_t at = 0; at < played.size(); at += pass.size()) {
            const size_t n = std::min(pass.size(), played.size() - at);
            EXPECT_TRUE(std::equal(played.begin() + int64_t(at), played.begin() + int64_t(at + n), pass.begin()))
                << "pass starting at sample " << at;
        }
    }
}

// A seek reads a few pages wherever it lands in an hour-long track, and the samples after it are
// those a whole decode has there.
TEST(AudioFileStreamTest, ASeekReadsAFewPagesWhereverItLandsInALongTrack)
{
    // A probe finds a position within a page or two; the walk at the end crosses the last span.
    constexpr int64_t kSeekPages = 64;
    constexpr int64_t kSeekBytes = 192 << 10;
    const struct {
        const char* name;
        double seconds;
        int pageBytes;
        float quality;
        int64_t maxPages;
    } cases[] = {
        {"hour.ogg", 3600.0, 4096, 0.3f, kSeekPages},
        // Every packet cut across pages: a seek may start a page further back.
        {"one-segment-pages.ogg", 120.0, 0, 1.0f, 4 * kSeekPages},
    };
    ScratchFolder dir;
    constexpr int kFrames = 2048;
    for (const auto& c : cases) {
        const LongTrack track = longTrackOgg(c.seconds, 2.0, c.pageBytes, c.quality);
        TVorbisDecoder whole;
        const std::vector<int16_t> reference = decodeAllOf(longTrackOgg(4 * 2.0, 2.0, 4096, c.quality).bytes, whole);
        const std::string path = writeTrack(dir, c.name, track.bytes);
        for (const double part : {0.0001, 0.1, 0.5, 0.9, 0.999}) {
            const int target = int(double(track.frames) * part);
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(target));
            TAudioFileStreamDecoder<TVorbisDecoder> stream;
            ASSERT_TRUE(stream.open(TString(path.c_str()), true));
            LogCapture log(LOG_WARNING);
            const int64_t pages = stream.decoder.pagesWalked();
            const int64_t bytes = stream.decoder.bytesRead();
            stream.seek(target);
            std::vector<int16_t> out(kFrames);
            ASSERT_EQ(stream.read(out.data(), kFrames * 2), kFrames * 2);
            EXPECT_LE(stream.decoder.pagesWalked() - pages, c.maxPages);
            EXPECT_LE(stream.decoder.bytesRead() - bytes, kSeekBytes);
            EXPECT_EQ(stream.position(), target + kFrames);
            const int64_t same = track.sameAs(target);
            ASSERT_LE(size_t(same + kFrames), reference.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + same));
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
    }
}

// A file whose pages' positions do not rise, say nothing, or belong to other streams: a seek into
// it reads what a seek into an honest track may read, lands somewhere and plays on from there.
TEST(AudioFileStreamTest, ASeekIntoAFileWhosePositionsLieStaysWithinTheSeeksBound)
{
    constexpr int64_t kProbeBytes = TVorbisDecoder::kSeekProbeBytes + 4096;
    // The probes, two more to find a page further back, and three walks of a span and a probe.
    constexpr int64_t kSeekBytes =
        (TVorbisDecoder::kMaxSeekProbes + 2) * kProbeBytes + 3 * (TVorbisDecoder::kSeekSpanBytes + 2 * kProbeBytes);
    const LongTrack hour = longTrackOgg(3600.0);
    uint64_t noise = 99;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"falling.ogg", withPageGranules(hour.bytes, [&](int64_t page, int64_t g) { return page < 2 ? g : hour.frames - g; })},
        {"no-positions.ogg", withPageGranules(hour.bytes, [](int64_t page, int64_t g) { return page < 2 ? g : -1; })},
        {"all-zero.ogg", withPageGranules(hour.bytes, [](int64_t page, int64_t g) { return page < 2 ? g : 0; })},
        {"random.ogg", withPageGranules(hour.bytes,
                                        [&](int64_t page, int64_t g) {
                                            noise = noise * 6364136223846793005u + 1442695040888963407u;
                                            return page < 2 ? g : int64_t(noise >> 33) % hour.frames;
                                        })},
        {"10000-chained.ogg", hostile_ogg::chained(10000)},
    };
    ScratchFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAudioFileStreamDecoder<TVorbisDecoder> stream;
        ASSERT_TRUE(openWritten(dir, c.name, c.bytes, stream));
        LogCapture log(LOG_WARNING);
        std::vector<int16_t> out(2048);
        for (const int target : {int(hour.frames / 2), int(hour.frames - 1000), INT32_MAX}) {
            const int64_t bytes = stream.decoder.bytesRead();
            stream.seek(target);
            stream.read(out.data(), 4096);
            EXPECT_LE(stream.decoder.bytesRead() - bytes, kSeekBytes) << target;
        }
        // A seek that lands short and a stream that ends early: each told once, naming the file.
        EXPECT_LE(log.lines().size(), 2u) << log.text();
        for (const std::string& line : log.lines())
            EXPECT_NE(line.find(c.name), std::string::npos) << line;
    }
}

// A mod packed as a zip: its track loops reading a few pages at each read, the read that loops
// included, whether the entry is stored or compressed (the next pass's entry is read past the
// headers a chunk at a time while this pass plays), with a whole decode's samples, and seeks in it
// land on their frames.
TEST(AudioFileStreamTest, ATrackInAnArchiveLoopsWithoutReadingItsHeadersAgainInOneRead)
{
    constexpr int64_t kFewBytes = 24 << 10;
    const std::vector<uint8_t> plain = oggOf(noisySineFloat(3 * 22050, 1, 300.0, 22050), 1, 22050);
    // 60 KB of comments (a picture of the album): as much as a pass may read again.
    const std::vector<uint8_t> track = hostile_ogg::withCommentHeader(plain, hostile_ogg::commentHeader(4, 15000));
    TVorbisDecoder whole;
    const std::vector<int16_t> pass = decodeAllOf(plain, whole);
    ScratchFolder dir;
    const std::string archive = dir / "mod.zip";
    ZipBuilderEntry stored{"stored.ogg", std::string(track.begin(), track.end())};
    ZipBuilderEntry compressed = stored;
    compressed.name = "compressed.ogg";
    compressed.deflate = true;
    ScratchFolder::writeFile(archive, buildFullZip({stored, compressed}));
    ASSERT_NE(openZipArchive(TString(archive.c_str())), nullptr);  // as the mods' archives are at start
    for (const char* name : {"stored.ogg", "compressed.ogg"}) {
        SCOPED_TRACE(name);
        TAudioFileStreamDecoder<TVorbisDecoder> stream;
        ASSERT_TRUE(stream.open(TString((archive + "/" + name).c_str()), true));
        ASSERT_TRUE(stream.decoder.isOpen());
        ASSERT_GT(stream.decoder.headerBytes(), 60000);
        std::vector<int16_t> played;
        std::vector<int16_t> block(4096);
        // Three passes of 16 reads and a half.
        for (int i = 0; i < 50; i++) {
            const int64_t before = stream.bytesRead();
            ASSERT_EQ(stream.read(block.data(), 8192), 8192) << "read " << i;
            EXPECT_LE(stream.bytesRead() - before, kFewBytes) << "read " << i;
            played.insert(played.end(), block.begin(), block.end());
        }
        for (size_t at = 0; at < played.size(); at += pass.size()) {
            const size_t n = std::min(pass.size(), played.size() - at);
            EXPECT_TRUE(std::equal(played.begin() + int64_t(at), played.begin() + int64_t(at + n), pass.begin()))
                << "pass starting at sample " << at;
        }
        // An entry cannot be moved in: a seek walks it from the next pass's start.
        for (const int target : {50000, 1000}) {
            stream.seek(target);
            ASSERT_EQ(stream.read(block.data(), 8192), 8192);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), pass.begin() + target)) << "seek to " << target;
        }
    }
    closeZipArchive(TString(archive.c_str()));
}

// The file stream a voice plays, each of its reads recorded: what it read of the file, what it
// delivered and whether a seek was walking after it. Its reads run under the mixer lock.
class RecordedFileStream : public TAudioStream {
public:
    struct Read {
        int64_t fileBytes;
        int delivered;
        bool walking;
        int positionAfter;
        std::vector<int16_t> pcm;
    };
    int read(int16_t* buffer, int bytes) override
    {
        const int64_t before = file.bytesRead();
        const int got = file.read(buffer, bytes);
        reads.push_back(Read{file.bytesRead() - before, got, file.seekWalking(), file.position(),
                             std::vector<int16_t>(buffer, buffer + std::max(got, 0) / 2)});
        return got;
    }
    int length() override { return file.length(); }
    int position() override { return file.position(); }
    void seek(int frame) override { file.seek(frame); }
    bool seekWalking() override { return file.seekWalking(); }

    TAudioFileStreamDecoder<TVorbisDecoder> file;
    std::vector<Read> reads;
};

// A seek near the end of a ten-minute track in a zip (an entry cannot be moved in, so it is
// walked), and of a track of more than an hour, past what one walk holding its thread may read:
// the walk goes a bounded step at each read, whether the render or the streaming thread reads, so
// the mixer lock is never held for the megabytes in front of the target; the voice plays on (in
// silence) meanwhile and then from the target's frame, however far in it lies.
TEST(AudioFileStreamTest, ASeekIntoAnArchivesTrackWalksInBoundedStepsAndLandsOnItsFrame)
{
    constexpr int32_t kStep = TAudioFileStreamDecoder<TVorbisDecoder>::kSeekWalkStepBytes;
    // Besides the step: the target's page, and the pages of the read's own delivery.
    constexpr int64_t kLandingBytes = 16 << 10;
    TVorbisDecoder whole;
    const std::vector<int16_t> reference = decodeAllOf(longTrackOgg(4 * 2.0).bytes, whole);
    for (const double duration : {600.0, 4200.0}) {
        SCOPED_TRACE(std::to_string(int(duration)) + " s");
        const LongTrack track = longTrackOgg(duration);
        ASSERT_GT(int64_t(track.bytes.size()), 8 * int64_t(kStep));
        if (duration > 3600.0) {
            ASSERT_GT(int64_t(track.bytes.size()), TVorbisDecoder::kMaxSkipBytes);
        }
        ScratchFolder dir;
        const std::string archive = dir / "mod.zip";
        ZipBuilderEntry stored{"stored.ogg", std::string(track.bytes.begin(), track.bytes.end())};
        ZipBuilderEntry compressed = stored;
        compressed.name = "compressed.ogg";
        compressed.deflate = true;
        ScratchFolder::writeFile(archive, buildFullZip({stored, compressed}));
        ASSERT_NE(openZipArchive(TString(archive.c_str())), nullptr);
        for (const char* name : {"stored.ogg", "compressed.ogg"}) {
            SCOPED_TRACE(name);
            RecordedFileStream stream;  // outlives the mixer, whose streaming thread reads it
            MixerFixture f;
            ASSERT_TRUE(stream.file.open(TString((archive + "/" + name).c_str()), true));
            TAudioSample* sample = f.mixer->createStreamSample(&stream, track.rate, 1);
            TAudioChannel* voice = f.group->createChild();
            voice->setSource(sample);
            voice->start();
            f.device.pull(4800);
            // A second before the end, on a whole second (the position is asked in seconds).
            const int seconds = int(track.frames / track.rate) - 1;
            const int target = seconds * track.rate;
            {
                TAudioLock hold(f.mixer);
                voice->setPosition(float(seconds));
                stream.reads.clear();
            }
            // Renders until the track sounds again, each one's hold of the lock measured whole (the
            // streaming thread waits meanwhile, and takes its own steps between renders).
            bool landed = false;
            for (int i = 0; i < 4000 && !landed; i++) {
                TAudioLock hold(f.mixer);
                const int64_t before = stream.file.bytesRead();
                f.device.pull(480);
                EXPECT_LE(stream.file.bytesRead() - before, kStep + kLandingBytes) << "render " << i;
                EXPECT_TRUE(voice->playing) << "render " << i;
                landed = !stream.reads.empty() && !stream.reads.back().walking && stream.reads.back().delivered > 0;
            }
            ASSERT_TRUE(landed);
            TAudioLock hold(f.mixer);
            int steps = 0;
            int64_t walked = 0;
            for (size_t i = 0; i < stream.reads.size(); i++) {
                const RecordedFileStream::Read& read = stream.reads[i];
                EXPECT_LE(read.fileBytes, kStep + kLandingBytes) << "read " << i;
                if (read.walking) {
                    steps++;
                    walked += read.fileBytes;
                    EXPECT_EQ(read.delivered, 0) << "read " << i;
                    continue;
                }
                // The first read that delivers after the walk: the target's frame and on.
                ASSERT_GT(read.delivered, 0) << "read " << i;
                EXPECT_EQ(read.positionAfter, target + read.delivered / 2);
                const int64_t same = track.sameAs(target);
                ASSERT_LE(size_t(same) + read.pcm.size(), reference.size());
                EXPECT_TRUE(std::equal(read.pcm.begin(), read.pcm.end(), reference.begin() + same));
                break;
            }
            EXPECT_GE(steps, int(int64_t(track.bytes.size()) / kStep) - 1);
            EXPECT_GE(walked, int64_t(track.bytes.size()) * 9 / 10);
        }
        closeZipArchive(TString(archive.c_str()));
    }
}

}  // namespace


// The path recorder: recording frame by frame, files saved and loaded back to the same path,
// names that would leave the save folder, truncated and forged files, and the playback that
// reports the sample at the script's playback time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "game/pathrecorder.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// Gives each test its own registry, through which recorder and playback publish their state, and
// helpers that reach path files without going through save.
class PathRecorderTest : public testing::Test {
protected:
    PathRecorderTest()
    {
        // The resource manager is shared by the whole test program, so the folders are set up only
        // if no earlier test has done it.
        if (ResourceManager::get().getSaveFolder().isEmpty())
            ResourceManager::get().initUserFolders();
    }
    // Two seconds walked along x at 1.5 m/s, 0.25 m up a slope.
    void recordWalk(PathRecorder& r)
    {
        // Gives 120 samples at 60 a second, a path of 2.0 seconds. The other tests rely on both
        // numbers.
        r.startRecording();
        for (int i = 0; i < 120; i++)
            r.record(kFrame, TVec3(1.5f * float(i) * kFrame, 0.25f * float(i) * kFrame, 3.0f), 0);
        r.stopRecording();
    }
    static std::string saved(const char* name)
    {
        // Repeats the recorder's file naming, "path-", the name and ".pth", so it has to change
        // along with it.
        return std::string(ResourceManager::get().getSavePath(TString("path-") + name + ".pth").c_str());
    }
    static void writeBytes(const char* name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before a test loads it.
        std::ofstream(saved(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static std::vector<uint8_t> fileOf(const PathRecorder& r)
    {
        TArray<uint8_t> bytes;
        // Encodes in memory, so forged files start from bytes the current format really produces.
        PathRecorder::encode(r.samples(), r.length(), bytes);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    Registry registry;
};

} // namespace

TEST_F(PathRecorderTest, RecordingTakesASampleAFrameAndPublishesItsState)
{
    PathRecorder r(&registry);
    r.startRecording();
    EXPECT_TRUE(registry.getBool("game.path.recording"));
    for (int i = 0; i < 120; i++)
        r.record(kFrame, TVec3(float(i), 0.0f, 0.0f), 0);
    ASSERT_EQ(r.samples().count(), 120);
    // A sample is stamped before the frame's time is added. The first is at 0 and the sixtieth at
    // 59/60, while the length after 120 frames is the full 2.0.
    EXPECT_EQ(r.samples()[0].time, 0.0f);
    EXPECT_NEAR(r.samples()[59].time, 59.0f / 60.0f, 1e-4f);
    EXPECT_EQ(r.samples()[7].position.y, 0.5f) << "half a metre over the feet";
    EXPECT_NEAR(registry.getFloat("game.path.length"), 2.0f, 1e-4f);
    EXPECT_FALSE(registry.getBool("game.path.loaded")) << "not while recording";
    // Moves the playback position away from 0, so that stopping can be seen to rewind it.
    registry.setFloat("game.path.pos", 1.0f);
    r.stopRecording();
    EXPECT_FALSE(registry.getBool("game.path.recording"));
    EXPECT_TRUE(registry.getBool("game.path.loaded"));
    EXPECT_EQ(registry.getFloat("game.path.pos"), 0.0f);
    // The reset drops the loaded path but not its length. The record call after it comes outside a
    // recording, so its frame time is not added either.
    r.resetPlayback();
    r.record(kFrame, TVec3(), 0);
    EXPECT_FALSE(registry.getBool("game.path.loaded"));
    EXPECT_NEAR(r.length(), 2.0f, 1e-4f) << "the length stays with a reset";
}

TEST_F(PathRecorderTest, ARecordingSavedAndLoadedPlaysBackTheSamePath)
{
    PathRecorder recorder(&registry);
    recordWalk(recorder);
    // A file left by an earlier run would make the hasFile check below fail.
    std::remove(saved("b").c_str());
    ASSERT_TRUE(recorder.save("a"));
    // Writes may still be waiting in the file manager's queue, so it is emptied before the file is
    // looked for on disk.
    if (FileManager* files = FileManager::get())
        files->drainWriteQueue();
    EXPECT_TRUE(std::ifstream(saved("a")).good());
    EXPECT_TRUE(recorder.hasFile("a"));
    EXPECT_FALSE(recorder.hasFile("b"));

    // A separate registry, so that what the player publishes cannot be mistaken for values the
    // recorder left.
    Registry other;
    PathRecorder player(&other);
    ASSERT_TRUE(player.load("a"));
    EXPECT_TRUE(other.getBool("game.path.loaded"));
    EXPECT_NEAR(other.getFloat("game.path.length"), 2.0f, 1e-4f);
    ASSERT_EQ(player.samples().count(), recorder.samples().count());
    // Played back between the recorded frames, the reported point is the one recorded at the
    // start of that frame.
    other.setFloat("game.path.alpha", 1.0f);
    // Stops before the last sample, since each check needs a following frame to lie within. Steps
    // of 7 still spread the checks over the whole path.
    for (int32_t i = 0; i + 1 < recorder.samples().count(); i += 7) {
        const PathSample& s = recorder.samples()[i];
        other.setFloat("game.path.pos", s.time + 0.5f * kFrame);
        // Without a line callback draw still publishes the current point, so scripts can follow a
        // path that is not shown.
        player.draw(false, nullptr);
        // Compared exactly: saving keeps the floats unchanged, and playback does not interpolate
        // between samples.
        EXPECT_EQ(other.getFloat("game.path.current.x"), s.position.x) << i;
        EXPECT_EQ(other.getFloat("game.path.current.y"), s.position.y) << i;
        EXPECT_EQ(other.getFloat("game.path.current.z"), s.position.z) << i;
    }
}

TEST_F(PathRecorderTest, PlaybackDrawsThePassedPartRedAndTheMapViewTheRestWhite)
{
    PathRecorder r(&registry);
    recordWalk(r);
    int red = 0, white = 0;
    // Tells the colours apart by their green part, which is zero for the red of the passed
    // section.
    auto count = [&](const TVec3&, const TVec3&, const TVec4& c) { (c.y > 0.0f ? white : red)++; };
    registry.setFloat("game.path.alpha", 0.0f);
    r.draw(true, count);
    EXPECT_EQ(red + white, 0) << "no opacity: nothing";
    registry.setFloat("game.path.alpha", 1.0f);
    registry.setFloat("game.path.pos", 0.0f);
    r.draw(false, count);
    EXPECT_EQ(red + white, 0) << "in play, nothing passed yet";
    EXPECT_EQ(registry.getFloat("game.path.current.x"), r.samples()[0].position.x);
    r.draw(true, count);
    // 120 samples are joined by 119 lines, and at position 0 all of them are still ahead.
    EXPECT_EQ(white, 119);
    red = white = 0;
    registry.setFloat("game.path.pos", 1.0f);
    r.draw(false, count);
    EXPECT_EQ(white, 0);
    // At 1.0 s about 60 samples have passed. The margin allows for rounding in the summed sample
    // times, which can move the boundary by a sample.
    EXPECT_GE(red, 58);
    EXPECT_LE(red, 60);
}

TEST_F(PathRecorderTest, NamesThatWouldLeaveTheSaveFolderAreRefused)
{
    PathRecorder r(&registry);
    recordWalk(r);
    LogCapture log(LOG_WARNING);
    // Covers parent folders, both kinds of separator, absolute and drive paths and a control
    // character. The long run of digits has none of these and is refused for its length.
    const char* const bad[] = {"", "..", "../escape", "x/../../y", "sub/a", "sub\\a", "/tmp/abs", "c:abs",
                               "line\nbreak", "01234567890123456789012345678901234567890123456789012345678901234"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PathRecorder::isValidName(name));
        // The path itself comes back empty, so code that builds a file name without checking it
        // first gets nothing to open.
        EXPECT_TRUE(PathRecorder::filePath(name).isEmpty());
        EXPECT_FALSE(r.save(name));
        EXPECT_FALSE(r.load(name));
        EXPECT_FALSE(r.hasFile(name));
    }
    EXPECT_EQ(r.samples().count(), 120) << "a refused load keeps the path";
    for (const char* good : {"a", "my run 2", "dash-and_underscore", "ünïcode"})
        EXPECT_TRUE(PathRecorder::isValidName(good)) << good;
}

TEST_F(PathRecorderTest, TruncatedOrForgedFilesFailWithAnErrorAndChangeNothing)
{
    PathRecorder source(&registry);
    recordWalk(source);
    const std::vector<uint8_t> good = fileOf(source);
    // Takes the bytes by value, so the intact file stays usable for the next case. The patch
    // overwrites in place and must fit, since the vector does not grow.
    auto with = [&](size_t at, std::vector<uint8_t> bytes, std::vector<uint8_t> patch) {
        std::memcpy(bytes.data() + at, patch.data(), patch.size());
        return bytes;
    };
    // The bit pattern of a quiet NaN, patched in as raw bytes.
    const uint32_t nanBits = 0x7fc00000u;
    std::vector<uint8_t> nanBytes(4);
    std::memcpy(nanBytes.data(), &nanBits, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool error;  // false: refused quietly (not a path file of a version this build reads)
    };
    // The offsets follow the layout: the version at byte 5, the sample count at byte 12, then from
    // byte 16 samples of 20 bytes with the kind at 4 and a float at 8. Thus 16 + 20 * 3 + 8 = 84
    // hits the fourth sample. The count is little-endian, so ff ff ff 0f claims 268435455 samples.
    // A change to the format has to be followed here.
    const Case cases[] = {
        {"cut in the last sample", std::vector<uint8_t>(good.begin(), good.end() - 7), true},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 10), true},
        {"count far beyond the file", with(12, good, {0xff, 0xff, 0xff, 0x0f}), true},
        {"negative count", with(12, good, {0xff, 0xff, 0xff, 0xff}), true},
        {"bytes after the last sample", [&] { auto b = good; b.push_back(0); return b; }(), true},
        {"not a number in a sample", with(16 + 20 * 3 + 8, good, nanBytes), true},
        {"unknown kind", with(16 + 4, good, {9, 0, 0, 0}), true},
        {"another magic", with(0, good, {'X'}), false},
        {"version 0.3", with(5, good, {0, 3, 9}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("forged", c.bytes);
        PathRecorder r(&registry);
        // Gives the recorder a path to lose, so the checks below can tell that a failed load left
        // it alone.
        recordWalk(r);
        LogCapture log(LOG_ERROR);
        EXPECT_FALSE(r.load("forged"));
        // Damage is reported exactly once, while a foreign magic or version does not produce this
        // message.
        EXPECT_EQ(log.count("truncated or damaged"), c.error ? 1u : 0u);
        EXPECT_EQ(r.samples().count(), 120);
        EXPECT_NEAR(r.length(), 2.0f, 1e-4f);
    }
    // The oldest version read, and a file of no samples (which holds no path but its length).
    PathRecorder r(&registry);
    // Patches the version to 0.4 and leaves the rest, so both versions share the sample layout
    // used here.
    writeBytes("old", with(5, good, {0, 4, 0}));
    EXPECT_TRUE(r.load("old"));
    EXPECT_EQ(r.samples().count(), 120);
    PathRecorder empty(&registry);
    TArray<uint8_t> none;
    PathRecorder::encode(TArray<PathSample>(), 3.5f, none);
    writeBytes("empty", std::vector<uint8_t>(none.begin(), none.end()));
    // Loading succeeds and replaces the 120 samples, yet the path does not count as loaded because
    // there is nothing to play.
    EXPECT_TRUE(r.load("empty"));
    EXPECT_FALSE(registry.getBool("game.path.loaded"));
    EXPECT_EQ(registry.getFloat("game.path.length"), 3.5f);
    // A missing file: nothing loaded.
    std::remove(saved("missing").c_str());
    // Unlike a damaged file or a refused name, a missing file does clear the state: the length
    // drops from 3.5 to 0.
    EXPECT_FALSE(r.load("missing"));
    EXPECT_FALSE(registry.getBool("game.path.loaded"));
    EXPECT_EQ(registry.getFloat("game.path.length"), 0.0f);
}

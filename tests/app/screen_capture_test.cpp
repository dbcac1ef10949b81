// Screenshots and screen recordings of the real game, headless on the software OpenGL driver:
// the "game.screenshot" command leaves a PNG of the frame in the documents folder; a second of
// recording through "game.screenrecord" leaves 60 numbered JPEG frames, a WAV file of exactly
// one second and the encoder script beside them; a recorder that cannot start leaves
// "game.screenrecord" off; and a recording still running when the game ends gets its WAV header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game.h"
#include "app/screen_recorder.h"
#include "app/screenshot.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

std::vector<uint8_t> fileBytes(const TString& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// What a WAV file's header says, and whether the header agrees with the file's length.
struct WavFacts {
    bool valid = false;
    uint32_t channels = 0, rate = 0, bits = 0, dataBytes = 0;
};

WavFacts readWav(const TString& path)
{
    WavFacts f;
    const std::vector<uint8_t> b = fileBytes(path);
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0 ||
        le32(b, 4) != b.size() - 8)
        return f;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(b, at + 4);
        if (memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            f.channels = uint32_t(b[at + 10]) | uint32_t(b[at + 11]) << 8;
            f.rate = le32(b, at + 12);
            f.bits = uint32_t(b[at + 22]) | uint32_t(b[at + 23]) << 8;
        } else if (memcmp(b.data() + at, "data", 4) == 0) {
            f.dataBytes = size;
            f.valid = at + 8 + size == b.size() && f.channels != 0;
            return f;
        }
        at += 8 + size + (size & 1);
    }
    return f;
}

class ScreenCaptureTest : public HeadlessGameTest {
protected:
    static TString movies() { return ResourceManager::get().getDocumentsPath("movies"); }
    bool command(const char* key, const char* argument = "")
    {
        const TString args[4] = {argument, "", "", ""};
        bool answer = false;
        return uiGameLink().runCommand(key, args, argument[0] ? 2 : 1, answer);
    }
    bool playEmptyLevel()
    {
        LevelInfo level;
        level.id = "capture";
        level.path = "tests/data/level/empty.xml";
        game->startLevel(level, true);
        return runUntil(GAME_STATE_PLAY, 100);
    }
};

TEST_F(ScreenCaptureTest, AScreenshotIsAPngOfTheFrameInTheDocumentsFolder)
{
    ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
    for (int i = 0; i < 3; i++)
        frame();
    const TString folder = ResourceManager::get().getDocumentsPath("screenshots");
    TArray<TString> before;
    listFolder(folder, before, false);

    ASSERT_TRUE(command("game.screenshot"));
    frame();
    std::vector<uint8_t> shown(size_t(kWidth) * kHeight * 3);
    gl->setFbo(nullptr, -1, nullptr);
    ASSERT_EQ(gl->readPixels(0, 0, kWidth, kHeight, shown.data()), 0);

    TArray<TString> after;
    listFolder(folder, after, false);
    ASSERT_EQ(after.count(), before.count() + 1);
    TString name;
    for (const TString& n : after)
        if (!before.contains(n))
            name = n;
    EXPECT_TRUE(name.endsWith(".png")) << name.c_str();
    EXPECT_EQ(game->getRegistry()->getString("hud.notification"), "loc@NOTE_SAVED," + folder);

    TFileInputStream in(folder + "/" + name);
    ASSERT_TRUE(in.isOpen());
    TPngDecoder png(&in, in.getSize(), false);
    ASSERT_EQ(png.width(), kWidth);
    ASSERT_EQ(png.height(), kHeight);
    std::vector<uint8_t> saved(size_t(kWidth) * kHeight * 3);
    ASSERT_TRUE(png.decode(saved.data(), false));
    // The file is upright; the back end reads bottom-up.
    int differing = 0;
    for (int y = 0; y < kHeight; y++)
        differing += memcmp(&saved[size_t(y) * kWidth * 3], &shown[size_t(kHeight - 1 - y) * kWidth * 3], size_t(kWidth) * 3) != 0;
    EXPECT_EQ(differing, 0);
}

TEST_F(ScreenCaptureTest, OneSecondOfRecordingIsSixtyFramesAndOneSecondOfSound)
{
    ASSERT_TRUE(playEmptyLevel());
    ASSERT_TRUE(command("game.screenrecord", "false"));
    EXPECT_TRUE(game->getRegistry()->getBool("game.screenrecord"));
    EXPECT_TRUE(command("game.screenrecord", "false"));  // a second start changes nothing
    for (int i = 0; i < 60; i++)
        frame();
    ASSERT_NE(game->getScreenCapture(), nullptr);
    EXPECT_EQ(game->getScreenCapture()->frameCount(), 60);
    // The pause action ends the recording, and the game does not pause with it.
    key("esc");
    EXPECT_FALSE(game->isScreenRecording());
    EXPECT_FALSE(game->isPaused());
    EXPECT_FALSE(game->getRegistry()->getBool("game.screenrecord"));
    // The HUD takes the notice for its line at the bottom.
    frame();
    EXPECT_EQ(game->getRegistry()->getString("hud.notification"), "");
    EXPECT_EQ(game->getHudScreen()->mLua.getGlobalString("message"), "loc@NOTE_FILES_SAVED," + movies());

    const TString capture = movies() + "/capture";
    const WavFacts wav = readWav(capture + "/audio.wav");
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.bits, 16u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.dataBytes, 48000u * 2 * 2);

    for (const char* n : {"0000", "0030", "0059"}) {
        TFileInputStream in(capture + "/" + n + ".jpg");
        ASSERT_TRUE(in.isOpen()) << n;
        TJpegDecoder jpeg(&in, in.getSize(), false);
        EXPECT_EQ(jpeg.width(), kWidth) << n;
        EXPECT_EQ(jpeg.height(), kHeight) << n;
    }
    EXPECT_FALSE(fileExists(capture + "/0060.jpg"));
    const std::vector<uint8_t> script = fileBytes(movies() + "/makemovie.sh");
    EXPECT_NE(std::string(script.begin(), script.end()).find("ffmpeg -framerate 60 -i capture/%04d.jpg"), std::string::npos);
}

// A recording holds at most 10,000 frames, "0000" to "9999": the frames after them are not read
// back or written, and the recorder reports itself full so that the game ends the recording.
TEST_F(ScreenCaptureTest, ARecorderWritesTenThousandFramesAndNoMore)
{
    const TString folder = movies() + "/capped";
    gl->setFbo(nullptr, -1, nullptr);
    TScreenCapture* capture = TScreenCapture::create(folder, 0, 0, 1, 1, gl, nullptr, 60, false);
    ASSERT_NE(capture, nullptr);
    int fullBefore = -1;
    for (int i = 0; i < 10001; i++) {
        if (fullBefore < 0 && capture->isFull())
            fullBefore = i;
        capture->captureFrame();
    }
    EXPECT_EQ(fullBefore, 10000) << "full from the frame after the 10,000th on";
    EXPECT_EQ(capture->frameCount(), 10000);
    TScreenCapture::stop(capture);  // waits for the writers
    EXPECT_TRUE(fileExists(folder + "/9999.jpg"));
    EXPECT_FALSE(fileExists(folder + "/10000.jpg"));
    TArray<TString> files;
    listFolder(folder, files, false);
    EXPECT_EQ(files.count(), 10000);
    deletePath(folder, true);
}

TEST_F(ScreenCaptureTest, ARecorderThatCannotStartLeavesTheKeyOff)
{
    ASSERT_TRUE(playEmptyLevel());
    // A file where the capture folder should be: it can be neither emptied as a folder nor made.
    createFolder(movies());
    deletePath(movies() + "/capture", true);
    {
        TFileOutputStream blocker(movies() + "/capture", false);
        ASSERT_TRUE(blocker.isOpen());
    }
    command("game.screenrecord", "false");
    EXPECT_FALSE(game->getRegistry()->getBool("game.screenrecord"));
    EXPECT_FALSE(game->isScreenRecording());
    EXPECT_TRUE(log.contains("TScreenCapture: Could not create folder"));
    frame();
    deletePath(movies() + "/capture", false);
}

TEST_F(ScreenCaptureTest, ARecordingRunningAtShutdownGetsItsSoundHeader)
{
    ASSERT_TRUE(playEmptyLevel());
    ASSERT_TRUE(command("game.screenrecord", "true"));
    for (int i = 0; i < 12; i++)
        frame();
    game.reset();
    const WavFacts wav = readWav(movies() + "/capture/audio.wav");
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.dataBytes, 12u * 800 * 2 * 2);
    EXPECT_TRUE(fileExists(movies() + "/capture/0011.jpg"));
}

// Decoded RGB of an image file, rows from the top; empty when it does not decode.
template <class Decoder>
std::vector<uint8_t> decodeWith(TFileInputStream& in, int& width, int& height)
{
    Decoder decoder(&in, in.getSize(), false);
    width = decoder.width();
    height = decoder.height();
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    if (!decoder.decode(rgb.data(), false))
        rgb.clear();
    return rgb;
}

std::vector<uint8_t> decodeImage(const TString& path, int& width, int& height)
{
    TFileInputStream in(path);
    if (!in.isOpen())
        return {};
    return path.endsWith(".png") ? decodeWith<TPngDecoder>(in, width, height)
                                 : decodeWith<TJpegDecoder>(in, width, height);
}

// The mean absolute difference of two pictures of one size, per channel.
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

TEST_F(ScreenCaptureTest, ScreenshotModeLeavesTheMeanOfItsFramesInTheScene)
{
    ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
    TFbo* scene = game->getMainTarget();
    TFbo* average = nullptr;
    // Four frames of different greys: the scene then shows their mean, whatever came before.
    const float greys[4] = {0.2f, 0.6f, 1.0f, 0.0f};
    for (int n = 1; n <= 4; n++) {
        const TColor grey(greys[n - 1], greys[n - 1] * 0.5f, 0.0f, 1.0f);
        gl->setFbo(scene, -1, nullptr);
        gl->clear(true, true, true, &grey);
        ASSERT_TRUE(accumulateScreenshot(*gl, *game->getRenderer(), average, scene, n));
    }
    const std::vector<uint8_t> shown = readMainTarget("average");
    const int expectRed = int(0.45f * 255.0f + 0.5f), expectGreen = int(0.225f * 255.0f + 0.5f);
    for (size_t at : {size_t(0), shown.size() / 2, shown.size() - 3}) {
        EXPECT_NEAR(shown[at], expectRed, 3) << at;
        EXPECT_NEAR(shown[at + 1], expectGreen, 3) << at;
        EXPECT_EQ(shown[at + 2], 0) << at;
    }
    // The first frame of a new series replaces what the target held.
    const TColor red(1.0f, 0.0f, 0.0f, 1.0f);
    gl->setFbo(scene, -1, nullptr);
    gl->clear(true, true, true, &red);
    ASSERT_TRUE(accumulateScreenshot(*gl, *game->getRenderer(), average, scene, 1));
    EXPECT_EQ(readMainTarget("restart")[0], 255);
    EXPECT_FALSE(accumulateScreenshot(*gl, *game->getRenderer(), average, nullptr, 1));
    releaseFbo(average);
}

TEST_F(ScreenCaptureTest, InPlayScreenshotModeCountsItsFrames)
{
    ASSERT_TRUE(playEmptyLevel());
    Registry& registry = *game->getRegistry();
    registry.setInt("game.screenshot", 1);
    for (int i = 0; i < 4; i++)
        frame();
    EXPECT_EQ(registry.getInt("game.screenshot"), 5);
    registry.setInt("game.screenshot", 0);
    frame();
    EXPECT_EQ(registry.getInt("game.screenshot"), 0);
}

// A recording without the HUD reads the scene as the play view drew it, before the HUD: it
// matches a screenshot of the same frame, which play takes there too; a recording with the HUD
// matches the finished frame. The HUD's notice box is what tells the two apart.
TEST_F(ScreenCaptureTest, ARecordingWithoutTheHudReadsTheSceneBeforeIt)
{
    ASSERT_TRUE(playEmptyLevel());
    game->getRegistry()->setString("hud.notification", "loc@NOTE_SAVED,here");
    for (int i = 0; i < 10; i++)
        frame();
    const TString capture = movies() + "/capture";
    const TString folder = ResourceManager::get().getDocumentsPath("screenshots");
    deletePath(folder, true);

    ASSERT_TRUE(command("game.screenrecord", "false"));
    frame();
    gl->setFbo(nullptr, -1, nullptr);
    std::vector<uint8_t> shown(size_t(kWidth) * kHeight * 3), upright(shown.size());
    ASSERT_EQ(gl->readPixels(0, 0, kWidth, kHeight, shown.data()), 0);
    for (int y = 0; y < kHeight; y++)
        memcpy(&upright[size_t(y) * kWidth * 3], &shown[size_t(kHeight - 1 - y) * kWidth * 3], size_t(kWidth) * 3);
    game->stopScreenRecording();
    int w = 0, h = 0;
    const std::vector<uint8_t> withHud = decodeImage(capture + "/0000.jpg", w, h);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);

    game->getRegistry()->setString("hud.notification", "loc@NOTE_SAVED,here");
    ASSERT_TRUE(command("game.screenrecord", "true"));
    ASSERT_TRUE(command("game.screenshot"));
    frame();
    game->stopScreenRecording();
    const std::vector<uint8_t> withoutHud = decodeImage(capture + "/0000.jpg", w, h);
    TArray<TString> shots;
    listFolder(folder, shots, false);
    ASSERT_EQ(shots.count(), 1);
    const std::vector<uint8_t> screenshot = decodeImage(folder + "/" + shots[0], w, h);
    ASSERT_FALSE(screenshot.empty());

    EXPECT_LT(meanDifference(withHud, upright), 2.0);
    EXPECT_LT(meanDifference(withoutHud, screenshot), 2.0);
    EXPECT_GT(meanDifference(withHud, withoutHud), 2.0 * meanDifference(withoutHud, screenshot) + 0.2);
}

TEST_F(ScreenCaptureTest, WhileRecordingEveryFrameIsOneStepOfGameTime)
{
    ASSERT_TRUE(playEmptyLevel());
    clock.next = 0.05;  // two steps of a frame in play, the most a frame takes
    frame();
    int32_t steps = game->stepCount();
    ASSERT_TRUE(command("game.screenrecord", "true"));
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(game->stepCount() - steps, 10);
    game->stopScreenRecording();
    frame();
    steps = game->stepCount();
    frame();
    EXPECT_EQ(game->stepCount() - steps, 2);
}

}  // namespace

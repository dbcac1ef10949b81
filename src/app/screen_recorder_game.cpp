// The game object's screenshots and screen recordings: the script commands start them; the play
// view averages screenshot mode's frames, saves the screenshot and captures the recording's frame
// (before the HUD, or after it), the end of the frame does so outside play; and the recording
// ends when play stops, pauses or the frame limit is reached, and at the latest with the game.
#include "app/game.h"
#include "app/screen_recorder.h"
#include "app/screenshot.h"
#include "audio/soundmanager.h"
#include "game/input/gameinput.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

constexpr int32_t kRecordingFramesPerSecond = 60;

// Beside the capture folder: the user runs it to make a video of a recording. The game never
// runs it.
const char kMakeMovieScript[] =
    "#!/bin/sh\n"
    "# Makes a video of the frames and the sound in capture/ with FFmpeg (https://ffmpeg.org).\n"
    "# Run it yourself from a terminal: sh makemovie.sh\n"
    "cd \"$(dirname \"$0\")\" || exit 1\n"
    "if ! command -v ffmpeg >/dev/null 2>&1; then\n"
    "\techo \"ffmpeg not found\"\n"
    "\techo \"------------------------------\"\n"
    "\techo \"Install FFmpeg from your distribution's packages or from https://ffmpeg.org\"\n"
    "\techo \"and run this script again\"\n"
    "\texit 1\n"
    "fi\n"
    "timestamp=$(date +%Y-%m-%d-%H-%M-%S)\n"
    "ffmpeg -framerate 60 -i capture/%04d.jpg -i capture/audio.wav -acodec aac -vcodec libx264 -preset slow "
    "-profile:v high -crf 20 \"$timestamp.mp4\"\n";

bool writeMakeMovieScript(const TString& path)
{
    TFileOutputStream out(path, false);
    return out.isOpen() && out.writeRaw(kMakeMovieScript, sizeof kMakeMovieScript - 1) && out.close();
}

}  // namespace

bool Game::startScreenRecording(int32_t capturePoint)
{
    if (mScreenCapture || !mRendererContext)
        return false;
    const TString movies = ResourceManager::get().getDocumentsPath("movies");
    if (!isFolder(movies) && !createFolder(movies)) {
        TLog::printf(LOG_ERROR, "Screen recording: cannot create the folder %s", movies.c_str());
        return false;
    }
    const TString script = movies + "/makemovie.sh";
    if (!fileExists(script) && !writeMakeMovieScript(script))
        TLog::printf(LOG_WARNING, "Screen recording: cannot write %s", script.c_str());

    mScreenCapture = TScreenCapture::create(movies + "/capture", 0, 0, mWidth, mHeight, mRendererContext,
                                            mSoundManager ? mSoundManager->mixer : nullptr,
                                            kRecordingFramesPerSecond, false);
    // A recorder that could not start leaves the key alone: nothing is recording.
    if (!mScreenCapture)
        return false;
    mCapturePoint = capturePoint;
    // One fixed step of game time per frame: a second of video is a second of play.
    mRecording = true;
    mRegistry->setBool("game.screenrecord", true);
    return true;
}

void Game::stopScreenRecording()
{
    if (!mScreenCapture)
        return;
    const TString movies = ResourceManager::get().getDocumentsPath("movies");
    TScreenCapture::stop(mScreenCapture);
    mCapturePoint = 0;
    mRecording = false;
    if (mRegistry) {
        mRegistry->setBool("game.screenrecord", false);
        mRegistry->setString("hud.notification", "loc@NOTE_FILES_SAVED," + movies);
    }
}

void Game::saveScreenshot()
{
    mScreenshotRequested = false;
    const TString folder = ResourceManager::get().getDocumentsPath("screenshots");
    TString written;
    if (writeScreenshot(*mRendererContext, mWidth, mHeight, folder, written))
        mRegistry->setString("hud.notification", "loc@NOTE_SAVED," + folder);
}

void Game::captureScreen()
{
    // In play the view saves the screenshot, of the scene without the HUD.
    if (mScreenshotRequested && mState != GAME_STATE_PLAY) {
        mRendererContext->setFbo(nullptr, -1, nullptr);
        saveScreenshot();
    }
    // A view whose HUD went to its own overlay target has no one target with both: the
    // finished frame has.
    if (mCapturePoint == 0 || (mCapturePoint == 1 && mOverlayTarget))
        captureRecordingAt(mCapturePoint, nullptr);
}

void Game::captureSceneView()
{
    if (mScreenshotMode) {
        const int32_t n = mRegistry->getInt("game.screenshot");
        if (accumulateScreenshot(*mRendererContext, *mRenderer, mScreenshotTarget, mComposeTarget, n))
            mRegistry->setInt("game.screenshot", n + 1);
    } else if (mScreenshotTarget) {
        releaseFbo(mScreenshotTarget);
        mScreenshotTarget = nullptr;
    }
    if (mScreenshotRequested) {
        mRendererContext->setFbo(mComposeTarget, -1, nullptr);
        saveScreenshot();
    }
    if (mCapturePoint == 2)
        captureRecordingAt(2, mComposeTarget);
}

void Game::captureRecordingAt(int32_t capturePoint, TFbo* target)
{
    if (!mScreenCapture || capturePoint != mCapturePoint)
        return;
    mRendererContext->setFbo(target, -1, nullptr);
    mScreenCapture->captureFrame();
}

void Game::followScreenRecording()
{
    if (!mScreenCapture)
        return;
    // While recording, the pause action ends the recording instead of pausing the game.
    mSkipPauseToggle = true;
    if (mState != GAME_STATE_PLAY || mPaused || mScreenCapture->isFull() ||
        mGameInput->wasActionPressed(INPUT_ACTION_PAUSE))
        stopScreenRecording();
}

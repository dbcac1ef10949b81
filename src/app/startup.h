// The process's spine outside the game object: the start-up routine with its fixed start-up and
// shutdown order, the restart loop, one run with its main loop, and the small services around
// them - command-line options, the renderer start settings, the check of the stored display
// settings, the fullscreen crash guard, the one-time move of progress files and the file-cache
// warming thread. Everything here runs on the main thread, except RandomFileReader's body.
//
//   int main(int argc, char** argv) { return gameMain(argc, argv); }
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class Game;
class TLogFile;
class TInput;
struct TRendererSettings;
struct Window;

// ---- Command line ------------------------------------------------------------------------------
// A command line is the arguments after the program name, each followed by one blank.

TString joinCommandLine(int argc, char** argv);
TString emptyCommandLine();
void appendCommandLine(TString& commandLine, int argc, char** argv);
// Position of the option, -1 when absent. Case-sensitive; an occurrence counts when it runs up
// to a blank or the end of the line (the character before it is not examined).
int32_t commandLineOptionPos(const TString& commandLine, const char* option);
bool commandLineHasOption(const TString& commandLine, const char* option);
// The n-th word (0-based) after the option; empty when the option or the word is absent.
TString commandLineOptionValue(const TString& commandLine, const char* option, int32_t n);
// Removes the option and the count words after it; nothing when the option is absent.
void commandLineRemoveOption(TString& commandLine, const char* option, int32_t count);

// "-gfxapi", "-devicetype", "-framecapturer", the five flags and "-gpuadapteridx". Bad values
// are logged at ERROR and replaced by the defaults.
TRendererSettings parseRendererSettings(const TString& commandLine);

// Bounded runs for smoke tests and tools: "-frames N" ends every run after N main-loop passes.
// 0 (no limit) when absent or not a positive integer.
int32_t parseFrameLimit(const TString& commandLine);

// ---- Start-up services ---------------------------------------------------------------------------

// Loads the display settings from the settings folder's "options.xml"; a missing file or an
// unusable display, mode and resolution are reset to display 0, borderless, resolution 0 and
// written back.
void checkDisplaySettings();
// Moves the progress files from the documents product folder to the application-data product
// folder, once (only while the target folder does not exist). Never overwrites.
void moveProgressFiles();

// "fullscreen.bin" in the settings folder: armed while a run that is not windowed has not yet
// shown 61 active frames, and disarmed when a run ends of its own accord: left behind, it means
// the run died early in a full-screen mode.
void writeFullscreenGuard();
// Deletes the guard; true when it existed.
bool takeFullscreenGuard();
void deleteFullscreenGuard();
// The start-up's reaction to a guard left behind: when it existed (it is deleted) and
// "options.xml" loads, falls back to windowed mode at resolution 0 and saves that.
void applyFullscreenGuardAtStart();

void logSystemInfo();
// The filters of "log.txt": information and above, without the script lines of the game's own
// scripts but with everything a local mod logs.
void setUpLogFile(TLogFile& file);

// ---- Runs ----------------------------------------------------------------------------------------

// The whole process: services up, runs until no restart is requested, services down. 0 on an
// orderly end; 1 when a run could not start a graphics back end.
int gameMain(int argc, char** argv);
// One run, from the file-warming thread to the destruction of the window.
void runGame(int argc, char** argv);
// One pass of the main loop.
void runMainLoopPass(Window& window, Game& game, TInput& input, int32_t& guardFrames);
// The first step once the main loop ended, before the teardown: the stop keepers run on the
// live state (stop_keepers.h: the game's keeper writes the player's files through
// Game::writePlayerFiles, and a stop's watchdog no longer writes its kept copy), and the
// fullscreen guard removed; the log says so. `stopping`: the loop ended on a stop signal, after
// which the run skips its teardown and ends (its queued writes landed, the log flushed through).
void endRun(Game* game, bool stopping);
// The end of the process's services, in order: the write queue is drained first so that the
// last settings, savegame and mod-list writes reach the disk, then the PROS client, the
// platform facade, the job manager and the log.
void shutdownServices();
// True once a run ended because it had no graphics back end.
bool graphicsStartFailed();

// ---- File warming --------------------------------------------------------------------------------

// Touches one byte of one file about once per second, cycling through its list, to keep sounds,
// tool models and UI images in the operating system's file cache. The list is complete before
// the thread starts; the stop flag is written by the owner and polled by the thread.
class RandomFileReader : public TThread {
public:
    RandomFileReader();
    ~RandomFileReader() override;

    // A file is appended; a folder is walked (files and folders, recursively, in listing
    // order). A missing ".ogg" adds its enciphered ".skv" twin when that exists.
    void addPath(const TString& path);
    void stop() { mStop = true; }
    const TArray<TString>& files() const { return mFiles; }
    // Files touched so far.
    int32_t touched() const { return mTouched; }

protected:
    void run() override;

private:
    TArray<TString> mFiles;
    std::atomic<bool> mStop{false};
    std::atomic<int32_t> mTouched{0};
};

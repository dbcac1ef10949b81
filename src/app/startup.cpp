// The start-up routine, the restart loop, one run with its main loop, and the services around
// them: command-line options, renderer start settings, the display check, the fullscreen guard,
// the progress-file move, the system facts and the file-cache warming thread.
#include "app/startup.h"

#include <cpuid.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/debug_windows.h"
#include "app/crash/crash_handler.h"
#include "app/device.h"
#include "app/displays.h"
#include "app/game.h"
#include "app/stop_keepers.h"
#include "app/window.h"
#include "audio/soundmanager.h"
#include "game/input/tinput.h"
#include "os/os_stop.h"
#include "os/video/os_window.h"
#include "platform/platform.h"
#include "platform/pros/pros_client.h"
#include "platform/pros/prosdk_fake.h"
#include "render/renderer.h"
#include "tlib/base/tfiber.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

// How long after SIGTERM the run has to end before the watchdog ends it (on the wall clock: a
// system that shuts down sends SIGKILL a few seconds after SIGTERM, however busy the machine).
// Halfway through it the watchdog writes the player's files from the copy kept at the last
// frame's end, if the main thread has not written them by then.
constexpr int kStopGraceSeconds = 5;

// The run's main loop has begun: from then on the player's files may hold what the disk does not.
std::atomic<bool> gLoopStarted{false};

// The test hold (-testhold STEP SECONDS): where the main thread is held, and for how long.
TString gHoldStep;
double gHoldSeconds = 0.0;
double gLoopStartedAt = 0.0;
// When the editor's test play under way began (0 when none is under way): the hold "testplay"
// waits for a frame two seconds into it, as "frame" does for one two seconds into the loop.
double gTestPlayStartedAt = 0.0;

double wallSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What the watchdog does before it ends a run that did not end in its grace: a run that was
// ending on a signal did not die of a display switch, so the fullscreen guard goes; the log says
// what the stop kept (the keepers' own lines said which files), and reaches its file.
void beforeTheWatchdogEndsTheRun()
{
    deleteFullscreenGuard();
    switch (stopKeepOutcome()) {
    case StopKeepOutcome::Kept:
        TLog::printf(LOG_INFO,
                     "The main thread did not end the run within the stop's %d s grace: the run ends here, with the "
                     "player's files written",
                     kStopGraceSeconds);
        break;
    case StopKeepOutcome::NotYet:
    case StopKeepOutcome::NothingChanged:
        TLog::printf(LOG_INFO, "The %s did not end within the stop's %d s grace: the run ends here; nothing had changed",
                     gLoopStarted.load() ? "run" : "start-up", kStopGraceSeconds);
        break;
    case StopKeepOutcome::Failed:
        TLog::print(LOG_WARNING,
                    "The run was ended before it wrote the player's files: the files named above keep what they last "
                    "held");
        break;
    }
    TLog::flushThrough();
    fflush(nullptr);
}

// The watchdog's keeper: the kept copies, unless the main thread has written the live state.
bool keepForTheWatchdog(double waitSeconds)
{
    return keepForTheStop(StopKeepSource::KeptCopy, waitSeconds);
}

// The stop signal named in the log the moment it comes (on the watchdog's thread): a main thread
// busy building shaders or loading a level may take a few seconds to reach its next step.
void noticeTheStopSignal(int signal)
{
    TLog::printf(LOG_INFO, "Stop signal (%s): the run stops its work at the next step and writes the player's files",
                 osStopSignalName(signal));
}

// After a stop the process ends here, without the teardown of the game, the window and the
// services: it takes seconds on a loaded machine and keeps nothing of the player's, whose files
// are written by then. What the write queue still holds lands first, and the log's last lines
// reach its file. The watchdog stays armed: a queued write stuck on a disk does not keep the
// process past the grace.
[[noreturn]] void endTheProcessAfterTheStop(const char* what)
{
    if (FileManager* files = FileManager::get())
        files->drainWriteQueue();
    TLog::printf(LOG_INFO, "The run ends on the stop signal: %s", what);
    TLog::flushThrough();
    fflush(nullptr);
    _exit(0);
}

// A stop signal that came during the start-up ends the run at the step it reached: nothing of
// the player's had changed yet, so nothing is written and the log says no more than that.
void endTheStartUpOnAStop(const char* step)
{
    if (!osStopRequested())
        return;
    TLog::printf(LOG_INFO, "Stop signal during the start-up, before %s: the run ends here; nothing had changed", step);
    endTheProcessAfterTheStop("the start-up was left unfinished");
}

// For the tests of the stop: holds the main thread at a step as a long one would. A start-up step
// ends its hold when a stop comes, as the steps that look at the stop do; the holds in play ("frame",
// and "testplay" in the editor's test play) do not, as a frame stuck in a driver or a decode would
// not.
void holdTheMainThreadForATest(const char* step)
{
    if (gHoldSeconds <= 0.0 || gHoldStep != step)
        return;
    const bool testPlay = gHoldStep == "testplay";
    const bool looksAtTheStop = gHoldStep != "frame" && !testPlay;
    // The frame held is one after two seconds of play: there is play time for a stop to keep.
    if (!looksAtTheStop && wallSeconds() - (testPlay ? gTestPlayStartedAt : gLoopStartedAt) < 2.0)
        return;
    TLog::printf(LOG_INFO, "Test hold: the main thread is held at %s for %.0f s", step, gHoldSeconds);
    TLog::flushThrough();
    const double end = wallSeconds() + gHoldSeconds;
    while (wallSeconds() < end && !(looksAtTheStop && osStopRequested()))
        sleepMs(10);
    TLog::printf(LOG_INFO, "Test hold at %s ended", step);
    gHoldSeconds = 0.0;  // once
}

// Sets the renderer's debug view; a name it does not know is reported with the names it does.
void applyDebugViewOption(Renderer& renderer, const TString& name)
{
    TString known;
    bool found = false;
    for (int i = 0; i < Renderer::kDebugViewCount; i++) {
        known += i ? TString(", ") + Renderer::kDebugViewNames[i] : TString(Renderer::kDebugViewNames[i]);
        found = found || name == Renderer::kDebugViewNames[i];
    }
    if (!found)
        TLog::printf(LOG_WARNING, "-debugview: no view named \"%s\"; the views are %s", name.c_str(), known.c_str());
    renderer.debugView = name;
}


const char* const kApiNames[] = {"OpenGL", "D3D12", "GNM", "NVN"};
const int kApiNameCount = 4;
const int kSupportedApiCount = 2;  // entries 0 and 1

const char* const kProductFolder = "Skorvale";

// Set by a run that could not create any graphics back end; the process then ends with 1.
bool gGraphicsStartFailed = false;

// Where RandomFileReader puts the byte it reads, so the read is not optimised away.
volatile uint8_t gTouchedByte = 0;

// A folder walk deeper than this is a link loop, not content.
const int kMaxWarmDepth = 32;

TString settingsPath(const char* name)
{
    return ResourceManager::get().getSettingsPath(name);
}

bool equalsIgnoreCase(const TString& a, const char* b)
{
    return a.compare(b, false) == 0;
}

}  // namespace

// ---- Command line --------------------------------------------------------------------------------

TString emptyCommandLine()
{
    return TString();
}

void appendCommandLine(TString& commandLine, int argc, char** argv)
{
    if (!argv)
        return;
    for (int i = 1; i < argc; i++) {
        if (argv[i])
            commandLine += argv[i];
        commandLine += ' ';
    }
}

TString joinCommandLine(int argc, char** argv)
{
    TString commandLine = emptyCommandLine();
    appendCommandLine(commandLine, argc, argv);
    return commandLine;
}

int32_t commandLineOptionPos(const TString& commandLine, const char* option)
{
    const int32_t length = option ? int32_t(strlen(option)) : 0;
    if (length == 0)
        return -1;
    int32_t start = 0;
    for (;;) {
        const int32_t p = commandLine.find(option, start, true);
        if (p < 0)
            return -1;
        if (commandLine.mid(p).word(0) == option)
            return p;
        start = p + length;
    }
}

bool commandLineHasOption(const TString& commandLine, const char* option)
{
    return commandLineOptionPos(commandLine, option) != -1;
}

TString commandLineOptionValue(const TString& commandLine, const char* option, int32_t n)
{
    const int32_t p = commandLineOptionPos(commandLine, option);
    if (p < 0)
        return TString();
    return commandLine.mid(p + int32_t(strlen(option))).word(n);
}

void commandLineRemoveOption(TString& commandLine, const char* option, int32_t count)
{
    const int32_t p = commandLineOptionPos(commandLine, option);
    if (p < 0)
        return;
    TString before = commandLine.substring(0, p);
    TString rest = commandLine.mid(p + int32_t(strlen(option)));
    rest.trim();
    for (int32_t i = 0; i < count; i++) {
        const TString word = rest.word(0);
        if (word.isEmpty())
            break;
        rest = rest.mid(word.length());
        rest.trim();
    }
    commandLine = before + " " + rest;
}

TRendererSettings parseRendererSettings(const TString& commandLine)
{
    TRendererSettings settings;

    if (commandLineHasOption(commandLine, "-gfxapi")) {
        const TString value = commandLineOptionValue(commandLine, "-gfxapi", 0);
        int index = kApiNameCount;
        for (int i = 0; i < kApiNameCount && index == kApiNameCount; i++)
            if (equalsIgnoreCase(value, kApiNames[i]))
                index = i;
        if (index < kSupportedApiCount) {
            settings.graphicsApi = index;
        } else {
            TLog::printf(LOG_ERROR, "Unsupported graphics API specified '%s', expected APIs:", value.c_str());
            for (int i = 0; i < kSupportedApiCount; i++)
                TLog::printf(LOG_ERROR, "  %s", kApiNames[i]);
        }
    }

    const TString deviceType = commandLineOptionValue(commandLine, "-devicetype", 0);
    if (deviceType == "debug") {
        settings.deviceType = 1;
    } else if (!deviceType.isEmpty() && deviceType != "retail") {
        TLog::printf(LOG_ERROR,
                     "Unknown device type is specified '%s', supported are 'retail', 'debug', "
                     "'instrumented'(only for xbox)",
                     deviceType.c_str());
    }

    const TString capturer = commandLineOptionValue(commandLine, "-framecapturer", 0);
    if (capturer == "renderdoc") {
        settings.frameCapturer = 1;
    } else if (capturer == "pix") {
        settings.frameCapturer = 2;
    } else if (!capturer.isEmpty()) {
        TLog::printf(LOG_ERROR, "Unknown gpu frame capturer is specified '%s', supported are %s", capturer.c_str(),
                     "'renderdoc', 'pix'");
    }

    settings.shaderDebugInfo = commandLineHasOption(commandLine, "-shaderdebuginfo");
    settings.ignoreLocalShaderCache = commandLineHasOption(commandLine, "-ignorelocalshadercache");
    settings.hdr = commandLineHasOption(commandLine, "-hdr");
    settings.gpuValidation = commandLineHasOption(commandLine, "-gpuvalidation");
    settings.aftermath = commandLineHasOption(commandLine, "-aftermath");

    if (commandLineHasOption(commandLine, "-gpuadapteridx")) {
        const TString value = commandLineOptionValue(commandLine, "-gpuadapteridx", 0);
        if (value.isInteger())
            settings.gpuAdapterIndex = value.toInt();
        else
            TLog::printf(LOG_ERROR, "Integer is expected after -gpuadapteridx, but '%s' has been encountered",
                         value.c_str());
    }
    return settings;
}

int32_t parseFrameLimit(const TString& commandLine)
{
    const TString value = commandLineOptionValue(commandLine, "-frames", 0);
    // Digits only, and few enough of them to fit: anything else means no limit.
    if (value.isEmpty() || !value.isInteger() || value.startsWith("-") || value.length() > 9)
        return 0;
    return value.toInt();
}

// ---- Display check and fullscreen guard ------------------------------------------------------------

void checkDisplaySettings()
{
    enumerateDisplays();
    const TString path = settingsPath("options.xml");
    Registry registry;
    if (fileExists(path) && registry.loadXml("options", path)) {
        const int index = registry.getIntOr("options.display.index", 0);
        const int mode = registry.getInt("options.display.mode");
        const int resolution = registry.getInt("options.display.resolution");
        setDisplaySettings(index, mode, resolution);
        int width = 0, height = 0;
        displayResolution(index, mode, resolution, &width, &height);
        if (width > 0 && height > 0) {
            // A hand-edited or damaged value is used as the nearest one that exists, and the
            // player is told which: the window he gets is not the one the file names.
            const int usedMode = clampDisplayMode(mode);
            const int count = displayResolutionCount(index, usedMode);
            if (index < 0 || index >= displayCount() || usedMode != mode || resolution < 0 || resolution >= count)
                TLog::printf(LOG_WARNING,
                             "Display settings out of range (display %d of %d, mode %d, resolution %d of %d): "
                             "starting at %d x %d",
                             index, displayCount(), mode, resolution, count, width, height);
            return;
        }
        TLog::print(LOG_ERROR, "Display settings are invalid and will be reset to default");
    }
    setDisplaySettings(0, DISPLAY_MODE_BORDERLESS, 0);
    registry.setInt("options.display.index", 0);
    registry.setInt("options.display.mode", DISPLAY_MODE_BORDERLESS);
    registry.setInt("options.display.resolution", 0);
    registry.saveXml("options", path);
}

void writeFullscreenGuard()
{
    TFileOutputStream out;
    if (!out.open(settingsPath("fullscreen.bin"), false))
        return;
    out.writeInt32(displaySettings().displayMode);
    out.close();
}

bool takeFullscreenGuard()
{
    const TString path = settingsPath("fullscreen.bin");
    if (!fileExists(path))
        return false;
    deletePath(path, false);
    return true;
}

void deleteFullscreenGuard()
{
    const TString path = settingsPath("fullscreen.bin");
    if (fileExists(path))
        deletePath(path, false);
}

void applyFullscreenGuardAtStart()
{
    if (displaySettings().displayMode == DISPLAY_MODE_WINDOWED || !takeFullscreenGuard())
        return;
    const TString path = settingsPath("options.xml");
    Registry registry;
    if (!fileExists(path) || !registry.loadXml("options", path))
        return;
    // The previous run ended before its 61st active frame outside windowed mode: most likely
    // the display switch itself brought it down, so this start stays in a window.
    TLog::print(LOG_WARNING, "The last start did not survive fullscreen; falling back to windowed mode");
    setDisplaySettings(displaySettings().displayIndex, DISPLAY_MODE_WINDOWED, 0);
    registry.setInt("options.display.mode", DISPLAY_MODE_WINDOWED);
    registry.setInt("options.display.resolution", 0);
    registry.saveXml("options", path);
}

// ---- Progress-file move -------------------------------------------------------------------------------

void moveProgressFiles()
{
    static const char* const kProgressFiles[] = {"clipboard.xml", "imgui.ini", "mods.xml",   "options.xml",
                                                 "savegame.xml",  "temp.xml",  "config.xml", "quicksave.bin"};
    const TString appdata = getLocalAppDataFolder();
    const TString documents = getDocumentsFolder();
    if (appdata.isEmpty() || documents.isEmpty() || appdata == documents || !fileExists(appdata) ||
        !fileExists(documents))
        return;
    const TString source = documents + "/" + kProductFolder;
    const TString target = appdata + "/" + kProductFolder;
    if (!fileExists(source) || fileExists(target))
        return;
    createFolder(target);
    if (!fileExists(target))
        return;

    TArray<TString> names;
    listFolder(source, names, false);
    int moved = 0;
    for (const TString& name : names) {
        bool progress = name.endsWith(".pth", false);
        for (const char* known : kProgressFiles)
            progress = progress || equalsIgnoreCase(name, known);
        if (!progress)
            continue;
        const TString from = source + "/" + name;
        const TString to = target + "/" + name;
        if (fileExists(from) && !fileExists(to) && moveFile(from, to))
            moved++;
    }

    const TString notice = source + "/moved-files.txt";
    if (moved == 0 || fileExists(notice))
        return;
    TString text =
        "Upgrade notice\nSkorvale now uses the AppData folder instead of Documents to store progress files. "
        "Local mods are still placed in Documents/Skorvale/Mods. Your progress files have been moved to the "
        "following location:\n\n";
    text += target;
    text += "\n";
    TFileOutputStream out;
    if (out.open(notice, false)) {
        out.writeBytes(text.c_str(), uint64_t(text.length()));
        out.close();
    }
}

// ---- System facts -------------------------------------------------------------------------------------

namespace {

TString processorBrand()
{
    unsigned int top = __get_cpuid_max(0x80000000u, nullptr);
    if (top < 0x80000004u)
        return TString();
    char brand[49] = {};
    for (unsigned int leaf = 0; leaf < 3; leaf++) {
        unsigned int regs[4] = {};
        __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        memcpy(brand + leaf * 16, regs, 16);
    }
    TString text(brand);
    text.trim();
    return text;
}

// MemTotal of the kernel's memory report, in bytes; 0 when it cannot be read.
uint64_t totalPhysicalMemory()
{
    TFileInputStream in;
    if (!in.open("/proc/meminfo"))
        return 0;
    char buffer[512] = {};
    uint64_t got = 0;
    while (got < sizeof buffer - 1 && !in.atEnd() && in.read(buffer + got, 1))
        got++;
    const TString text(buffer);
    const int p = text.find("MemTotal:");
    if (p < 0)
        return 0;
    return uint64_t(text.mid(p + 9).word(0).toInt64()) * 1024u;
}

}  // namespace

void logSystemInfo()
{
    TString text = "CPU: ";
    text += processorBrand();
    text += "\n";
    text += "Hardware threads: ";
    text += getProcessorCount();
    text += "\n";
    if (const uint64_t memory = totalPhysicalMemory()) {
        text += "Physical memory: ";
        text += (unsigned long long)(memory >> 20);
        text += " Mb\n";
    }
    enumerateDisplays();
    int width = 0, height = 0;
    for (int i = 0; i < displayCount(); i++) {
        const DisplayInfo& info = displayInfo(i);
        if (info.primary || i == 0) {
            width = info.width;
            height = info.height;
            if (info.primary)
                break;
        }
    }
    text += "Display resolution: ";
    text += width;
    text += "x";
    text += height;
    text += "\n";
    text += "Executable path: " + getExecutablePath() + "\n";
    text += "Working dir: " + getCurrentFolder() + "\n";
    text += "Appdata dir: " + getLocalAppDataFolder() + "\n";
    text += "Documents dir: " + getDocumentsFolder() + "\n";
    TLog::print(LOG_INFO, text);
}

// ---- File warming -------------------------------------------------------------------------------------

namespace {

void addWarmPath(TArray<TString>& files, const TString& path, int depth)
{
    if (depth > kMaxWarmDepth)
        return;
    if (fileExists(path)) {
        if (!isFolder(path)) {
            files.push(path);
            return;
        }
        TArray<TString> names;
        listFolder(path, names, true);
        for (const TString& name : names)
            addWarmPath(files, path + "/" + name, depth + 1);
        return;
    }
    if (path.endsWith(".ogg", true)) {
        const TString twin = path + ".skv";
        if (fileExists(twin))
            files.push(twin);
    }
}

}  // namespace

RandomFileReader::RandomFileReader() : TThread("RandomFileReader") {}

RandomFileReader::~RandomFileReader()
{
    mStop = true;
    if (isStarted())
        join();
}

void RandomFileReader::addPath(const TString& path)
{
    addWarmPath(mFiles, path, 0);
}

void RandomFileReader::run()
{
    int32_t count = 0;
    float timer = 1.0f;
    while (!mStop) {
        if (mFiles.isEmpty())
            return;
        if (timer < 0.0f) {
            timer = 1.0f;
            TFileInputStream in;
            if (in.open(mFiles[count % mFiles.count()])) {
                const uint32_t size = in.getSize();
                if (size > 0) {
                    const int limit = size > uint32_t(INT_MAX) ? INT_MAX : int(size);
                    uint8_t byte = 0;
                    if (in.skip(uint64_t(randomInt(0, limit))) && in.read(&byte, 1))
                        gTouchedByte = byte;
                }
                in.close();
                mTouched.fetch_add(1);
            }
            count++;
        }
        sleepMs(50);
        timer -= 0.05f;
    }
}

// ---- Runs ---------------------------------------------------------------------------------------------

bool graphicsStartFailed()
{
    return gGraphicsStartFailed;
}

void runMainLoopPass(Window& window, Game& game, TInput& input, int32_t& guardFrames)
{
    if (isSuspended()) {
        game.suspend();
        waitWhileSuspended();
        game.resume();
    }

    if (isWindowActive()) {
        if (game.focusPaused()) {
            game.setFocusPaused(false);
            game.onFocusRegained();
        }
        const bool testPlaying = game.isTestPlaying() && game.getState() == GAME_STATE_PLAY;
        if (testPlaying != (gTestPlayStartedAt > 0.0))
            gTestPlayStartedAt = testPlaying ? wallSeconds() : 0.0;
        holdTheMainThreadForATest(testPlaying ? "testplay" : "frame");
        game.frame(input);
        if (displaySettings().displayMode != DISPLAY_MODE_WINDOWED) {
            if (guardFrames == 60)
                deleteFullscreenGuard();
            guardFrames++;
        }
    } else {
        if (!game.focusPaused())
            game.onFocusLost();
        game.setFocusPaused(true);
        ProsClient::update();
        if (SoundManager* sound = game.getSoundManager())
            sound->fadeOutUnfocused();
        window.setCursorCaptured(false, true);
        input.reset();
        sleepMs(30);
    }

    input.clearFrameEdges();
    pumpMessages(window, &input);
    // What the input back end's devices and pads reported joins the pass's input.
    game.feedInput(input);
    input.updateKeyRepeat();
    // What a stop writes while the next frame holds the main thread.
    game.keepPlayerFilesCurrent();
    TLog::flushAll();
}

void setUpLogFile(TLogFile& file)
{
    file.minLevel = LOG_INFO;
    // The game's own scripts report to standard output; a local mod's lines (its errors among
    // them) reach the file too, where its author finds them.
    file.excludeMask = LOG_TAG_SCRIPT;
    file.keepMask = LOG_TAG_LOCALMOD;
}

void endRun(Game* game, bool stopping)
{
    // The player's files first, before anything slow (the teardown of the scene, the mods, the
    // renderer), so that a run stopped on a loaded machine has written them long before its
    // grace is spent. The keepers write what the run holds (the game's files from the live state).
    (void)game;  // its keeper is registered while it lives
    const bool written = keepForTheStop(StopKeepSource::Live);
    const char* what = !written ? "not all written"
                       : stopKeepOutcome() == StopKeepOutcome::Kept ? "written"
                                                                    : "up to date: nothing had changed";
    TLog::printf(written ? LOG_INFO : LOG_WARNING, "The player's files were %s before the shutdown%s", what,
                 stopping ? " (stop signal)" : "");
    // The loop ended of its own accord (a quit, a restart, the frame limit, the window closed, a
    // stop signal): whatever the display mode, it did not bring the run down, however few frames
    // a slow machine managed before the player left. Only a run that dies keeps the guard armed
    // for the next start.
    deleteFullscreenGuard();
    TLog::flushAll();
}

void runGame(int argc, char** argv)
{
    const TString commandLine = joinCommandLine(argc, argv);
    forgetStopKeepOutcome();
    gLoopStarted.store(false);

    RandomFileReader* reader = new RandomFileReader();
    static const char* const kWarmPaths[] = {"data/snd/alarm-loop.ogg", "data/vox/tool", "data/snd/ambience",
                                             "data/ui/common", "data/ui/screens"};
    for (const char* path : kWarmPaths)
        reader->addPath(path);
    reader->start();

    const DisplaySettings display = displaySettings();
    if (display.displayMode != DISPLAY_MODE_WINDOWED)
        writeFullscreenGuard();

    installCrashHandler(commandLineHasOption(commandLine, "-fulldump"));

    Window* window = new Window();
    TInput* input = new TInput();
    DefaultDevice* device = new DefaultDevice(window);

    // Exclusive fullscreen starts borderless; the first display change of the frame switches.
    const int startMode =
        display.displayMode == DISPLAY_MODE_EXCLUSIVE ? int(DISPLAY_MODE_BORDERLESS) : display.displayMode;
    if (startMode != display.displayMode)
        device->setDisplayMode(display.displayIndex, display.displayMode, display.resolutionIndex);

    const TRendererSettings settings = parseRendererSettings(commandLine);
    orderDisplaysByAdapter(window, settings.gpuAdapterIndex);
    holdTheMainThreadForATest("window");
    endTheStartUpOnAStop("the window");
    createWindow(*window, display.displayIndex, startMode, display.resolutionIndex, "Skorvale", 101);
    holdTheMainThreadForATest("game");
    endTheStartUpOnAStop("the renderer and the game");

    // Without a window (already reported, and quitRequested is set) there is nothing to draw on.
    Game* game = window->getNativeWindow() ? new Game(device, settings) : nullptr;
    if (game && game->startFailed())
        gGraphicsStartFailed = true;
    if (game)
        game->sendStartupTelemetry();
    // "-debugview color" shows an intermediate target of the game view instead of the image;
    // "shadowvolume" and "lightvolumes" draw those volumes over it.
    if (game && game->getRenderer() && commandLineHasOption(commandLine, "-debugview"))
        applyDebugViewOption(*game->getRenderer(), commandLineOptionValue(commandLine, "-debugview", 0));

    // "-editor level.xml" starts in the level editor with that level of the level folder open
    // ("-editor" alone: a new scene).
    if (game && !game->startFailed() && !osStopRequested() && commandLineHasOption(commandLine, "-editor")) {
        const TString level = commandLineOptionValue(commandLine, "-editor", 0);
        game->openEditor(level.startsWith("-") ? TString() : level);
    }

    // SIGTERM and SIGINT (caught before anything else of the program runs): a flag the loop, the
    // scripts' hook, the shaders' build and long loads see, and a watchdog that writes the kept
    // copy of the player's files and ends the process when the run does not end after it.
    gLoopStarted.store(true);
    gLoopStartedAt = wallSeconds();
    const int32_t frameLimit = parseFrameLimit(commandLine);
    int32_t passes = 0;
    int32_t guardFrames = 0;
    while (game && !game->startFailed() && !isQuitRequested() && !restartRequested && !quitRequested &&
           !osStopRequested()) {
        runMainLoopPass(*window, *game, *input, guardFrames);
        if (frameLimit > 0 && ++passes >= frameLimit) {
            TLog::printf(LOG_INFO, "Ending the run after %d passes (-frames)", passes);
            quitRequested = true;
        }
    }

    // After a stop signal the watchdog stays armed to the end: a write stuck on a disk must not
    // keep the process. Otherwise it stands down.
    const bool stopping = osStopRequested();
    if (stopping)
        TLog::printf(LOG_INFO, "Ending the run on a stop signal");
    else
        osStopDisarm();
    endRun(game, stopping);
    if (stopping)
        endTheProcessAfterTheStop("the player's files are written; the teardown is skipped");
    reader->stop();
    reader->join();
    delete game;
    delete device;
    delete input;
    destroyWindow(*window);
    delete window;
    uninstallCrashHandler();
    delete reader;
    TLog::flushAll();
}

void shutdownServices()
{
    // The last frame's options and savegame, and the mod list written when the game went away,
    // are still in the write queue: they must reach the disk before the workers stop.
    if (FileManager* files = FileManager::get())
        files->drainWriteQueue();
    ProsClient::shutdown();
    Platform::release();
    TJobManager::destroy();
    // The process-wide developer state: the log window's listener and the fiber table.
    shutdownDebugWindows();
    fiberShutdown();
    TLog::shutdown();
}

int gameMain(int argc, char** argv)
{
    // The stop signal first (its handler is in place since before main): one during start-up
    // ends the run at the next step, one later at the end of the frame; the watchdog writes the
    // player's files itself when the main thread does not get there. The window system, started
    // later, keeps the handler.
    osInstallStopSignal(&beforeTheWatchdogEndsTheRun, kStopGraceSeconds);
    osSetStopKeeper(&keepForTheWatchdog);
    TLog::init();
    TLog::setTags(LOG_TAG_INIT);
    TLogStdout console;
    TLog::addListener(&console);
    osSetStopNotice(&noticeTheStopSignal);

    const TString commandLine = joinCommandLine(argc, argv);
    if (commandLineHasOption(commandLine, "-testhold")) {
        gHoldStep = commandLineOptionValue(commandLine, "-testhold", 0);
        gHoldSeconds = atof(commandLineOptionValue(commandLine, "-testhold", 1).c_str());
    }
    holdTheMainThreadForATest("start");
    endTheStartUpOnAStop("the services");
    moveProgressFiles();
    threadEntryHook("main");
    TJobManager::create();
    // No outside service by default: the PROS stand-in answers in-process unless the user
    // names a service of his own.
    if (commandLineHasOption(commandLine, "-prosservice"))
        prosFakeUseService(commandLineOptionValue(commandLine, "-prosservice", 0));
    ProsClient::init();

    endTheStartUpOnAStop("the platform");
    Platform* platform = Platform::get();
    platform->init(argc, argv);
    TLog::printf(LOG_INFO, "Platform available: %d", platform->isAvailable() ? 1 : 0);
    // The facade fixes the user folders when it starts; make sure they exist in any case,
    // since the log file, the options and the saves live there.
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();

    TLogFile logFile;
    if (!commandLineHasOption(commandLine, "-nolog")) {
        if (logFile.open(settingsPath("log.txt"))) {
            setUpLogFile(logFile);
            TLog::addListener(&logFile);
        }
    }

    // The display connection is held from the first look at the displays to the end of the run.
    // Let go between that look and the window (or between two windows, on a restart), it would
    // leave the display server without a client: an X server started without -noreset (as
    // xvfb-run starts one) then resets, and the window's connection, made during the reset, fails
    // ("No display could be opened"). Where no display can be opened the window says so.
    holdTheMainThreadForATest("video");
    endTheStartUpOnAStop("the video system");
    std::string videoError;
    const bool holdsVideo = os::initVideo(&videoError);
    logSystemInfo();
    if (!commandLine.isEmpty())
        TLog::printf(LOG_INFO, "Args: %s", commandLine.c_str());

    endTheStartUpOnAStop("the display check");
    checkDisplaySettings();
    applyFullscreenGuardAtStart();
    TLog::clearTags(LOG_TAG_INIT);

    do {
        restartRequested = false;
        runGame(argc, argv);
    } while (restartRequested && !gGraphicsStartFailed);

    osSetStopNotice(nullptr);  // the log goes with the services
    shutdownServices();
    if (holdsVideo)
        os::shutdownVideo();
    return gGraphicsStartFailed ? 1 : 0;
}

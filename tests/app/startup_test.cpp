#include "app/device.h"
#include "app/displays.h"
#include "app/startup.h"
#include "os/video/os_displays.h"
#include "platform/platform.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/trenderer_settings.h"

#include "../os/xvfb_display.h"
#include "../support/eventually.h"
#include "../support/folder_events.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/machine_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> argsOf(std::initializer_list<const char*> words)
{
    return std::vector<std::string>(words.begin(), words.end());
}

TString joined(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    return joinCommandLine(int(argv.size()), argv.data());
}

// A display with every mode available, so the display check has something to accept.
void installOneDisplay()
{
    os::DisplayOutput out;
    out.name = "Main";
    out.deviceName = "main";
    out.width = 1920;
    out.height = 1080;
    out.primary = true;
    out.modes = {{1920, 1080, 60}, {1280, 720, 60}};
    installDisplays(&out, 1);
}

// The per-user folders of the test program, made once.
void useUserFolders()
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
}

std::string settingsFile(const char* name)
{
    return ResourceManager::get().getSettingsPath(name).c_str();
}

}  // namespace

// ---- Command line --------------------------------------------------------------------------------

TEST(CommandLineTest, JoinsArgumentsAfterTheProgramNameEachWithABlank)
{
    EXPECT_EQ(joined(argsOf({"skorvale"})), "");
    EXPECT_EQ(joined(argsOf({"skorvale", "-gfxapi", "OpenGL", "-nolog"})), "-gfxapi OpenGL -nolog ");
    EXPECT_EQ(joinCommandLine(0, nullptr), "");
}

TEST(CommandLineTest, OptionsMatchAsWholeWordsEndingAtABlank)
{
    struct Case {
        const char* line;
        const char* option;
        int32_t pos;
    } cases[] = {
        {"-nolog ", "-nolog", 0},
        {"-hdr -nolog ", "-nolog", 5},
        {"-nologx -nolog ", "-nolog", 8},   // the first occurrence runs into a longer word
        {"-nologx ", "-nolog", -1},
        {"x-nolog ", "-nolog", 1},          // the character before is not examined
        {"a-hdr ", "-hdr", 1},
        {"-hdrx ", "-hdr", -1},
        {"-NOLOG ", "-nolog", -1},          // case-sensitive
        {"-gfxapi\tOpenGL ", "-gfxapi", 0}, // a tab ends a word too
        {"-nolog", "-nolog", 0},            // at the very end
        {"", "-nolog", -1},
        {"-nolog ", "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandLineOptionPos(c.line, c.option), c.pos) << "'" << c.line << "' / " << c.option;
        EXPECT_EQ(commandLineHasOption(c.line, c.option), c.pos != -1) << c.line;
    }
}

TEST(CommandLineTest, ValuesAreTheWordsAfterTheOptionAndRemovalTakesThemAlong)
{
    const TString line = "-gfxapi  OpenGL x -frames 12 ";
    EXPECT_EQ(commandLineOptionValue(line, "-gfxapi", 0), "OpenGL");
    EXPECT_EQ(commandLineOptionValue(line, "-gfxapi", 1), "x");
    EXPECT_EQ(commandLineOptionValue(line, "-frames", 1), "");
    EXPECT_EQ(commandLineOptionValue(line, "-hdr", 0), "");

    TString edited = line;
    commandLineRemoveOption(edited, "-gfxapi", 1);
    EXPECT_EQ(edited, " x -frames 12");
    commandLineRemoveOption(edited, "-missing", 3);
    EXPECT_EQ(edited, " x -frames 12");
    commandLineRemoveOption(edited, "-frames", 5);  // more words asked for than there are
    EXPECT_EQ(edited, " x  ");
}

TEST(CommandLineTest, FrameLimitIsAPositiveCount)
{
    EXPECT_EQ(parseFrameLimit("-frames 30 "), 30);
    EXPECT_EQ(parseFrameLimit(""), 0);
    EXPECT_EQ(parseFrameLimit("-frames "), 0);
    EXPECT_EQ(parseFrameLimit("-frames -3 "), 0);
    EXPECT_EQ(parseFrameLimit("-frames lots "), 0);
    EXPECT_EQ(parseFrameLimit("-frames 99999999999 "), 0);
}

TEST(CommandLineTest, RendererSettingsFromTheOptions)
{
    struct Case {
        const char* line;
        int32_t api, deviceType, capturer, adapter;
        bool hdr, validation;
        const char* error;  // first ERROR line expected, or null for none
    } cases[] = {
        {"", 4, 0, 0, -1, false, false, nullptr},
        {"-gfxapi opengl ", 0, 0, 0, -1, false, false, nullptr},
        {"-gfxapi d3d12 -hdr ", 1, 0, 0, -1, true, false, nullptr},
        {"-gfxapi GNM ", 4, 0, 0, -1, false, false, "Unsupported graphics API specified 'GNM', expected APIs:"},
        {"-gfxapi ", 4, 0, 0, -1, false, false, "Unsupported graphics API specified '', expected APIs:"},
        {"-devicetype debug -framecapturer pix ", 4, 1, 2, -1, false, false, nullptr},
        {"-devicetype retail -framecapturer renderdoc -gpuvalidation ", 4, 0, 1, -1, false, true, nullptr},
        {"-devicetype weird ", 4, 0, 0, -1, false, false,
         "Unknown device type is specified 'weird', supported are 'retail', 'debug', 'instrumented'(only for xbox)"},
        {"-framecapturer nsight ", 4, 0, 0, -1, false, false,
         "Unknown gpu frame capturer is specified 'nsight', supported are 'renderdoc', 'pix'"},
        {"-gpuadapteridx 1 ", 4, 0, 0, 1, false, false, nullptr},
        {"-gpuadapteridx one ", 4, 0, 0, -1, false, false,
         "Integer is expected after -gpuadapteridx, but 'one' has been encountered"},
        {"-hdrx ", 4, 0, 0, -1, false, false, nullptr},
    };
    LogCapture log;
    for (const Case& c : cases) {
        log.take();
        const TRendererSettings s = parseRendererSettings(c.line);
        EXPECT_EQ(s.graphicsApi, c.api) << c.line;
        EXPECT_EQ(s.deviceType, c.deviceType) << c.line;
        EXPECT_EQ(s.frameCapturer, c.capturer) << c.line;
        EXPECT_EQ(s.gpuAdapterIndex, c.adapter) << c.line;
        EXPECT_EQ(s.hdr, c.hdr) << c.line;
        EXPECT_EQ(s.gpuValidation, c.validation) << c.line;
        const std::vector<std::string> lines = log.take();
        if (c.error) {
            ASSERT_FALSE(lines.empty()) << c.line;
            EXPECT_EQ(lines[0], c.error);
        } else {
            EXPECT_TRUE(lines.empty()) << c.line << ": " << lines[0];
        }
    }
    // The unsupported-API message lists the supported APIs, one line each.
    parseRendererSettings("-gfxapi NVN ");
    EXPECT_EQ(log.take(), (std::vector<std::string>{"Unsupported graphics API specified 'NVN', expected APIs:",
                                                    "  OpenGL", "  D3D12"}));
}

// ---- Display check and fullscreen guard -------------------------------------------------------------

class DisplayCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        useUserFolders();
        installOneDisplay();
        setDisplaySettings(0, DISPLAY_MODE_BORDERLESS, 0);
        remove(settingsFile("options.xml").c_str());
        remove(settingsFile("fullscreen.bin").c_str());
    }
    void TearDown() override
    {
        remove(settingsFile("options.xml").c_str());
        remove(settingsFile("fullscreen.bin").c_str());
    }
    static void writeOptions(const char* body)
    {
        ScratchFolder::writeFile(settingsFile("options.xml"),
                                 std::string("<registry version=\"1.5.4\"><options>") + body + "</options></registry>");
    }
    static Registry* loadOptions()
    {
        Registry* r = new Registry();
        EXPECT_TRUE(r->loadXml("options", settingsFile("options.xml").c_str()));
        return r;
    }
};

TEST_F(DisplayCheckTest, FirstStartWritesBorderlessDefaults)
{
    setDisplaySettings(1, DISPLAY_MODE_WINDOWED, 3);
    checkDisplaySettings();
    EXPECT_EQ(displaySettings().displayIndex, 0);
    EXPECT_EQ(displaySettings().displayMode, DISPLAY_MODE_BORDERLESS);
    EXPECT_EQ(displaySettings().resolutionIndex, 0);
    std::unique_ptr<Registry> r(loadOptions());
    EXPECT_EQ(r->getString("options.display.index"), "0");
    EXPECT_EQ(r->getString("options.display.mode"), "2");
    EXPECT_EQ(r->getString("options.display.resolution"), "0");
}

TEST_F(DisplayCheckTest, StoredSettingsAreKeptAndMissingKeysMeanExclusiveFullscreen)
{
    writeOptions("<display><index value=\"0\"/><mode value=\"1\"/><resolution value=\"1\"/></display>");
    checkDisplaySettings();
    EXPECT_EQ(displaySettings().displayMode, DISPLAY_MODE_WINDOWED);
    EXPECT_EQ(displaySettings().resolutionIndex, 1);

    writeOptions("<gfx><fov value=\"70\"/></gfx>");
    const std::string before = ScratchFolder::readFile(settingsFile("options.xml"));
    checkDisplaySettings();
    EXPECT_EQ(displaySettings().displayMode, DISPLAY_MODE_EXCLUSIVE);
    EXPECT_EQ(ScratchFolder::readFile(settingsFile("options.xml")), before);  // nothing reset, nothing written
}

// Values of no display, mode or size the machine has are used as the nearest that exist, and the
// log names them; values that exist say nothing.
TEST_F(DisplayCheckTest, OutOfRangeSettingsAreNamedInAWarning)
{
    struct Case {
        const char* display;
        bool warned;
    } cases[] = {
        {"<index value=\"0\"/><mode value=\"1\"/><resolution value=\"0\"/>", false},
        {"<index value=\"0\"/><mode value=\"7\"/><resolution value=\"0\"/>", true},
        {"<index value=\"0\"/><mode value=\"1\"/><resolution value=\"99\"/>", true},
        {"<index value=\"0\"/><mode value=\"2\"/><resolution value=\"-1\"/>", true},
        {"<index value=\"5\"/><mode value=\"2\"/><resolution value=\"0\"/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        writeOptions((std::string("<display>") + c.display + "</display>").c_str());
        LogCapture log(LOG_WARNING);
        checkDisplaySettings();
        EXPECT_EQ(log.count("Display settings out of range"), c.warned ? 1u : 0u);
    }
}

TEST_F(DisplayCheckTest, InvalidSettingsAreResetAndOtherOptionsSurvive)
{
    // A display without any resolution in the stored mode: nothing can be shown there.
    os::DisplayOutput out;
    out.name = "Tiny";
    out.width = 0;
    out.height = 0;
    installDisplays(&out, 1);
    writeOptions("<gfx><fov value=\"70\"/></gfx><display><mode value=\"0\"/></display>");
    LogCapture log;
    log.take();
    checkDisplaySettings();
    const std::vector<std::string> lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Display settings are invalid and will be reset to default"),
              lines.end());
    EXPECT_EQ(displaySettings().displayMode, DISPLAY_MODE_BORDERLESS);
    std::unique_ptr<Registry> r(loadOptions());
    EXPECT_EQ(r->getInt("options.display.mode"), 2);
    EXPECT_EQ(r->getInt("options.gfx.fov"), 70);
}

TEST_F(DisplayCheckTest, GuardLeftBehindFallsBackToWindowedOnlyWithOptions)
{
    // No options file: the guard goes, the settings stay, nothing is written.
    setDisplaySettings(0, DISPLAY_MODE_EXCLUSIVE, 2);
    writeFullscreenGuard();
    EXPECT_EQ(ScratchFolder::readFile(settingsFile("fullscreen.bin")), std::string("\0\0\0\0", 4));
    applyFullscreenGuardAtStart();
    EXPECT_FALSE(fileExists(settingsFile("fullscreen.bin").c_str()));
    EXPECT_EQ(displaySettings().displayMode, DISPLAY_MODE_EXCLUSIVE);
    EXPECT_FALSE(fileExists(settingsFile("options.xml").c_str()));

    // With options: windowed at resolution 0 on the same display, in memory and on disk.
    writeOptions("<display><index value=\"0\"/><mode value=\"0\"/><resolution value=\"2\"/></display>");
    writeFullscreenGuard();
    applyFullscreenGuardAtStart();
    EXPECT_FALSE(fileExists(settingsFile("fullscreen.bin").c_str()));
    EXPECT_EQ(displaySettings().displayMode, DISPLAY_MODE_WINDOWED);
    EXPECT_EQ(displaySettings().resolutionIndex, 0);
    std::unique_ptr<Registry> r(loadOptions());
    EXPECT_EQ(r->getInt("options.display.mode"), 1);
    EXPECT_EQ(r->getInt("options.display.resolution"), 0);

    // A windowed start never looks at a guard.
    writeFullscreenGuard();
    applyFullscreenGuardAtStart();
    EXPECT_TRUE(fileExists(settingsFile("fullscreen.bin").c_str()));
}

// ---- Progress-file move --------------------------------------------------------------------------------

// The per-user data folder and documents folder point into a scratch folder for the test, each
// with the game's folder made (the data one empty).
class ProgressMoveTest : public testing::Test {
protected:
    ProgressMoveTest() : appdata(dir / "appdata"), documents(dir / "documents")
    {
        setenv("XDG_DATA_HOME", appdata.c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
        createFolder((documents + "/Skorvale").c_str());
        createFolder(appdata.c_str());
    }
    ~ProgressMoveTest() override
    {
        setenv("XDG_DATA_HOME", m_saved[0].c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", m_saved[1].c_str(), 1);
    }

    ScratchFolder dir;
    const std::string appdata;
    const std::string documents;

private:
    const std::string m_saved[2] = {getenv("XDG_DATA_HOME"), getenv("XDG_DOCUMENTS_DIR")};
};

TEST_F(ProgressMoveTest, MovesProgressFilesOnceWithoutOverwriting)
{
    for (const char* name : {"options.xml", "SaveGame.XML", "route.PTH", "notes.txt", "quicksave.bin"})
        ScratchFolder::writeFile(documents + "/Skorvale/" + name, name);

    moveProgressFiles();

    for (const char* name : {"options.xml", "SaveGame.XML", "route.PTH", "quicksave.bin"}) {
        EXPECT_EQ(ScratchFolder::readFile(appdata + "/Skorvale/" + name), name);
        EXPECT_FALSE(fileExists((documents + "/Skorvale/" + name).c_str())) << name;
    }
    EXPECT_TRUE(fileExists((documents + "/Skorvale/notes.txt").c_str()));
    const std::string notice = ScratchFolder::readFile(documents + "/Skorvale/moved-files.txt");
    EXPECT_EQ(notice.rfind("Upgrade notice\n", 0), 0u);
    EXPECT_NE(notice.find("following location:\n\n" + appdata + "/Skorvale\n"), std::string::npos);

    // The target exists now: a later start leaves a new file where it is.
    ScratchFolder::writeFile(documents + "/Skorvale/mods.xml", "late");
    moveProgressFiles();
    EXPECT_TRUE(fileExists((documents + "/Skorvale/mods.xml").c_str()));
}

TEST_F(ProgressMoveTest, NothingMovedMeansNoNotice)
{
    ScratchFolder::writeFile(documents + "/Skorvale/readme.txt", "x");

    moveProgressFiles();
    EXPECT_TRUE(fileExists((appdata + "/Skorvale").c_str()));
    EXPECT_FALSE(fileExists((documents + "/Skorvale/moved-files.txt").c_str()));
}

// ---- File warming --------------------------------------------------------------------------------------

TEST(FileWarmingTest, CollectsFilesOfFoldersAndEncipheredTwinsAndTouchesThem)
{
    ScratchFolder dir;
    createFolder((dir / "ui/common").c_str());
    ScratchFolder::writeFile(dir / "ui/common/a.png", "aaaa");
    ScratchFolder::writeFile(dir / "ui/b.png", "b");
    ScratchFolder::writeFile(dir / "alarm.ogg.skv", "s");

    RandomFileReader reader;
    reader.addPath((dir / "ui").c_str());
    reader.addPath((dir / "alarm.ogg").c_str());
    reader.addPath((dir / "missing.png").c_str());
    reader.addPath((dir / "missing.ogg").c_str());
    std::vector<std::string> files;
    for (const TString& f : reader.files())
        files.push_back(f.c_str());
    std::sort(files.begin(), files.end() - 1);  // listing order is the file system's
    EXPECT_EQ(files, (std::vector<std::string>{dir / "ui/b.png", dir / "ui/common/a.png", dir / "alarm.ogg.skv"}));

    // It touches the first file after about a second, and stops within one sleep.
    reader.start();
    eventually([&] { return reader.touched() > 0; });
    reader.stop();
    reader.join();
    EXPECT_GE(reader.touched(), 1);
}

// ---- Shutdown --------------------------------------------------------------------------------------------

TEST(StartupShutdownTest, WritesQueuedBeforeShutdownReachTheDisk)
{
    // The whole process shutdown runs in a child started afresh (the crash thread already
    // runs here, and a child forked from a threaded process may not start threads of its own
    // under the race checker). The child runs this test again, so the file's name must not
    // depend on anything but the test folder both share.
    const char* root = getenv("SKV_TEST_ROOT");
    const std::string path = std::string(root ? root : "/tmp") + "/shutdown-options.xml";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TLog::init();
            TJobManager::create(2);
            Platform::get();
            Registry registry;
            // A slow write ahead in the queue keeps the save waiting while shutdown begins.
            FileManager::get()->enqueueWrite(FileManager::makeWriteJob([] { sleepMs(200); }));
            registry.setInt("options.gfx.fov", 77);
            registry.saveXmlAsync("options", path.c_str());
            shutdownServices();
            std::_Exit(Platform::exists() || TLog::isRunning() ? 2 : 0);
        },
        testing::ExitedWithCode(0), "");
    Registry back;
    ASSERT_TRUE(back.loadXml("options", path.c_str()));
    EXPECT_EQ(back.getInt("options.gfx.fov"), 77);
}

// ---- The executable --------------------------------------------------------------------------------------

namespace {

std::string executablePath()
{
    // The game sits at the top of the build tree; the test program somewhere below it.
    std::string dir = getExecutablePath().c_str();
    for (int up = 0; up < 4 && !dir.empty(); up++) {
        dir = dir.substr(0, dir.rfind('/'));
        if (isFile((dir + "/skorvale").c_str()))
            return dir + "/skorvale";
    }
    return std::string();
}

// Why the game cannot be run here (no executable beside the tests, no display), or empty.
std::string whyTheGameCannotRun()
{
    if (executablePath().empty())
        return "the game executable is not built next to the tests";
    XvfbDisplay& display = XvfbDisplay::instance();
    return display.ok() ? std::string() : display.failure();
}

// The game started with its user folders under `dataHome` (and on `display` where one is
// named), its standard output going to `stdoutPath`; with `stopSignalsBlocked` it starts with
// SIGTERM and SIGINT blocked, as a parent may start it. Its process id, -1 when it could not be
// started.
pid_t startGameProcess(const std::string& exe, const std::string& dataHome, std::vector<std::string> args,
                       const std::string& display = std::string(), const std::string& stdoutPath = "/dev/null",
                       bool stopSignalsBlocked = false, const std::vector<std::string>& moreEnvironment = {},
                       int* stderrPipe = nullptr)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        const std::string v = *e;
        if (v.rfind("XDG_DATA_HOME=", 0) != 0 && v.rfind("XDG_DOCUMENTS_DIR=", 0) != 0 &&
            (display.empty() || v.rfind("DISPLAY=", 0) != 0))
            env.push_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + dataHome);
    env.push_back("XDG_DOCUMENTS_DIR=" + dataHome + "/documents");
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
        env.push_back("SDL_VIDEODRIVER=x11");
    }
    env.insert(env.end(), moreEnvironment.begin(), moreEnvironment.end());
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Its standard error into a pipe whose reading end the caller gets.
    int errorPipe[2] = {-1, -1};
    if (stderrPipe && pipe2(errorPipe, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (stopSignalsBlocked) {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &stops);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (errorPipe[1] >= 0)
        close(errorPipe[1]);
    if (stderrPipe)
        *stderrPipe = errorPipe[0];
    return spawned == 0 ? pid : -1;
}

// The exit code of a started game, once it ended.
int gameProcessExitCode(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The game run to its end; its exit code.
int runGameProcess(const std::string& exe, const std::string& dataHome, std::vector<std::string> args,
                   const std::string& display = std::string())
{
    return gameProcessExitCode(startGameProcess(exe, dataHome, std::move(args), display));
}

}  // namespace

TEST(StartupSmokeTest, BoundedRunOpensTheWindowRunsFramesAndLogs)
{
    if (const std::string why = whyTheGameCannotRun(); !why.empty())
        SKIP_UNLESS_UNDER_CI(why);
    const std::string exe = executablePath();

    ScratchFolder dir;
    EXPECT_EQ(runGameProcess(exe, dir.path(), {"-frames", "20", "-gfxapi", "OpenGL"}), 0);
    const std::string log = ScratchFolder::readFile(dir / "Skorvale/log.txt");
    EXPECT_NE(log.find("Args: -frames 20 -gfxapi OpenGL "), std::string::npos) << log;
    EXPECT_NE(log.find("Ending the run after 20 passes"), std::string::npos) << log;
    // Every file of the player's lands in the product folder; none in the bare data folder.
    EXPECT_TRUE(fileExists((dir / "Skorvale/options.xml").c_str()));
    EXPECT_TRUE(fileExists((dir / "Skorvale/savegame.xml").c_str()));
    EXPECT_FALSE(fileExists((dir / "options.xml").c_str()));
    EXPECT_FALSE(fileExists((dir / "savegame.xml").c_str()));

    // "-nolog" keeps the file listener away.
    ScratchFolder quiet;
    EXPECT_EQ(runGameProcess(exe, quiet.path(), {"-nolog", "-frames", "2"}), 0);
    EXPECT_FALSE(fileExists((quiet / "Skorvale/log.txt").c_str()));
}

// The game holds its display connection from its first look at the displays to its end. A run
// that let go of it before opening its window left the display server without a client, and a
// server that resets then (as xvfb-run's does) refused the window's connection on one start in
// three; this server ends with its last client, so a run that lets go never opens its window.
TEST(StartupSmokeTest, TheDisplayConnectionIsHeldFromTheFirstLookAtTheDisplaysToTheEnd)
{
    const std::string exe = executablePath();
    if (exe.empty())
        SKIP_UNLESS_UNDER_CI("the game executable is not built next to the tests");
    XvfbServer server("-terminate");
    if (!server.ok())
        SKIP_UNLESS_UNDER_CI(server.failure);

    ScratchFolder dir;
    EXPECT_EQ(runGameProcess(exe, dir.path(), {"-frames", "2", "-gfxapi", "OpenGL"}, server.display), 0);
    const std::string log = ScratchFolder::readFile(dir / "Skorvale/log.txt");
    EXPECT_EQ(log.find("No display could be opened"), std::string::npos) << log;
    EXPECT_NE(log.find("Ending the run after 2 passes"), std::string::npos) << log;
}

// A run that ends of its own accord (here by its frame limit; a player's quit from the menu the
// same way) before its 61st frame did not die of a display switch: the next start keeps the
// display mode the player had, borderless by default, and is not sent to a window.
TEST(StartupSmokeTest, AShortRunThatEndsCleanlyKeepsTheDisplayModeForTheNextStart)
{
    const std::string exe = executablePath();
    if (exe.empty())
        SKIP_UNLESS_UNDER_CI("the game executable is not built next to the tests");
    XvfbDisplay& display = XvfbDisplay::instance();
    if (!display.ok())
        SKIP_UNLESS_UNDER_CI(display.failure());

    ScratchFolder dir;
    EXPECT_EQ(runGameProcess(exe, dir.path(), {"-frames", "5", "-gfxapi", "OpenGL"}), 0);
    EXPECT_FALSE(fileExists((dir / "Skorvale/fullscreen.bin").c_str())) << "the guard was left armed";
    EXPECT_EQ(runGameProcess(exe, dir.path(), {"-frames", "5", "-gfxapi", "OpenGL"}), 0);
    Registry options;
    ASSERT_TRUE(options.loadXml("options", (dir / "Skorvale/options.xml").c_str()));
    EXPECT_EQ(options.getInt("options.display.mode"), int(DISPLAY_MODE_BORDERLESS));
    const std::string log = ScratchFolder::readFile(dir / "Skorvale/log.txt");
    EXPECT_EQ(log.find("did not survive fullscreen"), std::string::npos) << log;
}

// SIGTERM ends the run in order: the frame under way ends, the player's files are written first
// (whole, no temporary file left), the fullscreen guard goes (a start outside windowed mode arms
// it; the next start would take the run for a crash), and the process ends by itself with 0, not
// by the watchdog.
TEST(StartupSmokeTest, ASigtermEndsTheRunWithThePlayersFilesWritten)
{
    if (const std::string why = whyTheGameCannotRun(); !why.empty())
        SKIP_UNLESS_UNDER_CI(why);
    const std::string exe = executablePath();

    ScratchFolder dir;
    createFolder((dir / "Skorvale").c_str());
    // The player's progress from earlier runs, which the run adds its play time to.
    ScratchFolder::writeFile(dir / "Skorvale/savegame.xml",
                             "<registry><savegame><stats><totalplaytime value=\"1000.0\"/></stats></savegame></registry>");
    // The guard lives for the run's first 60 frames only, which a quiet machine may have passed
    // before the test looks: the folder's events show it was written whatever the timing.
    FolderEvents settingsFolder(dir / "Skorvale");
    ASSERT_TRUE(settingsFolder.ok());
    const std::string stdoutPath = dir / "stdout.txt";
    const pid_t pid =
        startGameProcess(exe, dir.path(), {"-frames", "1000000", "-gfxapi", "OpenGL"}, std::string(), stdoutPath);
    ASSERT_GT(pid, 0);
    // The run is in its loop once the game is built (the mods folder is the last thing it names).
    const std::string logPath = dir / "Skorvale/log.txt";
    const bool started = eventually([&] { return ScratchFolder::readFile(logPath).find("Local mods folder") != std::string::npos; }, 600.0);
    kill(pid, SIGTERM);
    EXPECT_EQ(gameProcessExitCode(pid), 0) << "ended by itself, not by the watchdog (143)";
    ASSERT_TRUE(started);

    const std::string log = ScratchFolder::readFile(logPath);
    // The stop's last lines reach the log file, and the game's own scripts cut short by the stop
    // (the menu's, the HUD's) are no ERROR of theirs.
    EXPECT_NE(log.find("The run ends on the stop signal"), std::string::npos) << log;
    const std::string output = ScratchFolder::readFile(stdoutPath);
    EXPECT_EQ(output.find(" ERROR "), std::string::npos) << output;
    EXPECT_TRUE(settingsFolder.wasWritten("fullscreen.bin")) << "a borderless start arms the guard\n" << log;
    EXPECT_NE(log.find("The player's files were written before the shutdown"), std::string::npos) << log;
    EXPECT_EQ(log.find("The run did not end after the stop signal"), std::string::npos) << log;
    Registry savegame;
    ASSERT_TRUE(savegame.loadXml("savegame", (dir / "Skorvale/savegame.xml").c_str()));
    EXPECT_GE(savegame.getFloat("savegame.stats.totalplaytime"), 1000.0f);
    EXPECT_FALSE(fileExists((dir / "Skorvale/fullscreen.bin").c_str()));
    TArray<TString> names;
    listFolder((dir / "Skorvale").c_str(), names, false);
    for (const TString& name : names)
        EXPECT_FALSE(name.endsWith(".tmp")) << name.c_str();
}

namespace {

// A player's folder with progress and a choice of theirs from earlier runs; what options.xml
// held before the run.
std::string preparePlayersFolder(ScratchFolder& dir)
{
    createFolder((dir / "Skorvale").c_str());
    ScratchFolder::writeFile(dir / "Skorvale/savegame.xml",
                             "<registry><savegame><stats><totalplaytime value=\"1000.0\"/></stats></savegame></registry>");
    ScratchFolder::writeFile(dir / "Skorvale/options.xml",
                             "<registry><options><gfx><fov value=\"77\"/></gfx></options></registry>");
    return ScratchFolder::readFile(dir / "Skorvale/options.xml");
}

std::vector<std::string> temporaryFilesOf(const std::string& folder)
{
    TArray<TString> names;
    listFolder(folder.c_str(), names, false);
    std::vector<std::string> left;
    for (const TString& name : names)
        if (name.endsWith(".tmp"))
            left.push_back(name.c_str());
    return left;
}

bool fileHolds(const std::string& path, const std::string& text)
{
    return ScratchFolder::readFile(path).find(text) != std::string::npos;
}

}  // namespace

// A frame that holds the main thread far past the stop's grace (a decode or a driver call that
// never looks at the stop): halfway through the grace the watchdog writes the player's files
// from the copy kept at the end of the last frame, the play time in it, and ends the run with 0
// long before the frame would have ended, the log's last lines in log.txt.
TEST(StartupSmokeTest, ASigtermWhileAFrameHoldsTheMainThreadKeepsThePlayersFilesAndEndsTheRun)
{
    if (const std::string why = whyTheGameCannotRun(); !why.empty())
        SKIP_UNLESS_UNDER_CI(why);
    const std::string exe = executablePath();

    ScratchFolder dir;
    preparePlayersFolder(dir);
    const std::string stdoutPath = dir / "stdout.txt";
    // The hold comes in the first frame after two seconds of the loop: there is play time to keep.
    const pid_t pid = startGameProcess(exe, dir.path(),
                                       {"-frames", "1000000", "-gfxapi", "OpenGL", "-testhold", "frame", "20"},
                                       std::string(), stdoutPath);
    ASSERT_GT(pid, 0);
    const bool held = eventually([&] { return fileHolds(stdoutPath, "Test hold: the main thread is held at frame"); }, 600.0);
    kill(pid, SIGTERM);
    EXPECT_EQ(gameProcessExitCode(pid), 0) << "ended by the stop's own path";
    ASSERT_TRUE(held);

    const std::string log = ScratchFolder::readFile(dir / "Skorvale/log.txt");
    EXPECT_NE(log.find("the player's files written from the copy kept at the end of the last frame: " + dir / "Skorvale/savegame.xml"),
              std::string::npos) << log;
    EXPECT_NE(log.find("the run ends here, with the player's files written"), std::string::npos) << log;
    EXPECT_EQ(log.find("Test hold at frame ended"), std::string::npos) << "the run ended within the grace\n" << log;
    EXPECT_EQ(log.find("The run was ended before it wrote"), std::string::npos) << log;
    Registry written;
    ASSERT_TRUE(written.loadXml("savegame", (dir / "Skorvale/savegame.xml").c_str()));
    EXPECT_GE(written.getFloat("savegame.stats.totalplaytime"), 1001.0f) << "the play time before the frame is kept";
    ASSERT_TRUE(written.loadXml("options", (dir / "Skorvale/options.xml").c_str()));
    EXPECT_EQ(written.getInt("options.gfx.fov"), 77);
    EXPECT_EQ(temporaryFilesOf(dir / "Skorvale"), std::vector<std::string>());
}

// A stop during the start-up ends it at the next step it reaches, quietly: nothing of the
// player's had changed, so nothing is written, the log says so and no more, and the process ends
// by itself with 0. Each step is held until the signal comes, as a long step would be.
TEST(StartupSmokeTest, ASigtermDuringTheStartUpEndsItAtTheNextStepWithNothingLost)
{
    if (const std::string why = whyTheGameCannotRun(); !why.empty())
        SKIP_UNLESS_UNDER_CI(why);
    const std::string exe = executablePath();

    const struct {
        const char* step;
        const char* before;
        bool logFileOpen;
    } steps[] = {
        {"start", "before the services", false},
        {"video", "before the video system", true},
        {"window", "before the window", true},
        {"game", "before the renderer and the game", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        ScratchFolder dir;
        const std::string options = preparePlayersFolder(dir);
        const std::string savegame = ScratchFolder::readFile(dir / "Skorvale/savegame.xml");
        const std::string stdoutPath = dir / "stdout.txt";
        const pid_t pid = startGameProcess(exe, dir.path(),
                                           {"-frames", "1000000", "-gfxapi", "OpenGL", "-testhold", step.step, "600"},
                                           std::string(), stdoutPath);
        ASSERT_GT(pid, 0);
        const std::string holdLine = std::string("Test hold: the main thread is held at ") + step.step;
        const bool held = eventually([&] { return fileHolds(stdoutPath, holdLine); }, 600.0);
        kill(pid, SIGTERM);
        EXPECT_EQ(gameProcessExitCode(pid), 0);
        ASSERT_TRUE(held);

        const std::string ending =
            std::string("Stop signal during the start-up, ") + step.before + ": the run ends here; nothing had changed";
        for (const std::string& path : {stdoutPath, dir / "Skorvale/log.txt"}) {
            if (path != stdoutPath && !step.logFileOpen)
                continue;
            const std::string text = ScratchFolder::readFile(path);
            EXPECT_NE(text.find(ending), std::string::npos) << path << "\n" << text;
            EXPECT_NE(text.find("The run ends on the stop signal: the start-up was left unfinished"), std::string::npos)
                << path << "\n" << text;
            EXPECT_EQ(text.find("lost"), std::string::npos) << text;
            EXPECT_EQ(text.find("The run did not end"), std::string::npos) << text;
        }
        EXPECT_EQ(ScratchFolder::readFile(dir / "Skorvale/savegame.xml"), savegame);
        EXPECT_EQ(ScratchFolder::readFile(dir / "Skorvale/options.xml"), options);
    }
}

// Sanitizer builds go without the loader's audit library (their runtime starts before everything
// and intercepts the signals itself), so the hold this test checks is only in the others.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A SIGTERM while the system's loader is still loading the game's libraries, before any code of
// the game runs: the loader is held half-way (the trace it is asked for fills the pipe that the
// test stops reading once the loader said it held the stop signals), the signal is sent, and the
// loader let go. The signal waits, blocked from the loader's first steps on, for the game's
// handler: the start-up ends at its first step with 0, not by the default action. The trace shows
// that the loader had more to write than the pipe holds before the game's first instruction, so
// it was still at work when the signal came.
TEST(StartupSmokeTest, ASigtermWhileTheLoaderLoadsTheLibrariesEndsTheStartUp)
{
    if (const std::string why = whyTheGameCannotRun(); !why.empty())
        SKIP_UNLESS_UNDER_CI(why);
    const std::string exe = executablePath();

    ScratchFolder dir;
    const std::string stdoutPath = dir / "stdout.txt";
    int trace = -1;
    const pid_t pid = startGameProcess(exe, dir.path(), {"-frames", "3", "-gfxapi", "OpenGL"}, std::string(), stdoutPath,
                                       false, {"LD_DEBUG=files,bindings"}, &trace);
    ASSERT_GT(pid, 0);
    ASSERT_GE(trace, 0);
    const long pipeBytes = fcntl(trace, F_GETPIPE_SZ);
    // A game without the hold traces its whole run: the read ends there.
    const std::string heldLine = "skorvale_stop_hold.so [1]; audit interface function la_version returned zero";
    std::string text;
    char chunk[4096];
    bool held = false;
    while (!held && text.size() < (size_t(64) << 20)) {
        const ssize_t got = read(trace, chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, size_t(got));
        held = text.find(heldLine) != std::string::npos;
    }
    const size_t readBeforeTheSignal = text.size();
    kill(pid, SIGTERM);
    for (ssize_t got; (got = read(trace, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(got));
    close(trace);
    EXPECT_EQ(gameProcessExitCode(pid), 0) << "not ended by the default action";
    ASSERT_TRUE(held) << text.substr(0, 4000);
    // The hold is the first code the loader runs: a library loaded for it first (a C library of
    // its own) would leave the signals to the default action that much longer on a busy machine.
    const std::string beforeTheHold = text.substr(0, text.find(heldLine));
    const size_t loadedFirst = beforeTheHold.find("needed by");
    EXPECT_EQ(loadedFirst, std::string::npos)
        << "loaded before the hold: " << beforeTheHold.substr(beforeTheHold.rfind("file=", loadedFirst), 160);

    const size_t firstInstruction = text.find("calling preinit:");
    ASSERT_NE(firstInstruction, std::string::npos);
    EXPECT_GT(long(firstInstruction) - long(readBeforeTheSignal), pipeBytes) << "the loader was still at work";
    const std::string output = ScratchFolder::readFile(stdoutPath);
    EXPECT_NE(output.find("Stop signal (SIGTERM)"), std::string::npos) << output;
    EXPECT_NE(output.find("Stop signal during the start-up, before the services"), std::string::npos) << output;
}
#endif

// A SIGTERM that comes before the program's first instruction (the loader is still at work, or
// the parent started it with the signal blocked) is taken by the game's handler, not by the
// default action and not left pending: the start-up ends at its first step.
TEST(StartupSmokeTest, ASigtermFromBeforeTheProgramRanEndsTheStartUp)
{
    if (const std::string why = whyTheGameCannotRun(); !why.empty())
        SKIP_UNLESS_UNDER_CI(why);
    const std::string exe = executablePath();

    ScratchFolder dir;
    const std::string stdoutPath = dir / "stdout.txt";
    const pid_t pid = startGameProcess(exe, dir.path(), {"-frames", "3", "-gfxapi", "OpenGL"}, std::string(),
                                       stdoutPath, true);
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);  // pending in the child until the game takes it
    EXPECT_EQ(gameProcessExitCode(pid), 0);
    const std::string output = ScratchFolder::readFile(stdoutPath);
    EXPECT_NE(output.find("Stop signal (SIGTERM)"), std::string::npos) << output;
    EXPECT_NE(output.find("Stop signal during the start-up, before the services"), std::string::npos) << output;
}

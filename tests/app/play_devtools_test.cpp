// The developer tools played headless on the software OpenGL driver: in the demo level, F3 with
// Alt and Shift held opens the profiler, whose figures fill from the running frame; its "Log"
// button opens the log window, where a typed command runs; F3 hides the profiler again. The
// machine's facts reach the log and the crash report.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/crash/crash_handler.h"
#include "app/debug_console.h"
#include "app/debug_windows.h"
#include "app/game.h"
#include "app/profiler.h"
#include "render/renderer.h"
#include "game_test_support.h"
#include "script/script_screen_host.h"
#include "script/scriptcore.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "world/entity/screen.h"
#include "world/scene/scene.h"

namespace {

class PlayDevtoolsTest : public HeadlessGameTest {
protected:
    void type(const char* text)
    {
        for (const char* c = text; *c; c++)
            input.onChar(*c);
        frame();
    }
};

}  // namespace

TEST_F(PlayDevtoolsTest, F3OpensTheProfilerAndTheLogWindowRunsATypedCommand)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    Profiler& profiler = *game->getProfiler();

    // Outside a play test F3 alone does nothing.
    key("f3");
    EXPECT_FALSE(profiler.isShown());
    input.onKeyDown(286);  // Alt
    input.onKeyDown(261);  // Shift, as the window sends it
    key("f3");
    input.onKeyUp(261);
    input.onKeyUp(286);
    ASSERT_TRUE(profiler.isShown());
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_GT(profiler.last(PROFILE_CPU_TOTAL), 0.0f);
    EXPECT_GT(profiler.last(PROFILE_RENDERING), 0.0f);
    EXPECT_LE(profiler.last(PROFILE_RENDERING), profiler.last(PROFILE_CPU_TOTAL));
    EXPECT_GT(profiler.profileCount(), 0) << "the demo level's scripts are timed";
    EXPECT_GT(game->getImGui()->getLastDrawCount(), 0);
    // The scene's counts and the categories the demo level keeps busy.
    const ProfilerCounts counts = game->profilerCounts();
    EXPECT_GT(counts.visibleShapes, 0);
    EXPECT_GT(profiler.last(PROFILE_WATER), 0.0f) << "the pond";
    EXPECT_GT(profiler.last(PROFILE_SCREEN), 0.0f) << "the terminal";
    // The terminal's script is profiled beside the level's, its UI's drawing on the draw ring.
    Screen* terminal = nullptr;
    for (Entity* e : game->getScene()->kindList(EntityKind::Screen))
        terminal = static_cast<Screen*>(e);
    ASSERT_NE(terminal, nullptr);
    ScriptCore* terminalScript = scriptCoreOfScreen(*terminal);
    ASSERT_NE(terminalScript, nullptr);
    const ScriptProfile* terminalProfile = profiler.findProfile(terminalScript->path());
    ASSERT_NE(terminalProfile, nullptr);
    float drawn = 0.0f;
    for (float ms : terminalProfile->draw)
        drawn += ms;
    EXPECT_GT(drawn, 0.0f);

    // The "Log" button sits at the top left of the profiler window, under its title bar.
    DebugWindows& windows = *game->getDebugWindows();
    click(15, 35);
    ASSERT_TRUE(windows.logShown);
    frame();
    frame();
    type("set dev.devtools played");
    key("return");
    EXPECT_EQ(game->getRegistry()->getString("dev.devtools"), "played");
    ASSERT_EQ(windows.history.count(), 1);
    EXPECT_EQ(windows.history[0], "set dev.devtools played");
    // The command's answer shows on the console overlay.
    log.lines();
    TArray<TString> lines;
    game->getConsole()->visibleLines(lines);
    ASSERT_GT(lines.count(), 0);
    EXPECT_EQ(lines[lines.count() - 1], "dev.devtools = played");

    // The renderer's developer switches and views answer typed commands too; a switch or view
    // it does not know changes nothing.
    Renderer& renderer = *game->getRenderer();
    const struct {
        const char* line;
        int debugSwitch;  // -1: none changes
        bool on;
    } kSwitchCommands[] = {
        {"debug inertia", Renderer::kDebugInertiaBoxes, true},
        {"debug inertia off", Renderer::kDebugInertiaBoxes, false},
        {"debug large 2", Renderer::kDebugLargeFilter, true},
        {"debug wings on", -1, false},
        {"debug shapes maybe", -1, false},
    };
    for (const auto& c : kSwitchCommands) {
        SCOPED_TRACE(c.line);
        bool before[Renderer::kDebugSwitchCount];
        std::copy(renderer.debugSwitches, renderer.debugSwitches + Renderer::kDebugSwitchCount, before);
        type(c.line);
        key("return");
        for (int i = 0; i < Renderer::kDebugSwitchCount; i++)
            EXPECT_EQ(renderer.debugSwitches[i], i == c.debugSwitch ? c.on : before[i]) << i;
    }
    EXPECT_EQ(renderer.debugLargeObjectSize, 2);
    type("view bogus");
    key("return");
    EXPECT_EQ(renderer.debugView, "final");
    type("view shadowvolume");
    key("return");
    EXPECT_EQ(renderer.debugView, "shadowvolume");
    frame();
    type("view final");
    key("return");
    type("debug large off");
    key("return");
    EXPECT_FALSE(renderer.debugSwitches[Renderer::kDebugLargeFilter]);

    // The memory window shows the statistics a crash report would carry; the environment window
    // the level's settings, and while the pointer rests on it the game leaves the mouse alone.
    type("memory");
    key("return");
    EXPECT_TRUE(windows.memoryShown);
    type("environment");
    key("return");
    EXPECT_TRUE(windows.environmentShown);
    frame();
    ImGui::SetCurrentContext(game->getImGui()->getContext());
    for (const char* name : {"Memory", "Environment"}) {
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        ASSERT_NE(window, nullptr) << name;
        EXPECT_TRUE(window->WasActive) << name;
    }
    const ImGuiWindow* environment = ImGui::FindWindowByName("Environment");
    input.onMousePos(int(environment->Pos.x + environment->Size.x * 0.5f), int(environment->Pos.y + 20.0f));
    frame();
    frame();
    EXPECT_TRUE(windows.wantsMouse);
    type("memory");
    key("return");
    type("environment");
    key("return");
    EXPECT_FALSE(windows.memoryShown || windows.environmentShown);

    // The command line keeps the keyboard: the next command opens the registry window.
    type("registry");
    key("return");
    EXPECT_TRUE(windows.registryShown);
    for (int i = 0; i < 3; i++)
        frame();

    // A crash now would report the level's voxel memory by where the shapes came from.
    TJson::Element report;
    runCrashCallbacks(report);
    const TJson::Array* voxels = report["memory"]["voxels"].asArray();
    ASSERT_NE(voxels, nullptr);
    ASSERT_GE(voxels->count(), 2);
    const TJson::Element& fromXml = (*voxels)[0];
    ASSERT_NE(fromXml.asObject(), nullptr);
    EXPECT_NE(fromXml.asObject()->find("Loaded from scene xml"), nullptr);
    EXPECT_NE((*voxels)[voxels->count() - 1].asObject()->find("Total"), nullptr);
    EXPECT_GT(report["memory"]["registry"]["Entries"].asString()->toInt(), 0);
    EXPECT_EQ(report["memory"].asObject()->find("video_memory"), nullptr) << "OpenGL reports no video memory";

    key("f3");
    EXPECT_FALSE(profiler.isShown());
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(PlayDevtoolsTest, TheMachinesFactsReachTheLogAndTheCrashReport)
{
    const SystemInfo& info = game->systemInfo();
    EXPECT_FALSE(info.processorName.isEmpty());
    EXPECT_GT(info.physicalMemoryMb, 0);
    EXPECT_FALSE(info.adapterName.isEmpty()) << "the OpenGL renderer names the adapter";
    EXPECT_FALSE(info.adapterDriverVersion.isEmpty());
    EXPECT_FALSE(info.adapterVendor.isEmpty());
    EXPECT_TRUE(log.contains("System information:"));
    EXPECT_TRUE(log.contains(std::string("Graphics adapter: ") + info.adapterName.c_str()));

    TJson::Element root;
    runCrashCallbacks(root);
    EXPECT_EQ(*root["system"]["gpu"]["name"].asString(), info.adapterName);
    EXPECT_EQ(root["system"]["ram"]["physicalRam"].asInt(), info.physicalMemoryMb);
}

#include "app/debug_console.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <imgui.h>

#include "app/debug_commands.h"
#include "app/debug_windows.h"
#include "../support/log_capture.h"
#include "tlib/base/tregistry.h"

TEST(DebugConsoleTest, WatchesKeepTheirPlaceAndTheOldestGoesAtTwentyOne)
{
    Console console;
    for (int i = 0; i < 20; i++)
        console.setWatch(TString::format("w%d", i), "0");
    console.setWatch("w5", "updated");
    ASSERT_EQ(console.watches().count(), 20);
    EXPECT_EQ(console.watches()[5].value, "updated");
    console.setWatch("w20", "new");
    ASSERT_EQ(console.watches().count(), 20);
    EXPECT_EQ(console.watches()[0].name, "w1");
    EXPECT_EQ(console.watches()[19].name, "w20");
    EXPECT_TRUE(console.watches()[19].fresh);
}

TEST(DebugConsoleTest, LinesFillTwentyRowsNewestAtTheBottom)
{
    Console console;
    for (int i = 0; i < 19; i++)
        console.addLine(TString::format("line %d", i));
    console.addLine("three\nrow\nline");
    TArray<TString> lines;
    console.visibleLines(lines);
    // The three-row line leaves room for 17 of the 19 before it.
    ASSERT_EQ(lines.count(), 18);
    EXPECT_EQ(lines[0], "line 2");
    EXPECT_EQ(lines[17], "three\nrow\nline");
    EXPECT_LT(console.secondsSinceLine(), 1.0f);
    console.clear();
    console.visibleLines(lines);
    EXPECT_EQ(lines.count(), 0);
}

TEST(DebugConsoleTest, OnlyLocalModScriptsAndConsoleOutputReachTheOverlay)
{
    LogCapture log;
    Console console;
    {
        TLogFlagScope script(LOG_TAG_SCRIPT);
        TLog::print(LOG_INFO, "a built-in script's line");
        TLogFlagScope local(LOG_TAG_LOCALMOD);
        TLog::print(LOG_INFO, "a local mod's line");
    }
    {
        TLogFlagScope tag(LOG_TAG_CONSOLE);
        TLog::print(LOG_INFO, "console output");
    }
    TLog::print(LOG_INFO, "an engine line");
    TLog::flushAll();
    TArray<TString> lines;
    console.visibleLines(lines);
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(lines[0], "a local mod's line");
    EXPECT_EQ(lines[1], "console output");
}

TEST(DebugCommandsTest, CommandsActOnTheRegistryConsoleAndWindows)
{
    LogCapture log;
    Registry registry;
    Console console;
    DebugWindows windows;
    DebugCommands commands;
    int toggles = 0;
    DebugCommands::Targets targets;
    targets.registry = &registry;
    targets.console = &console;
    targets.windows = &windows;
    targets.toggleProfiler = [](void* count) { ++*static_cast<int*>(count); };
    targets.context = &toggles;
    commands.setTargets(targets);

    EXPECT_TRUE(commands.run("set dev.speed 2.5 fast"));
    EXPECT_EQ(registry.getString("dev.speed"), "2.5 fast");
    EXPECT_TRUE(commands.run("get dev.speed"));
    EXPECT_TRUE(log.contains("dev.speed = 2.5 fast"));
    EXPECT_TRUE(commands.run("clear dev.speed"));
    EXPECT_FALSE(registry.hasKey("dev.speed"));
    EXPECT_TRUE(commands.run("watch hp 100"));
    ASSERT_EQ(console.watches().count(), 1);
    EXPECT_EQ(console.watches()[0].value, "100");
    EXPECT_TRUE(commands.run("LOG"));
    EXPECT_TRUE(windows.logShown);
    EXPECT_TRUE(commands.run("profiler"));
    EXPECT_EQ(toggles, 1);

    const struct {
        const char* line;
    } kRefused[] = {{"fly"}, {"set"}, {"get"}, {""}};
    for (const auto& c : kRefused)
        EXPECT_FALSE(commands.run(c.line)) << c.line;
    EXPECT_EQ(log.count("Unknown console command: "), 3u);
}

// On a 640 x 360 window the console's lines stay readable (the text stops shrinking at 13
// pixels) and end above the HUD's message line, whose text reaches up to 985 of 1080.
TEST(DebugConsoleTest, LinesReadOnASmallWindowAndEndAboveTheHudsMessage)
{
    ImGuiContext* ui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing written to the working folder
    io.DisplaySize = ImVec2(640.0f, 360.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    {
        Console console;
        console.addLine("Hg");
        console.draw(false, false);
    }
    ImGui::Render();
    float top = 1e9f, bottom = -1e9f;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; i++)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            top = std::min(top, v.pos.y);
            bottom = std::max(bottom, v.pos.y);
        }
    ImGui::DestroyContext(ui);
    ASSERT_LT(top, bottom) << "the line was drawn";
    EXPECT_GE(bottom - top, 10.0f) << "a line of " << bottom - top << " pixels";
    EXPECT_LE(bottom, 985.0f * 360.0f / 1080.0f) << "the line ends at " << bottom;
}

#include "app/debug_console.h"

#include <gtest/gtest.h>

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

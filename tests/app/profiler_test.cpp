#include "app/profiler.h"
#include "app/debug_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "script/scriptcore.h"
#include "tlib/base/tthread.h"

namespace {

// Keeps the CPU busy for the given milliseconds (sleeping would measure the scheduler).
void busyFor(double ms)
{
    TTimer timer;
    while (double(timer.elapsedSeconds()) * 1000.0 < ms) {
    }
}

}  // namespace

TEST(ProfilerTest, CategoriesAddUpToTheFramesTotal)
{
    // The frame's total is wall time, so a thread preempted between two scopes counts time in
    // no category: each frame's categories stay within its total, and a frame that ran without
    // such a pause shows them adding up to it within 1 %.
    Profiler profiler;
    profiler.setShown(true);
    float bestGap = 1.0f;
    for (int frame = 0; frame < 10 && bestGap > 0.01f; frame++) {
        profiler.beginFrame(false);
        for (int category = PROFILE_DESTRUCTION; category < PROFILE_CATEGORY_COUNT; category++) {
            ProfilerScope scope(category);
            busyFor(1.0 + 0.25 * category);
        }
        profiler.endFrame(false, {});
        float sum = 0.0f;
        for (int category = PROFILE_DESTRUCTION; category < PROFILE_CATEGORY_COUNT; category++) {
            EXPECT_GE(profiler.last(category), 1.0f + 0.25f * category) << profilerCategoryName(category);
            sum += profiler.last(category);
        }
        const float total = profiler.last(PROFILE_CPU_TOTAL);
        EXPECT_LE(sum, total * 1.001f) << "frame " << frame;
        bestGap = std::min(bestGap, std::fabs(total - sum) / total);
    }
    EXPECT_LE(bestGap, 0.01f);
}

TEST(ProfilerTest, PausedFramesKeepTheirFiguresAndHiddenFramesKeepNothing)
{
    Profiler profiler;
    profiler.setShown(true);
    profiler.beginFrame(false);
    profiler.addSample(PROFILE_PHYSICS, 0.004f);
    profiler.endFrame(false, {});
    EXPECT_FLOAT_EQ(profiler.last(PROFILE_PHYSICS), 4.0f);
    EXPECT_EQ(profiler.frameIndex(), 1);

    // Paused: nothing is added and the frame does not advance.
    profiler.beginFrame(true);
    profiler.addSample(PROFILE_PHYSICS, 0.5f);
    { ProfilerScope scope(PROFILE_SCRIPT); }
    profiler.endFrame(true, {});
    EXPECT_FLOAT_EQ(profiler.last(PROFILE_PHYSICS), 4.0f);
    EXPECT_EQ(profiler.frameIndex(), 1);

    profiler.setShown(false);
    profiler.beginFrame(false);
    profiler.addSample(PROFILE_PHYSICS, 0.004f);
    profiler.endFrame(false, {});
    EXPECT_EQ(profiler.last(PROFILE_PHYSICS), 0.0f);
    EXPECT_EQ(profiler.peak(PROFILE_PHYSICS), 0.0f);
    EXPECT_EQ(profiler.frameIndex(), 0);
}

TEST(ProfilerTest, PeaksDecayTowardsZero)
{
    float peak = profilerPeakDecay(0.0f, 10.0f);
    EXPECT_FLOAT_EQ(peak, 10.0f);
    peak = profilerPeakDecay(peak, 0.0f);
    EXPECT_NEAR(peak, 9.49f, 1e-5f);
    peak = profilerPeakDecay(peak, 0.0f);
    EXPECT_NEAR(peak, 9.0055f, 1e-4f);
    EXPECT_EQ(profilerPeakDecay(0.005f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(profilerPeakDecay(3.0f, 7.0f), 7.0f);
}

TEST(ProfilerTest, InstancesOfAScriptShareOneProfileAndARequestReachesTheFirstOnly)
{
    Profiler profiler;
    profiler.setShown(true);
    ScriptCore a, b, other;
    a.mPath = b.mPath = "data/script/door.lua";
    other.mPath = "data/script/lamp.lua";
    a.mLastTickSeconds = 0.001f;
    b.mLastTickSeconds = 0.002f;
    a.mLastUpdateSeconds = 0.0005f;
    other.mLastUpdateSeconds = 0.003f;
    a.mLoadedFiles.push("kept until reloaded");
    b.mLoadedFiles.push("kept until reloaded");
    const TArray<ScriptCore*> hosts = {&a, &b, &other};

    profiler.beginFrame(false);
    profiler.endFrame(false, hosts);
    const ScriptProfile* door = profiler.findProfile("data/script/door.lua");
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->instances, 2);
    EXPECT_NEAR(door->tick[profiler.frameIndex()], 3.0f, 1e-4f);
    EXPECT_NEAR(door->frameTotal, 3.5f, 1e-4f);
    EXPECT_NEAR(door->average, 3.5f / 120.0f, 1e-5f);
    EXPECT_EQ(profiler.profileCount(), 2);

    profiler.findProfile("data/script/door.lua")->reloadRequest = true;
    profiler.beginFrame(false);
    profiler.endFrame(false, hosts);
    EXPECT_FALSE(profiler.findProfile("data/script/door.lua")->reloadRequest);
    EXPECT_FALSE(a.mLoadedFiles.contains("kept until reloaded"));
    EXPECT_TRUE(b.mLoadedFiles.contains("kept until reloaded"));

    // A script gone from the scene keeps its row with zero samples.
    profiler.beginFrame(false);
    profiler.endFrame(false, {&other});
    EXPECT_EQ(profiler.findProfile("data/script/door.lua")->instances, 0);
    EXPECT_EQ(profiler.findProfile("data/script/door.lua")->frameTotal, 0.0f);
}

TEST(ProfilerTest, TheTableListsTheTenBusiestThenTheSelectedScript)
{
    Profiler profiler;
    profiler.setShown(true);
    std::vector<std::unique_ptr<ScriptCore>> cores;
    TArray<ScriptCore*> hosts;
    for (int i = 0; i < 12; i++) {
        cores.push_back(std::make_unique<ScriptCore>());
        cores.back()->mPath = TString::format("s%02d.lua", i);
        cores.back()->mLastTickSeconds = 0.001f * float(i + 1);
        hosts.push(cores.back().get());
    }
    profiler.selectScript("s00.lua");
    profiler.beginFrame(false);
    profiler.endFrame(false, hosts);
    TArray<TString> listed;
    profiler.listedScripts(listed);
    ASSERT_EQ(listed.count(), 11);
    EXPECT_EQ(listed[0], "s11.lua");
    EXPECT_EQ(listed[9], "s02.lua");
    EXPECT_EQ(listed[10], "s00.lua");
}

// On a 640 x 360 window the profiler's panel is as wide as its rows: the window buttons are not
// cut off, also where the text is wider than the panel's part of the screen holds in one row of
// buttons, and at the game's text size there (13 pixels, as the default font) the stat names are
// not cut off at their column's edge.
TEST(ProfilerTest, ThePanelIsAsWideAsItsRowsOnASmallWindow)
{
    for (const float fontScale : {1.0f, 1.6f}) {
        const bool namesFit = fontScale == 1.0f;
        SCOPED_TRACE(fontScale);
        ImGuiContext* ui = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing written to the working folder
        io.DisplaySize = ImVec2(640.0f, 360.0f);
        io.FontGlobalScale = fontScale;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        Profiler profiler;
        profiler.setShown(true);
        ProfilerCounts counts;
        DebugWindows windows;
        // The second frame lays out with what the first measured.
        for (int frame = 0; frame < 2; frame++) {
            ImGui::NewFrame();
            profiler.draw(counts, &windows, nullptr);
            ImGui::Render();
        }
        ImGuiWindow* panel = ImGui::FindWindowByName("Profiler (F3 to hide)");
        ASSERT_NE(panel, nullptr);
        const float need = panel->ContentSize.x + 2.0f * ImGui::GetStyle().WindowPadding.x;
        const float have = panel->Size.x;
        // The names' column of the counts holds its longest name.
        const ImGuiTable* stats = ImGui::TableFindByID(ImHashStr("stats", 0, panel->ID));
        ASSERT_NE(stats, nullptr);
        const float name = ImGui::CalcTextSize("Visible AREA_SCREEN lights").x;
        const float column = stats->Columns[0].WidthGiven;
        ImGui::DestroyContext(ui);
        EXPECT_LE(need, have + 0.5f) << "the rows need " << need << " pixels of a panel " << have << " wide";
        if (namesFit) {
            EXPECT_GE(column + 0.5f, name) << "a name of " << name << " pixels in a column " << column << " wide";
        }
    }
}

// The stat rows as the panel shows them: each name says what its count is.
TEST(ProfilerTest, TheStatRowsNameWhatTheyCount)
{
    ImGuiContext* ui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing written to the working folder
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // Dear ImGui's log of a window's text ends, and goes to the clipboard, as the window ends.
    static std::string shown;
    io.SetClipboardTextFn = [](void*, const char* text) { shown = text; };
    Profiler profiler;
    profiler.setShown(true);
    ProfilerCounts counts;
    counts.visibleShapes = 417;
    DebugWindows windows;
    // The first frame sizes the panel without drawing its items; the second draws them, its text
    // logged from the panel's start (the panel's own Begin appends to the window begun here).
    for (int frame = 0; frame < 2; frame++) {
        shown.clear();
        ImGui::NewFrame();
        ImGui::Begin("Profiler (F3 to hide)");
        ImGui::LogToClipboard();
        profiler.draw(counts, &windows, nullptr);
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext(ui);
    for (const char* name : {"Bodies", "Simulated bodies", "Shapes", "Visible shapes", "Visible SPHERE lights",
                             "Visible AREA_SCREEN lights", "Particles"})
        EXPECT_NE(shown.find(name), std::string::npos) << name << " in:\n" << shown;
    EXPECT_NE(shown.find("417"), std::string::npos);
    EXPECT_EQ(shown.find("Visibles"), std::string::npos) << shown;
}

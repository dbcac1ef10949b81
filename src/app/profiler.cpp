/*
 * Collects the CPU time of engine categories and Lua scripts per frame and shows it in an ImGui
 * panel. Timed code adds to the accumulators that gProfileSamples points at; beginFrame zeroes
 * them and endFrame turns them into last values and decaying peaks, and gathers each script's
 * times into rings of kFrames slots. The draw methods mostly read those results, but their Reload
 * and Re-init buttons only set flags in a script's profile, which a later endFrame carries out on
 * a host with that path. Hiding the panel drops the collected figures, while a pause freezes them.
 */
#include "app/profiler.h"

#include <imgui.h>

#include <algorithm>

#include "app/debug_windows.h"
#include "platform/mods/mod_info.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/gfx/imgui/imgui_backend.h"

// A higher value is taken at once, a lower one lets the peak sink slowly: from 10 with a value of
// 4 it goes to 9.49. The constant 0.01 brings a small peak to exactly zero, which the factor alone
// would only approach.
float profilerPeakDecay(float oldPeak, float value)
{
    const float decayed = oldPeak * 0.95f - 0.01f;
    const float floor = decayed > 0.0f ? decayed : 0.0f;
    return value > floor ? value : floor;
}

Profiler::Profiler()
{
    // Milliseconds per counter tick: a counter of 10,000,000 ticks a second gives 0.0001.
    mSamples.msPerTick = 1000.0 / double(osPerformanceFrequency());
    // The global points into this object, so the profiler must outlive the code that times through
    // it or clear it, as the destructor does.
    gProfileSamples = &mSamples;
}

Profiler::~Profiler()
{
    // Cleared only while it is still ours, so that destroying this profiler does not cut off
    // another one that has registered since.
    if (gProfileSamples == &mSamples)
        gProfileSamples = nullptr;
}

float Profiler::last(int32_t category) const
{
    // The unsigned cast turns a negative category into a huge number, so one comparison rejects
    // both ends of the range and gives 0.
    return uint32_t(category) < uint32_t(PROFILE_CATEGORY_COUNT) ? mLast[category] : 0.0f;
}

float Profiler::peak(int32_t category) const
{
    return uint32_t(category) < uint32_t(PROFILE_CATEGORY_COUNT) ? mPeak[category] : 0.0f;
}

void Profiler::reset()
{
    // Drops the rings and the requests not yet carried out along with the profiles. The selected
    // path is kept, so the selection comes back once its script is collected again.
    mScripts.clear();
    for (int i = 0; i < PROFILE_CATEGORY_COUNT; i++)
        mSamples.accumulator[i] = mLast[i] = mPeak[i] = 0.0f;
    mFrameIndex = 0;
}

void Profiler::beginFrame(bool paused)
{
    mSamples.paused = paused;
    // A paused frame keeps the accumulators of the frame before it.
    if (!paused)
        for (float& a : mSamples.accumulator)
            a = 0.0f;
    mFrameTimer.reset();
}

void Profiler::endFrame(bool paused, const TArray<ScriptCore*>& hosts)
{
    // Hidden, the profiler keeps nothing.
    if (!mShown)
        reset();
    // Leaving before the ring index moves keeps the figures of the last running frame on display
    // during a pause. Script requests wait as well, since they are handled further down.
    if (paused || !mShown) {
        mFrameTimer.reset();
        return;
    }
    mFrameIndex = (mFrameIndex + 1) % kFrames;
    mSamples.accumulator[PROFILE_CPU_TOTAL] += mFrameTimer.elapsedSeconds() * 1000.0f;
    for (int i = 0; i < PROFILE_CATEGORY_COUNT; i++) {
        mLast[i] = mSamples.accumulator[i];
        mPeak[i] = profilerPeakDecay(mPeak[i], mLast[i]);
    }

    // The new slot still holds the values of kFrames frames ago. It is cleared for every known
    // script before the hosts add to it, so a script whose hosts are gone records zeros and its
    // average sinks.
    for (auto& entry : mScripts) {
        ScriptProfile& p = entry.second;
        p.tick[mFrameIndex] = p.update[mFrameIndex] = p.draw[mFrameIndex] = 0.0f;
        p.memory = 0;
        p.instances = 0;
    }
    for (ScriptCore* host : hosts) {
        if (!host)
            continue;
        // Hosts that run the same path share one profile: two instances of 0.5 ms each show as 1
        // ms and a count of 2. The sums rely on insert leaving an existing entry in place.
        ScriptProfile& p = mScripts.insert(host->path(), ScriptProfile())->second;
        p.tick[mFrameIndex] += host->mLastTickSeconds * 1000.0f;
        p.update[mFrameIndex] += host->mLastUpdateSeconds * 1000.0f;
        if (const ScriptUiLayer* ui = host->ui())
            p.draw[mFrameIndex] += ui->lastDrawSeconds() * 1000.0f;
        p.memory += int32_t(host->mLua.heapBytes);
        p.instances++;
        // Requests are cleared in the stored profile: only the first host with the path does it.
        if (p.reloadRequest) {
            // Cleared before the work, so a failed load is not tried again each frame. A reload
            // runs the source in the existing host without calling init.
            p.reloadRequest = false;
            host->mLoadedFiles.clear();
            host->loadSource(host->path());
        }
        if (p.reinitRequest) {
            p.reinitRequest = false;
            const TString path = host->path();
            // Unlike a reload, this goes through a full load, and init runs only when that load
            // succeeded.
            if (host->load(path))
                host->init();
        }
    }
    // Done after all hosts have added their share, since the totals need the finished slot.
    for (auto& entry : mScripts) {
        ScriptProfile& p = entry.second;
        p.frameTotal = p.tick[mFrameIndex] + p.update[mFrameIndex] + p.draw[mFrameIndex];
        float sum = 0.0f;
        for (int i = 0; i < kFrames; i++)
            sum += p.tick[i] + p.update[i] + p.draw[i];
        // Divides by the whole ring however few frames the script has run, so a single 6 ms frame
        // among idle ones adds 6 / kFrames.
        p.average = sum / float(kFrames);
        p.peak = profilerPeakDecay(p.peak, p.frameTotal);
    }
}

// Gives the ten scripts with the highest averages, plus the selected one if it ranks lower, so at
// most eleven. Without that addition the selected row could drop out of the table while its
// details are still shown.
void Profiler::listedScripts(TArray<TString>& out) const
{
    out.clear();
    TArray<TPair<float, TString>> byAverage;
    for (const auto& entry : mScripts)
        byAverage.push({entry.second.average, entry.first});
    std::stable_sort(byAverage.begin(), byAverage.end(),
                     [](const TPair<float, TString>& a, const TPair<float, TString>& b) {
                         // Equal averages fall back to the path, which keeps idle scripts from
                         // changing places between frames.
                         return a.first > b.first || (a.first == b.first && a.second < b.second);
                     });
    for (int32_t i = 0; i < byAverage.count() && i < 10; i++)
        out.push(byAverage[i].second);
    if (!mSelected.isEmpty() && mScripts.contains(mSelected) && !out.contains(mSelected))
        out.push(mSelected);
}

// ---- The window -----------------------------------------------------------------------------

namespace {

// A bar of the column's width, 14 pixels high, from green (0) to red (1).
void drawProfileBar(float fraction)
{
    // Callers divide by a nominal budget that a peak can exceed; unclamped, the colour parts would
    // leave 0 to 255.
    fraction = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
    // A fraction of 0.25 gives red 63 and green 191.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, IM_COL32(int(255.0f * fraction), int(255.0f * (1.0f - fraction)), 0, 255));
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 14.0f), "");
    ImGui::PopStyleColor();
}

TString fileNameOf(const TString& path)
{
    // A path without a slash is returned whole; "data/ui/hud.lua" gives "hud.lua".
    const int slash = path.findLast("/");
    return slash >= 0 ? path.mid(slash + 1) : path;
}

// The peak here is the largest value still in the ring, so it drops out after kFrames frames,
// unlike the decaying peak behind the bars.
void drawRingStats(const float* ring, int32_t frameIndex)
{
    float sum = 0.0f, largest = 0.0f;
    for (int i = 0; i < Profiler::kFrames; i++) {
        sum += ring[i];
        largest = ring[i] > largest ? ring[i] : largest;
    }
    ImGui::Text("Last %.2f", ring[frameIndex]);
    ImGui::Text("Avg  %.2f", sum / float(Profiler::kFrames));
    ImGui::Text("Peak %.2f", largest);
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
}

}  // namespace

void Profiler::draw(const ProfilerCounts& counts, DebugWindows* windows, ModManager* mods)
{
    // Worked out anew on each draw: the script popup or the pointer over the panel sets it again
    // below.
    mWantsMouse = false;
    const float scale = getUiScale();
    // The text does not shrink with the window: the panel is as wide as its widest rows (the
    // window buttons, a stat's name beside its count), at least 350 of 1920 and at most half
    // the screen.
    const ImGuiStyle& style = ImGui::GetStyle();
    const auto textWidth = [](const char* text) { return ImGui::CalcTextSize(text).x; };
    // Four buttons with two paddings each make eight, and three gaps lie between them.
    const float buttons = textWidth("Log") + textWidth("Registry") + textWidth("Memory") + textWidth("Environment") +
                          8.0f * style.FramePadding.x + 3.0f * style.ItemSpacing.x;
    // The figures' columns hold a heading or a number; the names' column takes what is left.
    mFigureWidth = std::max(textWidth("CPU (ms)"), textWidth("00000.00")) + 2.0f * style.CellPadding.x;
    // Two figure columns beside the longest label, six paddings for three columns and two border
    // pixels: the same sum that namesWidth takes apart again.
    const float stats = textWidth("Visible AREA_SCREEN lights") + 2.0f * mFigureWidth + 6.0f * style.CellPadding.x + 2.0f;
    const float content = std::max(buttons, stats) + 2.0f * style.WindowPadding.x + style.ScrollbarSize;
    // Half the screen at most, or three fifths where half would cut the names off (a small window).
    const float display = ImGui::GetIO().DisplaySize.x;
    // On a display 1920 wide with content of 400 at scale 1, the limit is 960 and the width 400.
    // At 640 wide with content of 500 the limit is max(320, min(500, 384)), so the panel gets 384.
    const float width = std::min(std::max(350.0f * scale, content), std::max(0.5f * display, std::min(content, 0.6f * display)));
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, 1080.0f * scale), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Profiler (F3 to hide)", nullptr, flags)) {
        // The buttons share a row while they fit in the panel and wrap onto the next one where
        // a small window's half cannot hold them all.
        const auto windowButton = [&](const char* label, bool DebugWindows::*shown, bool first) {
            if (!first) {
                // The last item is the previous button, so this is where the right edge of the
                // next one would fall on the same row. The content region is relative to the
                // window, hence the window position added to it.
                const float right = ImGui::GetItemRectMax().x + style.ItemSpacing.x + textWidth(label) +
                                    2.0f * style.FramePadding.x;
                if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x)
                    ImGui::SameLine();
            }
            // Button comes first in the test so that it is drawn even when there are no windows to
            // switch.
            if (ImGui::Button(label) && windows)
                windows->*shown = !(windows->*shown);
        };
        windowButton("Log", &DebugWindows::logShown, true);
        windowButton("Registry", &DebugWindows::registryShown, false);
        windowButton("Memory", &DebugWindows::memoryShown, false);
        windowButton("Environment", &DebugWindows::environmentShown, false);
        ImGui::Dummy(ImVec2(0.0f, 20.0f));
        ImGui::Separator();

        ImGui::Text("CPU total %.2f ms", mLast[PROFILE_CPU_TOTAL]);
        // The bar is full at 16.6 ms, about one frame at 60 FPS; a peak of 8.3 ms fills half.
        drawProfileBar(mPeak[PROFILE_CPU_TOTAL] / 16.6f);

        ImGui::Dummy(ImVec2(0.0f, 20.0f));
        // Taken once and used for both tables, so that their name columns line up.
        const float wide = namesWidth();
        if (ImGui::BeginTable("stats", 2, ImGuiTableFlags_BordersInnerV)) {
            ImGui::TableSetupColumn("Stat", ImGuiTableColumnFlags_WidthFixed, wide);
            ImGui::TableSetupColumn("Count", ImGuiTableColumnFlags_WidthFixed, 2.0f * mFigureWidth);
            ImGui::TableHeadersRow();
            const auto row = [](const char* label, int32_t value) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(label);
                ImGui::TableNextColumn();
                ImGui::Text("%d", value);
            };
            row("Bodies", counts.bodies);
            row("Simulated bodies", counts.simulatedBodies);
            row("Shapes", counts.shapes);
            row("Visible shapes", counts.visibleShapes);
            row("Visible SPHERE lights", counts.visibleLights[0]);
            row("Visible CAPSULE lights", counts.visibleLights[1]);
            row("Visible CONE lights", counts.visibleLights[2]);
            row("Visible AREA lights", counts.visibleLights[3]);
            row("Visible AREA_SCREEN lights", counts.visibleLights[4]);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Particles");
            ImGui::TableNextColumn();
            ImGui::Text("%u", counts.particles);
            ImGui::EndTable();
        }

        ImGui::Dummy(ImVec2(0.0f, 20.0f));
        if (ImGui::BeginTable("engine", 3, ImGuiTableFlags_BordersInnerV)) {
            ImGui::TableSetupColumn("Engine", ImGuiTableColumnFlags_WidthFixed, wide);
            ImGui::TableSetupColumn("CPU (ms)", ImGuiTableColumnFlags_WidthFixed, mFigureWidth);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, mFigureWidth);
            ImGui::TableHeadersRow();
            for (int i = 1; i < PROFILE_CATEGORY_COUNT; i++) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(profilerCategoryName(i));
                ImGui::TableNextColumn();
                ImGui::Text("%.2f", mLast[i]);
                ImGui::TableNextColumn();
                // A single category fills its bar at 5 ms, so a peak of 1 ms shows a fifth.
                drawProfileBar(mPeak[i] / 5.0f);
            }
            ImGui::EndTable();
        }

        ImGui::Dummy(ImVec2(0.0f, 20.0f));
        drawScripts();
        if (!mSelected.isEmpty())
            drawScriptDetails(mods);
    }
    // Combined with |= so that a popup opened by drawScripts keeps its claim on the mouse while
    // the pointer is outside the panel.
    mWantsMouse |= ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                          ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // ImGui wants End after every Begin, also when Begin returned false, so it stays outside the
    // block.
    ImGui::End();
}

// Relies on the figure width that draw sets first and on the panel being the current window. With
// 400 available, figures of 60 and a padding of 4, it leaves 400 - 120 - 24 - 2 = 254.
float Profiler::namesWidth() const
{
    // Each of the three columns pads its cells on both sides; the inner borders take a pixel each.
    return ImGui::GetContentRegionAvail().x - 2.0f * mFigureWidth - 6.0f * ImGui::GetStyle().CellPadding.x - 2.0f;
}

void Profiler::drawScripts()
{
    if (ImGui::BeginTable("script", 3, ImGuiTableFlags_BordersInnerV)) {
        ImGui::TableSetupColumn("Lua scripts", ImGuiTableColumnFlags_WidthFixed, namesWidth());
        ImGui::TableSetupColumn("CPU (ms)", ImGuiTableColumnFlags_WidthFixed, mFigureWidth);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, mFigureWidth);
        ImGui::TableHeadersRow();
        TArray<TString> listed;
        listedScripts(listed);
        for (const TString& path : listed)
            drawScriptRow(path);
        ImGui::EndTable();
    }
    // With ten scripts or fewer the table already lists them all; beyond that the popup offers
    // every path.
    if (mScripts.count() > 10) {
        if (ImGui::Selectable("..."))
            ImGui::OpenPopup("selectScript");
        if (ImGui::BeginPopup("selectScript")) {
            mWantsMouse = true;
            TArray<TString> paths;
            for (const auto& entry : mScripts)
                paths.push(entry.first);
            // Sorted by path, so entries hold their place while the averages change.
            std::sort(paths.begin(), paths.end(), [](const TString& a, const TString& b) { return a < b; });
            for (const TString& path : paths)
                if (ImGui::Selectable(path.c_str()))
                    mSelected = path;
            ImGui::EndPopup();
        }
    }
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    ImGui::Separator();
    if (mSelected.isEmpty()) {
        ImGui::TextWrapped("Pause the game to bring up the mouse pointer. Select a lua script to see detailed profiling.");
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        ImGui::TextWrapped("When in profiling mode, the game will run one update per frame and cap framerate to 60 FPS. "
                           "Therefore the framerate may differ from normal gameplay, but the timings are correct.");
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        ImGui::TextWrapped("You can bring up the profiler at any time by pressing SHIFT+ALT+F3");
    }
}

void Profiler::drawScriptRow(const TString& path)
{
    const ScriptProfile* p = mScripts.findValue(path);
    if (!p)
        return;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // ImGui shows only the text before "##" but builds the item's id from the whole label, so
    // "a/main.lua" and "b/main.lua" both read "main.lua" and still react separately.
    const TString label = fileNameOf(path) + "##" + path;
    // A click on the selected row clears the selection, which brings the help text back.
    if (ImGui::Selectable(label.c_str(), mSelected == path, ImGuiSelectableFlags_SpanAllColumns))
        mSelected = mSelected == path ? TString() : path;
    ImGui::TableNextColumn();
    ImGui::Text("%.2f", p->average);
    ImGui::TableNextColumn();
    drawProfileBar(p->peak / 5.0f);
}

void Profiler::drawScriptDetails(ModManager* mods)
{
    // The selection can outlive its profile, for instance after a reset; nothing is drawn until
    // the script is collected again.
    ScriptProfile* p = mScripts.findValue(mSelected);
    if (!p)
        return;
    const ModInfo* mod = mods ? mods->findModByPath(mSelected) : nullptr;
    TString owner, shown;
    if (mod) {
        owner = "Mod " + mod->name;
        // The slash keeps a folder "mods/a" from matching "mods/ab/main.lua", and
        // "mods/a/main.lua" is shown as "main.lua".
        const TString prefix = mod->folder + "/";
        shown = mSelected.startsWith(prefix) ? mSelected.mid(prefix.length()) : mSelected;
    } else {
        owner = "Built-in";
        shown = mSelected.startsWith("data/") ? mSelected.mid(5) : mSelected;
    }
    if (ImGui::BeginTable("##selectedScriptHeader", 2)) {
        ImGui::TableSetupColumn("##info", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("##buttons", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(ImVec4(1.0f, 1.0f, 0.0f, 1.0f), "%s", shown.c_str());
        ImGui::TextColored(ImVec4(1.0f, 128.0f / 255.0f, 0.0f, 1.0f), "%s", owner.c_str());
        ImGui::Text("Instances %d", p->instances);
        ImGui::Text("Memory usage %d kb", p->memory / 1024);
        ImGui::TableNextColumn();
        // Only noted here: endFrame acts on it in the next frame that is neither paused nor
        // hidden.
        if (ImGui::Button("Reload"))
            p->reloadRequest = true;
        if (ImGui::Button("Re-init"))
            p->reinitRequest = true;
        ImGui::EndTable();
    }
    // One scale for all three plots makes them comparable. It starts at 1 ms, so a script that
    // peaks at 0.2 ms draws a low line instead of filling the graph.
    float graphScale = 1.0f;
    for (int i = 0; i < kFrames; i++)
        graphScale = std::max({graphScale, p->tick[i], p->update[i], p->draw[i]});
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    if (ImGui::BeginTable("##selectedScript", 2)) {
        ImGui::TableSetupColumn("##stats", ImGuiTableColumnFlags_WidthFixed, 100.0f);
        ImGui::TableSetupColumn("##plot", ImGuiTableColumnFlags_WidthFixed, ImGui::GetContentRegionAvail().x - 110.0f);
        const struct {
            const float* ring;
            const char* name;
        } rows[] = {{p->tick, "Tick"}, {p->update, "Update"}, {p->draw, "Draw"}};
        const float plotHeight = ImGui::GetTextLineHeightWithSpacing() * 3.0f;
        for (const auto& r : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            drawRingStats(r.ring, mFrameIndex);
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_PlotLines, IM_COL32(255, 255, 127, 255));
            // Plotted from slot 0, not from the oldest frame: the newest value sits at mFrameIndex
            // and sweeps from left to right over the older ones.
            ImGui::PlotLines((TString("##") + r.name).c_str(), r.ring, kFrames, 0, r.name, 0.0f, graphScale,
                             ImVec2(-1.0f, plotHeight));
            ImGui::PopStyleColor();
        }
        ImGui::EndTable();
    }
}

// Profiler: where the CPU time of a play frame goes, shown in a developer window drawn with the
// immediate-mode UI. It keeps nine time categories that the frame and the scene fill through
// ProfilerScope (tprofile.h), per-script timings of every running level script over the last
// 120 frames, and a few counts of the scene. The game owns one and drives it from its frame:
// beginFrame at the start, endFrame after the frame's work, draw while the window is shown.
// While hidden it keeps nothing. Main thread only.
//
//   profiler.beginFrame(paused);
//   { ProfilerScope s(PROFILE_RENDERING); render(); }
//   profiler.endFrame(paused, scriptHosts);
//   if (profiler.isShown()) profiler.draw(counts, &debugWindows, mods);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tprofile.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class ModManager;
class ScriptCore;
struct DebugWindows;

// One script path's timings: all instances of the script summed, one slot per frame.
struct ScriptProfile {
    static constexpr int kFrames = 120;
    float tick[kFrames] = {};    // ms in tick
    float update[kFrames] = {};  // ms in update
    float draw[kFrames] = {};    // ms in draw
    float frameTotal = 0.0f;     // tick + update + draw at the current frame
    float average = 0.0f;        // of tick + update + draw over all slots
    float peak = 0.0f;           // decaying maximum of the frame total
    int32_t memory = 0;          // script heap bytes of all instances this frame
    int32_t instances = 0;       // hosts with this path this frame
    bool reloadRequest = false;  // the window's "Reload": the next endFrame reloads the source
    bool reinitRequest = false;  // the window's "Re-init": the next endFrame loads and inits
};

// What the "stats" table shows; the game fills it from the scene and the renderer.
struct ProfilerCounts {
    int32_t bodies = 0;
    int32_t simulatedBodies = 0;
    int32_t shapes = 0;
    int32_t visibleShapes = 0;
    int32_t visibleLights[5] = {};  // sphere, capsule, cone, area, area screen
    uint32_t particles = 0;
};

// The peak rule of every figure: max(value, max(0, old × 0.95 − 0.01)).
float profilerPeakDecay(float oldPeak, float value);

class Profiler {
public:
    static constexpr int kFrames = ScriptProfile::kFrames;

    // Installs its accumulators as the process's profiler samples.
    Profiler();
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Start of every frame: unless paused, the accumulators start from 0; the frame timer starts.
    void beginFrame(bool paused);
    void addSample(int32_t category, float seconds) { profilerAddSample(category, seconds); }
    // After the frame's work: the frame's figures and the scripts' samples (hosts in gathering
    // order: the scene's script entities, then its screens); carries out reload requests.
    void endFrame(bool paused, const TArray<ScriptCore*>& hosts);
    // The window; only while shown. `windows` gets the "Log" and "Registry" buttons' toggles,
    // `mods` names the owner of the selected script (either may be null).
    void draw(const ProfilerCounts& counts, DebugWindows* windows, ModManager* mods);
    // Empties the script table and zeroes every figure (every state switch).
    void reset();

    bool isShown() const { return mShown; }
    void setShown(bool shown) { mShown = shown; }
    bool wantsMouse() const { return mWantsMouse; }
    int32_t frameIndex() const { return mFrameIndex; }
    // The last finished frame's ms, and the peak, of a category.
    float last(int32_t category) const;
    float peak(int32_t category) const;
    const ScriptProfile* findProfile(const TString& path) const { return mScripts.findValue(path); }
    ScriptProfile* findProfile(const TString& path) { return mScripts.findValue(path); }
    int32_t profileCount() const { return mScripts.count(); }
    const TString& selectedScript() const { return mSelected; }
    void selectScript(const TString& path) { mSelected = path; }
    // The paths of the table ordered as the window lists them: the ten largest averages, then
    // the selected script when it is not among them.
    void listedScripts(TArray<TString>& out) const;

private:
    void drawScripts();
    // The width left for the names' column of a table beside two figure columns.
    float namesWidth() const;
    void drawScriptRow(const TString& path);
    void drawScriptDetails(ModManager* mods);

    bool mWantsMouse = false;
    float mFigureWidth = 75.0f;  // a figure column of the tables, from the font (set by draw)
    bool mShown = false;
    int32_t mFrameIndex = 0;
    TString mSelected;
    TTimer mFrameTimer;
    TProfileSamples mSamples;  // the accumulators of the frame
    float mLast[PROFILE_CATEGORY_COUNT] = {};
    float mPeak[PROFILE_CATEGORY_COUNT] = {};
    THashMap<TString, ScriptProfile> mScripts;
};

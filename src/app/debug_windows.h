// The debug windows of a run, drawn with the immediate-mode UI: the log window, which replays
// the recent log with filters by level and tag and runs typed console commands, the registry
// window, which shows and edits the key registry, and the memory window. The profiler's "Log",
// "Registry", "Memory" and "Environment" buttons open them and each window's close box hides
// it. The game owns the one record; main thread only.
//
//   windows.logShown = true;
//   drawDebugWindows(windows);           // between the UI's newFrame and render
//   if (windows.wantsMouse) ...          // a window was hovered: the game keeps its input
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class Registry;
class DebugCommands;
namespace TJson {
struct Element;
}

struct DebugWindows {
    bool wantsMouse = false;     // a debug window was hovered in the last frame
    bool logShown = false;
    bool registryShown = false;
    // The memory and environment windows: the game draws them (drawMemoryWindow, and the
    // scene's Environment::showWindow), since their content is the game's.
    bool memoryShown = false;
    bool environmentShown = false;
    Registry* registry = nullptr;       // not owned
    DebugCommands* commands = nullptr;  // not owned; the log window's command line runs them
    // The command line's text, and the history of commands run (newest last).
    char commandLine[256] = {};
    TArray<TString> history;
};

// wantsMouse = false, then the log window, then the registry window (those shown).
void drawDebugWindows(DebugWindows& windows);
// The "Memory" window over the game's memory statistics (Game::collectMemoryStats, the crash
// report's "memory" member): the members as they stand this frame, one line each.
void drawMemoryWindow(DebugWindows& windows, const TJson::Element& stats);
// Releases the process-wide log listener of the log window (the end of the process).
void shutdownDebugWindows();

// DebugCommands: the commands a developer types on the log window's command line. Each command
// answers in the log under the console tag, so the answer shows in the log window and on the
// console overlay. The game owns one and hands it what the commands act on. Main thread.
//
//   commands.run("set game.player.health 0.5");
//   commands.run("profiler");
#pragma once

#include "tlib/base/tstring.h"

class Registry;
class Console;
class Renderer;
struct DebugWindows;

class DebugCommands {
public:
    // What the commands act on (none owned; any may be null, and its commands then fail).
    struct Targets {
        Registry* registry = nullptr;
        Console* console = nullptr;
        DebugWindows* windows = nullptr;
        // Shows or hides the profiler window.
        void (*toggleProfiler)(void* context) = nullptr;
        // The scene renderer now (it is made again with the graphics options), or null.
        Renderer* (*renderer)(void* context) = nullptr;
        void* context = nullptr;
    };

    void setTargets(const Targets& targets) { mTargets = targets; }

    // Runs one command line: "help", "get <key>", "set <key> <value>", "clear <key>",
    // "watch <name> <value>", "clearconsole", "profiler", "log", "registry", "debug" (lists the
    // renderer's developer switches), "debug <switch> [on|off|<number>]" (flips or sets one; a
    // number also sets the large-object size or the sparse ratio of the filters), "view
    // <name>" (the renderer's debug view). False, with a WARNING naming it, for an unknown or
    // malformed command.
    bool run(const TString& line);

private:
    bool runDebugSwitch(const TString& line);
    bool runDebugView(const TString& name);

    Targets mTargets;
};

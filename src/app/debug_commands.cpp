/*
 * Turns one typed line into an action on the targets handed over by setTargets. run() echoes the
 * line, then tries one command after another; a branch is entered only when its word matches and
 * the target and arguments it needs are there. Whatever enters no branch, or is refused by the
 * switch and view helpers, falls through to the single warning at the end. Answers go to the log,
 * and from there reach the console overlay through its listener.
 */
#include "app/debug_commands.h"

#include <cstdlib>

#include "app/debug_console.h"
#include "app/debug_windows.h"
#include "render/renderer.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"

namespace {

void answer(int32_t level, const TString& text)
{
    // The tag has to be in force while the entry is printed: the overlay's listener drops entries
    // that carry neither the console nor the local-mod tag.
    TLogFlagScope tag(LOG_TAG_CONSOLE);
    TLog::print(level, text);
}

// The rest of the line after `words` words, trimmed.
TString restAfterWords(const TString& line, int words)
{
    // Trimming after each cut makes a run of blanks count as one separator, while blanks inside
    // the rest survive: "set  a  two words" after 2 words gives "two words". With no text after
    // those words the result is empty.
    TString rest = line;
    rest.trim();
    for (int i = 0; i < words; i++) {
        const int blank = rest.findAnyOf(" \t");
        if (blank < 0)
            return TString();
        rest = rest.mid(blank + 1);
        rest.trim();
    }
    return rest;
}

// The developer switches by the names the "debug" command takes, in the renderer's order.
const char* const kSwitchNames[Renderer::kDebugSwitchCount] = {
    "shapes", "inertia", "voxels", "lights", "contacts", "shadowvolume", "depthtest", "large", "sparse"};

// The match is exact, so the caller lower-cases first. The result indexes the renderer's
// debugSwitches directly, which is why the name table must keep the renderer's order.
int switchIndex(const TString& name)
{
    for (int i = 0; i < Renderer::kDebugSwitchCount; i++)
        if (name == kSwitchNames[i])
            return i;
    return -1;
}

}  // namespace

bool DebugCommands::runDebugSwitch(const TString& line)
{
    Renderer* renderer = mTargets.renderer ? mTargets.renderer(mTargets.context) : nullptr;
    if (!renderer)
        return false;
    const TString name = line.word(1).toLower();
    if (name.isEmpty()) {
        TString list = "Debug switches:";
        for (int i = 0; i < Renderer::kDebugSwitchCount; i++)
            list += TString::format(" %s=%s", kSwitchNames[i], renderer->debugSwitches[i] ? "on" : "off");
        list += TString::format(" (large %d, sparse %.2f)", renderer->debugLargeObjectSize, double(renderer->debugSparseRatio));
        answer(LOG_INFO, list);
        return true;
    }
    const int index = switchIndex(name);
    if (index < 0)
        return false;
    const TString value = line.word(2).toLower();
    // A reference into the renderer, so the assignments below take effect at once.
    bool& on = renderer->debugSwitches[index];
    if (value.isEmpty()) {
        on = !on;
    } else if (value == "on" || value == "off") {
        on = value == "on";
    } else if (index == Renderer::kDebugLargeFilter || index == Renderer::kDebugSparseFilter) {
        char* end = nullptr;
        const double number = strtod(value.c_str(), &end);
        // Refuses text without a number, trailing characters ("12px"), negatives and, through the
        // negated comparison, NaN. The upper bound also keeps the int32_t cast in range. "debug
        // large 12.7" stores 12 and turns the filter on.
        if (end == value.c_str() || *end != 0 || !(number >= 0.0) || number > 1e6)
            return false;
        if (index == Renderer::kDebugLargeFilter)
            renderer->debugLargeObjectSize = int32_t(number);
        else
            renderer->debugSparseRatio = float(number);
        on = true;
    } else {
        return false;
    }
    answer(LOG_INFO, TString::format("debug %s %s", kSwitchNames[index], on ? "on" : "off"));
    return true;
}

bool DebugCommands::runDebugView(const TString& name)
{
    Renderer* renderer = mTargets.renderer ? mTargets.renderer(mTargets.context) : nullptr;
    if (!renderer || name.isEmpty())
        return false;
    // The case must match here, since run() lower-cases only the command word.
    for (int i = 0; i < Renderer::kDebugViewCount; i++)
        if (name == Renderer::kDebugViewNames[i]) {
            renderer->debugView = name;
            answer(LOG_INFO, "view " + name);
            return true;
        }
    return false;
}

bool DebugCommands::run(const TString& line)
{
    const TString command = line.word(0).toLower();
    const TString first = line.word(1);
    if (command.isEmpty())
        return false;
    answer(LOG_INFO, "> " + line);

    if (command == "help") {
        answer(LOG_INFO, "Commands: get <key>, set <key> <value>, clear <key>, watch <name> <value>, "
                         "clearconsole, profiler, log, registry, memory, environment, debug [<switch> [on|off|<number>]], view <name>");
        return true;
    }
    if ((command == "get" || command == "set" || command == "clear") && mTargets.registry && !first.isEmpty()) {
        if (command == "get") {
            answer(LOG_INFO, first + " = " + mTargets.registry->getString(first));
        } else if (command == "set") {
            // The value may contain blanks; "set key" alone stores an empty string.
            mTargets.registry->setString(first, restAfterWords(line, 2));
            answer(LOG_INFO, first + " = " + mTargets.registry->getString(first));
        } else {
            mTargets.registry->clearKey(first);
            answer(LOG_INFO, first + " cleared");
        }
        return true;
    }
    if (command == "watch" && mTargets.console && !first.isEmpty()) {
        mTargets.console->setWatch(first, restAfterWords(line, 2));
        return true;
    }
    if (command == "clearconsole" && mTargets.console) {
        mTargets.console->clear();
        return true;
    }
    if (command == "profiler" && mTargets.toggleProfiler) {
        mTargets.toggleProfiler(mTargets.context);
        return true;
    }
    if ((command == "log" || command == "registry" || command == "memory" || command == "environment") &&
        mTargets.windows) {
        DebugWindows& w = *mTargets.windows;
        // The last arm stands for "environment" only because the condition above admits just these
        // four words; another window needs its own arm.
        bool& shown = command == "log"        ? w.logShown
                      : command == "registry" ? w.registryShown
                      : command == "memory"   ? w.memoryShown
                                              : w.environmentShown;
        shown = !shown;
        return true;
    }
    if (command == "debug" && runDebugSwitch(line))
        return true;
    if (command == "view" && runDebugView(first))
        return true;
    answer(LOG_WARNING, "Unknown console command: " + line);
    return false;
}

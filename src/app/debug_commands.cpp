#include "app/debug_commands.h"

#include "app/debug_console.h"
#include "app/debug_windows.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"

namespace {

void answer(int32_t level, const TString& text)
{
    TLogFlagScope tag(LOG_TAG_CONSOLE);
    TLog::print(level, text);
}

// The rest of the line after `words` words, trimmed.
TString restAfterWords(const TString& line, int words)
{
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

}  // namespace

bool DebugCommands::run(const TString& line)
{
    const TString command = line.word(0).toLower();
    const TString first = line.word(1);
    if (command.isEmpty())
        return false;
    answer(LOG_INFO, "> " + line);

    if (command == "help") {
        answer(LOG_INFO, "Commands: get <key>, set <key> <value>, clear <key>, watch <name> <value>, "
                         "clearconsole, profiler, log, registry");
        return true;
    }
    if ((command == "get" || command == "set" || command == "clear") && mTargets.registry && !first.isEmpty()) {
        if (command == "get") {
            answer(LOG_INFO, first + " = " + mTargets.registry->getString(first));
        } else if (command == "set") {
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
    if ((command == "log" || command == "registry") && mTargets.windows) {
        bool& shown = command == "log" ? mTargets.windows->logShown : mTargets.windows->registryShown;
        shown = !shown;
        return true;
    }
    answer(LOG_WARNING, "Unknown console command: " + line);
    return false;
}

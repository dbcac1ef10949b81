// Fatal errors: the one road out of the process for failures the engine cannot survive
// (out of memory in the allocation entry points, a lost graphics device, a script runtime panic).
// reportFatal records the message as the process's last error, logs it when asked and hands the
// calling thread to the installed fatal handler, which the crash handler replaces at start-up.
// Any thread may call it; recording the message allocates nothing.
#pragma once

// Formats the message by printf rules, stores it as the last error and, when `log` is set, logs
// "file(line): in "function()": message" at ERROR. Returns to the caller.
void reportError(const char* file, const char* function, int line, bool log, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// reportError, then the fatal handler. Never returns.
[[noreturn]] void reportFatal(const char* file, const char* function, int line, bool log,
                              const char* format, ...) __attribute__((format(printf, 5, 6)));

// The text of the latest fatal or error report; "" until the first one. The pointer stays valid
// for the life of the process (it names fixed static storage that later reports overwrite).
const char* getLastError();

// Called by reportFatal on the failing thread with the recorded message. It must not return;
// if it does, the process aborts. The default handler writes the message to stderr and aborts.
using TFatalHandler = void (*)(const char* message);

// Installs `handler` (null restores the default) and returns the one it replaces.
TFatalHandler setFatalHandler(TFatalHandler handler);

// Where the ERROR line of a logged report goes. The log installs its sink while it runs (null
// restores the default, stderr). A plain function pointer keeps this file free of the log, so
// that reporting a fatal error depends on nothing that might itself need memory.
using TFatalLogSink = void (*)(const char* line);
TFatalLogSink setFatalLogSink(TFatalLogSink sink);

// Source location shorthand for the common case.
#define T_FATAL(...) reportFatal(__FILE__, __func__, __LINE__, true, __VA_ARGS__)

// Fatal and error reports. Everything here lives in static storage so that a report made while
// the heap is exhausted or corrupt still records its message.
#include "tlib/base/tfatal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Long enough for any message the engine reports; longer ones are cut, never allocated for.
constexpr int kLastErrorSize = 4096;
char gLastError[kLastErrorSize];

// Recursive so that a report made from inside a log sink on the same thread cannot deadlock.
std::recursive_mutex gReportMutex;

void defaultFatalHandler(const char* message)
{
    fputs("Fatal error: ", stderr);
    fputs(message, stderr);
    fputc('\n', stderr);
    fflush(stderr);
    abort();
}

// Until the log runs, logged reports go to stderr so that they are not lost.
void stderrLogSink(const char* line)
{
    fputs(line, stderr);
    fputc('\n', stderr);
}

std::atomic<TFatalHandler> gFatalHandler{defaultFatalHandler};
std::atomic<TFatalLogSink> gLogSink{stderrLogSink};

void reportErrorV(const char* file, const char* function, int line, bool log, const char* format,
                  va_list args)
{
    std::lock_guard<std::recursive_mutex> lock(gReportMutex);
    // Formatted aside first: an argument may be the previous last error itself.
    static char message[kLastErrorSize];
    vsnprintf(message, sizeof(message), format, args);
    memcpy(gLastError, message, sizeof(gLastError));
    if (log) {
        static char logLine[kLastErrorSize + 512];
        snprintf(logLine, sizeof(logLine), "%s(%d): in \"%s()\": %s", file ? file : "?", line,
                 function ? function : "?", gLastError);
        gLogSink.load(std::memory_order_acquire)(logLine);
    }
}

} // namespace

void reportError(const char* file, const char* function, int line, bool log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportErrorV(file, function, line, log, format, args);
    va_end(args);
}

void reportFatal(const char* file, const char* function, int line, bool log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportErrorV(file, function, line, log, format, args);
    va_end(args);
    gFatalHandler.load(std::memory_order_acquire)(gLastError);
    // A handler that returns has broken its contract; the process cannot go on.
    abort();
}

const char* getLastError()
{
    return gLastError;
}

TFatalHandler setFatalHandler(TFatalHandler handler)
{
    return gFatalHandler.exchange(handler ? handler : defaultFatalHandler);
}

TFatalLogSink setFatalLogSink(TFatalLogSink sink)
{
    return gLogSink.exchange(sink ? sink : stderrLogSink);
}

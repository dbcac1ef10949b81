// Cost of one log call while several threads log at once. Writers never wait: each call is one
// atomic claim, the stamps and the formatting into the claimed slot. The peer is the usual
// alternative, formatting into a shared buffer under a mutex.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>

#include "tlib/base/tlog.h"

namespace {

// One log for the whole program: benchmark threads start and end together, but a log made and
// freed per run would race the last writers of the run before.
void ensureLog()
{
    static bool started = (TLog::init(), true);
    (void)started;
}

// A listener that only looks at each line, so that flushing costs what formatting costs.
class NullListener : public TLogListener {
public:
    void write(const TLogEntry& entry) override { benchmark::DoNotOptimize(entry.text[0]); }
};

void BM_LogPrintf(benchmark::State& state)
{
    ensureLog();
    int i = 0;
    for (auto _ : state)
        TLog::printf(LOG_INFO, "frame %d body %s at %.3f", i++, "crate_12", 1.25);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPrintf)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogPrint(benchmark::State& state)
{
    ensureLog();
    for (auto _ : state)
        TLog::print(LOG_INFO, "Loading level data/levels/quarry.xml");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPrint)->Threads(1)->Threads(8)->UseRealTime();

// Seven writers while thread 0 flushes to a listener, as the main loop does every pass.
void BM_LogPrintfWithFlusher(benchmark::State& state)
{
    ensureLog();
    static NullListener listener;
    if (state.thread_index() == 0)
        TLog::addListener(&listener);
    int i = 0;
    for (auto _ : state) {
        if (state.thread_index() == 0)
            TLog::flushAll();
        else
            TLog::printf(LOG_INFO, "frame %d body %s at %.3f", i++, "crate_12", 1.25);
    }
    if (state.thread_index() == 0)
        TLog::removeListener(&listener);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPrintfWithFlusher)->Threads(8)->UseRealTime();

void BM_PeerLockedSnprintf(benchmark::State& state)
{
    static std::mutex mutex;
    static char buffer[4096];
    int i = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        snprintf(buffer, sizeof buffer, "frame %d body %s at %.3f", i++, "crate_12", 1.25);
        benchmark::DoNotOptimize(buffer[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerLockedSnprintf)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

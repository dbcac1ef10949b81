// The log's ring, flush and listeners.
//
// Ownership of a ring slot passes by one atomic state word per slot, so a slot's bytes are only
// ever touched by one thread at a time and no entry is delivered torn or twice:
//   - a writer claims a number c, then moves its slot from SETTLED (any older claim) to
//     WRITING(c), fills it and publishes SETTLED(c);
//   - the flusher walks claim numbers in order, moves SETTLED(k) to READING(k) while the
//     listeners see it and back to SETTLED(k) afterwards.
// Nobody waits for anybody: a writer that finds its slot busy (an older writer four thousand
// claims behind, or the flusher delivering) gives its entry up and notes that in the slot's
// `gaveUp` word; a claim that is overwritten or given up before the flusher reaches it is
// counted as lost, and the flush that meets losses reports their number in one WARNING.
#include "tlib/base/tlog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/os_thread.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tfatal.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tthread.h"

namespace {

// ---- Slot states --------------------------------------------------------------------------
// state = ((claim + 1) << 2) | phase; 0 means never written.
enum : uint64_t { kSettled = 0, kWriting = 1, kReading = 2, kPhaseMask = 3 };

inline uint64_t makeState(uint64_t claim, uint64_t phase) { return ((claim + 1) << 2) | phase; }
inline uint64_t phaseOf(uint64_t state) { return state & kPhaseMask; }
// The claim held by a state, plus one (0 for a slot never written), so comparisons need no sign.
inline uint64_t claimPlusOne(uint64_t state) { return state >> 2; }

struct alignas(64) Slot {
    std::atomic<uint64_t> state;
    // The highest claim (plus one) that gave this slot up because it was busy.
    std::atomic<uint64_t> gaveUp;
    TLogEntry entry;
};

const uint64_t kSlotMask = TLog::kEntryCount - 1;

// The whole log: one zero-filled block from the engine's allocator, allocated once at init.
struct LogBlock {
    Slot slots[TLog::kEntryCount];
    // The claim counter changes at every write; it gets a cache line of its own so that the
    // stamps every writer reads below do not bounce between processors with it.
    alignas(64) std::atomic<uint64_t> writeCount;
    alignas(64) std::atomic<uint32_t> activeTags;
    std::atomic<int32_t> frameStamp;
    TTimer timer;
    alignas(64) TArray<TLogListener*> listeners;   // under mutex
    uint64_t flushedCount;                         // under mutex
    std::atomic<uint64_t> lostCount;               // written under mutex, read anywhere
    TMutex mutex;
    TLogEntry warning;                             // the overflow report, built under mutex
};

std::atomic<LogBlock*> g_log{nullptr};

// ---- Writing ------------------------------------------------------------------------------

// Claims the next entry and takes its slot for writing, stamped; null when the entry had to be
// given up (its slot was busy or already holds a newer claim).
TLogEntry* beginEntry(LogBlock* log, int32_t level)
{
    uint64_t c = log->writeCount.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = log->slots[c & kSlotMask];
    uint64_t s = slot.state.load(std::memory_order_acquire);
    for (;;) {
        if (claimPlusOne(s) > c)
            return nullptr;   // a newer claim already owns the slot: this one counts as lost
        if (phaseOf(s) != kSettled) {
            // An older writer or the flusher holds the slot; never wait for them.
            uint64_t g = slot.gaveUp.load(std::memory_order_relaxed);
            while (g < c + 1 && !slot.gaveUp.compare_exchange_weak(g, c + 1, std::memory_order_release,
                                                                   std::memory_order_relaxed)) {
            }
            return nullptr;
        }
        if (slot.state.compare_exchange_weak(s, makeState(c, kWriting), std::memory_order_acquire,
                                             std::memory_order_acquire))
            break;
    }
    TLogEntry& e = slot.entry;
    e.frame = log->frameStamp.load(std::memory_order_relaxed);
    e.seconds = log->timer.elapsedSeconds();
    e.threadId = currentThreadId();
    e.tags = log->activeTags.load(std::memory_order_relaxed);
    e.level = level;
    return &e;
}

void endEntry(LogBlock* log, TLogEntry* entry)
{
    Slot* slot = reinterpret_cast<Slot*>(reinterpret_cast<char*>(entry) - offsetof(Slot, entry));
    uint64_t s = slot->state.load(std::memory_order_relaxed);
    slot->state.store(s & ~kPhaseMask, std::memory_order_release);
}

// ---- Delivery -----------------------------------------------------------------------------

void deliver(LogBlock* log, const TLogEntry& entry)
{
    for (int32_t i = 0; i < log->listeners.count(); ++i) {
        TLogListener* l = log->listeners[i];
        if (l->accepts(entry))
            l->write(entry);
    }
}

// Flushes with the mutex held. `final` gives up claims that are not finished yet instead of
// leaving them (and every later one) for the next flush.
void flushLocked(LogBlock* log, bool final)
{
    uint64_t w = log->writeCount.load(std::memory_order_acquire);
    uint64_t lost = 0;
    while (log->flushedCount < w) {
        uint64_t k = log->flushedCount;
        Slot& slot = log->slots[k & kSlotMask];
        uint64_t s = slot.state.load(std::memory_order_acquire);
        if (claimPlusOne(s) > k + 1) {
            ++lost;   // overwritten by a newer claim before it was delivered
            ++log->flushedCount;
            continue;
        }
        if (claimPlusOne(s) < k + 1) {
            // Claim k has not reached its slot: it either gave up or is on its way.
            if (slot.gaveUp.load(std::memory_order_acquire) >= k + 1 || final) {
                ++lost;
                ++log->flushedCount;
                continue;
            }
            break;
        }
        if (phaseOf(s) == kWriting) {
            if (final) {
                ++lost;
                ++log->flushedCount;
                continue;
            }
            break;   // still being written; the next flush delivers it
        }
        if (!slot.state.compare_exchange_strong(s, makeState(k, kReading), std::memory_order_acquire,
                                                std::memory_order_acquire))
            continue;   // a newer writer took it meanwhile; look again
        ++log->flushedCount;
        deliver(log, slot.entry);
        slot.state.store(makeState(k, kSettled), std::memory_order_release);
    }
    if (lost > 0) {
        log->lostCount.fetch_add(lost, std::memory_order_relaxed);
        TLogEntry& e = log->warning;
        e.threadId = currentThreadId();
        e.frame = log->frameStamp.load(std::memory_order_relaxed);
        e.seconds = log->timer.elapsedSeconds();
        e.level = LOG_WARNING;
        e.tags = log->activeTags.load(std::memory_order_relaxed);
        snprintf(e.text, sizeof e.text,
                 "Log: %llu entries lost, more than %d arrived between two flushes",
                 (unsigned long long)lost, TLog::kEntryCount);
        deliver(log, e);
    }
}

void fatalLogSink(const char* line) { TLog::print(LOG_ERROR, line); }

void shutdownAtExit() { TLog::shutdown(); }

} // namespace

// ---- Levels and tags --------------------------------------------------------------------------

const char* logLevelName(int32_t level)
{
    static const char* const names[4] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    return level >= 0 && level < 4 ? names[level] : "";
}

namespace {
struct TagName {
    uint32_t bit;
    const char* name;
};
const TagName kTagNames[] = {
    {LOG_TAG_INIT, "Init"},       {LOG_TAG_RENDER, "Render"},       {LOG_TAG_WINDOW, "Window"},
    {LOG_TAG_LOADING, "Loading"}, {LOG_TAG_SCRIPT, "Script"},       {LOG_TAG_VOXSCRIPT, "VoxScript"},
    {LOG_TAG_LOCALMOD, "LocalMod"}, {LOG_TAG_STATESWITCH, "StateSwitch"},
};
} // namespace

const char* logTagName(uint32_t bit)
{
    for (const TagName& t : kTagNames)
        if (t.bit == bit)
            return t.name;
    return "";
}

void TLogEntry::formatLine(TString& out) const
{
    int t = (int)seconds;
    int m = t / 60;
    char head[256];
    int n = snprintf(head, sizeof head, "%04d %02d:%02d:%09.6f %s %x [", frame, m / 60, m % 60,
                     (double)(seconds - 60.0f * (float)m), logLevelName(level), (unsigned)(threadId & 0xFFFF));
    bool first = true;
    for (const TagName& tag : kTagNames) {
        if (!(tags & tag.bit))
            continue;
        n += snprintf(head + n, sizeof head - n, first ? "%s" : "|%s", tag.name);
        first = false;
    }
    snprintf(head + n, sizeof head - n, "] ");
    out = head;
    out.append(text);
    out.append("\n");
}

// ---- Life ---------------------------------------------------------------------------------

void TLog::init()
{
    if (g_log.load(std::memory_order_acquire))
        return;
    // Value-initialised: every slot starts zero-filled (level 0, tag mask 0, never written),
    // then the timer starts and the mutex is made.
    // Aligned, as the counters and slots sit on cache lines of their own.
    LogBlock* log = new (TAllocAlignedFunc(sizeof(LogBlock), alignof(LogBlock))) LogBlock();
    log->activeTags.store(LOG_TAG_UNTAGGED, std::memory_order_relaxed);
    g_log.store(log, std::memory_order_release);
    setFatalLogSink(fatalLogSink);
    // One registration for the life of the process: later inits reuse it, and it finds no log
    // when shutdown already ran.
    static bool registered = (atexit(shutdownAtExit), true);
    (void)registered;
}

void TLog::shutdown()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    {
        TScopedLock lock(log->mutex);
        flushLocked(log, true);
    }
    setFatalLogSink(nullptr);
    g_log.store(nullptr, std::memory_order_release);
    log->~LogBlock();
    TFreeAlignedFunc(log);
}

bool TLog::isRunning() { return g_log.load(std::memory_order_acquire) != nullptr; }

// ---- Writing ------------------------------------------------------------------------------

void TLog::print(int32_t level, const char* text)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    TLogEntry* e = beginEntry(log, level);
    if (!e)
        return;
    size_t n = text ? strnlen(text, TLogEntry::kTextSize - 1) : 0;
    memcpy(e->text, text ? text : "", n);
    e->text[n] = 0;
    endEntry(log, e);
}

void TLog::print(int32_t level, const TString& text) { print(level, text.c_str()); }

void TLog::vprintf(int32_t level, const char* format, va_list args)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    TLogEntry* e = beginEntry(log, level);
    if (!e)
        return;
    if (vsnprintf(e->text, sizeof e->text, format ? format : "", args) < 0)
        e->text[0] = 0;
    endEntry(log, e);
}

void TLog::printf(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(level, format, args);
    va_end(args);
}

// ---- Flushing and listeners -------------------------------------------------------------------

void TLog::flushAll()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    TScopedLock lock(log->mutex);
    flushLocked(log, false);
}

void TLog::crashFlush()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    // The thread that crashed may hold the mutex for good; give up after about a second.
    for (int attempt = 0; !log->mutex.tryLock(); ++attempt) {
        if (attempt >= 1000)
            return;
        sleepMs(1);
    }
    flushLocked(log, true);
    log->mutex.unlock();
}

void TLog::addListener(TLogListener* listener)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log || !listener)
        return;
    TScopedLock lock(log->mutex);
    log->listeners.push(listener);
}

void TLog::removeListener(TLogListener* listener)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    TScopedLock lock(log->mutex);
    for (int32_t i = log->listeners.count() - 1; i >= 0; --i)
        if (log->listeners[i] == listener)
            log->listeners.removeAtSwap(i);
}

void TLog::replay(TLogListener* listener, int32_t n)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log || !listener || n <= 0)
        return;
    if (n > kEntryCount)
        n = kEntryCount;
    TScopedLock lock(log->mutex);
    uint64_t s = log->writeCount.load(std::memory_order_acquire) & kSlotMask;
    uint64_t first = (s + kEntryCount - (uint64_t)n) & kSlotMask;
    for (int32_t i = 0; i < n; ++i) {
        Slot& slot = log->slots[(first + i) & kSlotMask];
        uint64_t st = slot.state.load(std::memory_order_acquire);
        // Slots never written, or being written right now, are not offered.
        if (st == 0 || phaseOf(st) != kSettled)
            continue;
        uint64_t reading = (st & ~kPhaseMask) | kReading;
        if (!slot.state.compare_exchange_strong(st, reading, std::memory_order_acquire))
            continue;
        if (listener->accepts(slot.entry))
            listener->write(slot.entry);
        slot.state.store(st, std::memory_order_release);
    }
}

// ---- Tags and frame -----------------------------------------------------------------------------

uint32_t TLog::setTags(uint32_t bits)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    return log ? log->activeTags.fetch_or(bits, std::memory_order_relaxed) : 0;
}

void TLog::clearTags(uint32_t bits)
{
    if (LogBlock* log = g_log.load(std::memory_order_acquire))
        log->activeTags.fetch_and(~bits, std::memory_order_relaxed);
}

uint32_t TLog::activeTags()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    return log ? log->activeTags.load(std::memory_order_relaxed) : 0;
}

void TLog::setFrame(int32_t frame)
{
    if (LogBlock* log = g_log.load(std::memory_order_acquire))
        log->frameStamp.exchange(frame, std::memory_order_relaxed);
}

uint64_t TLog::writeCount()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    return log ? log->writeCount.load(std::memory_order_relaxed) : 0;
}

uint64_t TLog::lostCount()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    return log ? log->lostCount.load(std::memory_order_relaxed) : 0;
}

// ---- Listeners ------------------------------------------------------------------------------

void TLogStdout::write(const TLogEntry& entry)
{
    entry.formatLine(m_line);
    osDebugOutput(m_line.c_str());
    fputs(m_line.c_str(), stdout);
    fflush(stdout);
}

TLogFile::TLogFile() : m_stream(new TFileOutputStream()) {}

TLogFile::~TLogFile()
{
    close();
    delete m_stream;
}

bool TLogFile::open(const TString& path) { return m_stream->open(path, false); }

void TLogFile::close()
{
    if (m_stream->isOpen())
        m_stream->close();
}

bool TLogFile::isOpen() const { return m_stream->isOpen(); }

void TLogFile::write(const TLogEntry& entry)
{
    entry.formatLine(m_line);
    m_stream->writeBytes(m_line.c_str(), (uint64_t)m_line.length());
    if (entry.level == LOG_ERROR)
        m_stream->flush();
}

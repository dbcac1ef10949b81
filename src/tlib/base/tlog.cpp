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
//
// Immediate listeners have a cursor of their own: the delivery thread walks the ring from there
// for them alone, woken by every WARNING and ERROR and at least every kImmediateDelayMs; a
// flush serves them only the entries their cursor has not passed.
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
    uint64_t immediateCount;                       // under mutex: entries the immediate
                                                   // listeners have been offered
    int32_t immediateListeners;                    // under mutex
    // The delivery thread: started and stopped under `control`, woken through `wake`.
    TMutex control;
    TThread* delivery;
    std::atomic<bool> deliveryRuns;
    std::atomic<bool> stopDelivery;
    TSemaphore wake{0, 1};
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

// Hands the entry to the immediate listeners, the others, or both.
void deliver(LogBlock* log, const TLogEntry& entry, bool toImmediate, bool toOthers)
{
    for (int32_t i = 0; i < log->listeners.count(); ++i) {
        TLogListener* l = log->listeners[i];
        if ((l->immediate ? toImmediate : toOthers) && l->accepts(entry))
            l->write(entry);
    }
}

// Walks the claims from `cursor` to the last one written, in order, with the mutex held, and
// delivers each settled entry: a flush to every listener (immediate ones only what their own
// cursor has not passed), the delivery thread to the immediate listeners alone. Stops at a claim
// still on its way unless `final`, which gives such claims up. Returns the claims lost.
uint64_t walkLocked(LogBlock* log, uint64_t& cursor, bool immediateOnly, bool final)
{
    uint64_t w = log->writeCount.load(std::memory_order_acquire);
    uint64_t lost = 0;
    while (cursor < w) {
        uint64_t k = cursor;
        Slot& slot = log->slots[k & kSlotMask];
        uint64_t s = slot.state.load(std::memory_order_acquire);
        if (claimPlusOne(s) > k + 1) {
            ++lost;   // overwritten by a newer claim before it was delivered
            ++cursor;
            continue;
        }
        if (claimPlusOne(s) < k + 1) {
            // Claim k has not reached its slot: it either gave up or is on its way.
            if (slot.gaveUp.load(std::memory_order_acquire) >= k + 1 || final) {
                ++lost;
                ++cursor;
                continue;
            }
            break;
        }
        if (phaseOf(s) == kWriting) {
            if (final) {
                ++lost;
                ++cursor;
                continue;
            }
            break;   // still being written; the next flush delivers it
        }
        if (!slot.state.compare_exchange_strong(s, makeState(k, kReading), std::memory_order_acquire,
                                                std::memory_order_acquire))
            continue;   // a newer writer took it meanwhile; look again
        ++cursor;
        if (immediateOnly)
            deliver(log, slot.entry, true, false);
        else
            deliver(log, slot.entry, k >= log->immediateCount, true);
        slot.state.store(makeState(k, kSettled), std::memory_order_release);
    }
    return lost;
}

void flushImmediateListeners(LogBlock* log)
{
    for (int32_t i = 0; i < log->listeners.count(); ++i)
        if (log->listeners[i]->immediate)
            log->listeners[i]->flush();
}

// Flushes with the mutex held. `final` gives up claims that are not finished yet instead of
// leaving them (and every later one) for the next flush, and hands on what the immediate
// listeners buffer.
void flushLocked(LogBlock* log, bool final)
{
    const uint64_t lost = walkLocked(log, log->flushedCount, false, final);
    if (log->immediateCount < log->flushedCount)
        log->immediateCount = log->flushedCount;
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
        deliver(log, e, true, true);
    }
    if (final)
        flushImmediateListeners(log);
}

// ---- The delivery thread --------------------------------------------------------------------

std::atomic<int> gImmediateDelayMs{TLog::kImmediateDelayMs};

class DeliveryThread : public TThread {
public:
    explicit DeliveryThread(LogBlock* log) : TThread("LogDelivery"), m_log(log) {}

    void run() override
    {
        while (!m_log->stopDelivery.load(std::memory_order_acquire)) {
            m_log->wake.wait(gImmediateDelayMs.load(std::memory_order_relaxed));
            if (m_log->stopDelivery.load(std::memory_order_acquire))
                break;
            // A claim still being written holds back the ones after it; it is a matter of
            // moments, so the pass is tried again shortly.
            for (int attempt = 0; attempt < 50; attempt++) {
                bool complete;
                {
                    TScopedLock lock(m_log->mutex);
                    walkLocked(m_log, m_log->immediateCount, true, false);
                    flushImmediateListeners(m_log);
                    complete = m_log->immediateCount >= m_log->writeCount.load(std::memory_order_acquire);
                }
                if (complete)
                    break;
                sleepMs(1);
            }
        }
    }

private:
    LogBlock* m_log;
};

void startDelivery(LogBlock* log)
{
    TScopedLock control(log->control);
    if (log->delivery)
        return;
    log->stopDelivery.store(false, std::memory_order_release);
    log->delivery = new DeliveryThread(log);
    log->delivery->start();
    log->deliveryRuns.store(true, std::memory_order_release);
}

// Stops the thread and waits for it; never with the log's mutex held, which the thread takes.
void stopDelivery(LogBlock* log)
{
    TScopedLock control(log->control);
    if (!log->delivery)
        return;
    log->deliveryRuns.store(false, std::memory_order_release);
    log->stopDelivery.store(true, std::memory_order_release);
    log->wake.release();
    log->delivery->join();
    delete log->delivery;
    log->delivery = nullptr;
}

// After a warning or an error: the delivery thread takes it to the immediate listeners now.
inline void wakeDelivery(LogBlock* log, int32_t level)
{
    if (level >= LOG_WARNING && log->deliveryRuns.load(std::memory_order_acquire))
        log->wake.release();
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
    stopDelivery(log);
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
    wakeDelivery(log, level);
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
    wakeDelivery(log, level);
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

void TLog::flushThrough()
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    TScopedLock lock(log->mutex);
    flushLocked(log, false);
    for (int32_t i = 0; i < log->listeners.count(); ++i)
        log->listeners[i]->flush();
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

void TLog::setImmediateDelayMs(int ms)
{
    gImmediateDelayMs.store(ms > 0 ? ms : kImmediateDelayMs, std::memory_order_relaxed);
}

void TLog::addListener(TLogListener* listener)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log || !listener)
        return;
    {
        TScopedLock lock(log->mutex);
        log->listeners.push(listener);
        if (!listener->immediate)
            return;
        // Whatever is already in the ring has not been offered to the newcomer: it starts from
        // where the flushes are, as every listener does.
        if (log->immediateListeners++ == 0)
            log->immediateCount = log->flushedCount;
    }
    startDelivery(log);
}

void TLog::removeListener(TLogListener* listener)
{
    LogBlock* log = g_log.load(std::memory_order_acquire);
    if (!log)
        return;
    bool lastImmediate = false;
    {
        TScopedLock lock(log->mutex);
        for (int32_t i = log->listeners.count() - 1; i >= 0; --i) {
            if (log->listeners[i] == listener) {
                log->listeners.removeAtSwap(i);
                if (listener->immediate)
                    lastImmediate = --log->immediateListeners == 0;
            }
        }
    }
    if (lastImmediate)
        stopDelivery(log);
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

TLogFile::TLogFile() : m_stream(new TFileOutputStream()), m_lock(new TMutex())
{
    immediate = true;
}

TLogFile::~TLogFile()
{
    TLog::removeListener(this);
    close();
    delete m_stream;
    delete m_lock;
}

bool TLogFile::open(const TString& path)
{
    TScopedLock lock(*m_lock);
    return m_stream->open(path, false);
}

void TLogFile::close()
{
    TScopedLock lock(*m_lock);
    if (m_stream->isOpen())
        m_stream->close();
}

bool TLogFile::isOpen() const
{
    TScopedLock lock(*m_lock);
    return m_stream->isOpen();
}

void TLogFile::write(const TLogEntry& entry)
{
    entry.formatLine(m_line);
    TScopedLock lock(*m_lock);
    m_stream->writeBytes(m_line.c_str(), (uint64_t)m_line.length());
    // A warning or an error may be the last line before a hang or a kill.
    if (entry.level >= LOG_WARNING)
        m_stream->flush();
}

void TLogFile::flush()
{
    TScopedLock lock(*m_lock);
    if (m_stream->isOpen())
        m_stream->flush();
}

// The log: the one process-wide channel through which every part of the engine reports.
// Any thread writes a message without a lock and without allocating: it claims one entry of a
// fixed ring of 4,096 and formats straight into it. Delivery is separate: a flush (the main loop
// once per pass, shutdown, the crash handler) hands every entry written since the last flush to
// the listeners, under the log's mutex, on the flushing thread. Immediate listeners (the log
// file) are also served by a delivery thread of the log's own: a WARNING or ERROR reaches them
// moments after it is written, from any thread, and everything else within a few seconds, so
// that a game whose main thread hangs still leaves its lines on the disk.
//
//   TLog::printf(LOG_INFO, "Loaded %s in %.2f s", name, seconds);
//   { TLogFlagScope loading(LOG_TAG_LOADING); ... }   // entries meanwhile carry "Loading"
//   TLog::addListener(&myListener); ... TLog::flushAll();
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tlib/base/tstring.h"

class TFileOutputStream;
class TMutex;

// Levels; any other value prints an empty level word.
enum LogLevel : int32_t {
    LOG_DEBUG = 0,
    LOG_INFO = 1,
    LOG_WARNING = 2,
    LOG_ERROR = 3,
};

// Tag bits, raised around the phases of the program that produce messages. Bit 0x1 is raised
// for the life of the log and has no name, so that a listener can select untagged entries.
enum LogTag : uint32_t {
    LOG_TAG_UNTAGGED = 0x1,
    LOG_TAG_INIT = 0x2,
    LOG_TAG_RENDER = 0x4,
    LOG_TAG_WINDOW = 0x8,
    LOG_TAG_LOADING = 0x10,
    LOG_TAG_SCRIPT = 0x20,
    LOG_TAG_VOXSCRIPT = 0x40,
    LOG_TAG_LOCALMOD = 0x80,
    LOG_TAG_STATESWITCH = 0x100,
};

// "DEBUG", "INFO", "WARNING", "ERROR"; "" for any other value.
const char* logLevelName(int32_t level);
// The name of one tag bit ("Init" for 0x2); "" for bit 0x1 and for bits without a name.
const char* logTagName(uint32_t bit);

// One entry of the ring. Listeners receive it by reference during a flush; it is only valid
// for the duration of the write call.
struct TLogEntry {
    static const int kTextSize = 4096;

    uint64_t threadId;   // currentThreadId() of the writer
    int32_t frame;       // the log's frame stamp when the entry was claimed
    float seconds;       // seconds since the log started
    int32_t level;       // LogLevel
    uint32_t tags;       // the tag mask raised when the entry was claimed
    char text[kTextSize];

    // "%04d %02d:%02d:%09.6f %s %x [Tag|Tag] text\n": frame, hours, minutes, seconds, level
    // word, the low 16 bits of the thread id, the tag names and the text. Reuses out's storage.
    void formatLine(TString& out) const;
};

// A receiver of log entries. Filters by a minimum level and two tag masks; write runs on the
// flushing thread with the log's mutex held, so it must not flush, replay or change the
// listener list (it may log). A listener must be removed before it is destroyed.
class TLogListener {
public:
    uint32_t includeMask = 0xFFFFFFFFu;   // at least one of these tags must be present
    uint32_t excludeMask = 0;             // none of these may be present...
    uint32_t keepMask = 0;                // ...unless one of these is
    int32_t minLevel = LOG_DEBUG;
    // Served by the log's delivery thread as well as by flushes (set before adding it): its
    // write and flush run on that thread too, never two at a time.
    bool immediate = false;

    virtual ~TLogListener() = default;
    virtual void write(const TLogEntry& entry) = 0;
    // Hands on what the listener buffers; an immediate listener's is called by the delivery
    // thread after each of its passes and at the final flush.
    virtual void flush() {}

    bool accepts(const TLogEntry& entry) const
    {
        return entry.level >= minLevel && (entry.tags & includeMask) != 0 &&
               ((entry.tags & excludeMask) == 0 || (entry.tags & keepMask) != 0);
    }
};

// The process-wide log. All functions are static and act on the one log, which exists between
// init and shutdown; writing before init or after shutdown is ignored.
class TLog {
public:
    static const int kEntryCount = 4096;
    // The longest an entry waits for immediate listeners, whether or not anything flushes.
    static const int kImmediateDelayMs = 2000;
    // The delay the delivery thread waits between passes (tests make it long, so that only a
    // warning's wake-up can deliver, or short); 0 or below restores kImmediateDelayMs. A delivery
    // thread already waiting finishes that wait first: set it before adding the listener.
    static void setImmediateDelayMs(int ms);

    static void init();
    // Final flush, then frees the log. A second call does nothing.
    static void shutdown();
    static bool isRunning();

    static void print(int32_t level, const TString& text);
    static void print(int32_t level, const char* text);
    static void printf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void vprintf(int32_t level, const char* format, va_list args);

    // Delivers every entry written since the last flush; nothing when there is no log.
    static void flushAll();
    // flushAll, and then every listener hands on what it buffers (the log file's lines reach the
    // file): for a process about to end without its destructors (_exit), whose last lines would
    // otherwise stay in a buffer.
    static void flushThrough();
    // The flush for a crashed process: it never waits for a writer that may never finish (an
    // unfinished entry counts as lost) nor for long on the log's mutex, and allocates nothing.
    // Crash handling calls it from its crash callback and at the end of its thread.
    static void crashFlush();

    // An immediate listener starts the delivery thread, which runs while one is listed.
    static void addListener(TLogListener* listener);
    // Removes every occurrence; the last listeners fill the gaps, so the order may change.
    // Once it returns, the delivery thread no longer calls the listener.
    static void removeListener(TLogListener* listener);
    // Offers the last n ring slots (n clamped to 4,096, oldest first) to one listener, which
    // need not be in the list. Does not count as a flush.
    static void replay(TLogListener* listener, int32_t n);

    // Raises bits and returns the mask as it was before.
    static uint32_t setTags(uint32_t bits);
    static void clearTags(uint32_t bits);
    static uint32_t activeTags();
    static void setFrame(int32_t frame);

    // Claims made since init; and the claims that were never delivered because more than
    // 4,096 entries arrived between two flushes (each such loss is reported by one WARNING).
    static uint64_t writeCount();
    static uint64_t lostCount();
};

// Raises tag bits for the life of a block and clears at its end only the bits it raised, so
// nested scopes on one bit keep it raised until the outermost ends.
class TLogFlagScope {
public:
    explicit TLogFlagScope(uint32_t bits) : m_raised(bits & ~TLog::setTags(bits)) {}
    ~TLogFlagScope() { TLog::clearTags(m_raised); }
    TLogFlagScope(const TLogFlagScope&) = delete;
    TLogFlagScope& operator=(const TLogFlagScope&) = delete;

private:
    uint32_t m_raised;
};

// The console listener: every line goes to the debugger output and to standard output.
class TLogStdout : public TLogListener {
public:
    void write(const TLogEntry& entry) override;

private:
    TString m_line;
};

// The file listener ("log.txt"), an immediate one: WARNING and ERROR lines reach the disk as
// they come, the others at the delivery thread's next pass. Closed when the listener is
// destroyed, which also takes it off the log. Writes are not checked.
class TLogFile : public TLogListener {
public:
    TLogFile();
    ~TLogFile() override;
    // Opens the file, replacing an earlier one. False when it cannot be created.
    bool open(const TString& path);
    void close();
    bool isOpen() const;
    void write(const TLogEntry& entry) override;
    void flush() override;

private:
    TFileOutputStream* m_stream = nullptr;
    TString m_line;
    TMutex* m_lock;   // the stream, between the delivery thread and open and close
};

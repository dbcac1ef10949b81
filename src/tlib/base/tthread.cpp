// The engine's thread, timer and process functions over the OS layer.
#include "tlib/base/tthread.h"

#include "os/os_crash.h"
#include "os/os_shell.h"
#include "os/os_time.h"

// ---- Time ---------------------------------------------------------------------------------

uint64_t getPerformanceCounter() { return osPerformanceCounter(); }
uint64_t getPerformanceFrequency() { return osPerformanceFrequency(); }

float TTimer::elapsedSeconds() const
{
    uint64_t now = getPerformanceCounter();
    return (float)((double)(now - (uint64_t)m_start) / (double)getPerformanceFrequency());
}

int64_t getTime() { return osTimeSeconds(); }

TString formatLocalTime(int64_t seconds)
{
    char text[256];
    if (!osFormatLocalTime(seconds, text, sizeof text))
        return TString();
    return TString(text);
}

void sleepMs(int milliseconds) { osSleepMs(milliseconds); }

// ---- Process and thread functions -----------------------------------------------------------

int getProcessorCount()
{
    static const int count = osProcessorCount();
    return count;
}

static uint64_t hashThreadId(uint32_t id)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

uint64_t currentThreadId()
{
    static thread_local uint64_t cached = 0;
    if (cached == 0)
        cached = hashThreadId(osThreadSystemId());
    return cached;
}

void quitProcess()
{
    osQuitProcess(0);
    __builtin_unreachable();
}

uint32_t setFloatingPointMode(int precision, bool trapDivZero)
{
    return osSetFloatingPointMode(precision, trapDivZero);
}

// ---- Shell ------------------------------------------------------------------------------------

// The opener takes the target as one argument; a relative path that begins with '-' would read
// as an option, so it is anchored to the current folder.
static bool openPath(const TString& path)
{
    if (path.isEmpty())
        return false;
    if (path.c_str()[0] == '-')
        return osShellOpen((TString("./") + path).c_str());
    return osShellOpen(path.c_str());
}

bool openFile(const TString& path) { return openPath(path); }

bool openFolder(const TString& path)
{
    if (!osIsDirectory(path.c_str()))
        return false;
    return openPath(path);
}

bool openUrl(const TString& url) { return osShellOpen(url.c_str()); }

bool shellExecutePath(const TString& path) { return openPath(path); }

// ---- Threads ----------------------------------------------------------------------------------

TThread::TThread(const TString& name) : m_name(name) {}

TThread::~TThread()
{
    if (m_handle)
        join();
}

void TThread::entry(void* self)
{
    // Every engine thread gets its own signal stack, so that even a stack overflow on it
    // reaches the crash handler.
    osCrashPrepareThread();
    osThreadSetAffinity(0xFFFFFFFFu);
    static_cast<TThread*>(self)->run();
}

void TThread::start()
{
    m_handle = startWithStack(this, kDefaultStackSize);
}

OsThread* TThread::startWithStack(TThread* thread, uint32_t stackBytes)
{
    return osThreadCreate(&TThread::entry, thread, stackBytes);
}

void TThread::join()
{
    if (!m_handle)
        return;
    osThreadJoin(m_handle);
    m_handle = nullptr;
}

void TThread::close()
{
    if (!m_handle)
        return;
    osThreadClose(m_handle);
    m_handle = nullptr;
}

uint32_t TThread::setAffinity(uint32_t mask) { return osThreadSetAffinity(mask); }
bool TThread::setPriority(int level) { return osThreadSetPriority(level); }

void threadEntryHook(const char*) {}

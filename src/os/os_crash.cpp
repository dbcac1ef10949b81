// Fatal signals, the hand-over to the report writer, the stack walk and our own dump format.
// The signal handler touches only atomics, static storage and async-signal-safe calls.
#include "os/os_crash.h"

#include "os/os_file.h"

// The generic libunwind interface (libunwind-x86_64), not the local-only one: its library does
// not export the _Unwind_* entry points, so C++ exceptions stay with the compiler's unwinder.
#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

// How long a failing thread waits for the writer to end the process. Writing a report takes
// well under a second; a writer that hangs (say on a heap lock the failing thread held) must not
// keep a dead process alive for ever.
const int kHandOverSeconds = 30;

const size_t kAltStackSize = 64 * 1024;
const uint64_t kSmallDumpStack = 64 * 1024;

int gWakeFd = -1;
pid_t gWakePid = 0;        // the process that made gWakeFd; a forked child makes its own
std::mutex gWakeMutex;
std::atomic<pid_t> gWriterPid{0};
std::atomic<bool> gInstalled{false};
std::atomic<bool> gWriterWaiting{false};
std::atomic<uint32_t> gWriterTid{0};
std::atomic<uint32_t> gFailingTid{0};
std::atomic<bool> gCrashRecorded{false};

OsCrashInfo gInfo;
ucontext_t gContext;

uint32_t systemTid()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void writeStderr(const char* text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

bool makeWakeChannel()
{
    std::lock_guard<std::mutex> lock(gWakeMutex);
    if (gWakeFd >= 0 && gWakePid == getpid())
        return true;
    // A child made by fork shares its parent's eventfd: waking it would wake the parent.
    if (gWakeFd >= 0)
        close(gWakeFd);
    gWakeFd = eventfd(0, EFD_CLOEXEC);
    gWakePid = getpid();
    return gWakeFd >= 0;
}

[[noreturn]] void waitForProcessEnd()
{
    for (int i = 0; i < kHandOverSeconds; i++) {
        struct timespec second = {1, 0};
        nanosleep(&second, nullptr);
    }
    writeStderr("Crash report was not finished in time\n");
    _exit(1);
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    int savedErrno = errno;
    uint32_t tid = systemTid();
    if (tid == gWriterTid.load(std::memory_order_acquire)) {
        // The writer itself failed: nobody is left to write its report.
        writeStderr("Crash while writing a crash report\n");
        _exit(1);
    }
    uint32_t expected = 0;
    if (!gFailingTid.compare_exchange_strong(expected, tid)) {
        if (expected == tid) {
            // Failed again during its own hand-over.
            _exit(1);
        }
        // Another thread's report is being written; this one waits with it, so that the first
        // report is not overwritten.
        waitForProcessEnd();
    }
    if (!gWriterWaiting.load(std::memory_order_acquire) || gWriterPid.load() != getpid()) {
        // No writer to hand over to (before start-up or after exit began): the default action.
        gFailingTid.store(0);
        signal(sig, SIG_DFL);
        raise(sig);
        errno = savedErrno;
        return;
    }

    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    memcpy(&gContext, uc, sizeof(gContext));
    gInfo.signal = sig;
    gInfo.code = info ? info->si_code : 0;
    gInfo.faultAddress = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    gInfo.pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    gInfo.sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    gInfo.threadId = tid;
    memset(gInfo.threadName, 0, sizeof(gInfo.threadName));
    prctl(PR_GET_NAME, gInfo.threadName, 0, 0, 0);
    gInfo.threadName[sizeof(gInfo.threadName) - 1] = 0;
    gCrashRecorded.store(true, std::memory_order_release);

    uint64_t one = 1;
    ssize_t ignored = write(gWakeFd, &one, sizeof(one));
    (void)ignored;
    waitForProcessEnd();
}

// The calling thread's alternate stack, released when the thread ends.
struct AltStack {
    void* memory = nullptr;
    ~AltStack()
    {
        if (!memory)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, kAltStackSize);
    }
};
thread_local AltStack tAltStack;

// The loaded object that holds `address`: its lowest mapped address, its file and the build id
// its linker put in a note (hex, empty without one).
struct ModuleQuery {
    uint64_t address;
    uint64_t base;
    const char* name;
    bool found;
    char buildId[2 * 64 + 1];
};

// The GNU build id note among the object's note segments, in hex.
void readBuildId(const struct dl_phdr_info* info, char* out, size_t outSize)
{
    out[0] = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const uint8_t* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const ElfW(Nhdr)* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const uint8_t* name = at + sizeof(ElfW(Nhdr));
            const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
            const uint8_t* next = desc + ((note->n_descsz + 3) & ~3u);
            if (next > end)
                break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
                static const char kHex[] = "0123456789abcdef";
                size_t n = 0;
                for (uint32_t b = 0; b < note->n_descsz && n + 2 < outSize; b++) {
                    out[n++] = kHex[desc[b] >> 4];
                    out[n++] = kHex[desc[b] & 15];
                }
                out[n] = 0;
                return;
            }
            at = next;
        }
    }
}

int findModule(struct dl_phdr_info* info, size_t, void* data)
{
    ModuleQuery* query = static_cast<ModuleQuery*>(data);
    uint64_t lowest = UINT64_MAX;
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uint64_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < lowest)
            lowest = start;
        if (query->address >= start && query->address < start + ph.p_memsz)
            holds = true;
    }
    if (!holds)
        return 0;
    query->base = lowest & ~uint64_t(0xFFF);
    query->name = info->dlpi_name;
    query->found = true;
    readBuildId(info, query->buildId, sizeof(query->buildId));
    return 1;
}

bool findModuleOf(uint64_t address, uint64_t& base, std::string& path)
{
    ModuleQuery query = {address, 0, nullptr, false, {}};
    dl_iterate_phdr(findModule, &query);
    if (!query.found)
        return false;
    base = query.base;
    if (query.name && query.name[0]) {
        path = query.name;
    } else {
        // The main program has no name in the loader's list.
        char exe[4096];
        path = osExecutablePath(exe, sizeof(exe)) > 0 ? exe : "";
    }
    return true;
}

std::string readWholeFile(const char* path)
{
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, size_t(n));
    }
    close(fd);
    return text;
}

// The [start, end) of the readable mapping that holds `address`, from the maps text.
bool findMapping(const std::string& maps, uint64_t address, uint64_t& start, uint64_t& end)
{
    size_t pos = 0;
    while (pos < maps.size()) {
        size_t lineEnd = maps.find('\n', pos);
        if (lineEnd == std::string::npos)
            lineEnd = maps.size();
        unsigned long long s = 0, e = 0;
        char perms[8] = {};
        if (sscanf(maps.c_str() + pos, "%llx-%llx %7s", &s, &e, perms) == 3 && address >= s && address < e) {
            if (perms[0] != 'r')
                return false;
            start = s;
            end = e;
            return true;
        }
        pos = lineEnd + 1;
    }
    return false;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Copies memory of this process that may not be readable: unreadable parts come out as zeros.
bool writeMemory(int fd, uint64_t address, uint64_t size)
{
    static char chunk[16384];
    pid_t self = getpid();
    while (size > 0) {
        size_t n = size < sizeof(chunk) ? size_t(size) : sizeof(chunk);
        struct iovec local = {chunk, n};
        struct iovec remote = {reinterpret_cast<void*>(address), n};
        if (process_vm_readv(self, &local, 1, &remote, 1, 0) != ssize_t(n))
            memset(chunk, 0, n);
        if (!writeAll(fd, chunk, n))
            return false;
        address += n;
        size -= n;
    }
    return true;
}

} // namespace

bool osCrashInstall()
{
    if (!makeWakeChannel())
        return false;
    osCrashPrepareThread();
    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; i++)
        sigaction(kSignals[i], &action, nullptr);
    gInstalled.store(true);
    return true;
}

void osCrashUninstall()
{
    for (int i = 0; i < kSignalCount; i++)
        signal(kSignals[i], SIG_DFL);
    gInstalled.store(false);
}

bool osCrashIsInstalled()
{
    return gInstalled.load();
}

bool osCrashPrepareThread()
{
    if (tAltStack.memory)
        return true;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAltStackSize);
        return false;
    }
    tAltStack.memory = memory;
    return true;
}

bool osCrashWaitForCrash()
{
    if (!makeWakeChannel())
        return false;
    gWriterTid.store(systemTid(), std::memory_order_release);
    gWriterPid.store(getpid());
    gWriterWaiting.store(true, std::memory_order_release);
    for (;;) {
        uint64_t value = 0;
        ssize_t n = read(gWakeFd, &value, sizeof(value));
        if (n == ssize_t(sizeof(value)))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        gWriterWaiting.store(false);
        return false;
    }
    gWriterWaiting.store(false, std::memory_order_release);
    return gCrashRecorded.load(std::memory_order_acquire);
}

bool osCrashHasWriter()
{
    return gWriterWaiting.load(std::memory_order_acquire) && gWriterPid.load() == getpid();
}

void osCrashStopWaiting()
{
    if (gWakeFd < 0 || gWakePid != getpid())
        return;
    uint64_t one = 1;
    ssize_t ignored = write(gWakeFd, &one, sizeof(one));
    (void)ignored;
}

const OsCrashInfo* osCrashGetInfo()
{
    return gCrashRecorded.load(std::memory_order_acquire) ? &gInfo : nullptr;
}

int osCrashWalkStack(OsStackFrameFunc fn, void* user, int maxFrames)
{
    if (!osCrashGetInfo() || maxFrames <= 0)
        return 0;
    // A copy: libunwind works on the context it is given.
    static ucontext_t context;
    context = gContext;
    static char name[4096];
    std::string path;

    unw_cursor_t cursor;
    int count = 0;
    if (unw_init_local2(&cursor, &context, UNW_INIT_SIGNAL_FRAME) == 0) {
        do {
            unw_word_t ip = 0;
            if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
                break;
            OsStackFrame frame = {uint64_t(ip), 0, "", nullptr};
            // Every frame but the first holds a return address, which may already lie in the
            // next function; the call instruction before it names the right module.
            uint64_t base = 0;
            if (findModuleOf(count == 0 ? ip : ip - 1, base, path)) {
                frame.moduleBase = base;
                frame.modulePath = path.c_str();
            }
            unw_word_t offset = 0;
            char* demangled = nullptr;
            int found = unw_get_proc_name(&cursor, name, sizeof(name), &offset);
            if (found == 0 || found == -UNW_ENOMEM) {
                name[sizeof(name) - 1] = 0;
                int status = 0;
                demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
                frame.symbol = status == 0 && demangled ? demangled : name;
            }
            fn(frame, user);
            free(demangled);
            count++;
        } while (count < maxFrames && unw_step(&cursor) > 0);
    }
    if (count == 0) {
        // No walk at all: at least the failing instruction.
        OsStackFrame frame = {gInfo.pc, 0, "", nullptr};
        uint64_t base = 0;
        if (findModuleOf(gInfo.pc, base, path)) {
            frame.moduleBase = base;
            frame.modulePath = path.c_str();
        }
        fn(frame, user);
        count = 1;
    }
    return count;
}

bool osCrashWriteDump(const char* path, bool full)
{
    const OsCrashInfo* info = osCrashGetInfo();
    if (!info)
        return false;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    struct Header {
        char magic[8];
        uint32_t version;
        uint32_t full;
        int32_t signal;
        int32_t code;
        uint64_t faultAddress;
        uint64_t pc;
        uint64_t sp;
        uint32_t threadId;
        char threadName[16];
        uint32_t registerCount;
    } header = {};
    memcpy(header.magic, "SKVDUMP", 8);
    header.version = 1;
    header.full = full ? 1 : 0;
    header.signal = info->signal;
    header.code = info->code;
    header.faultAddress = info->faultAddress;
    header.pc = info->pc;
    header.sp = info->sp;
    header.threadId = info->threadId;
    memcpy(header.threadName, info->threadName, sizeof(header.threadName));
    header.registerCount = NGREG;
    bool ok = writeAll(fd, &header, sizeof(header));

    uint64_t registers[NGREG];
    for (int i = 0; i < NGREG; i++)
        registers[i] = static_cast<uint64_t>(gContext.uc_mcontext.gregs[i]);
    ok = ok && writeAll(fd, registers, sizeof(registers));

    // The stack from below the red zone up to the end of its mapping.
    std::string maps = readWholeFile("/proc/self/maps");
    uint64_t stackStart = info->sp >= 128 ? info->sp - 128 : 0;
    uint64_t mapStart = 0, mapEnd = 0, stackSize = 0;
    if (findMapping(maps, stackStart, mapStart, mapEnd)) {
        stackSize = mapEnd - stackStart;
        if (!full && stackSize > kSmallDumpStack)
            stackSize = kSmallDumpStack;
    }
    ok = ok && writeAll(fd, &stackStart, sizeof(stackStart)) && writeAll(fd, &stackSize, sizeof(stackSize));
    ok = ok && writeMemory(fd, stackStart, stackSize);

    uint64_t mapsSize = maps.size();
    ok = ok && writeAll(fd, &mapsSize, sizeof(mapsSize)) && writeAll(fd, maps.data(), maps.size());
    ok = (close(fd) == 0) && ok;
    return ok;
}

bool osModulePathOf(uint64_t address, char* out, size_t outSize)
{
    if (outSize == 0)
        return false;
    out[0] = 0;
    uint64_t base = 0;
    std::string path;
    if (!findModuleOf(address, base, path) || path.empty() || path.size() >= outSize)
        return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool osModuleBuildId(uint64_t address, char* out, size_t outSize)
{
    if (outSize == 0)
        return false;
    out[0] = 0;
    ModuleQuery query = {address, 0, nullptr, false, {}};
    dl_iterate_phdr(findModule, &query);
    const size_t length = strlen(query.buildId);
    if (!query.found || length == 0 || length >= outSize)
        return false;
    memcpy(out, query.buildId, length + 1);
    return true;
}

bool osCopyFile(const char* from, const char* to)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    static char chunk[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (!writeAll(out, chunk, size_t(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    ok = (close(out) == 0) && ok;
    if (!ok)
        unlink(to);
    return ok;
}

void osCrashRaise()
{
    raise(SIGABRT);
    // Only reached when nothing handles SIGABRT any more.
    abort();
}

#include "os/os_fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SKV_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKV_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SKV_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SKV_FIBER_TSAN 1
#endif
#endif

#ifdef SKV_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#endif
#ifdef SKV_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

struct OsFiber {
    ucontext_t context;
    OsFiberFunc fn = nullptr;
    void* arg = nullptr;
    // The mapping: a guard page, then the stack. Null for a thread's own context.
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    // The usable stack, as the address sanitizer is told on each switch into this fiber. For a
    // thread's context it is learnt on the first switch away from it.
    const void* stackBottom = nullptr;
    size_t stackBytes = 0;
#ifdef SKV_FIBER_TSAN
    void* tsanFiber = nullptr;
    bool ownsTsanFiber = false;
#endif
};

namespace {

// The fiber that is switching away, for the side that continues to finish the switch.
thread_local OsFiber* tSwitchingFrom = nullptr;

size_t pageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096u;
}

// Called first thing on the continuing side of every switch.
void finishSwitch([[maybe_unused]] void* fakeStack)
{
#ifdef SKV_FIBER_ASAN
    const void* bottom = nullptr;
    size_t bytes = 0;
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &bytes);
    // A thread's own stack is known only from the first switch away from it.
    OsFiber* from = tSwitchingFrom;
    if (from && !from->mapping && !from->stackBottom) {
        from->stackBottom = bottom;
        from->stackBytes = bytes;
    }
#endif
    tSwitchingFrom = nullptr;
}

void fiberStart(unsigned int high, unsigned int low)
{
    OsFiber* self = reinterpret_cast<OsFiber*>((uintptr_t(high) << 32) | uintptr_t(low));
    finishSwitch(nullptr);
    // The entry runs again and again: returning from this function would end the thread.
    for (;;)
        self->fn(self->arg);
}

}  // namespace

OsFiber* osFiberCreate(size_t stackBytes, OsFiberFunc fn, void* arg)
{
    if (!fn)
        return nullptr;
    const size_t page = pageSize();
    size_t stack = stackBytes < 16384u ? 16384u : stackBytes;
    stack = (stack + page - 1) / page * page;
    const size_t total = stack + page;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    // An overflow faults on the guard page instead of writing over whatever lies below.
    mprotect(mapping, page, PROT_NONE);

    OsFiber* fiber = new (std::nothrow) OsFiber();
    if (!fiber || getcontext(&fiber->context) != 0) {
        delete fiber;
        munmap(mapping, total);
        return nullptr;
    }
    fiber->fn = fn;
    fiber->arg = arg;
    fiber->mapping = mapping;
    fiber->mappingBytes = total;
    fiber->stackBottom = static_cast<char*>(mapping) + page;
    fiber->stackBytes = stack;
    fiber->context.uc_stack.ss_sp = static_cast<char*>(mapping) + page;
    fiber->context.uc_stack.ss_size = stack;
    fiber->context.uc_link = nullptr;
    const uintptr_t self = reinterpret_cast<uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(fiberStart), 2, (unsigned int)(self >> 32),
                (unsigned int)(self & 0xFFFFFFFFu));
#ifdef SKV_FIBER_TSAN
    fiber->tsanFiber = __tsan_create_fiber(0);
    fiber->ownsTsanFiber = true;
#endif
    return fiber;
}

OsFiber* osFiberFromThread()
{
    OsFiber* fiber = new OsFiber();
#ifdef SKV_FIBER_TSAN
    fiber->tsanFiber = __tsan_get_current_fiber();
#endif
    return fiber;
}

void osFiberDelete(OsFiber* fiber)
{
    if (!fiber)
        return;
#ifdef SKV_FIBER_TSAN
    if (fiber->ownsTsanFiber)
        __tsan_destroy_fiber(fiber->tsanFiber);
#endif
    if (fiber->mapping)
        munmap(fiber->mapping, fiber->mappingBytes);
    delete fiber;
}

void osFiberSwitch(OsFiber* from, OsFiber* to)
{
    if (!from || !to || from == to)
        return;
    tSwitchingFrom = from;
#ifdef SKV_FIBER_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, to->stackBottom, to->stackBytes);
#else
    void* fakeStack = nullptr;
#endif
#ifdef SKV_FIBER_TSAN
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
    swapcontext(&from->context, &to->context);
    finishSwitch(fakeStack);
}

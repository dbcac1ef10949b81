// Cooperative fibers over ucontext: a fiber is a stack and a saved register set that a thread
// switches into and out of explicitly. The foundation library's fiber table (tfiber.h) is the
// one user; nothing else should switch stacks. A fiber runs on whichever thread switches to it,
// one thread at a time. Switches carry the annotations the address and thread sanitizers need
// to follow a stack change, so fiber code can be tested under both.
//
//   OsFiber* self = osFiberFromThread();            // the calling thread's own context
//   OsFiber* worker = osFiberCreate(64 * 1024, run, arg);
//   osFiberSwitch(self, worker);                    // runs `run` until it switches back
//   osFiberDelete(worker); osFiberDelete(self);
#pragma once

#include <cstddef>

struct OsFiber;
typedef void (*OsFiberFunc)(void* arg);

// A new fiber that calls fn(arg) over and over (a fiber never ends: one that wants to stop
// switches away and is not switched to again). The stack is rounded up to whole pages, at least
// 16 KiB, with a guard page below it. Null when the system refuses.
OsFiber* osFiberCreate(size_t stackBytes, OsFiberFunc fn, void* arg);
// A context for the calling thread itself, so that it can switch into fibers and be switched
// back to. Never null.
OsFiber* osFiberFromThread();
// Frees a fiber made by either call. A fiber must not delete itself, and the fiber running on a
// thread must not be deleted.
void osFiberDelete(OsFiber* fiber);
// Saves the calling context into `from` (the fiber now running) and continues `to`. Returns
// when some other switch continues `from` again.
void osFiberSwitch(OsFiber* from, OsFiber* to);

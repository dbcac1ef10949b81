// The fiber table: a small process-wide set of named cooperative fibers. Fibers are created
// into slots 0, 1, 2 ... in order; an ordinary thread runs one with fiberRun until the fiber
// yields back, and fibers may switch to each other directly. Each fiber calls its entry over and
// over, so a fiber never ends: it yields and is simply not run again. No lock: the table is set
// up and driven by one thread at a time.
//
//   fiberInit(2);
//   int32_t worker = fiberCreate(64 * 1024, work, "worker");   // work() ends with fiberYield()
//   fiberRun(worker);                                           // returns when work yields
//   fiberDelete(worker);  fiberShutdown();
#pragma once

#include <cstddef>
#include <cstdint>

using TFiberEntry = void (*)();

// Makes `count` empty slots when the table is empty; on a table that has slots it changes
// nothing. True when the table now has `count` slots. A negative count is refused.
bool fiberInit(int32_t count);
// A fiber in the next free slot, running `entry` on a stack of `stackBytes`; its slot index, or
// -1 when every slot is taken or the system refuses the fiber.
int32_t fiberCreate(size_t stackBytes, TFiberEntry entry, const char* name);
// Runs the fiber of `index` on the calling thread until it yields. Nothing runs when the calling
// thread already runs a fiber, or the index names no live fiber.
void fiberRun(int32_t index);
// Inside a fiber that fiberRun started: back to the thread that ran it. Does nothing elsewhere.
void fiberYield();
// From a running fiber straight to the fiber of `index` (which then yields to its own runner,
// if any). Does nothing outside a fiber or for an index without a live fiber.
void fiberSwitch(int32_t index);
// The slot of the fiber running on the calling thread; -1 outside the table's fibers.
int32_t fiberCurrent();
// True for 0 <= index < the number of fibers created.
bool fiberIsValid(int32_t index);
// Frees the slot's fiber; the slot is not reused. The running fiber cannot be deleted.
void fiberDelete(int32_t index);
// Empties the table (names and slots). It deletes no fiber: delete them first.
void fiberShutdown();
// The name given to the slot's fiber; "" for an index outside the table.
const char* fiberName(int32_t index);

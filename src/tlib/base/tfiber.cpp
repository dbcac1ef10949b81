#include "tlib/base/tfiber.h"

#include "os/os_fiber.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

namespace {

struct FiberSlot {
    TString name;
    OsFiber* fiber = nullptr;
    // The context of the thread that runs this slot's fiber through fiberRun; the fiber yields
    // to it.
    OsFiber* returnFiber = nullptr;
};

TInlineArray<FiberSlot, 32> gFiberTable;
int32_t gFiberCount = 0;

// The context running on this thread while it is inside the table's world: the thread's own
// context while fiberRun waits in it, else the fiber that runs. Null on a plain thread.
thread_local OsFiber* tRunning = nullptr;
thread_local OsFiber* tThreadContext = nullptr;

void runEntry(void* arg)
{
    reinterpret_cast<TFiberEntry>(arg)();
}

bool isLive(int32_t index)
{
    return fiberIsValid(index) && gFiberTable[index].fiber != nullptr;
}

}  // namespace

bool fiberInit(int32_t count)
{
    if (count < 0)
        return false;
    if (gFiberTable.count() == 0) {
        gFiberTable.resize(count);
        gFiberCount = 0;
    }
    return gFiberTable.count() == count;
}

int32_t fiberCreate(size_t stackBytes, TFiberEntry entry, const char* name)
{
    if (gFiberCount >= gFiberTable.count() || !entry)
        return -1;
    OsFiber* fiber = osFiberCreate(stackBytes, runEntry, reinterpret_cast<void*>(entry));
    if (!fiber)
        return -1;
    FiberSlot& slot = gFiberTable[gFiberCount];
    slot.name = name ? name : "";
    slot.fiber = fiber;
    return gFiberCount++;
}

void fiberRun(int32_t index)
{
    // A thread already inside a fiber cannot become one again.
    if (tThreadContext || !isLive(index))
        return;
    FiberSlot& slot = gFiberTable[index];
    tThreadContext = osFiberFromThread();
    slot.returnFiber = tThreadContext;
    tRunning = slot.fiber;
    osFiberSwitch(tThreadContext, slot.fiber);
    // Back on the thread: whichever fiber yielded, the slot run here gives up its runner.
    if (fiberIsValid(index))
        gFiberTable[index].returnFiber = nullptr;
    tRunning = nullptr;
    osFiberDelete(tThreadContext);
    tThreadContext = nullptr;
}

void fiberYield()
{
    const int32_t current = fiberCurrent();
    if (current < 0)
        return;
    FiberSlot& slot = gFiberTable[current];
    if (!slot.returnFiber)
        return;
    tRunning = slot.returnFiber;
    osFiberSwitch(slot.fiber, slot.returnFiber);
}

void fiberSwitch(int32_t index)
{
    if (!isLive(index) || !tRunning)
        return;
    OsFiber* from = tRunning;
    tRunning = gFiberTable[index].fiber;
    osFiberSwitch(from, tRunning);
}

int32_t fiberCurrent()
{
    if (!tRunning)
        return -1;
    for (int32_t i = 0; i < gFiberCount && i < gFiberTable.count(); i++)
        if (gFiberTable[i].fiber == tRunning)
            return i;
    return -1;
}

bool fiberIsValid(int32_t index)
{
    return index >= 0 && index < gFiberCount;
}

void fiberDelete(int32_t index)
{
    if (!isLive(index) || gFiberTable[index].fiber == tRunning)
        return;
    osFiberDelete(gFiberTable[index].fiber);
    gFiberTable[index].fiber = nullptr;
}

void fiberShutdown()
{
    for (int32_t i = 0; i < gFiberTable.count(); i++)
        gFiberTable[i].name = TString();
    gFiberTable.clear();
    gFiberCount = 0;
}

const char* fiberName(int32_t index)
{
    return index >= 0 && index < gFiberTable.count() ? gFiberTable[index].name.c_str() : "";
}

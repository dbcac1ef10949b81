// The facade's singleton and the default bodies of its operations.
#include "platform/platform.h"

#include "os/os_memory.h"
#include "platform/services/steam_interface.h"

namespace {
Platform* gInstance = nullptr;
}

// Creation takes no lock, so two threads making the first call together could each build an
// instance.
Platform* Platform::get()
{
    if (!gInstance)
        gInstance = new CSteamInterface();
    return gInstance;
}

void Platform::release()
{
    // The pointer is cleared before the delete, so exists() already answers false while the
    // destructor runs. Without an instance, this deletes null, which does nothing.
    Platform* instance = gInstance;
    gInstance = nullptr;
    delete instance;
}

bool Platform::exists()
{
    return gInstance != nullptr;
}

Platform::~Platform() = default;

// This and the bodies below are defaults that stand unless the implementation overrides them.
TString Platform::getIntent()
{
    return TString();
}

bool Platform::shouldPauseOnResume()
{
    return true;
}

bool Platform::isSteamActive()
{
    return false;
}

void Platform::permitScreenRecord() {}

void Platform::prohibitScreenRecord() {}

uint64_t Platform::getProcessMemoryUsage()
{
    return osProcessPrivateBytes();
}

uint64_t Platform::getAvailablePhysicalMemory()
{
    return osAvailablePhysicalMemory();
}

const char* getPlatformName()
{
    return "Steam";
}

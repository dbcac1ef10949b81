// The game's developer side: the machine's facts for the log and the crash report.
#include "app/device.h"
#include "app/displays.h"
#include "app/game.h"
#include "app/crash/crash_handler.h"
#include "os/video/os_gl_context.h"
#include "platform/services/input_backend.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// The facts gathered at start-up; the crash thread only reads them.
void addGameSystemCrashInfo(TJson::Element& root)
{
    if (gGame)
        gGame->systemInfo().toJson(root["system"]);
}

}  // namespace

void Game::addHardwareInfo(SystemInfo& info)
{
    if (mRendererContext) {
        info.adapterVendor = gpuVendorName(mRendererContext->getCaps().vendor);
        int refresh = 0;
        if (areDisplaysEnumerated() && mDevice) {
            const int index = mDevice->getDisplayIndex();
            if (index >= 0 && index < displayCount())
                for (int mode = 0; mode < DISPLAY_MODE_COUNT; mode++)
                    for (const Resolution& r : displayInfo(index).resolutions[mode])
                        refresh = r.refreshRate > refresh ? r.refreshRate : refresh;
        }
        info.maxRefreshRate = refresh > info.maxRefreshRate ? refresh : info.maxRefreshRate;
        // The adapter as the OpenGL driver names itself (the context is current on this thread).
        os::GlContextInfo gl;
        if (mRendererContext->getApiKind() == TRendererContext::kApiOpenGL && os::queryCurrentGlInfo(&gl)) {
            info.adapterName = gl.renderer.c_str();
            info.adapterDescription = gl.vendor.c_str();
            info.adapterDriverVersion = gl.version.c_str();
        }
        const uint32_t videoMb = mRendererContext->getCaps().dedicatedVideoMemoryMB;
        if (videoMb > 0)
            info.videoMemoryMb = int32_t(videoMb);
    }
    if (mInputBackend) {
        InputDeviceInfo devices;
        mInputBackend->getDeviceNames(&devices);
        TString names;
        for (const TString& name : devices.devices)
            names += names.isEmpty() ? name : ", " + name;
        if (!devices.platformDevice.isEmpty())
            names += names.isEmpty() ? devices.platformDevice : ", " + devices.platformDevice;
        info.inputDevices = names;
    }
}

void Game::gatherSystemInfo()
{
    mSystemInfo.query();
    addHardwareInfo(mSystemInfo);
    TLog::print(LOG_INFO, "System information:\n" + mSystemInfo.toText());
    addCrashCallback(addGameSystemCrashInfo);
}

// The graphics-API probe.
#include "os/video/os_gpu_probe.h"

namespace os {

bool isDirect3D12Supported(std::string* reason)
{
    if (reason)
        *reason = "Direct3D 12 is not available on this operating system";
    return false;
}

}  // namespace os

// Which graphics APIs this machine offers the renderer. Only OpenGL exists here; the shell's
// back-end choice asks before it tries Direct3D 12 and falls back to OpenGL. Any thread.
#pragma once

#include <string>

namespace os {

// Always false on this platform; `reason` (optional) says why, for the log.
bool isDirect3D12Supported(std::string* reason = nullptr);

}  // namespace os

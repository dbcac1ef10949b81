// Choosing and creating the renderer context, and reporting what it can do: the factory that
// the game object calls for each graphics API it tries, the capability text logged at start-up
// and the "GPU" entry of crash reports. Main thread (the factory); the report functions are
// plain and may run anywhere, including the crash handler.
//
//   TRendererContext* ctx = createRendererContext(window, settings);   // null: try the next API
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class TRendererContext;
struct TRendererCaps;
struct TRendererSettings;
struct TRendererWindow;
namespace TJson {
struct Element;
}

// The name of a graphics API id: "OpenGL", "D3D12", "GNM", "NVN"; null for any other id.
const char* graphicsApiName(int32_t api);

// Makes, initialises and starts the context of settings.graphicsApi on the window: logs the
// API, the capability report and the shader system's start-up. Null, after one ERROR line, for
// an API this platform lacks or a context that fails to initialise.
TRendererContext* createRendererContext(const TRendererWindow& window, const TRendererSettings& settings);

// The vendor of a PCI vendor id (GpuVendor).
int32_t gpuVendorFromPciId(uint32_t pciVendorId);

// The capability report, one "\n"-terminated line per fact.
TString formatCapabilityReport(const TRendererCaps& caps);
// Adds "GPU" with the capabilities to a crash report's root object.
void addGpuToCrashReport(TJson::Element& root, const TRendererCaps& caps);

// The shader source file of a shader for an API: "name.glsl" (OpenGL), "hlsl/name.hlsl"
// (Direct3D 12), the name itself otherwise.
TString shaderSourceName(const TString& shaderName, int32_t api);

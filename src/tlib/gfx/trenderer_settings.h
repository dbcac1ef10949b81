// TRendererSettings: how the renderer back end of a run is to be made - the graphics API and
// the debugging switches read from the command line. Filled once per run on the main thread
// and handed, read only, to the game object and createRendererContext.
#pragma once

#include <cstdint>

struct TRendererSettings {
    // 0 OpenGL, 1 Direct3D 12, 4 not given (the options then decide).
    static constexpr int32_t kApiNotGiven = 4;

    int32_t graphicsApi = kApiNotGiven;
    int32_t deviceType = 0;      // 0 retail, 1 debug
    int32_t frameCapturer = 0;   // 0 none, 1 RenderDoc, 2 PIX
    bool shaderDebugInfo = false;
    bool ignoreLocalShaderCache = false;
    bool hdr = false;
    bool gpuValidation = false;
    bool aftermath = false;
    int32_t gpuAdapterIndex = -1;  // -1 the default adapter
};

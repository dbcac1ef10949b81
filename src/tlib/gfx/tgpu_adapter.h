// What the render back-end factory can say about graphics adapters before a back end exists:
// whether Direct3D 12 can be used at all, and the identity of an adapter by index (the shell
// orders displays so that those of the rendering adapter come first). Any thread.
#pragma once

#include <cstdint>

// Support levels of the Direct3D 12 probe.
enum TD3D12Support : int {
    D3D12_SUPPORTED = 0,
    D3D12_SUPPORTED_LIMITED = 1,
    D3D12_UNSUPPORTED = 2,
};

// This platform has no Direct3D 12: always D3D12_UNSUPPORTED, so the factory falls back to
// OpenGL.
int probeD3D12Support();

// The locally unique id of the adapter with that index. False when there is none, which is
// always the case without Direct3D 12: the displays then all count as on the render adapter.
bool getGpuAdapterInfo(int adapterIndex, uint64_t* luid);

/*
 * Gives fixed answers to both adapter queries, whatever the index.
 */
#include "tlib/gfx/tgpu_adapter.h"

int probeD3D12Support()
{
    return D3D12_UNSUPPORTED;
}

bool getGpuAdapterInfo(int adapterIndex, uint64_t* luid)
{
    (void)adapterIndex;
    // A null luid is allowed.
    if (luid)
        *luid = 0;
    return false;
}

// Memory figures of the process and the machine, for the platform facade and telemetry.
// No engine types; any thread.
#pragma once

#include <cstdint>

// Bytes this process holds privately (anonymous resident memory plus its swapped-out part);
// 0 when the figure cannot be read.
uint64_t osProcessPrivateBytes();
// Physical memory available to new work without swapping; 0 when the figure cannot be read.
uint64_t osAvailablePhysicalMemory();

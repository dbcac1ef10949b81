// Counts heap allocations of the engine (its allocator's malloc calls and operator new through
// mimalloc), so that a benchmark can show a loop allocates nothing. The program is linked with
// --wrap for these functions (bench/CMakeLists.txt).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int64_t> gAllocations;

/*
 * Each wrapper adds one to a shared counter and passes its arguments unchanged to the real
 * allocator; a benchmark takes the counter's difference around the work it measures.
 */
#include "alloc_counter.h"

#include <cstddef>

std::atomic<int64_t> gAllocations{0};

extern "C" {
// The linker binds these names to the original functions; calling malloc itself from its wrapper
// would recurse without end.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_mi_new(size_t size);
void* __real_mi_new_nothrow(size_t size);
void* __real_mi_new_aligned(size_t size, size_t alignment);
void* __real_mi_new_aligned_nothrow(size_t size, size_t alignment);

void* __wrap_malloc(size_t size)
{
    // Relaxed order is enough: no increment is lost between threads, and the count guards no other
    // data.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size)
{
    // Adds one even when the block is resized in place.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(p, size);
}
void* __wrap_mi_new(size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_mi_new(size);
}
void* __wrap_mi_new_nothrow(size_t size)
{
    // Counted before the call, so a request that returns null counts too.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_mi_new_nothrow(size);
}
void* __wrap_mi_new_aligned(size_t size, size_t alignment)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_mi_new_aligned(size, alignment);
}
void* __wrap_mi_new_aligned_nothrow(size_t size, size_t alignment)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_mi_new_aligned_nothrow(size, alignment);
}
}

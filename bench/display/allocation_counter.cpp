/*
 * Stands in for the process's malloc family: each function adds its request to two shared totals,
 * then forwards to glibc's own allocator, whose free still fits the blocks. Nothing subtracts from
 * the totals, so a caller measures work as the difference of two readings.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Relaxed: only totals are read, after the work being measured.
std::atomic<size_t> calls{0};
std::atomic<size_t> bytes{0};

// Must not allocate: that would enter malloc again and recurse without end.
void count(size_t size)
{
    calls.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
}

}  // namespace

AllocationCount allocationsSoFar()
{
    return AllocationCount{calls.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed)};
}

// Every allocation of the process passes here.
extern "C" {
void* malloc(size_t size)
{
    count(size);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    count(n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, size_t size)
{
    // The whole new size counts, not the growth: going from 100 to 150 bytes adds 150.
    count(size);
    return __libc_realloc(pointer, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size)
{
    count(size);
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}
}

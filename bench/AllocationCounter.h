#pragma once

// Counts the heap allocations of the calling thread by replacing the global operator new.
// Include it in exactly one file of a benchmark binary.

#include <cstdint>
#include <cstdlib>
#include <new>

namespace morvane::bench {
inline thread_local std::uint64_t allocationCount = 0;
// Allocations made by this thread so far; benchmarks read the difference around their work.
inline std::uint64_t threadAllocations() {
    return allocationCount;
}
} // namespace morvane::bench

// Out of line, so the compiler does not pair an inlined new with free() and warn.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++morvane::bench::allocationCount;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

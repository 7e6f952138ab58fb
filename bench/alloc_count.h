// alloc_count.h - heap allocations made through operator new, counted for the benchmarks.
#ifndef VELMARIN_BENCH_ALLOC_COUNT_H
#define VELMARIN_BENCH_ALLOC_COUNT_H

#include <cstdint>

namespace velmarin::bench {

// Every operator new of the process (the library's included) since start.
std::uint64_t allocationCount();

}  // namespace velmarin::bench

#endif

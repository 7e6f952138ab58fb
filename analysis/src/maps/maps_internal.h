// maps_internal.h - what the parts of the map fit share: sample conversion
// and the pool that runs numbered blocks of work on threads.
#ifndef VELMARIN_ANALYSIS_MAPS_INTERNAL_H
#define VELMARIN_ANALYSIS_MAPS_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "velmarin/maps.h"

namespace velmarin::analysis {

// COUNT samples of CUBE from sample FIRST (counted over all pixels) as doubles.
void convertSamples(const CubeView& cube, std::size_t first, std::size_t count, double* out);

// THREADS, or the hardware's number of threads for 0.
unsigned threadCount(unsigned threads);

// Runs WORK(block, scratch) for every block 0 .. BLOCKS - 1 on THREADS
// threads (the calling one among them); blocks are taken in order as threads
// come free, and each thread has its own SCRATCH. AFTER, when given, is
// called on the calling thread after each of its blocks with the number of
// blocks finished. The first exception thrown by WORK is rethrown here.
template <typename Scratch, typename Work>
void runBlocks(std::size_t blocks, unsigned threads, Work work, const std::function<void(std::size_t)>& after = {}) {
    std::atomic<std::size_t> next{0}, finished{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::atomic<bool> failed{false};
    auto loop = [&](bool caller) {
        Scratch scratch{};
        try {
            for (std::size_t b; !failed && (b = next.fetch_add(1)) < blocks;) {
                work(b, scratch);
                const std::size_t done = finished.fetch_add(1) + 1;
                if (caller && after) after(done);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    const unsigned extra = static_cast<unsigned>(std::min<std::size_t>(threads, blocks) > 0 ? std::min<std::size_t>(threads, blocks) - 1 : 0);
    std::vector<std::thread> pool;
    pool.reserve(extra);
    for (unsigned t = 0; t < extra; ++t) pool.emplace_back(loop, false);
    loop(true);
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

template <typename Work>
void runBlocks(std::size_t blocks, unsigned threads, Work work) {
    runBlocks<std::vector<double>>(blocks, threads, work);
}

}  // namespace velmarin::analysis

#endif

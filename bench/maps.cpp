// maps.cpp - the per-pixel fit of a spectrum image: 2048 channels against
// 10 components (nine K families and the continuum), per pixel on one core
// and on 8 threads, a whole 256 x 256 x 2048 map on 8 threads, and the floor:
// one pass over a pixel's channels (reading and converting each sample once).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "../tests/analysis/synthetic.h"
#include "alloc_count.h"
#include "velmarin/maps.h"

namespace velmarin::bench {
namespace {

using analysis::testing::SyntheticRecipe;

constexpr std::size_t kChannels = 2048;
constexpr std::size_t kDistinctPixels = 2048;  // Poisson draws; the big map repeats them

// Nine K families above a 1 keV cut-off and the continuum: 10 components.
struct MapFixture {
    analysis::Spectrum mean;
    std::vector<std::uint16_t> pixels;  // kDistinctPixels x kChannels
    std::unique_ptr<analysis::MapModel> model;
    MapFixture() {
        SyntheticRecipe r;
        r.channels = kChannels;
        r.evPerChannel = 10.0;
        r.beamEv = 20000.0;
        r.continuum = 2.0;
        r.families = {{12, 0, 300}, {13, 0, 250}, {14, 0, 900}, {20, 0, 400}, {22, 0, 300},
                      {24, 0, 300}, {26, 0, 600}, {27, 0, 300}, {28, 0, 300}};
        r.seed = 5;
        mean = analysis::testing::synthesize(r);  // about 5000 counts: one pixel's worth
        std::mt19937_64 rng(11);
        pixels.resize(kDistinctPixels * kChannels);
        for (std::size_t p = 0; p < kDistinctPixels; ++p)
            for (std::size_t c = 0; c < kChannels; ++c) {
                std::poisson_distribution<int> d(std::max(mean.counts[c], 1e-9));
                pixels[p * kChannels + c] = static_cast<std::uint16_t>(d(rng));
            }
        analysis::Spectrum sum = mean;
        for (double& v : sum.counts) v *= 65536.0;
        analysis::MapOptions o;
        o.elements = {12, 13, 14, 20, 22, 24, 26, 27, 28};
        o.lowCutoffEv = 1000.0;
        o.resolutionEv = 130.0;
        analysis::loadCatalogue();
        model = std::make_unique<analysis::MapModel>(sum, 65536, o);
    }
    // A map of PIXELS pixels, the distinct ones over and over.
    std::vector<std::uint16_t> tiled(std::size_t count) const {
        std::vector<std::uint16_t> map(count * kChannels);
        for (std::size_t p = 0; p < count; ++p)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>((p % kDistinctPixels) * kChannels), kChannels,
                        map.begin() + static_cast<std::ptrdiff_t>(p * kChannels));
        return map;
    }
};

const MapFixture& fixture() {
    static const MapFixture f;
    return f;
}

// The calling thread (and the threads it starts) may use every core while
// WIDE is alive: the benchmark program is pinned to one core otherwise.
class AllCores {
public:
    AllCores() {
#if defined(__linux__)
        m_saved = sched_getaffinity(0, sizeof m_old, &m_old) == 0;
        cpu_set_t all;
        CPU_ZERO(&all);
        for (unsigned c = 0; c < std::thread::hardware_concurrency() && c < CPU_SETSIZE; ++c) CPU_SET(c, &all);
        sched_setaffinity(0, sizeof all, &all);
#endif
    }
    ~AllCores() {
#if defined(__linux__)
        if (m_saved) sched_setaffinity(0, sizeof m_old, &m_old);
#endif
    }
    AllCores(const AllCores&) = delete;
    AllCores& operator=(const AllCores&) = delete;

private:
#if defined(__linux__)
    cpu_set_t m_old;
    bool m_saved = false;
#endif
};

// Iteration time is per pixel: each iteration fits a map of 16384 pixels (the
// distinct ones repeated) and divides
// (a fixed number of iterations, as the per-pixel time is not what elapses).
void FitPerPixel(benchmark::State& state, unsigned threads) {
    const MapFixture& f = fixture();
    if (f.model->components().size() != 10) state.SkipWithError("the fixture does not have 10 components");
    std::unique_ptr<AllCores> wide;
    if (threads > 1) wide = std::make_unique<AllCores>();
    const std::size_t pixels = 16384;
    const std::vector<std::uint16_t> map = f.tiled(pixels);
    const analysis::CubeView v{map.data(), analysis::SampleType::UInt16, pixels, kChannels};
    const std::size_t k = f.model->components().size();
    std::vector<double> amplitudes(pixels * k), sigmas(pixels * k);
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        f.model->fitInto(v, amplitudes.data(), sigmas.data(), threads);
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(amplitudes.data());
        state.SetIterationTime(t.count() / static_cast<double>(pixels));
    }
    // Per pixel: the threads' scratch is allocated once per thread and call, never per pixel.
    state.counters["allocs"] = static_cast<double>(allocationCount() - before) /
                               static_cast<double>(state.iterations() * pixels);
    state.counters["components"] = static_cast<double>(f.model->components().size());
}
BENCHMARK_CAPTURE(FitPerPixel, t1, 1)->Name("maps/fit per pixel 2048 ch 10 comp, 1 thread")->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(FitPerPixel, t8, 8)->Name("maps/fit per pixel 2048 ch 10 comp, 8 threads")->UseManualTime()->Iterations(20);

// A 256 x 256 map of 2048 channels (256 MiB of uint16 counts) on 8 threads.
void FitWholeMap(benchmark::State& state) {
    const MapFixture& f = fixture();
    const std::size_t pixels = 256 * 256;
    const std::vector<std::uint16_t> map = f.tiled(pixels);
    const analysis::CubeView v{map.data(), analysis::SampleType::UInt16, pixels, kChannels};
    const std::size_t k = f.model->components().size();
    std::vector<double> amplitudes(pixels * k), sigmas(pixels * k);
    const AllCores wide;
    for (auto _ : state) {
        f.model->fitInto(v, amplitudes.data(), sigmas.data(), 8);
        benchmark::DoNotOptimize(amplitudes.data());
    }
}
BENCHMARK(FitWholeMap)->Name("maps/fit 256x256x2048 map, 8 threads")->Unit(benchmark::kMillisecond)->Iterations(3);

// One pass over a pixel's channels: each sample read, converted and added once.
// Eight running sums, so that the pass is not held up by the latency of one.
__attribute__((noinline)) double onePass(const std::uint16_t* pixel) {
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t c = 0; c < kChannels; c += 8)
        for (std::size_t j = 0; j < 8; ++j) s[j] += static_cast<double>(pixel[c + j]);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

void PixelFloor(benchmark::State& state) {
    const MapFixture& f = fixture();
    std::size_t p = 0;
    for (auto _ : state) {
        double s = onePass(f.pixels.data() + p * kChannels);
        benchmark::DoNotOptimize(s);
        p = (p + 1) % kDistinctPixels;
    }
}
BENCHMARK(PixelFloor)->Name("floor/one pass over a pixel's 2048 channels");

}  // namespace
}  // namespace velmarin::bench

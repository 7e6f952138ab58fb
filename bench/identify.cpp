// identify.cpp - the spectrum analysis: reading an EMSA file held in memory
// and identifying its elements (background, peaks, identification, fit), at
// 1024, 4096 and 16384 channels of the same spectrum, against the floor of
// one pass over the file's channels; and measured fixtures as they are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../tests/analysis/synthetic.h"
#include "alloc_count.h"
#include "velmarin/analysis.h"
#include "velmarin/limits.h"

namespace velmarin::bench {
namespace {

using analysis::testing::SyntheticRecipe;

// A glass of the K412 kind at 20 kV over 0 .. 20.48 keV, as an EMSA file:
// the same spectrum at every channel count, its counts shared out.
const std::string& emsaText(std::size_t channels) {
    static std::map<std::size_t, std::string> texts;
    std::string& text = texts[channels];
    if (!text.empty()) return text;
    SyntheticRecipe recipe;
    recipe.channels = channels;
    recipe.evPerChannel = 20480.0 / static_cast<double>(channels);
    recipe.continuum = 200.0 * recipe.evPerChannel / 10.0;
    recipe.families = {{8, 0, 7e5}, {12, 0, 9e5}, {13, 0, 4e5}, {14, 0, 1.9e6}, {20, 0, 9e5}, {26, 0, 3e5}, {26, 1, 7e4}};
    recipe.seed = 3;
    const analysis::Spectrum s = analysis::testing::synthesize(recipe);
    char line[64];
    text = "#FORMAT : EMSA/MAS Spectral Data File\n#VERSION : 1.0\n#TITLE : K412-like glass\n";
    std::snprintf(line, sizeof line, "#NPOINTS : %zu\n", channels);
    text += line;
    std::snprintf(line, sizeof line, "#XPERCHAN : %.6f\n", recipe.evPerChannel);
    text += std::string("#NCOLUMNS : 1\n#XUNITS : eV\n#YUNITS : counts\n#DATATYPE : Y\n") + line;
    text += "#OFFSET : 0.0\n#BEAMKV : 20\n#LIVETIME : 200\n#SPECTRUM :\n";
    for (double c : s.counts) {
        std::snprintf(line, sizeof line, "%.0f,\n", c);
        text += line;
    }
    text += "#ENDOFDATA :\n";
    return text;
}

void Identify(benchmark::State& state, std::size_t channels) {
    const std::string& text = emsaText(channels);
    analysis::loadCatalogue();
    std::size_t elements = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        const analysis::Spectrum s = analysis::parseSpectrum(text, "bench.msa");
        const analysis::Identification r = analysis::identify(s);
        elements = r.elements.size();
        benchmark::DoNotOptimize(elements);
    }
    state.counters["allocs"] =
        static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK_CAPTURE(Identify, c1024, 1024)->Name("analysis/identify 1024 channels")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Identify, c4096, 4096)->Name("analysis/identify 4096 channels")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Identify, c16384, 16384)->Name("analysis/identify 16384 channels")->Unit(benchmark::kMillisecond);

// The largest spectrum the analysis accepts at a channel width: 65536
// channels, or as many as end at 1 MeV. The same glass, its counts shared
// out over the channels, at a beam of 30 kV (or the spectrum's end when
// lower). Any channel width is bounded work: the narrowest, the one at which
// 65536 channels reach 1 MeV, and the widest.
void IdentifyLargest(benchmark::State& state, double evPerChannel) {
    const std::size_t channels = std::min(
        analysis::limits::kMaxChannels, static_cast<std::size_t>(analysis::limits::kMaxEnergyEv / evPerChannel));
    SyntheticRecipe recipe;
    recipe.channels = channels;
    recipe.evPerChannel = evPerChannel;
    recipe.continuum = 200.0 * evPerChannel / 10.0;
    recipe.families = {{8, 0, 7e5}, {12, 0, 9e5}, {13, 0, 4e5}, {14, 0, 1.9e6}, {20, 0, 9e5}, {26, 0, 3e5}, {26, 1, 7e4}};
    recipe.seed = 3;
    const analysis::Spectrum s = analysis::testing::synthesize(recipe);
    analysis::IdentifyOptions options;
    options.beamEv = std::min(30e3, s.energyEv(static_cast<double>(channels - 1)));
    analysis::loadCatalogue();
    std::size_t elements = 0;
    for (auto _ : state) {
        const analysis::Identification r = analysis::identify(s, options);
        elements = r.elements.size();
        benchmark::DoNotOptimize(elements);
    }
    state.counters["channels"] = static_cast<double>(channels);
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK_CAPTURE(IdentifyLargest, narrowest, analysis::limits::kMinEvPerChannel)
    ->Name("analysis/identify largest spectrum, 0.5 eV channels")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdentifyLargest, reaching1MeV, analysis::limits::kMaxEnergyEv / analysis::limits::kMaxChannels)
    ->Name("analysis/identify largest spectrum, 15.26 eV channels")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdentifyLargest, widest, analysis::limits::kMaxEvPerChannel)
    ->Name("analysis/identify largest spectrum, 200 eV channels")
    ->Unit(benchmark::kMillisecond);

// Measured spectra of the fixtures (read beforehand), each on its own
// calibration: a mineral at 330 kcps with a pile-up peak the model places a
// little above where the processor records it, and pure gold with its M
// family; the work the identification does where nothing asks for another
// calibration.
void IdentifyMeasured(benchmark::State& state, const char* file) {
    const analysis::Spectrum s = analysis::readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + file);
    analysis::loadCatalogue();
    std::size_t elements = 0;
    bool moved = false;
    for (auto _ : state) {
        const analysis::Identification r = analysis::identify(s);
        elements = r.elements.size();
        moved = r.calibration.applied;
        benchmark::DoNotOptimize(elements);
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["recalibrated"] = moved ? 1.0 : 0.0;
}
BENCHMARK_CAPTURE(IdentifyMeasured, albite, "edax_albite_15kv.msa")
    ->Name("analysis/identify measured albite 15 kV")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdentifyMeasured, gold, "nist_au_25kv.msa")
    ->Name("analysis/identify measured Au 25 kV")
    ->Unit(benchmark::kMillisecond);

// One pass over the channels: every value of the data section read once.
__attribute__((noinline)) double readChannels(const std::string& text) {
    const char* p = text.c_str() + text.find("#SPECTRUM");
    p = std::strchr(p, '\n');
    double sum = 0.0;
    while (p && *p) {
        char* end = nullptr;
        const double x = std::strtod(p + 1, &end);
        if (end == p + 1) break;
        sum += x;
        p = std::strchr(end, '\n');
    }
    return sum;
}

void OnePass(benchmark::State& state) {
    const std::string& text = emsaText(4096);
    for (auto _ : state) {
        double sum = readChannels(text);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(OnePass)->Name("floor/one pass over 4096 channels");

}  // namespace
}  // namespace velmarin::bench

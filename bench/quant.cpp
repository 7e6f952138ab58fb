// quant.cpp - quantification: one standards-based analysis of a measured
// K412 spectrum (4096 channels) against its five standards, the elements
// given (the filter fit, the k-ratios per dose, the matrix correction and
// the sigma of every result), the spectra read beforehand.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "velmarin/quant.h"

namespace velmarin::bench {
namespace {

struct K412Set {
    analysis::Spectrum unknown;
    std::vector<analysis::QuantStandard> standards;
    analysis::QuantOptions options;

    K412Set() {
        const std::string dir = std::string(VELMARIN_QUANT_DIR) + "/k412_20kv/";
        unknown = analysis::readSpectrumFile(dir + "k412_0.msa");
        for (const char* name : {"std_Al2O3.msa", "std_CaF2.msa", "std_Fe.msa", "std_MgO.msa", "std_SiO2.msa"}) {
            analysis::QuantStandard s;
            s.name = name;
            s.spectrum = analysis::readSpectrumFile(dir + name);
            s.composition = s.spectrum.composition->elements;
            standards.push_back(std::move(s));
        }
        options.elements = {8, 12, 13, 14, 20, 26};
    }
};

void QuantifyK412(benchmark::State& state) {
    analysis::loadCatalogue();
    static const K412Set set;
    for (auto _ : state) {
        const analysis::Quantification q = analysis::quantify(set.unknown, set.standards, set.options);
        benchmark::DoNotOptimize(q.analyticalTotal);
    }
    state.SetLabel("6 elements, 5 standards, 4096 channels");
}
BENCHMARK(QuantifyK412)->Name("analysis/quant K412 5 standards")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarin::bench

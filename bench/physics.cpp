// physics.cpp - the physical model: one step of the matrix correction (XPP, Reed's fluorescence and
// the coat for every measured line of a K412 glass against its standards, attenuation looked up
// beforehand), and the whole iteration from k-ratios to mass fractions with its set-up.
#include <benchmark/benchmark.h>

#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/physics.h"

namespace velmarin::bench {
namespace {

namespace vp = physics;

struct K412Problem {
    std::vector<vp::XrayLine> lines;
    std::vector<int> elements{8, 12, 13, 14, 20, 26};
    std::vector<double> mass{0.4276, 0.1166, 0.0491, 0.2120, 0.1090, 0.0774};
    std::vector<vp::Composition> standards;
    std::vector<vp::Conditions> standardConditions;
    vp::Conditions conditions;
    std::vector<vp::KRatioMeasurement> kratios;

    K412Problem() {
        conditions.beamEv = 20000.0;
        conditions.takeoffDeg = 35.0;
        conditions.coating = vp::carbonCoat(10.0);
        const vp::Composition sio2{{14, 0.467435}, {8, 0.532565}};
        const vp::Composition stds[] = {sio2, {{12, 0.603036}, {8, 0.396964}}, {{13, 0.529251}, {8, 0.470749}},
                                        sio2, {{20, 0.513341}, {9, 0.486659}}, {}};
        const char* names[] = {"O Ka", "Mg Ka", "Al Ka", "Si Ka", "Ca Ka", "Fe Ka"};
        vp::Composition k412;
        for (std::size_t i = 0; i < elements.size(); ++i) k412[elements[i]] = mass[i];
        for (std::size_t i = 0; i < 6; ++i) {
            lines.push_back(vp::findLine(names[i]));
            standards.push_back(stds[i]);
            standardConditions.push_back(conditions);
            const double k = vp::kRatio(k412, lines[i], conditions, stds[i]);
            kratios.push_back({lines[i], k, 0.005 * k, stds[i], conditions});  // sigma as counting gives
        }
    }
};

const K412Problem& problem() {
    static const K412Problem p;
    return p;
}

void MatrixCorrectionStep(benchmark::State& state) {
    const K412Problem& p = problem();
    const vp::MatrixCorrection correction(p.lines, p.elements, p.conditions, p.standards, p.standardConditions);
    std::vector<vp::Zaf> out;
    for (auto _ : state) {
        correction.corrections(p.mass, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("6 lines, 6 elements");
}
BENCHMARK(MatrixCorrectionStep)->Name("physics/matrix correction step K412");

void CompositionFromKRatios(benchmark::State& state) {
    const K412Problem& p = problem();
    int iterations = 0;
    for (auto _ : state) {
        const vp::CompositionResult r = vp::compositionFromKRatios(p.kratios, p.conditions);
        iterations = r.iterations;
        benchmark::DoNotOptimize(r.analyticalTotal);
    }
    state.counters["steps"] = iterations;
}
BENCHMARK(CompositionFromKRatios)->Name("physics/composition from k-ratios K412")->Unit(benchmark::kMicrosecond);

// The iteration on a solver prepared once (a map's pixels measured alike), with the propagation of
// the k-ratios' sigma (one more correction per k-ratio, for the Jacobian).
void PreparedSolve(benchmark::State& state) {
    const K412Problem& p = problem();
    const vp::CompositionSolver solver(p.kratios, p.conditions);
    std::vector<double> k, sigma;
    for (const vp::KRatioMeasurement& m : p.kratios) {
        k.push_back(m.k);
        sigma.push_back(m.kSigma);
    }
    for (auto _ : state) {
        const vp::CompositionResult r = solver.solve(k, sigma);
        benchmark::DoNotOptimize(r.analyticalTotal);
    }
}
BENCHMARK(PreparedSolve)->Name("physics/prepared solve K412")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmarin::bench

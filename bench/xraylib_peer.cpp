// xraylib_peer.cpp - the same line selection written on xraylib's C API, as a
// developer without this library would write it: for each line the element
// may have, its energy and radiative rate, kept when the line lies in the
// window and the beam reaches 1.02 times the edge of the line's initial shell.
#include <benchmark/benchmark.h>

#include <xraylib.h>

#include "fixtures.h"

namespace velmarin::bench {
namespace {

struct PeerLine {
    int line;
    double energyEv;
    double rate;
};

// xraylib numbers its lines from KL1_LINE (-1) down to P3P5_LINE (-383),
// grouped by initial shell; each entry is the first line of a shell's group.
struct ShellGroup {
    int firstLine;
    int shell;
};
constexpr ShellGroup kGroups[] = {
    {KL1_LINE, K_SHELL},    {L1L2_LINE, L1_SHELL},  {L2L3_LINE, L2_SHELL},  {L3M1_LINE, L3_SHELL},
    {M1M2_LINE, M1_SHELL},  {M2M3_LINE, M2_SHELL},  {M3M4_LINE, M3_SHELL},  {M4M5_LINE, M4_SHELL},
    {M5N1_LINE, M5_SHELL},  {N1N2_LINE, N1_SHELL},  {N2N3_LINE, N2_SHELL},  {N3N4_LINE, N3_SHELL},
    {N4N5_LINE, N4_SHELL},  {N5N6_LINE, N5_SHELL},  {N6N7_LINE, N6_SHELL},  {N7O1_LINE, N7_SHELL},
    {O1O2_LINE, O1_SHELL},  {O2O3_LINE, O2_SHELL},  {O3O4_LINE, O3_SHELL},  {O4O5_LINE, O4_SHELL},
    {O5O6_LINE, O5_SHELL},  {O6O7_LINE, O6_SHELL},  {O7P4_LINE, O7_SHELL},  {P1P2_LINE, P1_SHELL},
    {P2P3_LINE, P2_SHELL},  {P3P4_LINE, P3_SHELL}};
constexpr int kLastLine = P3P5_LINE;

int initialShell(int line) {
    int shell = K_SHELL;
    for (const ShellGroup& g : kGroups)
        if (line <= g.firstLine) shell = g.shell;
    return shell;
}

int peerSelect(const LineRequest& r, PeerLine* out) {
    int n = 0;
    for (int line = KL1_LINE; line >= kLastLine; --line) {
        const double energy = LineEnergy(r.z, line, nullptr) * 1000.0;
        if (energy <= 0.0 || energy < r.low || energy > r.high) continue;
        const double edge = EdgeEnergy(r.z, initialShell(line), nullptr) * 1000.0;
        if (edge <= 0.0 || r.beam < 1.02 * edge) continue;
        out[n++] = PeerLine{line, energy, RadRate(r.z, line, nullptr)};
    }
    return n;
}

void XraylibSelect(benchmark::State& state, LineRequest r) {
    PeerLine lines[-kLastLine];
    int found = 0;
    for (auto _ : state) {
        found = peerSelect(r, lines);
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    state.counters["lines"] = found;
}
BENCHMARK_CAPTURE(XraylibSelect, iron_narrow, kIronNarrow)->Name("xraylib/selection Fe narrow");
BENCHMARK_CAPTURE(XraylibSelect, uranium_wide, kUraniumWide)->Name("xraylib/selection U 0..100000");

}  // namespace
}  // namespace velmarin::bench

// fixtures.h - the requests the benchmarks make, and the helpers they share.
#ifndef VELMARIN_BENCH_FIXTURES_H
#define VELMARIN_BENCH_FIXTURES_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmarin.h"

namespace velmarin::bench {

// One getLines request: element, window and beam in eV.
struct LineRequest {
    int z;
    int low;
    int high;
    int beam;
};

// Iron around its K-alpha line, with the K shell excited.
constexpr LineRequest kIronNarrow{26, 6300, 6500, 20000};
// Every line of uranium that a 100 kV beam can excite.
constexpr LineRequest kUraniumWide{92, 0, 100000, 100000};
// The window and beam of the sweep over all elements 1..95.
constexpr LineRequest kSweepWindow{0, 6300, 6500, 20000};
constexpr int kSweepLastZ = 95;

constexpr int kOutputRecords = 86;

// The last name of the line-name tables: a name lookup's longest search.
constexpr const char* kLastLineName = "SmG`";

// Formulas read by analyzeFormula, every reading case among them.
const std::vector<std::string>& formulas();
// Energies (eV) and families passed to getZ(int, int).
struct EnergyQuery {
    int energy;
    int family;
};
const std::vector<EnergyQuery>& energyQueries();
// Values passed to getBestPulsePairTbl.
const std::vector<double>& thresholdValues();

// The built reference-data image, read once.
const std::vector<unsigned char>& imageBytes();
// Path of the pulse-pair file the library reads at creation.
const std::string& pulsePairFilePath();
// Reads a whole file into buffer (sized to fit); false when it cannot be opened.
// For setup only: it allocates.
bool readWholeFile(const std::string& path, std::vector<char>& buffer);
// Reads at most capacity bytes of a file into buffer, in binary mode, and
// returns their number, or kUnreadable when the file cannot be opened.
constexpr std::size_t kUnreadable = static_cast<std::size_t>(-1);
std::size_t readFileInto(const std::string& path, char* buffer, std::size_t capacity);

// Marks the benchmark as a query: it must allocate nothing. Reports the
// allocations per iteration and fails the benchmark (and the run) if any.
void requireNoAllocations(benchmark::State& state, std::uint64_t countBefore);
// Reports the allocations per iteration of a benchmark that may allocate.
void reportAllocations(benchmark::State& state, std::uint64_t countBefore);
// Whether any query allocated, or the counter was seen not to count.
bool allocationCheckFailed();
void noteAllocationCheckFailure();

}  // namespace velmarin::bench

#endif

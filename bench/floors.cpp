// floors.cpp - the physical floor of each operation: only the data movement
// that its answer cannot do without, timed the same way as the operation.
//
// Every query is one call into the library, so each floor that stands for one
// query is one call too: a function the compiler may not inline, doing the
// reads (and the one computation) that the answer needs and nothing else.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "core/internals.h"
#include "fixtures.h"

namespace velmarin::bench {
namespace {

// Reads every field that selection needs of each record of element z once.
std::int64_t readSlice(const CVelmarin& v, int z) {
    const LINE_RECORD* records = CVelmarinAccess::records(v);
    const int start = CVelmarinAccess::lineStart(v, z);
    const int count = CVelmarinAccess::lineCount(v, z);
    std::int64_t sum = 0;
    for (int i = start; i < start + count; ++i)
        sum += records[i].energy ^ records[i].intensity ^ records[i].lineCode;
    return sum;
}

#define FLOOR_CALL __attribute__((noinline))

// Zeroing the host's 86 records and reading the element's slice once.
FLOOR_CALL void sliceFloor(const CVelmarin& v, int z, ELEMENT_LINE* lines) {
    std::memset(lines, 0, sizeof(ELEMENT_LINE) * kOutputRecords);
    benchmark::ClobberMemory();
    std::int64_t sum = readSlice(v, z);
    benchmark::DoNotOptimize(sum);
}

// Reads n bytes once, eight at a time.
FLOOR_CALL std::uint64_t readBytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        acc ^= word;
    }
    for (; i < n; ++i) acc += p[i];
    return acc;
}

void InstanceFloor(benchmark::State& state) {
    const std::vector<unsigned char>& image = imageBytes();
    std::vector<unsigned char> copy(image.size());
    std::vector<char> file(1 << 20);
    std::size_t fileBytes = 0;
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::ClobberMemory();
        fileBytes = readFileInto(pulsePairFilePath(), file.data(), file.size());
        benchmark::DoNotOptimize(fileBytes);
    }
    if (fileBytes == kUnreadable) state.SetLabel("pulse-pair file missing");
    state.counters["image bytes"] = static_cast<double>(image.size());
    state.counters["file bytes"] = fileBytes == kUnreadable ? 0.0 : static_cast<double>(fileBytes);
}
BENCHMARK(InstanceFloor)->Name("floor/memcpy image + read pulse-pair file");

void CopyFloor(benchmark::State& state) {
    const CVelmarin& source = *CVelmarin::Instance();
    const std::size_t catalogueBytes = sizeof(LINE_RECORD) * static_cast<std::size_t>(CVelmarinAccess::recordsInUse(source));
    std::vector<unsigned char> object(sizeof(CVelmarin));
    std::vector<unsigned char> catalogue(catalogueBytes);
    for (auto _ : state) {
        std::memcpy(object.data(), static_cast<const void*>(&source), sizeof(CVelmarin));
        std::memcpy(catalogue.data(), CVelmarinAccess::records(source), catalogueBytes);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(sizeof(CVelmarin) + catalogueBytes);
}
BENCHMARK(CopyFloor)->Name("floor/memcpy object + catalogue");

void SliceFloor(benchmark::State& state, int z) {
    const CVelmarin& v = *CVelmarin::Instance();
    ELEMENT_LINE lines[kOutputRecords];
    for (auto _ : state) sliceFloor(v, z, lines);
    state.counters["records"] = CVelmarinAccess::lineCount(v, z);
}
BENCHMARK_CAPTURE(SliceFloor, iron, kIronNarrow.z)->Name("floor/zero 86 + read slice Fe");
BENCHMARK_CAPTURE(SliceFloor, uranium, kUraniumWide.z)->Name("floor/zero 86 + read slice U");

void SweepFloor(benchmark::State& state) {
    const CVelmarin& v = *CVelmarin::Instance();
    ELEMENT_LINE lines[kOutputRecords];
    for (auto _ : state)
        for (int z = 1; z <= kSweepLastZ; ++z) sliceFloor(v, z, lines);
}
BENCHMARK(SweepFloor)->Name("floor/zero 86 + read slice, Z=1..95");

// A name lookup must at least read the name tables once: 164 names of 10 bytes.
void NameTableFloor(benchmark::State& state) {
    const CVelmarin& v = *CVelmarin::Instance();
    const char* first = v.getLineName(0);
    const std::size_t bytes = 164 * 10;  // the two tables lie back to back
    for (auto _ : state) {
        std::uint64_t acc = readBytes(first, bytes);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(NameTableFloor)->Name("floor/read line-name tables");

// A formula must at least be copied and the symbol table read once.
FLOOR_CALL std::uint64_t copyAndReadSymbols(const char* formula, const char* symbols) {
    char work[40];
    std::strncpy(work, formula, sizeof work - 1);
    work[sizeof work - 1] = '\0';
    benchmark::DoNotOptimize(work);
    return readBytes(symbols, 99 * 5);
}

void FormulaFloor(benchmark::State& state) {
    const CVelmarin& v = *CVelmarin::Instance();
    const char* symbols = v.getElementName(1);
    const std::vector<std::string>& table = formulas();
    for (auto _ : state) {
        for (const std::string& f : table) {
            std::uint64_t acc = copyAndReadSymbols(f.c_str(), symbols);
            benchmark::DoNotOptimize(acc);
        }
    }
}
BENCHMARK(FormulaFloor)->Name("floor/copy formula + read symbols, per formula");

// The estimate cannot do less than evaluate one quintic per energy.
FLOOR_CALL int quintic(int energy) {
    static const double c[6] = {3.07909e-20, -2.13956e-15, 5.64489e-11, -7.29545e-07, 0.00619615, 5.06957};
    const double x = energy;
    double r = c[0];
    for (int i = 1; i <= 5; ++i) r = r * x + c[i];
    return static_cast<int>(r);
}

void PolynomialFloor(benchmark::State& state) {
    const std::vector<EnergyQuery>& queries = energyQueries();
    for (auto _ : state) {
        long sum = 0;
        for (const EnergyQuery& q : queries) sum += quintic(q.energy);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(PolynomialFloor)->Name("floor/one quintic per energy");

void PulsePairFileFloor(benchmark::State& state) {
    std::vector<char> file(1 << 20);
    std::size_t fileBytes = 0;
    for (auto _ : state) {
        fileBytes = readFileInto(pulsePairFilePath(), file.data(), file.size());
        benchmark::DoNotOptimize(fileBytes);
    }
    if (fileBytes == kUnreadable) state.SetLabel("pulse-pair file missing");
}
BENCHMARK(PulsePairFileFloor)->Name("floor/read pulse-pair file");

// A threshold lookup reads the set's seven thresholds once per value.
FLOOR_CALL int readThresholds(const std::int32_t* thresholds, double value) {
    int below = 0;
    for (int i = 0; i < 7; ++i) below += thresholds[i] <= value;
    return below;
}

void ThresholdFloor(benchmark::State& state) {
    const CVelmarin& v = *CVelmarin::Instance();
    const std::int32_t* thresholds = CVelmarinAccess::pulsePairSet(v, 0).thresholds;
    const std::vector<double>& values = thresholdValues();
    for (auto _ : state) {
        int sum = 0;
        for (double value : values) sum += readThresholds(thresholds, value);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ThresholdFloor)->Name("floor/read 7 thresholds, per value");

}  // namespace
}  // namespace velmarin::bench

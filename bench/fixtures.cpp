// fixtures.cpp - request tables, the image and pulse-pair file, allocation reports.
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "alloc_count.h"

namespace velmarin::bench {

namespace {

// Supplies the benchmarks with their inputs and judges their heap use. Tables, image and path are
// function-local statics, built on first call and then shared by reference, so a caller counting
// allocations should fetch them before it takes its starting count. The allocation helpers compare
// that count with the current one; a failure also sets this flag, which nothing here clears, so it
// outlives the single benchmark.
bool g_allocationCheckFailed = false;

std::string executableDirectory() {
    char path[4096] = {};
    // readlink adds no terminator and cuts a longer path silently, so the string is built from the
    // returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    const std::size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

double allocationsPerIteration(const benchmark::State& state, std::uint64_t countBefore) {
    // The count covers the whole process, so allocations on other threads during the loop are
    // included.
    const std::uint64_t made = allocationCount() - countBefore;
    return state.iterations() == 0 ? 0.0 : static_cast<double>(made) / static_cast<double>(state.iterations());
}

}  // namespace

const std::vector<std::string>& formulas() {
    static const std::vector<std::string> table = {
        "Fe2O3", "Al2O3", "AL2O3", "H2O", "SiO2", "CO2", "co2", "Fe2", "O2", "Cu2", "CaCO3",
        "NaCl",  "CO",    "Co",    "HCN", "FeX",  "NaCl2O", "Bk", "Fe0O3", "UO2", "MgO", "TiO2"};
    return table;
}

const std::vector<EnergyQuery>& energyQueries() {
    static const std::vector<EnergyQuery> table = [] {
        std::vector<EnergyQuery> t;
        // K lines up to and past the fit switch at 25 keV, L lines, M lines.
        for (int e = 400; e <= 60000; e += 400) t.push_back({e, 0});
        // The three loops give 150, 158 and 145 queries, 453 in all.
        for (int e = 300; e <= 16000; e += 100) t.push_back({e, 1});
        for (int e = 480; e <= 4100; e += 25) t.push_back({e, 2});
        return t;
    }();
    return table;
}

const std::vector<double>& thresholdValues() {
    static const std::vector<double> table = {0.0, 1000.0, 10000.0, 25000.0, 40000.0, 50000.0, 60000.0, 1.0e6};
    return table;
}

const std::vector<unsigned char>& imageBytes() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<char> raw;
        if (!readWholeFile(VELMARIN_IMAGE_FILE, raw)) {
            std::fprintf(stderr, "bench: cannot read the image %s\n", VELMARIN_IMAGE_FILE);
            std::exit(2);
        }
        return std::vector<unsigned char>(raw.begin(), raw.end());
    }();
    return bytes;
}

const std::string& pulsePairFilePath() {
    static const std::string path = executableDirectory() + "/PulsePairTables.csv";
    return path;
}

std::size_t readFileInto(const std::string& path, char* buffer, std::size_t capacity) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return kUnreadable;
    std::size_t used = 0;
    // fread may return fewer bytes than asked, so it is repeated until the buffer is full or it
    // returns 0, at the end of the file or on a read error. A longer file is cut at capacity
    // without notice.
    while (used < capacity) {
        const std::size_t n = std::fread(buffer + used, 1, capacity - used, f);
        if (n == 0) break;
        used += n;
    }
    std::fclose(f);
    return used;
}

bool readWholeFile(const std::string& path, std::vector<char>& buffer) {
    // Starts at 16 MiB, which is also the largest size read, and shrinks to the bytes found.
    buffer.assign(std::size_t{1} << 24, '\0');
    const std::size_t n = readFileInto(path, buffer.data(), buffer.size());
    if (n == kUnreadable) return false;
    buffer.resize(n);
    return true;
}

void requireNoAllocations(benchmark::State& state, std::uint64_t countBefore) {
    // Computed before the counter is stored, because adding an entry to the counters map allocates
    // memory itself.
    const double perIteration = allocationsPerIteration(state, countBefore);
    state.counters["allocs"] = perIteration;
    // A fraction is enough to fail: one allocation in 1000 iterations gives 0.001.
    if (perIteration > 0.0) {
        g_allocationCheckFailed = true;
        std::fprintf(stderr, "bench: ALLOCATION in a query: %g heap allocations per call\n", perIteration);
        state.SkipWithError("the query allocated heap memory");
    }
}

void reportAllocations(benchmark::State& state, std::uint64_t countBefore) {
    state.counters["allocs"] = allocationsPerIteration(state, countBefore);
}

bool allocationCheckFailed() { return g_allocationCheckFailed; }
void noteAllocationCheckFailure() { g_allocationCheckFailed = true; }

}  // namespace velmarin::bench

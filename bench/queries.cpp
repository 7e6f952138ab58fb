// queries.cpp - benchmarks of the library's own operations, each timed per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "alloc_count.h"
#include "core/internals.h"
#include "fixtures.h"

namespace velmarin::bench {
namespace {

// Creation and release of the one object: the image copied in, the line
// array allocated, the pulse-pair file read.
void Instance_Release(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count, and
    // each call leaves an instance behind at its end. Without this release the first timed
    // Instance() would find that one instead of creating it.
    CVelmarin::ReleaseInstance();
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CVelmarin::Instance());
        // Released inside the loop, so that the next iteration creates again; the time is that of
        // the pair.
        CVelmarin::ReleaseInstance();
    }
    // Reported, not forbidden: creation has to allocate. It comes before the Instance() call
    // below, whose allocations belong to no iteration.
    reportAllocations(state, before);
    // Creation allocates the object and its line array: a counter that saw
    // nothing here counts nothing anywhere, and the query checks would pass
    // for no reason.
    if (allocationCount() == before) {
        // Noted apart from the skip: the skip only marks this benchmark as failed, which main
        // would count as a comparison not measured (status 4), while a failed allocation check
        // gives status 1.
        noteAllocationCheckFailure();
        state.SkipWithError("operator new is not being counted");
    }
    // The loop ended with a release, so this creates the object once more to look at what it read.
    const CVelmarin* v = CVelmarin::Instance();
    // The label becomes the note of the measurement, and the ratio table puts it after the
    // verdict, as in "met (pulse-pair file NOT read)": a creation that skipped the file is not
    // comparable with a floor that reads it.
    if (CVelmarinAccess::pulsePairSet(*v, 0).numTables == 0) state.SetLabel("pulse-pair file NOT read");
}
// The name is the key by which ratios.cpp finds the time. Change it in both places, or the row
// counts as not measured and the run fails.
BENCHMARK(Instance_Release)->Name("velmarin/Instance+ReleaseInstance");

void CopyConstructor(benchmark::State& state) {
    const CVelmarin& source = *CVelmarin::Instance();
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        // Destroyed at the end of each iteration, so the time covers the destructor too.
        CVelmarin copy(source);
        benchmark::DoNotOptimize(&copy);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(CopyConstructor)->Name("velmarin/copy constructor");

void GetLines(benchmark::State& state, LineRequest r) {
    // Fetched before the count is taken: if this call has to create the object, its allocations
    // must not be charged to the query.
    const CVelmarin* v = CVelmarin::Instance();
    ELEMENT_LINE lines[kOutputRecords];
    int found = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        found = v->getLines(r.z, r.low, r.high, r.beam, false, lines);
        benchmark::DoNotOptimize(found);
        // The count alone does not show that the records were written; the barrier makes the
        // compiler treat them as read.
        benchmark::ClobberMemory();
    }
    // Checked before the counter is set, since adding an entry to the counters can itself
    // allocate.
    requireNoAllocations(state, before);
    state.counters["lines"] = found;
}
// Judged twice: at most 3 times its floor, and at most 1/20 of the xraylib selection, so a
// selection of 2000 ns leaves it 100 ns.
BENCHMARK_CAPTURE(GetLines, iron_narrow, kIronNarrow)->Name("velmarin/getLines Fe narrow");
BENCHMARK_CAPTURE(GetLines, uranium_wide, kUraniumWide)->Name("velmarin/getLines U 0..100000");

void GetPeakIDLines(benchmark::State& state, LineRequest r) {
    const CVelmarin* v = CVelmarin::Instance();
    ELEMENT_LINE lines[kOutputRecords];
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        v->getPeakIDLines(r.z, r.low, r.high, r.beam, lines);
        benchmark::DoNotOptimize(lines);
        benchmark::ClobberMemory();
    }
    requireNoAllocations(state, before);
    int filled = 0;
    // The call returns no count, so a record in use is told by its non-empty name; each adds 1.
    for (const ELEMENT_LINE& line : lines) filled += line.name[0] != '\0';
    state.counters["lines"] = filled;
}
BENCHMARK_CAPTURE(GetPeakIDLines, uranium_wide, kUraniumWide)->Name("velmarin/getPeakIDLines U 0..100000");

// The host's typical request: one window against every element.
void Sweep(benchmark::State& state) {
    const CVelmarin* v = CVelmarin::Instance();
    const LineRequest r = kSweepWindow;
    ELEMENT_LINE lines[kOutputRecords];
    int found = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        // Reset in each iteration, so that the counter shows the lines of one sweep and not of the
        // whole run.
        found = 0;
        for (int z = 1; z <= kSweepLastZ; ++z) {
            // Each element overwrites the records of the one before, hence a barrier after each
            // call and not only after the sweep.
            found += v->getLines(z, r.low, r.high, r.beam, false, lines);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(found);
    }
    requireNoAllocations(state, before);
    state.counters["lines"] = found;
}
// The range in this name is plain text and does not follow kSweepLastZ; the baseline's name
// carries it as well.
BENCHMARK(Sweep)->Name("velmarin/getLines sweep Z=1..95");

void GetLineEnergyByName(benchmark::State& state) {
    CVelmarin* v = CVelmarin::Instance();
    double energy = 0.0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        energy = v->getLineEnergy(kIronNarrow.z, "Ka");
        benchmark::DoNotOptimize(energy);
    }
    requireNoAllocations(state, before);
    state.counters["keV"] = energy;
}
BENCHMARK(GetLineEnergyByName)->Name("velmarin/getLineEnergy Fe \"Ka\"");

void GetLineCodeOfLastName(benchmark::State& state) {
    const CVelmarin* v = CVelmarin::Instance();
    int code = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        code = v->getLineCode(kLastLineName);
        benchmark::DoNotOptimize(code);
    }
    requireNoAllocations(state, before);
    state.counters["code"] = code;
}
BENCHMARK(GetLineCodeOfLastName)->Name("velmarin/getLineCode last name");

void AnalyzeFormulas(benchmark::State& state) {
    CVelmarin* v = CVelmarin::Instance();
    // analyzeFormula takes a writable string: hand it copies it may not change.
    std::vector<std::vector<char>> texts;
    // The + 1 copies the terminating zero too: "Fe2O3" takes 6 chars. The copies are made before
    // the count starts, as they allocate.
    for (const std::string& f : formulas()) texts.emplace_back(f.c_str(), f.c_str() + f.size() + 1);
    stoichData result{};
    int recognised = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        recognised = 0;
        for (std::vector<char>& text : texts) {
            recognised += v->analyzeFormula(text.data(), &result);
            benchmark::DoNotOptimize(result);
        }
    }
    requireNoAllocations(state, before);
    state.counters["recognised"] = recognised;
}
BENCHMARK(AnalyzeFormulas)->Name("velmarin/analyzeFormula table");

void EstimateElements(benchmark::State& state) {
    const CVelmarin* v = CVelmarin::Instance();
    const std::vector<EnergyQuery>& queries = energyQueries();
    // Serves only to keep the calls from being optimised away; it is not reported.
    long sum = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        sum = 0;
        for (const EnergyQuery& q : queries) sum += v->getZ(q.energy, q.family);
        benchmark::DoNotOptimize(sum);
    }
    requireNoAllocations(state, before);
    // The time is for the whole table; divide by this for one call: 2000 ns over 100 calls is 20
    // ns each.
    state.counters["calls"] = static_cast<double>(queries.size());
}
BENCHMARK(EstimateElements)->Name("velmarin/getZ(energy, family) table");

// Reads the shipped file into the instance, as a change of board type does.
void ReadPulsePairFile(benchmark::State& state) {
    CVelmarin* v = CVelmarin::Instance();
    // Obtained ahead of the count, so that any allocation made in forming the path stays out of
    // it.
    const std::string& path = pulsePairFilePath();
    bool ok = false;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        ok = v->readPulsePairDataFile(path.c_str());
        benchmark::DoNotOptimize(ok);
    }
    requireNoAllocations(state, before);
    // A failed read does not fail the benchmark, but the label reaches the verdict column, where
    // it shows that the time is not that of a full read.
    if (!ok) state.SetLabel("file NOT read");
}
BENCHMARK(ReadPulsePairFile)->Name("velmarin/readPulsePairDataFile");

// Forms the path of the pulse-pair file from the library's own path: part of
// every creation, shown on its own to tell where creation's time goes.
void PulsePairFilePath(benchmark::State& state) {
    CVelmarin* v = CVelmarin::Instance();
    char path[260];
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        v->getPulsePairFilePath(path, sizeof path);
        benchmark::DoNotOptimize(path);
    }
    requireNoAllocations(state, before);
    // This row has no baseline and no goal, and such rows leave out the note, so the label appears
    // on the console only.
    if (path[0] == '\0') state.SetLabel("no path");
}
BENCHMARK(PulsePairFilePath)->Name("velmarin/getPulsePairFilePath");

void BestPulsePairTable(benchmark::State& state) {
    CVelmarin* v = CVelmarin::Instance();
    const std::vector<double>& values = thresholdValues();
    int found = 0;
    const std::uint64_t before = allocationCount();
    for (auto _ : state) {
        found = 0;
        // The comparison binds tighter than +=, so this adds 1 for each value that has a table and
        // 0 for a null result.
        for (double value : values) found += v->getBestPulsePairTbl(value, 0) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    requireNoAllocations(state, before);
    state.counters["found"] = found;
    state.counters["calls"] = static_cast<double>(values.size());
}
BENCHMARK(BestPulsePairTable)->Name("velmarin/getBestPulsePairTbl table");

}  // namespace
}  // namespace velmarin::bench

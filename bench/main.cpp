// main.cpp - runs the benchmarks, then prints each operation's ratio to its
// baseline from the same run. Exits non-zero when a query allocated heap
// memory, when a goal was missed, or when a comparison could not be made.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "fixtures.h"
#include "ratios.h"

namespace {

using velmarin::bench::Measurement;
using velmarin::bench::Measurements;

// Keeps what the console shows, and the time of each benchmark: the median
// where repetitions were asked for, else the single run.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) record(run);
        ConsoleReporter::ReportRuns(runs);
    }
    const Measurements& measured() const { return measured_; }

private:
    void record(const Run& run) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) return;
        const std::string name = run.run_name.str();
        if (!median && medians_.count(name) != 0) return;
        if (median) medians_[name] = true;
        Measurement m;
        m.nanoseconds = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto allocs = run.counters.find("allocs");
        if (allocs != run.counters.end()) m.allocations = allocs->second.value;
        m.failed = run.error_occurred;
        m.note = run.error_occurred ? run.error_message : run.report_label;
        measured_[name] = m;
    }

    Measurements measured_;
    std::map<std::string, bool> medians_;
};

std::string commandLine(int argc, char** argv) {
    std::string s;
    for (int i = 0; i < argc; ++i) s += std::string(i ? " " : "") + argv[i];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = commandLine(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int missed = 0;
    int unmeasured = 0;
    const std::string table = velmarin::bench::ratioTable(reporter.measured(), missed, unmeasured);
    std::printf("\nRatios, each against a baseline of this run (%u cores; %s):\n\n%s\n",
                std::thread::hardware_concurrency(), command.c_str(), table.c_str());
    int status = 0;
    if (velmarin::bench::allocationCheckFailed()) {
        std::printf("FAILED: a query allocated heap memory, or allocations were not being counted\n");
        status = 1;
    }
    if (missed > 0) {
        std::printf("FAILED: %d goal(s) missed\n", missed);
        status = status ? status : 3;
    }
    if (unmeasured > 0) {
        std::printf("FAILED: %d comparison(s) not measured\n", unmeasured);
        status = status ? status : 4;
    }
    if (status == 0) std::printf("every goal met, no query allocated\n");
    return status;
}

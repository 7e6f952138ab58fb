// ratios.h - what each operation is compared with, and the goal of the ratio.
#ifndef VELMARIN_BENCH_RATIOS_H
#define VELMARIN_BENCH_RATIOS_H

#include <map>
#include <string>
#include <vector>

namespace velmarin::bench {

// One operation measured against one baseline of the same run.
struct Comparison {
    const char* operation;   // benchmark name of the operation
    const char* baseline;    // benchmark name of its floor or of the peer; null: time only
    double goal;             // the ratio operation / baseline must not exceed this
    double goalNs = 0.0;     // without a baseline: the time must not exceed this (0: no goal)
};

const std::vector<Comparison>& comparisons();

// What one benchmark gave: time per iteration and allocations per iteration.
struct Measurement {
    double nanoseconds = 0.0;
    double allocations = 0.0;
    bool failed = false;
    std::string note;  // label or error message
};

using Measurements = std::map<std::string, Measurement>;

// The comparisons as a Markdown table; counts the goals missed or not measured.
std::string ratioTable(const Measurements& measured, int& missed, int& unmeasured);

}  // namespace velmarin::bench

#endif

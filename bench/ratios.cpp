// ratios.cpp - the table of operation-over-baseline ratios and their goals.
#include "ratios.h"

#include <cstdio>

namespace velmarin::bench {

namespace {

constexpr double kFloorGoal = 3.0;       // within 3x of the data movement
constexpr double kPeerGoal = 1.0 / 20.0;  // at least 20x faster than xraylib
constexpr double kIdentifyGoalNs = 10e6;   // identify: 10 ms per spectrum
constexpr double kLargestGoalNs = 1e9;     // identify on the largest spectrum accepted: under 1 s
constexpr double kLinearGrowthGoal = 4.0;  // 4x the channels: at most 4x the time
constexpr double kMeasuredGoalNs = 50e6;   // identify on a measured 4096-channel fixture: 50 ms
constexpr double kShownOnly = 0.0;         // a ratio shown for scale, with no goal
constexpr double kMatrixStepGoalNs = 20e3;  // one matrix-correction step: 20 us
constexpr double kQuantGoalNs = 10e6;       // one standards-based analysis: 10 ms
constexpr double kMapPixelGoalNs = 20e3;   // maps: 0.02 ms a pixel of 2048 channels, 10 components, one core
constexpr double kMapThreadsGoal = 1.0 / 6.0;  // 8 threads at least 6x as fast as one
constexpr double kMapWholeGoalNs = 1e9;    // a 256 x 256 x 2048 map in 1 s on 8 threads

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string general(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string goalText(double goal) {
    char text[64];
    std::snprintf(text, sizeof text, "<= %.3g", goal);
    return text;
}

std::string row(const Comparison& c, const Measurements& measured, int& missed, int& unmeasured) {
    const auto op = measured.find(c.operation);
    std::string line = std::string("| ") + c.operation + " | ";
    if (c.baseline == nullptr && c.goalNs > 0.0) {
        if (op == measured.end() || op->second.failed) {
            ++unmeasured;
            return line + "- | - | - | - | <= " + general(c.goalNs) + " ns | **not measured** | - |\n";
        }
        const bool met = op->second.nanoseconds <= c.goalNs;
        if (!met) ++missed;
        return line + fixed(op->second.nanoseconds, 1) + " | - | - | - | <= " + general(c.goalNs) + " ns | " +
               (met ? "met" : "**MISSED**") + " | " + general(op->second.allocations) + " |\n";
    }
    if (c.baseline == nullptr) {
        if (op == measured.end() || op->second.failed) return line + "- | - | - | - | - | not measured | - |\n";
        return line + fixed(op->second.nanoseconds, 1) + " | - | - | - | - | part of creation, no goal | " +
               general(op->second.allocations) + " |\n";
    }
    const auto base = measured.find(c.baseline);
    if (op == measured.end() || base == measured.end() || op->second.failed || base->second.failed ||
        base->second.nanoseconds <= 0.0) {
        ++unmeasured;
        std::string why = op != measured.end() && op->second.failed ? op->second.note : "not measured";
        return line + "- | " + c.baseline + " | - | - | " + goalText(c.goal) + " | **" + why + "** | - |\n";
    }
    const double ratio = op->second.nanoseconds / base->second.nanoseconds;
    if (c.goal <= 0.0)
        return line + fixed(op->second.nanoseconds, 1) + " | " + c.baseline + " | " + fixed(base->second.nanoseconds, 1) +
               " | " + fixed(ratio, 3) + " | - | shown, no goal | " + general(op->second.allocations) + " |\n";
    const bool met = ratio <= c.goal;
    if (!met) ++missed;
    line += fixed(op->second.nanoseconds, 1) + " | " + c.baseline + " | " +
            fixed(base->second.nanoseconds, 1) + " | " + fixed(ratio, 3) + " | " +
            goalText(c.goal) + " | " + (met ? "met" : "**MISSED**");
    if (!op->second.note.empty()) line += " (" + op->second.note + ")";
    return line + " | " + general(op->second.allocations) + " |\n";
}

}  // namespace

const std::vector<Comparison>& comparisons() {
    static const std::vector<Comparison> table = {
        {"velmarin/Instance+ReleaseInstance", "floor/memcpy image + read pulse-pair file", kFloorGoal},
        {"velmarin/getPulsePairFilePath", nullptr, 0.0},
        {"velmarin/copy constructor", "floor/memcpy object + catalogue", kFloorGoal},
        {"velmarin/getLines Fe narrow", "floor/zero 86 + read slice Fe", kFloorGoal},
        {"velmarin/getLines U 0..100000", "floor/zero 86 + read slice U", kFloorGoal},
        {"velmarin/getPeakIDLines U 0..100000", "floor/zero 86 + read slice U", kFloorGoal},
        {"velmarin/getLines sweep Z=1..95", "floor/zero 86 + read slice, Z=1..95", kFloorGoal},
        {"velmarin/getLineEnergy Fe \"Ka\"", "floor/zero 86 + read slice Fe", kFloorGoal},
        {"velmarin/getLineCode last name", "floor/read line-name tables", kFloorGoal},
        {"velmarin/analyzeFormula table", "floor/copy formula + read symbols, per formula", kFloorGoal},
        {"velmarin/getZ(energy, family) table", "floor/one quintic per energy", kFloorGoal},
        {"velmarin/readPulsePairDataFile", "floor/read pulse-pair file", kFloorGoal},
        {"velmarin/getBestPulsePairTbl table", "floor/read 7 thresholds, per value", kFloorGoal},
        {"velmarin/getLines Fe narrow", "xraylib/selection Fe narrow", kPeerGoal},
        {"velmarin/getLines U 0..100000", "xraylib/selection U 0..100000", kPeerGoal},
        // Spectrum analysis: under 10 ms per 4096-channel spectrum, and no
        // growth faster than linear in channels (4x the channels, at most
        // 4x the time); the floor, one pass over the channels, for scale.
        {"analysis/identify 4096 channels", nullptr, 0.0, kIdentifyGoalNs},
        {"analysis/identify 4096 channels", "floor/one pass over 4096 channels", kShownOnly},
        {"analysis/identify 4096 channels", "analysis/identify 1024 channels", kLinearGrowthGoal},
        {"analysis/identify 16384 channels", "analysis/identify 4096 channels", kLinearGrowthGoal},
        // Measured fixtures on their own calibration: under 50 ms each.
        {"analysis/identify measured albite 15 kV", nullptr, 0.0, kMeasuredGoalNs},
        {"analysis/identify measured Au 25 kV", nullptr, 0.0, kMeasuredGoalNs},
        // Bounded work: the largest spectrum the limits accept, at the
        // narrowest, the 1 MeV-reaching and the widest channels, under 1 s.
        {"analysis/identify largest spectrum, 0.5 eV channels", nullptr, 0.0, kLargestGoalNs},
        {"analysis/identify largest spectrum, 15.26 eV channels", nullptr, 0.0, kLargestGoalNs},
        {"analysis/identify largest spectrum, 200 eV channels", nullptr, 0.0, kLargestGoalNs},
        // The physical model: one step of the matrix correction of a six-element glass under 20 us.
        {"physics/matrix correction step K412", nullptr, 0.0, kMatrixStepGoalNs},
        // Quantification: one analysis against five standards (fit and correction) under 10 ms.
        {"analysis/quant K412 5 standards", nullptr, 0.0, kQuantGoalNs},
        // Spectrum images: the per-pixel fit on one core and on 8 threads,
        // a whole map, and the floor of one pass over a pixel's channels.
        // (Their names carry the fixed iterations and the per-pixel manual time.)
        {"maps/fit per pixel 2048 ch 10 comp, 1 thread/iterations:5/manual_time", nullptr, 0.0, kMapPixelGoalNs},
        {"maps/fit per pixel 2048 ch 10 comp, 8 threads/iterations:20/manual_time",
         "maps/fit per pixel 2048 ch 10 comp, 1 thread/iterations:5/manual_time", kMapThreadsGoal},
        {"maps/fit 256x256x2048 map, 8 threads/iterations:3", nullptr, 0.0, kMapWholeGoalNs},
        {"maps/fit per pixel 2048 ch 10 comp, 1 thread/iterations:5/manual_time",
         "floor/one pass over a pixel's 2048 channels", kShownOnly},
    };
    return table;
}

std::string ratioTable(const Measurements& measured, int& missed, int& unmeasured) {
    missed = 0;
    unmeasured = 0;
    std::string out =
        "| operation | ns | baseline | baseline ns | ratio | goal | verdict | allocs/call |\n"
        "|---|---:|---|---:|---:|---:|---|---:|\n";
    for (const Comparison& c : comparisons()) out += row(c, measured, missed, unmeasured);
    return out;
}

}  // namespace velmarin::bench

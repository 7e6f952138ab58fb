// pulsepair_view.cpp - the pulse-pair sets seen through the host's queries.
#include "pulsepair_view.h"

#include <algorithm>
#include <climits>

#include "Velmarin.h"

namespace velmarin_app {
namespace {

// Recovers which pulse-pair table applies to which range of values by asking the library's lookup
// alone. viewSet starts at INT_MAX and walks down: lowestValueFor finds where the current table
// stops, and the value just below leads to the next one. Tables are numbered by their distance
// from the one firstTable returns.
constexpr int kMaxCrossovers = 9;

const PULSE_PAIR_TBL* firstTable(CVelmarin& v, int set) { return v.getBestPulsePairTbl(INT_MAX, set); }

// Lowest whole value in [INT_MIN, high] for which the lookup still gives TABLE.
long long lowestValueFor(CVelmarin& v, int set, const PULSE_PAIR_TBL* table, long long high) {
    long long low = INT_MIN;
    if (v.getBestPulsePairTbl(static_cast<double>(low), set) == table) return low;
    while (high - low > 1) {  // invariant: low does not give TABLE, high does
        // With long long the distance from INT_MIN to INT_MAX does not overflow.
        const long long mid = low + (high - low) / 2;
        if (v.getBestPulsePairTbl(static_cast<double>(mid), set) == table)
            high = mid;
        else
            low = mid;
    }
    return high;
}

}  // namespace

std::optional<int> bestTableIndex(CVelmarin& v, double value, int set) {
    const PULSE_PAIR_TBL* base = firstTable(v, set);
    const PULSE_PAIR_TBL* best = v.getBestPulsePairTbl(value, set);
    if (base == nullptr || best == nullptr) return std::nullopt;
    // The pointer difference is an index only while both tables lie in one array.
    return static_cast<int>(best - base);
}

SetView viewSet(CVelmarin& v, int set) {
    SetView view;
    view.set = set;
    view.crossovers = v.getNumCrossOverPoints(set);
    // Keeps the count usable as a length for the copy below: -1 becomes 0, and 12 becomes 9.
    const int points = std::clamp(view.crossovers, 0, kMaxCrossovers);
    const double* keV = v.getArrCrossOverPtsKeV(set);
    view.pointsKeV.assign(keV, keV + points);
    view.size = view.crossovers < 0 ? 0 : points + 1;

    const PULSE_PAIR_TBL* base = firstTable(v, set);
    long long high = INT_MAX;
    std::optional<double> below;
    for (const PULSE_PAIR_TBL* t = base; t != nullptr;) {
        const long long from = lowestValueFor(v, set, t, high);
        view.ranges.push_back({static_cast<int>(t - base), static_cast<double>(from), below, t});
        // Nothing lies below INT_MIN, so this was the last range.
        if (from == INT_MIN) break;
        below = static_cast<double>(from);
        high = from - 1;
        t = v.getBestPulsePairTbl(static_cast<double>(high), set);
    }
    return view;
}

}  // namespace velmarin_app

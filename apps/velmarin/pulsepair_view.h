// pulsepair_view.h - what a host sees of the two pulse-pair sets: the crossover
// points, and which table the lookup gives for which range of values.
#ifndef VELMARIN_APP_PULSEPAIR_VIEW_H
#define VELMARIN_APP_PULSEPAIR_VIEW_H

#include <optional>
#include <vector>

class CVelmarin;
struct PULSE_PAIR_TBL;

namespace velmarin_app {

// One table as the lookup reaches it: every value from fromValue up to (and
// not including) the previous range's fromValue selects table INDEX.
struct TableRange {
    int index = 0;  // position of the table in its set, as in the file
    double fromValue = 0.0;
    std::optional<double> belowValue;  // none for the range that runs to every larger value
    const PULSE_PAIR_TBL* table = nullptr;
};

struct SetView {
    int set = 0;
    int crossovers = 0;  // as the library gives it; negative when the file says so
    std::vector<double> pointsKeV;
    int size = 0;  // rows and columns of each table: crossovers + 1
    std::vector<TableRange> ranges;  // from the largest values down
};

// The lookup's answer for every value, found by asking the lookup itself:
// thresholds are whole numbers, and the first table whose threshold is not
// above a value can only move to later tables as the value falls.
SetView viewSet(CVelmarin& v, int set);

// Position in the set of the table the lookup gives for VALUE, or none.
std::optional<int> bestTableIndex(CVelmarin& v, double value, int set);

}  // namespace velmarin_app

#endif

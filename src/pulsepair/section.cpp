// section.cpp - reading one section of the pulse-pair file.
#include "pulsepair/section.h"

#include <algorithm>

#include "pulsepair/fields.h"

namespace velmarin::pulsepair {

namespace {

constexpr int kMostCrossOverPoints = 9;
constexpr int kMostTables = 7;

// A threshold line, then N + 1 lines that are rows whether they qualify or
// not: a row line that does not qualify leaves its row as it was. The file
// lies row by row; the table keeps it column by column (values[column][row]).
void readTable(LineReader& in, int crossOverPoints, std::int32_t& threshold, PULSE_PAIR_TBL& table) {
    if (in.nextQualifying()) threshold = labelledInteger(in.text());
    for (int row = 0; row <= crossOverPoints; ++row) {
        if (!in.next()) return;
        if (!in.qualifies()) continue;
        double values[kMostValuesPerLine];
        const int stored = readValueLine(in.text(), crossOverPoints + 1, values);
        for (int column = 0; column < stored; ++column) table.values[column][row] = values[column];
    }
}

}  // namespace

void readSection(LineReader& in, PULSE_PAIR_SET& set) {
    set.numCrossOverPoints = 0;
    set.numTables = 0;
    if (in.nextQualifying()) set.numCrossOverPoints = std::min(labelledInteger(in.text()), kMostCrossOverPoints);
    const int points = set.numCrossOverPoints;

    if (in.nextQualifying()) {  // consumed even when no point is wanted from it
        double values[kMostValuesPerLine];
        const int stored = readValueLine(in.text(), points, values);
        std::copy(values, values + stored, set.crossOverPtsKeV);
    }

    if (in.nextQualifying()) set.numTables = std::min(labelledInteger(in.text()), kMostTables);
    for (int t = 0; t < set.numTables; ++t) readTable(in, points, set.thresholds[t], set.tables[t]);
}

}  // namespace velmarin::pulsepair

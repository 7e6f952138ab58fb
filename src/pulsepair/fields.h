// fields.h - the two kinds of data line in the pulse-pair file.
#ifndef VELMARIN_PULSEPAIR_FIELDS_H
#define VELMARIN_PULSEPAIR_FIELDS_H

#include <cstdint>

namespace velmarin::pulsepair {

// Most values one line gives: a table row of 9 crossover points + 1 columns.
constexpr int kMostValuesPerLine = 10;

// "label,123": the integer after the first comma; whatever stands before it
// is a free label. A line without a comma gives 0.
std::int32_t labelledInteger(const char* line);

// "1.5,2.5,4": up to wanted values (at most kMostValuesPerLine) from the
// comma-separated fields of line into values[0], values[1], ... Text behind a
// field's number is ignored, and a ';' ends the line's data. Returns how many
// values were stored; places behind them are not written.
int readValueLine(const char* line, int wanted, double* values);

}  // namespace velmarin::pulsepair

#endif

// section.h - one section of the pulse-pair file into one pulse-pair set.
#ifndef VELMARIN_PULSEPAIR_SECTION_H
#define VELMARIN_PULSEPAIR_SECTION_H

#include "Velmarin.h"
#include "pulsepair/line_reader.h"

namespace velmarin::pulsepair {

// Reads the next section from in into set: crossover count (at most 9),
// crossover points, table count (at most 7), then per table its threshold and
// exactly N + 1 row lines. Both counts start at 0; every value the file does
// not reach keeps what it held. Negative counts stay as read.
void readSection(LineReader& in, PULSE_PAIR_SET& set);

}  // namespace velmarin::pulsepair

#endif

// formula.h - a formula's answer from the library as the front ends (the tool,
// the Python package) present it.
#ifndef VELMARIN_ANALYSIS_FORMULA_H
#define VELMARIN_ANALYSIS_FORMULA_H

#include "Velmarin.h"

namespace velmarin::analysis {

// Whether the weight of an analyzeFormula result means something: an atom was
// counted, and every counted element has an atomic weight (for one without,
// the library adds nothing to the weight, so the sum would be too small).
bool formulaWeightKnown(const CVelmarin& v, const stoichData& r);

}  // namespace velmarin::analysis

#endif

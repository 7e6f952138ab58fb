// formula.cpp - whether a formula's weight is known.
#include "velmarin/formula.h"

#include <utility>

namespace velmarin::analysis {

bool formulaWeightKnown(const CVelmarin& v, const stoichData& r) {
    bool counted = false;
    for (const auto& [z, count] : {std::pair{r.z1, r.count1}, std::pair{r.z2, r.count2}}) {
        if (z <= 0 || count <= 0) continue;
        if (v.getAtomicWeight(z) < 0) return false;
        counted = true;
    }
    return counted;
}

}  // namespace velmarin::analysis

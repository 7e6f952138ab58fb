// DEVELOPMENT ONLY: no matrix correction.
#include "Velmarin.h"
#include "catalogue.h"
#include "quant/correction.h"
namespace velmarin::analysis::quant {
double takeoffDeg(const Spectrum& s) { return s.elevationDeg.value_or(35.0); }
Corrected compositionFromKRatios(const std::vector<KRatio>& kr, const Measurement&, OxygenMode) {
    Corrected c;
    for (const KRatio& k : kr) {
        double cs = 0;
        for (auto& e : k.standard) if (elementZ(e.symbol) == k.z) cs = e.massFraction;
        c.massFractions.push_back(k.k * cs);
    }
    c.iterations = 1;
    return c;
}
FamilyEmission pureEmission(int, int, const Measurement&, const Spectrum&) { return {1.0, {}}; }
double atomicWeight(int z) { return CVelmarin::Instance()->getAtomicWeight(z); }
}

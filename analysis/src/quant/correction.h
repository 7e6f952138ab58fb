// correction.h - what quantification asks of the physical model: the
// take-off angle, the composition from k-ratios (the matrix correction), the
// intensity a pure element emits and the detector records (standardless),
// and atomic weights.
#ifndef VELMARIN_ANALYSIS_QUANT_CORRECTION_H
#define VELMARIN_ANALYSIS_QUANT_CORRECTION_H

#include <optional>
#include <string>
#include <vector>

#include "velmarin/quant.h"

namespace velmarin::analysis::quant {

// A specimen's measurement: beam, take-off angle and its conductive coat.
struct Measurement {
    double beamEv = 0.0;
    double takeoffDeg = 0.0;
    std::optional<HeaderMaterial> coating;
};

// The take-off angle of SPECTRUM (its elevation with the stage tilts).
double takeoffDeg(const Spectrum& spectrum);

// One measured k-ratio: the element's family against a standard.
struct KRatio {
    int z = 0;
    int shell = 0;  // 0 K, 1 L, 2 M
    double k = 0.0;
    std::vector<ElementMassFraction> standard;
    Measurement standardMeasurement;
};

struct Corrected {
    std::vector<double> massFractions;  // per k-ratio, in their order
    // Oxygen by stoichiometry: its mass fraction (0 when measured or absent).
    double oxygen = 0.0;
    int iterations = 0;
};

// The composition whose computed k-ratios are KRATIOS (unnormalised).
Corrected compositionFromKRatios(const std::vector<KRatio>& kratios, const Measurement& unknown, OxygenMode oxygen);

// Photons of the family SHELL of element Z that a pure, bulk specimen emits
// per incident electron per steradian towards the detector and the detector
// records (its efficiency at the lines), summed over the family's lines; and
// the share of each catalogue line of the family in it (by line name).
struct FamilyEmission {
    double photonsPerElectronSr = 0.0;
    std::vector<std::pair<std::string, double>> lineShares;
};
FamilyEmission pureEmission(int z, int shell, const Measurement& m, const Spectrum& detector);

// Detected photons per electron per steradian of family SHELL of Z in the
// specimen of composition COMPOSITION (by Z, mass fractions), relative to the
// pure element's: the model's k-ratio.
double modelKRatio(const std::vector<std::pair<int, double>>& composition, int z, int shell, const Measurement& m);

double atomicWeight(int z);

}  // namespace velmarin::analysis::quant

#endif

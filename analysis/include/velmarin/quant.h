// quant.h - quantitative analysis of a measured EDS spectrum: k-ratios by the
// filter fit against the standards' measured spectra (or against spectra the
// physical model computes, standardless), and the composition in mass
// fractions through the matrix correction.
//
// Thread safety as analysis.h: quantify() reads the catalogue snapshot and
// the physical model's tables only, and may run on several threads at once.
#ifndef VELMARIN_ANALYSIS_QUANT_H
#define VELMARIN_ANALYSIS_QUANT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

namespace velmarin::analysis {

// A composition as the user writes it: a formula ("Al2O3", "CaF2",
// "Ca(OH)2") or mass fractions ("Al:0.5293,O:0.4707"), which must sum to
// within 0.5 % of 1 (fractions are not silently renormalised). Throws
// AnalysisError naming what it could not read.
std::vector<ElementMassFraction> parseComposition(const std::string& text);

// A standard: its measured spectrum and its composition in mass fractions.
struct QuantStandard {
    std::string name;   // shown as the standard's name (a file name)
    Spectrum spectrum;
    std::vector<ElementMassFraction> composition;
};

enum class OxygenMode {
    Measured,       // O is fitted and quantified like any element
    Stoichiometry,  // O from the cations' default valences (not fitted for its amount)
};

struct QuantOptions {
    // Beam energy in eV; absent: the unknown's #BEAMKV (AnalysisError without).
    std::optional<double> beamEv;
    // Detector FWHM at Mn K-alpha; absent: estimated from the unknown.
    std::optional<double> resolutionEv;
    Detector detector = Detector::Si;
    // Elements (Z) to quantify; empty: those identify() finds in the unknown,
    // without the excluded ones.
    std::vector<int> elements;
    // Elements never quantified (a coat's C); they are still fitted, so that
    // their peaks take nothing from their neighbours'.
    std::vector<int> exclude;
    OxygenMode oxygen = OxygenMode::Measured;
    // References computed from the model instead of the standards' spectra.
    bool standardless = false;
    // The unknown's conductive coat, element symbol and thickness in nm, in
    // place of its ##CONDCOATING (a thickness of 0: uncoated).
    std::optional<std::pair<std::string, double>> coating;
    // The matrix correction with the fluorescence the continuum excites
    // (false: characteristic fluorescence only).
    bool continuumFluorescence = true;
    // Relative standard deviation of one reading of the probe current (e.g.
    // 0.0016 for a meter whose readings step by 0.16 %). Each spectrum's dose
    // carries it, the unknown's and each standard's apart: it moves all the
    // k-ratios of a spectrum alike, so it enters the sigma of the unnormalised
    // mass fractions and hardly that of the normalised ones. Absent: the
    // sigma is the counting statistics' alone.
    std::optional<double> probeCurrentRelativeSigma;
    // The detector's dead layer in nm (e.g. measured once on a pure
    // element's spectrum, whose standardless analysis reports it), in place
    // of a measurement on the unknown, the header's and the default. Only
    // standardless results depend on it.
    std::optional<double> deadLayerNm;
};

// One quantified element.
struct QuantElement {
    int z = 0;
    std::string symbol;
    std::string line;       // the family's principal line, "Ka", "La", "Ma"
    double kRatio = 0.0;    // against the standard's intensity (standardless: the pure element's, computed)
    double kRatioSigma = 0.0;
    std::string standard;   // the standard's name ("" standardless and by stoichiometry)
    double massFraction = 0.0;  // unnormalised (normalised when the analysis is: no dose, standardless)
    double massFractionSigma = 0.0;
    double normalizedMassFraction = 0.0;
    double normalizedMassFractionSigma = 0.0;  // through the normalisation, from the same covariance
    double atomicFraction = 0.0;
    bool byStoichiometry = false;
};

// An element the analysis fitted but did not quantify, and why.
struct QuantSkipped {
    int z = 0;
    std::string symbol;
    std::string reason;  // "excluded", "no standard"
};

struct Quantification {
    std::string method;  // "standards" or "standardless"
    double beamEv = 0.0;
    double takeoffDeg = 0.0;
    std::vector<QuantElement> elements;  // by atomic number
    std::vector<QuantSkipped> skipped;   // by atomic number
    double analyticalTotal = 0.0;  // the sum of the unnormalised mass fractions (standardless: of the raw ones)
    int iterations = 0;            // of the matrix correction
    // Whether k-ratios are per unit dose (live time x probe current of
    // every spectrum); without it the composition is normalised to 1.
    bool perDose = false;
    bool normalized = false;  // massFraction was normalised to a total of 1
    std::vector<std::string> notes;  // what the analyst should know: normalisation, a missing current
    Resolution resolution;
    // The unknown's own ##D2STDCMP (a certified material's composition): for
    // comparison only, never used.
    std::optional<HeaderMaterial> certified;
};

// The composition of UNKNOWN. Standards-based unless options.standardless;
// then STANDARDS are not used. Throws AnalysisError for what leaves nothing to
// quantify: no beam energy, an element without a standard when the elements
// were named, a standard of another beam energy or channel width (or one not
// covering the unknown's range), no element. A standard of another offset or
// gain is aligned onto the unknown's channels, one whose lines lie a few eV
// from the unknown's onto its lines; the notes say so.
Quantification quantify(const Spectrum& unknown, const std::vector<QuantStandard>& standards,
                        const QuantOptions& options = {});

}  // namespace velmarin::analysis

#endif

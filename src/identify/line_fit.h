// line_fit.h - which fitted polynomial, offset and energy estimate the element
// behind a line energy, and the fixed answers that replace the fits at low energies.
#ifndef VELMARIN_LINE_FIT_H
#define VELMARIN_LINE_FIT_H

namespace velmarin {

// Line families: K, L, M, and K lines above 25000 eV (which follow a fit of their own).
constexpr int kFamilyK = 0;
constexpr int kFamilyL = 1;
constexpr int kFamilyM = 2;
constexpr int kFamilyHighK = 3;

// Z as a polynomial of degree 5 in the line energy in eV, highest power first.
constexpr int kFitDegree = 5;
constexpr double kLineFits[4][kFitDegree + 1] = {
    {3.07909e-20, -2.13956e-15, 5.64489e-11, -7.29545e-07, 0.00619615, 5.06957},
    {2.63374e-19, -1.18407e-14, 2.11258e-10, -1.99105e-06, 0.0142498, 17.5296},
    {0.0, 0.0, 5.8246e-10, -5.58403e-06, 0.029565, 35.8574},  // a cubic
    {2.530488e-24, -1.078501e-18, 1.935153e-13, -2.0017e-08, 0.00162901, 18.91213},
};

// Smallest and largest Z an estimate may give, by the family the caller named.
constexpr int kMinimumZ[4] = {4, 20, 38, 3};
constexpr int kMaximumZ = 103;

// The fit chosen for one energy: its row, the offset added to its value, and
// the energy it is evaluated at.
struct LineFit {
    int row;
    double offset;
    int energy;
};

// family must be 0..3. Every comparison is on the int energy, so nothing can overflow.
inline LineFit lineFitFor(int energy, int family) {
    LineFit fit{family, 0.26, energy};
    if (energy > 25000 && fit.row == kFamilyK) fit.row = kFamilyHighK;
    if (energy < 950 && fit.row == kFamilyL) fit.offset = 0.0;
    if (fit.row == kFamilyK && energy > 1200 && energy < 1300) fit.offset = 0.4;
    // Lines between 651 and 659 eV sit too high on the L fit.
    if (fit.row == kFamilyL && energy > 650 && energy < 660) fit.energy = energy - 15;
    return fit;
}

// Below a few hundred eV the fits are unreliable and fixed answers take their
// place; 0 when the fit applies. The M answer below 350 eV is 1 by design.
inline int fixedAnswer(const LineFit& fit) {
    const int e = fit.energy;
    switch (fit.row) {
    case kFamilyK:
        if (e >= 310) return 0;
        return e < 160 ? 4 : e < 215 ? 5 : 6;
    case kFamilyL:
        if (e >= 280) return 0;
        return e < 159 ? 16 : e < 220 ? 17 : 19;
    case kFamilyM:
        if (e >= 475) return 0;
        if (e < 350) return 1;
        return e < 375 ? 49 : e < 405 ? 50 : e < 435 ? 51 : 52;
    default:
        return 0;
    }
}

}  // namespace velmarin

#endif

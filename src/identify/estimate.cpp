// estimate.cpp - the element behind a line energy of a given family.
#include "Velmarin.h"
#include "identify/line_fit.h"

using velmarin::LineFit;

// Horner's scheme. The build never fuses a multiply with an add, so each step
// is rounded on its own and every platform gets the same estimate.
double CVelmarin::evalPoly(double x, const double* coefficients, int degree) const {
    double r = coefficients[0];
    for (int i = 1; i <= degree; ++i) r = r * x + coefficients[i];
    return r;
}

int CVelmarin::getZ(int energy, int family) const {
    if (family < velmarin::kFamilyK || family > velmarin::kFamilyHighK) return -1;
    const LineFit fit = velmarin::lineFitFor(energy, family);
    const int fixed = velmarin::fixedAnswer(fit);
    if (fixed != 0) return fixed;
    const double value = evalPoly(static_cast<double>(fit.energy), velmarin::kLineFits[fit.row],
                                  velmarin::kFitDegree) + fit.offset;
    // Compare before converting: the value can lie far outside the int range.
    // The bounds are whole numbers above zero, so comparing the value itself
    // gives what comparing its integer part would: its integer part exceeds
    // 103 exactly when the value reaches 104, and lies below a minimum exactly
    // when the value does. The conversion then cuts toward zero.
    if (value >= velmarin::kMaximumZ + 1 || value < velmarin::kMinimumZ[family]) return -1;
    return static_cast<int>(value);
}

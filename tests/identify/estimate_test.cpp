// estimate_test.cpp - the element behind a line energy, the fit chosen for an
// energy, and the polynomial evaluation.
#include <gtest/gtest.h>

#include <climits>

#include "Velmarin.h"
#include "core/internals.h"
#include "identify/line_fit.h"

namespace {

const CVelmarin& velmarin() { return *CVelmarin::Instance(); }

struct EnergyCase {
    int energy;
    int family;
    int z;
};

void expectEstimates(const EnergyCase* begin, const EnergyCase* end) {
    for (const EnergyCase* c = begin; c != end; ++c)
        EXPECT_EQ(velmarin().getZ(c->energy, c->family), c->z) << c->energy << " eV, family " << c->family;
}

TEST(GetZByEnergy, ExamplesOverTheFamilies) {
    const EnergyCase cases[] = {
        {108, 0, 4}, {277, 0, 6},              // fixed answers
        {310, 0, 7}, {1041, 0, 11}, {1254, 0, 12}, {1486, 0, 13},
        {6398, 0, 26}, {8046, 0, 29},          // Fe and Cu K-alpha
        {25000, 0, 51}, {25001, 0, 50},        // row 0, then row 3
        {25272, 0, 50}, {59315, 0, 74},        // Sn (estimated 50) and W K-alpha
        {150000, 0, -1},
        {183, 1, 17}, {280, 1, 21}, {341, 1, 22}, {650, 1, 26}, {655, 1, 25},
        {930, 1, 29}, {950, 1, 29}, {9712, 1, 79},  // Cu and Au L-alpha
        {349, 2, 1}, {474, 2, 52}, {475, 2, 48},
        {2122, 2, 79}, {3171, 2, 92},          // Au and U M-alpha
        {2000, 3, 22},
    };
    expectEstimates(std::begin(cases), std::end(cases));
}

TEST(GetZByEnergy, BordersOfTheFixedAnswersAndFits) {
    const EnergyCase cases[] = {
        {159, 0, 4}, {160, 0, 5}, {214, 0, 5}, {215, 0, 6}, {309, 0, 6}, {310, 0, 7},
        {158, 1, 16}, {159, 1, 17}, {219, 1, 17}, {220, 1, 19}, {279, 1, 19}, {280, 1, 21},
        {349, 2, 1}, {350, 2, 49}, {374, 2, 49}, {375, 2, 50}, {404, 2, 50}, {405, 2, 51},
        {434, 2, 51}, {435, 2, 52}, {474, 2, 52}, {475, 2, 48},
        {650, 1, 26}, {655, 1, 25}, {660, 1, 26},  // 651..659 shifted down by 15 eV
        {1200, 0, 11}, {1201, 0, 11}, {1299, 0, 12}, {1300, 0, 12},
        {1212, 0, 12},                             // the offset 0.4 lifts it from 11
        {1211, 0, 11},
    };
    expectEstimates(std::begin(cases), std::end(cases));
}

// Estimates of 100 to 103 are answered; the first energy beyond gives -1.
TEST(GetZByEnergy, EstimatesUpTo103) {
    const EnergyCase cases[] = {
        {119627, 0, 99}, {119628, 0, 100}, {130713, 0, 103}, {130714, 0, -1},
        {15677, 1, 99}, {15678, 1, 100}, {16446, 1, 103}, {16447, 1, -1},
        {3816, 2, 99}, {3817, 2, 100}, {4129, 2, 103}, {4130, 2, -1},
    };
    expectEstimates(std::begin(cases), std::end(cases));
}

TEST(GetZByEnergy, FamiliesAndEnergiesOutOfRange) {
    const EnergyCase cases[] = {
        {2000, 3, 22}, {0, 3, 19},             // row 3 directly: no fixed answers
        {300, 3, 19},                          // below the K fixed-answer limit, still the fit
        {0, 0, 4}, {0, 1, 16}, {0, 2, 1},      // zero and negative energies: fixed answers
        {-1, 0, 4}, {-1, 1, 16}, {-1, 2, 1},
        {INT_MIN, 0, 4}, {INT_MIN, 1, 16}, {INT_MIN, 2, 1},
        {INT_MIN, 3, -1},                      // far below every minimum
        {INT_MAX, 0, -1}, {INT_MAX, 1, -1}, {INT_MAX, 2, -1}, {INT_MAX, 3, -1},
        {6398, 4, -1}, {6398, -1, -1}, {6398, INT_MIN, -1}, {6398, INT_MAX, -1},
        {0, 4, -1}, {INT_MAX, -1, -1},
        {-8872, 3, 3},                         // value 3.002: the family 3 minimum
        {-8873, 3, -1},                        // value 2.99997 is cut to 2, below the minimum
        {-30000, 3, -1},                       // value -53.9 is cut toward zero to -53
    };
    expectEstimates(std::begin(cases), std::end(cases));
}

// The fit chosen for an energy, including the borders where only the offset
// or the evaluated energy changes and the estimate happens not to.
TEST(LineFitFor, RowOffsetAndEnergy) {
    const struct { int energy, family, row; double offset; int evaluatedAt; } cases[] = {
        {1200, 0, 0, 0.26, 1200}, {1201, 0, 0, 0.4, 1201},
        {1299, 0, 0, 0.4, 1299}, {1300, 0, 0, 0.26, 1300},
        {1250, 3, 3, 0.26, 1250},              // the 0.4 offset is for the K fit only
        {949, 1, 1, 0.0, 949}, {950, 1, 1, 0.26, 950},
        {650, 1, 1, 0.0, 650}, {651, 1, 1, 0.0, 636}, {659, 1, 1, 0.0, 644}, {660, 1, 1, 0.0, 660},
        {655, 3, 3, 0.26, 655}, {655, 0, 0, 0.26, 655},  // the shift is for L only
        {25000, 0, 0, 0.26, 25000}, {25001, 0, 3, 0.26, 25001},
        {30000, 1, 1, 0.26, 30000}, {30000, 2, 2, 0.26, 30000},  // only K switches
        {INT_MAX, 0, 3, 0.26, INT_MAX}, {INT_MIN, 1, 1, 0.0, INT_MIN},
    };
    for (const auto& c : cases) {
        const velmarin::LineFit fit = velmarin::lineFitFor(c.energy, c.family);
        SCOPED_TRACE(std::to_string(c.energy) + " eV, family " + std::to_string(c.family));
        EXPECT_EQ(fit.row, c.row);
        EXPECT_EQ(fit.offset, c.offset);
        EXPECT_EQ(fit.energy, c.evaluatedAt);
    }
}

// Fit value plus offset, to four decimals, for the energies that use a fit.
TEST(LineFitFor, ValuesOfTheFits) {
    const struct { int energy, family; double value; } cases[] = {
        {310, 0, 7.1819}, {1041, 0, 11.0504}, {1254, 0, 12.1984}, {1486, 0, 13.1011},
        {6398, 0, 26.6379}, {8046, 0, 29.4290}, {25000, 0, 51.2085}, {25001, 0, 50.0148},
        {25272, 0, 50.2657}, {59315, 0, 74.2636}, {150000, 0, 112.4231},
        {280, 1, 21.3680}, {341, 1, 22.1655}, {650, 1, 26.0067}, {655, 1, 25.8874},
        {930, 1, 29.2211}, {950, 1, 29.7017}, {9712, 1, 79.3204},
        {475, 2, 48.9633}, {2122, 2, 79.2756}, {3171, 2, 92.2911},
        {2000, 3, 22.3516},
    };
    for (const auto& c : cases) {
        const velmarin::LineFit fit = velmarin::lineFitFor(c.energy, c.family);
        const double value =
            CVelmarinAccess::evalPoly(velmarin(), fit.energy, velmarin::kLineFits[fit.row], velmarin::kFitDegree) +
            fit.offset;
        EXPECT_NEAR(value, c.value, 5e-5) << c.energy << " eV, family " << c.family;
    }
}

TEST(EvalPoly, HornerRoundedAtEveryStep) {
    const double quadratic[] = {2.0, -3.0, 1.0};  // 2x^2 - 3x + 1
    EXPECT_EQ(CVelmarinAccess::evalPoly(velmarin(), 5.0, quadratic, 2), 36.0);
    EXPECT_EQ(CVelmarinAccess::evalPoly(velmarin(), 5.0, quadratic, 0), 2.0);   // degree 0: c[0]
    EXPECT_EQ(CVelmarinAccess::evalPoly(velmarin(), 5.0, quadratic, -1), 2.0);  // below 1: c[0]

    // (1 + 2^-30)^2 is 1 + 2^-29 + 2^-60; rounded to double it loses the 2^-60,
    // so the rounded product minus (1 + 2^-29) is exactly 0. A fused
    // multiply-add would keep 2^-60.
    const double a = 1.0 + 0x1p-30;
    const double line[] = {a, -(1.0 + 0x1p-29)};
    EXPECT_EQ(CVelmarinAccess::evalPoly(velmarin(), a, line, 1), 0.0);
}

}  // namespace

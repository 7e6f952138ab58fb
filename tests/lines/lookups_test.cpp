// lookups_test.cpp - element, line-name and shell lookups, by member.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Velmarin.h"
#include "core/image_format.h"

namespace {

namespace img = velmarin::image;

const CVelmarin& velmarin() { return *CVelmarin::Instance(); }

TEST(GetElementName, SymbolsAndOutOfRange) {
    const struct { int z; const char* symbol; } cases[] = {
        {1, "H "},       // one-letter symbols keep their blank
        {26, "Fe"}, {92, "U "}, {img::kTabulatedElements + 1, "Bk"},  // Bk has a symbol but no weight
        {img::kElements, "Es"},      // last element of the table
        {0, ""}, {img::kElements + 1, ""}, {-1, ""}, {INT_MIN, ""}, {INT_MAX, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(velmarin().getElementName(c.z), c.symbol) << "Z = " << c.z;
}

TEST(GetAtomicWeight, RangeIsOneTo96) {
    const struct { int z; double weight; } cases[] = {
        {1, 1.008}, {26, 55.847}, {img::kTabulatedElements, 247.0},
        {img::kTabulatedElements + 1, -1.0},  // symbol, but no weight
        {0, -1.0}, {INT_MIN, -1.0}, {INT_MAX, -1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(velmarin().getAtomicWeight(c.z), c.weight) << "Z = " << c.z;
}

TEST(GetLineName, CodesOfBothTablesAndTheGapBetweenThem) {
    const struct { int code; const char* name; } cases[] = {
        {0, "Ka"}, {85, "L23-M"}, {img::kCodeGeKaEscape, "Ge-Ka ESC"}, {img::kCodeSum, "Sum"},
        {90, "Ka1"}, {96, "Mz1"}, {99, "SkA4"},  // 90..99 read the second table's first entries
        {img::kFirstExtCode, "Ka1"}, {img::kLastLineCode, "SmG`"},
        {-1, ""}, {img::kLastLineCode + 1, ""}, {INT_MIN, ""}, {INT_MAX, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(velmarin().getLineName(c.code), c.name) << "code " << c.code;
}

TEST(GetLineCode, WholeCaseSensitiveNamesAndSkippedCodes) {
    const struct { const char* name; int code; } cases[] = {
        {"Ka", 0}, {"Ka1", 100},  // 100, not the alias 90
        {"L23-M", 85}, {"SkA4", 109}, {"SmG`", img::kLastLineCode},
        {"ka", -1}, {"Ka ", -1}, {"K", -1}, {"", -1},        // whole strings, case-sensitive
        {"Sum", -1}, {"Si-ESC", -1}, {"Ge-Kb ESC", -1},     // artefacts are never answered
        {"Ka1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(velmarin().getLineCode(c.name), c.code) << '"' << c.name << '"';
    EXPECT_EQ(velmarin().getLineCode(nullptr), -1);
}

TEST(GetLineShell, FirstLetterMinusK) {
    const struct { int code; int shell; } cases[] = {
        {0, 0}, {4, 2}, {85, 1}, {75, 3}, {102, 1},
        {img::kCodeSiEscape, 8}, {img::kCodeSum, 8}, {img::kFirstSatelliteCode, 8},  // 'S': escape, sum, satellites
        {img::kCodeGeKaEscape, -4}, {img::kCodeGeKbEscape, -4},                     // 'G'
        {-1, -1}, {img::kLastLineCode + 1, -1}, {INT_MIN, -1}, {INT_MAX, -1},  // outside 0..4 for no line
    };
    for (const auto& c : cases) EXPECT_EQ(velmarin().getLineShell(c.code), c.shell) << "code " << c.code;
}

TEST(GetPrincipleLinekeV, StoredValuesAndSentinels) {
    const struct { int z; int kind; double keV; } cases[] = {
        {26, 0, 6.4}, {29, 0, 8.041}, {79, 2, 2.123}, {92, 1, 13.613},
        {img::kTabulatedElements, 0, 108.754},  // 96 is inside this table's range
        {26, 2, -1.0},                // a stored 0.0: iron has no M-alpha
        {26, 3, -1.0}, {26, -1, -1.0}, {img::kTabulatedElements + 1, 0, -1.0}, {0, 0, -1.0},
        {INT_MIN, 0, -1.0}, {26, INT_MAX, -1.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmarin().getPrincipleLinekeV(c.z, c.kind), c.keV) << "Z = " << c.z << " kind " << c.kind;
}

TEST(GetEdgeEnergieskeV, NineValuesForOneTo95AndZerosOtherwise) {
    const struct { int z; double edges[9]; } cases[] = {
        {26, {7.112, 0.846, 0.721, 0.708, 0, 0, 0, 0, 0}},
        {79, {80.725, 14.353, 13.734, 11.919, 3.425, 3.148, 2.743, 2.291, 2.206}},
        {img::kSelectableElements + 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},  // the table's row 96 is never handed out
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {INT_MIN, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {INT_MAX, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        double out[11];
        for (double& v : out) v = NAN;
        velmarin().getEdgeEnergieskeV(c.z, out + 1);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i + 1], c.edges[i]) << "Z = " << c.z << " edge " << i;
        EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[10])) << "wrote outside the nine values";
    }
}

TEST(GetShellEnergykeV, EdgesAndEstimatedOuterShells) {
    const struct { int z; int shell; double keV; double tolerance; } cases[] = {
        {26, 0, 7.112, 0}, {26, 1, 0.708, 0},    // L is the L3 edge, not L1 (0.846)
        {26, 2, 0.0, 0},                          // no M5 edge
        {26, 3, -0.111291, 1e-6}, {26, 4, -0.086898, 1e-6},  // negative: cannot be excited
        {79, 3, 0.089575, 1e-6}, {79, 4, -0.007465, 1e-6},
        {92, 3, 0.382841, 1e-6}, {92, 4, 0.102061, 1e-6},
        {img::kSelectableElements + 1, 0, 0.0, 0},  // 95, not 96, is the last element here
        {0, 5, 0.0, 0}, {INT_MIN, 0, 0.0, 0},     // Z is tested before the shell
        {26, 5, -1.0, 0}, {26, -1, -1.0, 0}, {26, INT_MAX, -1.0, 0}, {26, INT_MIN, -1.0, 0},
    };
    for (const auto& c : cases) {
        const double got = velmarin().getShellEnergykeV(c.z, c.shell);
        if (c.tolerance == 0)
            EXPECT_EQ(got, c.keV) << "Z = " << c.z << " shell " << c.shell;
        else
            EXPECT_NEAR(got, c.keV, c.tolerance) << "Z = " << c.z << " shell " << c.shell;
    }
    double edges[img::kEdgesPerElement];  // Z = 95 is inside the range: its K and M5 edges come back
    constexpr int last = img::kSelectableElements;
    velmarin().getEdgeEnergieskeV(last, edges);
    EXPECT_GT(velmarin().getShellEnergykeV(last, 0), 0.0);
    EXPECT_EQ(velmarin().getShellEnergykeV(last, 0), edges[0]);
    EXPECT_EQ(velmarin().getShellEnergykeV(last, 2), edges[8]);
}

// The N and O estimates use tabulated powers of Z so every platform gets the
// same bits; on this platform they are exactly what the standard pow gives.
TEST(GetShellEnergykeV, OuterShellsMatchTheStandardPower) {
#if defined(_WIN32)
    GTEST_SKIP() << "the table holds the build machine's correctly rounded powers; this runtime's pow may differ";
#endif
    for (int z = 1; z <= img::kSelectableElements; ++z) {
        const double m5 = velmarin().getShellEnergykeV(z, 2);
        EXPECT_EQ(velmarin().getShellEnergykeV(z, 3), m5 - 1.97904e-5 * std::pow(double(z), 2.65023)) << "Z = " << z;
        EXPECT_EQ(velmarin().getShellEnergykeV(z, 4), m5 - 6.56031e-6 * std::pow(double(z), 2.91319)) << "Z = " << z;
    }
}

}  // namespace

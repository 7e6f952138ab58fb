// shipped_file_test.cpp - the PulsePairTables.csv that ships with the library,
// as the built library finds and reads it beside itself.
#include <gtest/gtest.h>

#include <string>

#include "Velmarin.h"
#include "core/internals.h"
#include "test_support.h"

namespace {

using velmarin::test::readFile;

class ShippedPulsePairFile : public ::testing::Test {
protected:
    void TearDown() override { CVelmarin::ReleaseInstance(); }
};

// What a host relies on in every set of the shipped file: crossover points
// ascending and positive, thresholds descending down to 0 so that every
// non-negative value finds a table, and every table value a factor in (0, 1]
// (a row that slipped leaves zeros behind).
void expectUsableSet(const PULSE_PAIR_SET& s, int points, int tables) {
    ASSERT_EQ(s.numCrossOverPoints, points);
    ASSERT_EQ(s.numTables, tables);
    for (int j = 0; j < points; ++j) {
        EXPECT_GT(s.crossOverPtsKeV[j], 0.0) << "point " << j;
        if (j > 0) {
            EXPECT_GT(s.crossOverPtsKeV[j], s.crossOverPtsKeV[j - 1]) << "point " << j;
        }
    }
    for (int t = 0; t < tables; ++t) {
        if (t > 0) {
            EXPECT_LT(s.thresholds[t], s.thresholds[t - 1]) << "table " << t;
        }
        for (int c = 0; c <= points; ++c)
            for (int r = 0; r <= points; ++r) {
                EXPECT_GT(s.tables[t].values[c][r], 0.0) << "table " << t << " column " << c << " row " << r;
                EXPECT_LE(s.tables[t].values[c][r], 1.0) << "table " << t << " column " << c << " row " << r;
            }
    }
    EXPECT_EQ(s.thresholds[tables - 1], 0);
}

TEST_F(ShippedPulsePairFile, BuildPutsItBesideTheLibrary) {
    char path[260] = {};
    CVelmarin::Instance()->getPulsePairFilePath(path, sizeof path);
    ASSERT_NE(path[0], '\0');
    const auto shipped = readFile(VELMARIN_SOURCE_DIR "/data/PulsePairTables.csv");
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(readFile(path), shipped) << path;
}

TEST_F(ShippedPulsePairFile, EveryBoardTypeGetsUsableSets) {
    CVelmarin& v = *CVelmarin::Instance();
    expectUsableSet(CVelmarinAccess::pulsePairSet(v, 0), 4, 5);  // read by the constructor
    expectUsableSet(CVelmarinAccess::pulsePairSet(v, 1), 4, 5);

    ASSERT_TRUE(v.setHardwareType(EDS_BOARD_DUAL_SET));
    expectUsableSet(CVelmarinAccess::pulsePairSet(v, 0), 3, 4);
    expectUsableSet(CVelmarinAccess::pulsePairSet(v, 1), 2, 3);
}

}  // namespace

// board_seam_test.cpp - board types (which sections fill which set, when the
// file is read again) and the lookups on the two sets.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "pulse_pair_fixture.h"

namespace {

using velmarin::test::kExampleFile;
using velmarin::test::PulsePairTest;
using velmarin::test::sameSet;

using BoardType = PulsePairTest;
using PulsePairLookup = PulsePairTest;

// A file for every board type: section 1 for types other than 2, sections 2
// and 3 for type 2.
const char* const kThreeSections =
    "; section 1\n"
    "Crossover,2\n1.000,2.000\nTables,2\n"
    "Threshold,900\n0.110,0.120,0.130\n0.140,0.150,0.160\n0.170,0.180,0.190\n"
    "Threshold,100\n0.210,0.220,0.230\n0.240,0.250,0.260\n0.270,0.280,0.290\n"
    "; section 2\n"
    "Crossover,1\n5.000\nTables,1\n"
    "Threshold,500\n0.510,0.520\n0.530,0.540\n"
    "; section 3\n"
    "Crossover,3\n0.500,1.500,2.500\nTables,1\n"
    "Threshold,300\n0.610,0.620,0.630,0.640\n0.650,0.660,0.670,0.680\n0.690,0.700,0.710,0.720\n"
    "0.730,0.740,0.750,0.760\n";

// One section that differs from the example file everywhere.
const char* const kOtherFile = "Crossover,1\n3.000\nTables,1\nThreshold,10\n0.310,0.320\n0.330,0.340\n";

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// setHardwareType returns false because there is no file to read, yet it stores type 2, and the
// read that follows works under that type. The first set is then filled twice, by section 1 and by
// section 2 on top of it.
TEST_F(BoardType, TypeTwoReadsSectionTwoOverSectionOneAndSectionThreeIntoTheSecondSet) {
    EXPECT_FALSE(object().setHardwareType(EDS_BOARD_DUAL_SET));  // nothing beside the library
    ASSERT_TRUE(read(kThreeSections));
    const PULSE_PAIR_SET& first = set(0);
    EXPECT_EQ(first.numCrossOverPoints, 1);
    EXPECT_EQ(first.crossOverPtsKeV[0], 5.0);
    EXPECT_EQ(first.crossOverPtsKeV[1], 2.0);  // section 1's, not reached by section 2
    EXPECT_EQ(first.numTables, 1);
    EXPECT_EQ(first.thresholds[0], 500);
    // Section 2 has one table and writes only thresholds[0], so section 1's second threshold
    // remains behind the count of 1.
    EXPECT_EQ(first.thresholds[1], 100);
    // The first index is the column and the second the row: 0.52 is the second number of section
    // 2's first row, and 0.53 below is the first number of its second row.
    EXPECT_EQ(first.tables[0].values[1][0], 0.52);
    EXPECT_EQ(first.tables[0].values[0][1], 0.53);
    EXPECT_EQ(first.tables[0].values[2][0], 0.13);  // section 1's third column
    EXPECT_EQ(first.tables[0].values[0][2], 0.17);  // section 1's third row

    const PULSE_PAIR_SET& second = set(1);
    EXPECT_EQ(second.numCrossOverPoints, 3);
    EXPECT_EQ(second.crossOverPtsKeV[2], 2.5);
    EXPECT_EQ(second.numTables, 1);
    EXPECT_EQ(second.thresholds[0], 300);
    // Section 3 has four columns and four rows. 0.64 ends its first row, 0.73 starts its last and
    // 0.76 is the far corner, so a swap of rows and columns would show.
    EXPECT_EQ(second.tables[0].values[3][0], 0.64);
    EXPECT_EQ(second.tables[0].values[0][3], 0.73);
    EXPECT_EQ(second.tables[0].values[3][3], 0.76);
}

TEST_F(BoardType, ConstructorReadsTheFileAndTypeOneOnANewObjectDoesNotReadAgain) {
    // The file has to be in place before the object is first used, as the constructor reads it.
    // Under type 1 the second set then equals the first.
    placeFileBesideLibrary(kExampleFile);
    ASSERT_EQ(set(0).numCrossOverPoints, 2);  // read by the constructor
    ASSERT_TRUE(sameSet(set(1), set(0)));

    placeFileBesideLibrary(kOtherFile);
    // kOtherFile has one crossover point, so a count that is still 2 proves that the file was not
    // opened again. With the file removed, the last call can only succeed without reading.
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_SINGLE_SET));
    EXPECT_EQ(set(0).numCrossOverPoints, 2) << "the file was read again";
    removeFileBesideLibrary();
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_SINGLE_SET));
}

TEST_F(BoardType, OtherTypeAfterTypeOneRereadsTheFirstSetAndKeepsTheSecond) {
    placeFileBesideLibrary(kExampleFile);
    // Taken by value before the file is replaced, so the later comparison is with the old contents
    // and not with the live set.
    const PULSE_PAIR_SET copyOfSectionOne = set(1);
    placeFileBesideLibrary(kOtherFile);

    // Type 3 is neither of the named types. It reads section 1 into the first set as type 1 does,
    // but makes no copy of it in the second.
    EXPECT_TRUE(object().setHardwareType(static_cast<EDSBoardType>(3)));
    EXPECT_EQ(CVelmarinAccess::hardwareType(object()), 3);
    EXPECT_EQ(set(0).numCrossOverPoints, 1);
    EXPECT_EQ(set(0).crossOverPtsKeV[0], 3.0);
    EXPECT_EQ(set(0).thresholds[0], 10);
    EXPECT_EQ(set(0).tables[0].values[1][1], 0.34);
    EXPECT_TRUE(sameSet(set(1), copyOfSectionOne));
}

// A failed read is never answered as success later: the current type is only
// taken as done while the last read of the file opened it.
TEST_F(BoardType, FailedReadsAreRetriedByTheNextCallWithTheSameType) {
    placeFileBesideLibrary(kExampleFile);
    // Copies of what the constructor read, to compare with after the failed read and again after
    // the return to type 1.
    const PULSE_PAIR_SET typeOne[2] = {set(0), set(1)};
    removeFileBesideLibrary();

    EXPECT_FALSE(object().setHardwareType(EDS_BOARD_DUAL_SET));
    EXPECT_EQ(CVelmarinAccess::hardwareType(object()), EDS_BOARD_DUAL_SET);  // stored all the same
    EXPECT_TRUE(sameSet(set(0), typeOne[0]) && sameSet(set(1), typeOne[1]));
    EXPECT_FALSE(object().setHardwareType(EDS_BOARD_DUAL_SET)) << "reads again and fails again";

    placeFileBesideLibrary(kThreeSections);
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_DUAL_SET));
    EXPECT_EQ(set(0).numCrossOverPoints, 1);
    EXPECT_EQ(set(1).numCrossOverPoints, 3);
    removeFileBesideLibrary();
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_DUAL_SET)) << "the last read succeeded: nothing to read";

    placeFileBesideLibrary(kExampleFile);
    // The type changes, so the file is read again. Both sets match the constructor's once more,
    // although type 2 had left 1 and 3 crossover points in them.
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_SINGLE_SET));
    EXPECT_TRUE(sameSet(set(0), typeOne[0]) && sameSet(set(1), typeOne[1]));
}

// Type 1 is already the current type here. The call still reads, because the read at construction
// failed; once a file is there, both sets are filled.
TEST_F(BoardType, FailedReadAtConstructionIsRetriedByTypeOne) {
    EXPECT_EQ(set(0).numCrossOverPoints, 0);  // nothing beside the library
    EXPECT_FALSE(object().setHardwareType(EDS_BOARD_SINGLE_SET));
    placeFileBesideLibrary(kExampleFile);
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_SINGLE_SET));
    EXPECT_EQ(set(0).numCrossOverPoints, 2);
    EXPECT_EQ(set(1).numCrossOverPoints, 2);
}

TEST_F(BoardType, HostReadsUseTheCurrentTypeAndANullPathIsNoRead) {
    placeFileBesideLibrary(kExampleFile);
    // The file is removed straight afterwards, so the next call returns true only if the null path
    // left the state of the last good read alone.
    EXPECT_FALSE(object().readPulsePairDataFile(nullptr));
    removeFileBesideLibrary();
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_SINGLE_SET)) << "a null path must not count as a failed read";

    EXPECT_FALSE(object().readPulsePairDataFile((dir() + "/absent.csv").c_str()));
    placeFileBesideLibrary(kThreeSections);
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_SINGLE_SET)) << "after the host's failed read, reads again";
    EXPECT_EQ(set(0).numCrossOverPoints, 2);
    // The example file also has two crossover points, so the count alone would not show a new
    // read; the threshold 900 comes from section 1 of kThreeSections.
    EXPECT_EQ(set(0).thresholds[0], 900);

    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_DUAL_SET));
    // The read succeeds because the file opens, even though type 2 finds neither of its sections
    // in it. Both counts drop to 0.
    ASSERT_TRUE(read(kOtherFile));  // one section under type 2: sections 2 and 3 find no lines
    EXPECT_EQ(set(0).numCrossOverPoints, 0);
    EXPECT_EQ(set(1).numCrossOverPoints, 0);
}

TEST_F(PulsePairLookup, ExampleUnderTypeOne) {
    ASSERT_TRUE(read(kExampleFile));
    for (int selector : {0, 1, 7, -1}) {
        // Selector 0 stands for the first set and every other value for the second, negative ones
        // included.
        const int s = selector == 0 ? 0 : 1;
        EXPECT_EQ(object().getNumCrossOverPoints(selector), 2) << "selector " << selector;
        EXPECT_EQ(object().getArrCrossOverPtsKeV(selector), set(s).crossOverPtsKeV) << "selector " << selector;
        EXPECT_EQ(object().getArrCrossOverPtsKeV(selector)[0], 1.50);

        // The example's thresholds are 50000 and 0, tried in that order, and a value matches when
        // it is not below one. 49999.999 misses the first and takes table 1; -0.0 equals 0 and
        // does too; -1 misses both.
        const struct {
            double value;
            int table;  // -1: no table
        } cases[] = {
            {60000.0, 0}, {50000.0, 0},  // equal to a threshold matches it
            {49999.999, 1}, {40000.0, 1}, {0.0, 1}, {-0.0, 1}, {kInf, 0},
            {-1.0, -1}, {-kInf, -1}, {kNaN, -1},  // a NaN matches no threshold
        };
        for (const auto& c : cases) {
            // Addresses are compared, not contents: under type 1 both sets hold the same numbers,
            // so only the pointer shows which set answered.
            const PULSE_PAIR_TBL* expected = c.table < 0 ? nullptr : &set(s).tables[c.table];
            EXPECT_EQ(object().getBestPulsePairTbl(c.value, selector), expected)
                << "value " << c.value << ", selector " << selector;
        }
    }
}

TEST_F(PulsePairLookup, SelectorZeroIsTheFirstSetEveryOtherValueTheSecond) {
    // Type 2 is needed to tell the sets apart, here by 1 and 3 crossover points. The call returns
    // false for want of a file but stores the type for the read below.
    EXPECT_FALSE(object().setHardwareType(EDS_BOARD_DUAL_SET));
    ASSERT_TRUE(read(kThreeSections));
    EXPECT_EQ(object().getNumCrossOverPoints(0), 1);
    EXPECT_EQ(object().getBestPulsePairTbl(1000.0, 0), &set(0).tables[0]);
    for (int selector : {1, 7, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(object().getNumCrossOverPoints(selector), 3) << selector;
        EXPECT_EQ(object().getArrCrossOverPtsKeV(selector), set(1).crossOverPtsKeV) << selector;
        EXPECT_EQ(object().getBestPulsePairTbl(1000.0, selector), &set(1).tables[0]) << selector;
    }
}

TEST_F(PulsePairLookup, FirstMatchInFileOrderAndCountsAsStored) {
    // The thresholds rise, so 60000 is above both, yet table 0 wins because its limit 0 is tried
    // first. The label words differ from those in kThreeSections, and the lines are read all the
    // same.
    const char* const kAscending = "Points,1\n1.000\nTables,2\nLimit,0\n0.100\n0.100\nLimit,50000\n";
    // 1e9 is above both limits of kAscending, so in the cases without tables only the table count
    // can keep a match away. In the last case 2147483646.5 lies half a unit below the first limit;
    // rounded to float, both would become 2147483648 and table 0 would match.
    const struct {
        const char* why;
        const char* file;
        int points;
        double value;
        int table;
    } cases[] = {
        {"ascending thresholds: table 0 wins from 0 up", kAscending, 1, 60000.0, 0},
        {"ascending thresholds, below both", kAscending, 1, -0.5, -1},
        {"negative table count gives no table", "Points,1\n1.000\nTables,-3\n", 1, 1e9, -1},
        {"no tables", "Points,1\n1.000\nTables,0\n", 1, 1e9, -1},
        {"negative crossover count is given as stored", "Points,-1\n1.000\nTables,1\nLimit,5\n", -1, 5.0, 0},
        {"thresholds at the 32-bit limits compare exactly",
         "Points,0\n1.000\nTables,2\nLimit,2147483647\n0.100\nLimit,-99999999999\n", 0, 2147483646.5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // All cases use one object, so each read must replace the counts of the file before it.
        ASSERT_TRUE(read(c.file));
        EXPECT_EQ(object().getNumCrossOverPoints(0), c.points);
        const PULSE_PAIR_TBL* expected = c.table < 0 ? nullptr : &set(0).tables[c.table];
        EXPECT_EQ(object().getBestPulsePairTbl(c.value, 0), expected);
    }
}

TEST_F(PulsePairLookup, TypeTwoOnTheOneSectionExampleFindsNoTable) {
    placeFileBesideLibrary(kExampleFile);
    // The call returns true because the file opens. It has only one section, so sections 2 and 3
    // leave both sets with no tables, and even infinity finds none.
    EXPECT_TRUE(object().setHardwareType(EDS_BOARD_DUAL_SET));
    for (int selector : {0, 1}) {
        EXPECT_EQ(object().getNumCrossOverPoints(selector), 0);
        for (double value : {-1.0, 0.0, 50000.0, 1e12, kInf})
            EXPECT_EQ(object().getBestPulsePairTbl(value, selector), nullptr) << value << ", selector " << selector;
    }
}

}  // namespace

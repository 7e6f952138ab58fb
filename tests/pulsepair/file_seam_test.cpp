// file_seam_test.cpp - reading the pulse-pair file into the two sets:
// line rules, counts, value reading, and what a read leaves as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pulse_pair_fixture.h"

namespace {

using velmarin::test::kExampleFile;
using velmarin::test::DecimalCommaLocale;
using velmarin::test::prefillFile;
using velmarin::test::PulsePairTest;
using velmarin::test::sameSet;

using PulsePairFile = PulsePairTest;

// text padded with blanks to length bytes (blanks behind a number are ignored).
std::string padded(const std::string& text, std::size_t length) { return text + std::string(length - text.size(), ' '); }

// Works in one pass from left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text is not replaced again: turning "\n" into "\r\n"
// would otherwise never end. from must not be empty, since an empty string is found at any
// position and the loop would not stop.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Twelve crossover points and a table count of 9, eight tables of ten rows of
// twelve values; value 1000 t + 10 r + c sits in table t, row r, column c.
std::string oversizedCounts() {
    std::string text = "Points,12\n1";
    for (int j = 2; j <= 12; ++j) text += "," + std::to_string(j);
    text += "\nTables,9\n";
    // Eight tables are written under a count of 9. The case that uses this text expects seven to
    // be stored, so the eighth shows that surplus tables are left alone.
    for (int t = 0; t < 8; ++t) {
        // Thresholds fall from 800 to 100, and the seven stored ones are 800 to 200.
        text += "Threshold," + std::to_string(100 * (8 - t)) + "\n";
        for (int r = 0; r < 10; ++r) {
            // Table 3, row 7, column 4 gives 3074, which the test looks up as
            // tables[3].values[4][7]. A swapped row and column would show as 3047.
            for (int c = 0; c < 12; ++c) text += (c ? "," : "") + std::to_string(1000 * t + 10 * r + c);
            text += "\n";
        }
    }
    return text;
}

// The file lists a table row by row, while values is indexed by column first. Two crossover points
// (N = 2) give N + 1 = 3 rows of 3 values.
TEST_F(PulsePairFile, ExampleUnderBoardType1IsStoredTransposedAndCopiedIntoTheSecondSet) {
    ASSERT_TRUE(read(kExampleFile));
    const PULSE_PAIR_SET& first = set(0);
    EXPECT_EQ(first.numCrossOverPoints, 2);
    // Exact comparison is intended for the doubles here: the file's text must convert to the same
    // double as the literal in the source.
    EXPECT_EQ(first.crossOverPtsKeV[0], 1.50);
    EXPECT_EQ(first.crossOverPtsKeV[1], 4.00);
    EXPECT_EQ(first.crossOverPtsKeV[2], 0.0);
    EXPECT_EQ(first.numTables, 2);
    EXPECT_EQ(first.thresholds[0], 50000);
    EXPECT_EQ(first.thresholds[1], 0);

    const double fileRows[2][3][3] = {
        {{0.95, 0.90, 0.85}, {0.91, 0.88, 0.80}, {0.86, 0.81, 0.75}},
        {{1.00, 0.99, 0.98}, {0.99, 0.97, 0.96}, {0.98, 0.96, 0.94}},
    };
    // The indices are swapped between the two sides: 0.91, first value of the second file row, is
    // expected in values[0][1].
    for (int t = 0; t < 2; ++t)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(first.tables[t].values[c][r], fileRows[t][r][c]) << "table " << t << " row " << r << " column " << c;
    EXPECT_EQ(first.tables[0].values[3][0], 0.0);  // beyond N + 1 columns nothing is written
    EXPECT_EQ(first.tables[0].values[0][3], 0.0);

    EXPECT_TRUE(sameSet(set(1), first));
}

TEST_F(PulsePairFile, OneSectionUnderBoardType2LeavesBothCountsAtZero) {
    // The call returns false because its read finds no file, yet the new board type stays in
    // effect for the read that follows.
    EXPECT_FALSE(object().setHardwareType(EDS_BOARD_DUAL_SET));  // no file beside the library yet
    ASSERT_TRUE(read(kExampleFile));
    for (int i = 0; i < 2; ++i) {
        // Under this board type section 2 goes to set 0 and section 3 to set 1. The example ends
        // with section 1, so neither has a count line to read and both counts become 0.
        EXPECT_EQ(set(i).numCrossOverPoints, 0) << "set " << i;
        EXPECT_EQ(set(i).numTables, 0) << "set " << i;
    }
    // Section 2 found no lines: the values section 1 gave stay behind the counts.
    EXPECT_EQ(set(0).crossOverPtsKeV[0], 1.50);
    EXPECT_EQ(set(0).tables[0].values[0][0], 0.95);
    // The second set was never written: the copy from set 0 belongs to board type 1.
    EXPECT_EQ(set(1).tables[0].values[0][0], 0.0);
}

// An expected table value. The column stands before the row, as in the stored array, so {0, 1, 0,
// 0.2} is the second value of table 0's first row.
struct Cell {
    int table, column, row;
    double value;
};

// A file's text and what set 0 must hold after it is read. The lists may be shorter than the
// arrays, and places not listed are not checked. An expected 7 or 7.0 from the prefill means that
// the read must leave that place alone.
struct FileCase {
    const char* why;
    std::string text;
    // The count as stored, which may differ from the one in the file: 12 becomes 9, while -1 stays
    // -1.
    int points;
    std::vector<double> pointValues;  // crossOverPtsKeV from index 0
    int tables;
    std::vector<int> thresholds;  // thresholds from index 0
    std::vector<Cell> cells;
};

// Each file is read after the prefill, under which every reachable place holds
// 7.0 (thresholds 7) and the tenth crossover point, never read, holds 0.0.
TEST_F(PulsePairFile, LineRulesCountsAndValueReading) {
    // A line is taken in pieces of at most 4095 bytes. The padding makes 0.300 the first byte of
    // the second piece, so the two pieces fill rows 0 and 1 and the line behind them finds no row
    // left.
    const std::string longRow = padded("0.100,0.200", 4095) + padded("0.300,0.400", 905) + "\n";
    // Here the first piece takes the 4095 bytes and leaves the line feed alone as a second piece.
    // That piece uses up row 1, which therefore keeps 7.0.
    const std::string fullRow = padded("0.100,0.200", 4095) + "\n";
    // One crossover point means two rows of two values, so a case need only append its row lines.
    const std::string headerN1 = "Points,1\n1.000\nTables,1\nLimit,5\n";
    const std::string example(kExampleFile);

    // The line feed counts towards a line's length. "0.500" makes 6 bytes and is stored; "0.50"
    // makes 5 and "0.5" makes 4, and these use up their row without storing anything. In the case
    // with ';' among the rows, N = 1 gives two rows: ';' takes row 0 and 0.100,0.200 row 1, so
    // 0.300,0.400 serves as the next threshold line, and 0.400 read as an integer is 0.
    const FileCase cases[] = {
        {"'N,2' with its line feed is 4 bytes: skipped like a comment",
         "N,2\nPoints,1\n1.250,9\nTables,1\nLimit,5\n0.100,0.200\n0.300,0.400\n", 1, {1.25, 7.0}, 1, {5, 7},
         {{0, 0, 0, 0.1}, {0, 1, 0, 0.2}, {0, 0, 1, 0.3}, {0, 1, 1, 0.4}, {0, 2, 0, 7.0}}},
        {"counts 12 and 9 are stored as 9 and 7; rows take 10 lines of 10 values", oversizedCounts(), 9,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.0}, 7, {800, 700, 600, 500, 400, 300, 200},
         {{0, 0, 0, 0}, {0, 9, 9, 99}, {3, 4, 7, 3074}, {6, 9, 0, 6009}, {6, 0, 9, 6090}}},
        {"count -1 stays; its points line is consumed and tables have no rows",
         "Points,-1\n1.500,9.500\nTables,2\nLimit,300\nLimit,200\n", -1, {7.0, 7.0}, 2, {300, 200, 7},
         {{0, 0, 0, 7.0}}},
        {"count 0: one row of one value; 0.500 qualifies, 0.5 is consumed and gives nothing",
         "Points,0\n9.999,9.999\nTables,2\nLimit,300\n0.500\nLimit,200\n0.5\n", 0, {7.0}, 2, {300, 200},
         {{0, 0, 0, 0.5}, {0, 1, 0, 7.0}, {1, 0, 0, 7.0}}},
        {"';' and blank lines inside the rows are rows; the left-over row is the next threshold line",
         "Points,1\n1.000\nTables,2\nLimit,500\n;\n0.100,0.200\n0.300,0.400\n\n0.700,0.800\n", 1, {1.0, 7.0}, 2,
         {500, 0},
         {{0, 0, 0, 7.0}, {0, 1, 0, 7.0}, {0, 0, 1, 0.1}, {0, 1, 1, 0.2}, {1, 0, 0, 7.0}, {1, 0, 1, 0.7},
          {1, 1, 1, 0.8}}},
        {"';' ends the line's data", "Points,3\n1.5,2.5;3.5\nTables,0\n", 3, {1.5, 2.5, 7.0}, 0, {7}, {}},
        {"fields behind a ';' are not read", "Points,3\n1.5;2.5,3.5\nTables,0\n", 3, {1.5, 7.0, 7.0}, 0, {7}, {}},
        {"a comma before the line feed gives 0.0", "Points,3\n1.5,2.5,\nTables,0\n", 3, {1.5, 2.5, 0.0}, 0, {7}, {}},
        {"a comma ending the last line, without line feed, gives nothing", "Points,3\n1.5,2.5,", 3, {1.5, 2.5, 7.0},
         0, {7}, {}},
        {"';' right behind a comma first stores 0.0", "Points,3\n1.5,;2.5\nTables,0\n", 3, {1.5, 0.0, 7.0}, 0, {7},
         {}},
        {"'1,5' is two values; text behind a number is ignored; no number, inf and hex give 0.0; 'd' exponent",
         "Points,7\n1,5, 2.5keV,inf,1d1,0x10,kev\nTables,0\n", 7, {1, 5, 2.5, 0.0, 10, 0.0, 0.0}, 0, {7}, {}},
        {"a row line of 5000 bytes reads as two rows", headerN1 + longRow + "0.500,0.600\n", 1, {1.0, 7.0}, 1, {5},
         {{0, 0, 0, 0.1}, {0, 1, 0, 0.2}, {0, 0, 1, 0.3}, {0, 1, 1, 0.4}}},
        {"4095 bytes and a line feed read as a row and an empty row", headerN1 + fullRow + "0.300,0.400\n", 1,
         {1.0, 7.0}, 1, {5}, {{0, 0, 0, 0.1}, {0, 1, 0, 0.2}, {0, 0, 1, 7.0}, {0, 1, 1, 7.0}}},
        {"CR LF reads as one line feed: '0.50' with CR LF is 5 bytes and gives nothing",
         "Points,0\r\n9.999\r\nTables,2\r\nLimit,300\r\n0.50\r\nLimit,200\r\n0.500\r\n", 0, {7.0}, 2, {300, 200},
         {{0, 0, 0, 7.0}, {1, 0, 0, 0.5}}},
        {"a lone CR is an ordinary byte, not a line end", "Points,1\r9.000\nTables,0\n", 1, {0.0, 7.0}, 0, {7}, {}},
        {"0x1A ends the file, in the middle of a line",
         replaceAll(example, "0.86,0.81,0.75\n", "0.86,0.81\x1A,0.75\n"), 2, {1.5, 4.0, 7.0}, 2, {50000, 7},
         {{0, 0, 2, 0.86}, {0, 1, 2, 0.81}, {0, 2, 2, 7.0}, {1, 0, 0, 7.0}}},
        {"an empty file resets both counts and nothing else", "", 0, {7.0, 7.0}, 0, {7}, {{0, 0, 0, 7.0}}},
        {"a file that ends early keeps the counts read so far", example.substr(0, example.find("0.86")), 2,
         {1.5, 4.0, 7.0}, 2, {50000, 7}, {{0, 0, 1, 0.91}, {0, 0, 2, 7.0}, {1, 0, 0, 7.0}}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The prefill is repeated for each case, so that values of the case before cannot pass for
        // results. Without it the comparisons mean nothing, hence ASSERT.
        ASSERT_TRUE(read(prefillFile()));
        // The result tells whether the file could be read, not whether it held tables: the empty
        // file is expected to give true as well.
        EXPECT_TRUE(read(c.text));
        const PULSE_PAIR_SET& s = set(0);
        EXPECT_EQ(s.numCrossOverPoints, c.points);
        // The list's length bounds the loop, not the stored count, so that places behind the count
        // are checked too.
        for (std::size_t j = 0; j < c.pointValues.size(); ++j)
            EXPECT_EQ(s.crossOverPtsKeV[j], c.pointValues[j]) << "crossover point " << j;
        EXPECT_EQ(s.numTables, c.tables);
        for (std::size_t t = 0; t < c.thresholds.size(); ++t) EXPECT_EQ(s.thresholds[t], c.thresholds[t]) << "threshold " << t;
        for (const Cell& cell : c.cells)
            EXPECT_EQ(s.tables[cell.table].values[cell.column][cell.row], cell.value)
                << "table " << cell.table << " column " << cell.column << " row " << cell.row;
        EXPECT_TRUE(sameSet(set(1), s));
    }
}

// The same bytes give the same tables on every platform and in every locale.
TEST_F(PulsePairFile, CrLfGivesTheSameSetsAsLf) {
    // Both reads start from the same prefill; otherwise places the example does not write could
    // differ for reasons unrelated to line ends.
    ASSERT_TRUE(read(prefillFile()));
    ASSERT_TRUE(read(kExampleFile));
    // A copy by value, because the reads below overwrite set 0.
    const PULSE_PAIR_SET expected = set(0);
    ASSERT_TRUE(read(prefillFile()));
    ASSERT_TRUE(read(replaceAll(kExampleFile, "\n", "\r\n")));
    EXPECT_TRUE(sameSet(set(0), expected));
}

TEST_F(PulsePairFile, DecimalCommaLocaleGivesTheSameSets) {
    ASSERT_TRUE(read(prefillFile()));
    ASSERT_TRUE(read(kExampleFile));
    const PULSE_PAIR_SET expected = set(0);

    // Switched on after the reference read, so that expected comes from the locale in effect
    // before.
    DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no German locale is installed (tools/setup.sh generates de_DE.UTF-8)";
    // Shows that the locale has really changed: with a decimal point strtod stops at the comma and
    // gives 1.0, and the comparison below would prove nothing.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << "the locale in effect should use a decimal comma";
    ASSERT_TRUE(read(prefillFile()));
    ASSERT_TRUE(read(kExampleFile));
    EXPECT_TRUE(sameSet(set(0), expected));
}

TEST_F(PulsePairFile, AFileThatCannotBeOpenedChangesNothing) {
    // Fills the sets first, so that a failed read which cleared them would be noticed.
    ASSERT_TRUE(read(kExampleFile));
    const PULSE_PAIR_SET before[2] = {set(0), set(1)};
    // A named string, because the case table keeps just the pointer from c_str().
    const std::string absent = dir() + "/absent.csv";
    const struct {
        const char* why;
        const char* path;
    } cases[] = {
        {"missing file", absent.c_str()},
        {"a directory of that name", dir().c_str()},  // opens on POSIX, yet holds no tables
        {"empty path", ""},
        {"null path", nullptr},
    };
    for (const auto& c : cases) {
        // Calls the object directly, since the paths under test are not ones the fixture's read
        // would use.
        EXPECT_FALSE(object().readPulsePairDataFile(c.path)) << c.why;
        EXPECT_TRUE(sameSet(set(0), before[0]) && sameSet(set(1), before[1])) << c.why;
        // The board type must survive too, as it decides which sections a later read stores.
        EXPECT_EQ(CVelmarinAccess::hardwareType(object()), EDS_BOARD_SINGLE_SET) << c.why;
    }
}

}  // namespace

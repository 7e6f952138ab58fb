// formula_test.cpp - element symbols, the reading of letter runs, and formulas.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"

namespace {

const CVelmarin& velmarin() { return *CVelmarin::Instance(); }

struct Reading {
    stoichData record;
    bool ok;
};

// Reads a formula from a heap buffer of exactly its size, so that a read past
// its end shows under AddressSanitizer, and checks that the text is left alone.
Reading analyze(const std::string& formula) {
    std::vector<char> text(formula.begin(), formula.end());
    text.push_back('\0');
    const std::vector<char> before = text;
    Reading r;
    std::memset(&r.record, 0x5A, sizeof r.record);  // every field must be written
    r.ok = CVelmarin::Instance()->analyzeFormula(text.data(), &r.record);
    EXPECT_EQ(text, before) << "the caller's formula was written to: " << formula;
    return r;
}

struct FormulaCase {
    std::string formula;
    int z1, count1, z2, count2;
    double weight;
    bool ok;
};

void expectReading(const FormulaCase& c) {
    const Reading r = analyze(c.formula);
    SCOPED_TRACE("formula \"" + c.formula + "\"");
    EXPECT_EQ(r.record.z1, c.z1);
    EXPECT_EQ(r.record.count1, c.count1);
    EXPECT_EQ(r.record.z2, c.z2);
    EXPECT_EQ(r.record.count2, c.count2);
    EXPECT_NEAR(r.record.weight, c.weight, 1e-4);
    EXPECT_EQ(r.ok, c.ok);
}

TEST(GetZBySymbol, SymbolsAndWhatIsNoSymbol) {
    const struct { const char* symbol; int z; } cases[] = {
        {"Fe", 26}, {"fe", 26}, {"FE", 26}, {"fE", 26},  // ASCII case is ignored
        {"C", 6}, {"c", 6},                              // one letter matches "C "
        {"Co", 27}, {"CO", 27}, {"co", 27}, {"cO", 27},
        {"H ", 1}, {"H", 1},                             // the blank belongs to the symbol
        {"Bk", 97}, {"Es", 99},                          // symbols without weights still count
        {"", -1},                                        // empty names nothing
        {"Fe2", -1}, {"Fe ", -1},                        // more than two characters
        {" H", -1},                                      // blank first is no symbol
        {"Xx", -1}, {"E", -1},                           // no such element
    };
    for (const auto& c : cases) EXPECT_EQ(velmarin().getZ(c.symbol), c.z) << "symbol \"" << c.symbol << "\"";
}

// A bare run of letters goes to check1or2 unchanged, so its out-parameters
// come back as z1 and z2, and the counts tell its result: 1 or 2 set count1,
// 2 also sets count2, 0 leaves both counts at 0.
TEST(Check1or2, LetterRunsReadAsOneOrTwoSymbols) {
    const struct { const char* run; int result, z1, z2; } cases[] = {
        {"CO", 2, 6, 8},     // two capitals: carbon and oxygen first
        {"Co", 1, 27, -1},   // capital and small: cobalt first
        {"co", 1, 27, -1}, {"cO", 1, 27, -1},
        {"FE", 1, 26, -1},   // F and E fail (no element E), FE is iron
        {"CU", 2, 6, 92},    // carbon and uranium, not copper
        {"No", 2, 7, 8},     // nobelium is not in the table: N and o
        {"XX", 0, -1, -1},   // two capitals, neither reading: both cleared
        {"Nx", 0, 7, -1},    // the failed split's lookups stay
        {"SiO", 2, 14, 8},   // small second letter: 2+1 first
        {"KCl", 2, 19, 17},  // capital second letter: 1+2 first
        {"HCN", 0, -1, 7},   // both splits fail, 2+1 left in place
        {"FeX", 0, 9, -1},   // both splits fail, 1+2 left in place
        {"NaCl", 2, 11, 17}, {"CaCO", 2, 20, 27},  // CO as one piece is cobalt
        {"NaXx", 2, 11, -1},  // four letters always give 2
        {"X", 1, -1, -1},     // one letter always gives 1
        {"NaClO", 0, -1, -1},  // five letters are never read
    };
    for (const auto& c : cases) {
        const int count1 = (c.result > 0 && c.z1 > 0) ? 1 : 0;
        const int count2 = (c.result == 2 && c.z2 > 0) ? 1 : 0;
        double weight = 0.0;
        if (count1 > 0) weight += velmarin().getAtomicWeight(c.z1);
        if (count2 > 0) weight += velmarin().getAtomicWeight(c.z2);
        expectReading({c.run, c.z1, count1, c.z2, count2, weight, c.z1 >= 0});
    }
}

TEST(AnalyzeFormula, WorkedExamples) {
    const FormulaCase cases[] = {
        {"Fe2O3", 26, 2, 8, 3, 159.6922, true},
        {"Al2O3", 13, 2, 8, 3, 101.9612, true},
        {"AL2O3", 13, 2, 8, 3, 101.9612, true},  // after a count each symbol stands alone
        {"al2o3", 13, 2, 8, 3, 101.9612, true},
        {"H2O", 1, 2, 8, 1, 18.0154, true},
        {"SiO2", 14, 1, 8, 2, 60.0848, true},    // the count belongs to the second element
        {"CO2", 6, 1, 8, 2, 44.0098, true},
        {"Co2", 6, 1, 8, 2, 44.0098, true},      // read as CO before a count
        {"co2", 27, 2, -1, 0, 117.8664, true},   // read as cO: cobalt
        {"Fe2", 26, 2, -1, 0, 111.694, true},    // read as FE: iron
        {"O2", 8, 2, -1, 0, 31.9988, true},
        {"Cu2", 6, 1, 92, 2, 488.069, true},     // read as CU: carbon and uranium
        {"CaCO3", 20, 1, 27, 3, 216.8796, true},
        {"NaCl", 11, 1, 17, 1, 58.4428, true},
        {"CO", 6, 1, 8, 1, 28.0104, true},
        {"Co", 27, 1, -1, 0, 58.9332, true},
        {"HCN", -1, 0, 7, 0, 0.0, false},
        {"FeX", 9, 0, -1, 0, 0.0, true},         // true with no atom counted
        {"NaCl2O", -1, 0, 8, 1, 15.9994, false}, // the second element keeps its share
        {"2", -1, 0, -1, 0, 0.0, false},
        {"", 0, 0, 0, 0, 0.0, true},
    };
    for (const auto& c : cases) expectReading(c);
}

TEST(AnalyzeFormula, CountsAndWhatEndsTheReading) {
    const std::string fe2o3Padded = "Fe2O3" + std::string(40, ' ');
    const FormulaCase cases[] = {
        {"Fe0O3", 26, 0, 8, 3, 47.9982, true},   // a zero count weighs nothing
        {"Fe007O3", 26, 7, 8, 3, 438.9272, true},  // leading zeros
        {"Fe99999999999", 26, INT_MAX, -1, 0, 55.847 * INT_MAX, true},  // capped count
        {"H2O99999999999", 1, 2, 8, INT_MAX, 2.016 + 15.9994 * INT_MAX, true},
        {"Fe2147483647", 26, INT_MAX, -1, 0, 55.847 * INT_MAX, true},
        {"Fe2147483648O", 26, INT_MAX, 8, 1, 55.847 * INT_MAX + 15.9994, true},
        {"Fe2O3 (s)", 26, 2, 8, 3, 159.6922, true},  // what follows count 2 is ignored
        {"Fe.2", 26, 1, -1, 0, 55.847, true},        // a full stop ends the reading
        {"Fe2O3Al", 26, 2, 8, 3, 159.6922, true},
        {fe2o3Padded, 26, 2, 8, 3, 159.6922, true},  // cut to 39 characters
        {" Fe2O3", 0, 0, 0, 0, 0.0, true},           // blank first: nothing is read
        {"(Fe)", 0, 0, 0, 0, 0.0, true},             // bracket first
        {std::string(45, 'F'), -1, 0, -1, 0, 0.0, false},  // a run beyond four letters
        {std::string(38, 'O') + "2", -1, 0, -1, 0, 0.0, false},  // 38 letters, then the count
        {"Fe" + std::string(37, '0') + "2", 26, 0, -1, 0, 0.0, true},  // the 2 is the 40th character
    };
    for (const auto& c : cases) expectReading(c);
}

// Codes 'A'..127 continue a run of letters, whatever their glyph; every other
// non-digit ends the reading. "Fe?2O3" shows which: a run "Fe?" is no symbol.
TEST(AnalyzeFormula, WhichCharactersContinueARunOfLetters) {
    const struct { int first, last; bool continuesRun; } ranges[] = {
        {1, 47, false}, {58, 64, false},  // controls, blank, punctuation, ':' .. '@'
        {91, 96, true},                   // [ \ ] ^ _ `
        {123, 127, true},                 // { | } ~ and delete
        {128, 255, false},                // negative as signed char
    };
    for (const auto& range : ranges) {
        for (int code = range.first; code <= range.last; ++code) {
            const std::string formula = "Fe" + std::string(1, static_cast<char>(code)) + "2O3";
            SCOPED_TRACE("character code " + std::to_string(code));
            if (range.continuesRun)
                expectReading({formula, -1, 0, 8, 3, 47.9982, false});
            else
                expectReading({formula, 26, 1, -1, 0, 55.847, true});
        }
    }
}

// Berkelium, californium and einsteinium have symbols but no known atomic
// weight: they are recognised and counted but add nothing to the weight.
TEST(AnalyzeFormula, ElementsWithoutWeightAddNothing) {
    const FormulaCase cases[] = {
        {"Bk", 97, 1, -1, 0, 0.0, true},
        {"Bk2O3", 97, 2, 8, 3, 47.9982, true},
        {"O2Bk", 8, 2, 97, 1, 31.9988, true},
        {"CfO", 98, 1, 8, 1, 15.9994, true},
        {"Es3", 99, 3, -1, 0, 0.0, true},
    };
    for (const auto& c : cases) expectReading(c);
}

// Lengths around the 39-character working copy and far beyond it, each in a
// buffer of exactly its size.
TEST(AnalyzeFormula, ReadsNoFurtherThanTheFormula) {
    for (std::size_t length : {1u, 38u, 39u, 40u, 100000u}) {
        const Reading r = analyze(std::string(length, 'O'));
        EXPECT_EQ(r.record.z1, length == 1 ? 8 : -1) << "length " << length;
    }
    const Reading highBytes = analyze(std::string(1000, '\xff'));
    EXPECT_EQ(highBytes.record.z1, 0);
    EXPECT_TRUE(highBytes.ok);
}

}  // namespace

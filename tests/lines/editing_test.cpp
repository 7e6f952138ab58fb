// editing_test.cpp - modifyVelmarin, addVelmarinLine and removeVelmarinLine on
// copies of the instance: where records go, what the index becomes, what the
// queries report afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "Velmarin.h"
#include "core/image_format.h"
#include "catalogue_helpers.h"
#include "core/internals.h"

namespace {

namespace img = velmarin::image;

using velmarin::test::CatalogueState;
using velmarin::test::elementLine;
using velmarin::test::sliceOf;
using velmarin::test::slicesContiguous;
using velmarin::test::stateOf;
using A = CVelmarinAccess;

// The shared instance, handed out const so that a test copies it before editing. The positions and
// counts expected below, such as iron at 76 and 1843 records in use, hold only while this object
// is unedited.
const CVelmarin& delivered() { return *CVelmarin::Instance(); }

const LINE_RECORD& recordAt(const CVelmarin& v, int index) { return A::records(v)[index]; }

// Iron's seven records fill positions 76 to 82, so an inserted line has to land at 83, where
// cobalt began, and push cobalt to 84. Removal then has to undo the shift in both the records and
// the index.
TEST(AddVelmarinLine, IronLb2GoesBeforeCobaltAndRemovalRestoresTheCatalogue) {
    CVelmarin v(delivered());
    const CatalogueState before = stateOf(v);
    ASSERT_EQ(A::lineStart(v, 26), 76);
    ASSERT_EQ(A::lineStart(v, 27), 83);

    ELEMENT_LINE lb2 = elementLine("Lb2", 11, 790, 30);
    v.addVelmarinLine(26, lb2);
    EXPECT_EQ(A::lineCount(v, 26), 8);
    EXPECT_EQ(A::lineStart(v, 27), 84);
    for (int z = 27; z <= img::kElements; ++z) EXPECT_EQ(A::lineStart(v, z), before.starts[z - 1] + 1) << "Z = " << z;
    // The delivered catalogue uses 1843 records. Of these, 1843 - 83 = 1760 lie from cobalt
    // onwards, which is the length compared below; before.records is indexed in bytes, hence the
    // sizeof factors.
    EXPECT_EQ(A::recordsInUse(v), 1844);
    // Cobalt's records and everything after them moved up by one, unchanged.
    EXPECT_EQ(std::memcmp(&recordAt(v, 84), &before.records[83 * sizeof(LINE_RECORD)], 1760 * sizeof(LINE_RECORD)), 0);

    const LINE_RECORD& added = recordAt(v, 83);
    EXPECT_EQ(added.energy, 790);
    EXPECT_EQ(added.intensity, 30);
    EXPECT_EQ(added.lineCode, 11);
    EXPECT_EQ(added.subLineNo, 2);
    // The whole fields are compared rather than the strings, so stale bytes behind the terminator
    // would show as well.
    EXPECT_EQ(std::memcmp(added.shellLetter, "L\0\0\0\0", 5), 0);
    EXPECT_EQ(std::memcmp(added.lineLetter, "b\0\0\0\0", 5), 0);
    EXPECT_EQ(std::memcmp(added.name, "Lb2\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);

    v.removeVelmarinLine(26, lb2);
    EXPECT_TRUE(stateOf(v) == before);
}

// The two ends of the index: elements with empty slices that share start 0, and the last element,
// whose insertion moves no other slice. Einsteinium's single record sits at 1842, so the new one
// goes to 1843.
TEST(AddVelmarinLine, FirstAndLastElements) {
    const struct { int z; int index; } cases[] = {
        {1, 0},       // hydrogen has no records: its slice opens at 0, before lithium's line
        {2, 0},       // helium likewise
        {img::kElements, 1843},   // einsteinium's slice ends the catalogue: the line is appended
    };
    for (const auto& c : cases) {
        CVelmarin v(delivered());
        const CatalogueState before = stateOf(v);
        ELEMENT_LINE line = elementLine("Kb", 1, 1234, 5);
        v.addVelmarinLine(c.z, line);
        EXPECT_TRUE(slicesContiguous(v)) << "Z = " << c.z;
        EXPECT_EQ(A::lineStart(v, c.z), before.starts[c.z - 1]) << "Z = " << c.z;
        EXPECT_EQ(A::lineCount(v, c.z), before.counts[c.z - 1] + 1) << "Z = " << c.z;
        EXPECT_EQ(recordAt(v, c.index).energy, 1234) << "Z = " << c.z;
        for (int later = c.z + 1; later <= img::kElements; ++later)
            EXPECT_EQ(A::lineStart(v, later), before.starts[later - 1] + 1) << "Z = " << c.z << ", later " << later;
        // With a line inserted for Z = 1 or 2, lithium's record sits at 1. A start left at 0 would
        // return the energy 1234 here instead of 54.
        ASSERT_EQ(sliceOf(v, 3).size(), 1u);
        EXPECT_EQ(sliceOf(v, 3)[0].energy, 54) << "lithium keeps its own line, Z = " << c.z;
    }
}

// The first character becomes the shell letter, the second the line letter, and a final 1 or 2 the
// sub-line number; another ending, such as the 3 of "Lb3", gives 0.
TEST(AddVelmarinLine, NameFillsLettersAndSubLineNumberWithinItsTenBytes) {
    const struct { const char name[10]; const char* stored; char shell, line; int subLine; } cases[] = {
        {"Lb2", "Lb2", 'L', 'b', 2},
        {"Ka1", "Ka1", 'K', 'a', 1},
        {"M2-N1", "M2-N1", 'M', '2', 1},  // the rule looks at the last character only
        {"Lb3", "Lb3", 'L', 'b', 0},
        {"K", "K", 'K', '\0', 0},          // no second character
        {"", "", '\0', '\0', 0},
        {{'\0', 'b', '2'}, "", '\0', '\0', 0},  // nothing after the terminator counts
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '2', 'J'}, "ABCDEFGH2", 'A', 'B', 2},  // unterminated: nine read
    };
    for (const auto& c : cases) {
        CVelmarin v(delivered());
        ELEMENT_LINE line{};
        // Copied as raw bytes because the last case fills all ten without a terminator, and the
        // case before it has characters behind one.
        std::memcpy(line.name, c.name, sizeof line.name);
        line.energy = 0x31313131;  // bytes of "1111" just past the name field
        line.lineCode = 12;
        v.addVelmarinLine(26, line);
        const LINE_RECORD& r = recordAt(v, 83);
        char stored[16] = {};
        std::strcpy(stored, c.stored);
        EXPECT_EQ(std::memcmp(r.name, stored, sizeof stored), 0) << "stored name " << std::string(r.name, 16);
        EXPECT_EQ(r.shellLetter[0], c.shell) << c.stored;
        EXPECT_EQ(r.lineLetter[0], c.line) << c.stored;
        EXPECT_EQ(std::memcmp(r.shellLetter + 1, "\0\0\0\0", 4), 0) << c.stored;
        EXPECT_EQ(std::memcmp(r.lineLetter + 1, "\0\0\0\0", 4), 0) << c.stored;
        EXPECT_EQ(r.subLineNo, c.subLine) << c.stored;
    }
}

TEST(AddVelmarinLine, QueriesReportTheNameOfTheCodeAndListTheLineLast) {
    CVelmarin v(delivered());
    ELEMENT_LINE other = elementLine("Xy9", 0, 6450, 77);  // code 0 is "Ka" whatever name came with it
    v.addVelmarinLine(26, other);
    ELEMENT_LINE lines[img::kOutputRecords];
    ASSERT_EQ(v.getLines(26, 0, 10000, 20000, false, lines), 8);
    EXPECT_STREQ(lines[7].name, "Ka");
    EXPECT_EQ(lines[7].energy, 6450);
    EXPECT_STREQ(recordAt(v, 83).name, "Xy9");  // the record keeps what was inserted
}

TEST(RemoveVelmarinLine, OnlyLineOfLithium) {
    CVelmarin v(delivered());
    // Removal goes by Z and code; the energy 0 here does not match lithium's 54 and makes no
    // difference.
    ELEMENT_LINE ka = elementLine("Ka", 0, 0, 0);
    v.removeVelmarinLine(3, ka);
    EXPECT_EQ(A::lineCount(v, 3), 0);
    EXPECT_EQ(A::lineStart(v, 3), 0);
    // Beryllium started at 1, behind lithium's only record, and moves down to 0. Both elements now
    // share a start, and only the count tells that lithium's slice is empty.
    EXPECT_EQ(A::lineStart(v, 4), 0);
    EXPECT_EQ(A::recordsInUse(v), 1842);
    EXPECT_TRUE(slicesContiguous(v));
    ELEMENT_LINE lines[img::kOutputRecords];
    EXPECT_EQ(v.getLines(3, 0, INT_MAX, INT_MAX, false, lines), 0);
    EXPECT_EQ(v.getLines(4, 0, INT_MAX, INT_MAX, false, lines), 1) << "beryllium's line is still found";
}

// Insertion appends to the slice and removal takes the first record with the code, so adding and
// then removing the same line does not restore the slice: the newer record stays, at the end.
TEST(RemoveVelmarinLine, DuplicateCodeRemovesTheOlderRecord) {
    CVelmarin v(delivered());
    ELEMENT_LINE ka = elementLine("Ka", 0, 6500, 900);
    v.addVelmarinLine(26, ka);
    v.removeVelmarinLine(26, ka);
    const auto iron = sliceOf(v, 26);
    ASSERT_EQ(iron.size(), 7u);
    EXPECT_EQ(iron[0].lineCode, 101);  // the image's "Ka" went, "Kb1" is now first
    EXPECT_EQ(iron[6].lineCode, 0);
    EXPECT_EQ(iron[6].energy, 6500);
}

TEST(ModifyVelmarin, ChangesEnergyAndIntensityOnly) {
    CVelmarin v(delivered());
    // Taken by value before the edit, so that the expected record differs from it in just the two
    // edited fields and the byte comparison covers the name, letters and code too.
    const LINE_RECORD old = recordAt(v, 76);
    ELEMENT_LINE ka = elementLine("ignored", 0, 6400, 900);
    v.modifyVelmarin(26, ka);
    LINE_RECORD expected = old;
    expected.energy = 6400;
    expected.intensity = 900;
    EXPECT_EQ(std::memcmp(&recordAt(v, 76), &expected, sizeof expected), 0);
    ELEMENT_LINE lines[img::kOutputRecords];
    ASSERT_EQ(v.getLines(26, 0, 10000, 20000, false, lines), 7);
    EXPECT_STREQ(lines[0].name, "Ka");
    EXPECT_EQ(lines[0].energy, 6400);
    EXPECT_EQ(lines[0].intensity, 900);

    // A second record of code 0 is appended at 83. The next modification has to change position 76
    // and leave this one at energy 1.
    ELEMENT_LINE second = elementLine("Ka", 0, 1, 1);
    v.addVelmarinLine(26, second);
    ka.energy = 6390;
    v.modifyVelmarin(26, ka);
    EXPECT_EQ(recordAt(v, 76).energy, 6390) << "the first record of the code is changed";
    EXPECT_EQ(recordAt(v, 83).energy, 1);
}

TEST(CatalogueEdits, ThatFindNothingChangeNothing) {
    const struct { const char* what; int z; int code; } cases[] = {
        {"iron has no Ka2", 26, 7},
        {"Ka1 belongs to copper, not iron", 26, 100},
        {"hydrogen has no records", 1, 0},
        {"Z = 0", 0, 0}, {"Z = 100", 100, 0}, {"Z = -1", -1, 0},
        {"Z = INT_MAX", INT_MAX, 0}, {"Z = INT_MIN", INT_MIN, 0},
    };
    for (const auto& c : cases) {
        CVelmarin v(delivered());
        const CatalogueState before = stateOf(v);
        ELEMENT_LINE line = elementLine("Ka", c.code, 1, 1);
        v.modifyVelmarin(c.z, line);
        v.removeVelmarinLine(c.z, line);
        EXPECT_TRUE(stateOf(v) == before) << c.what;
        // Insertion needs no matching record and would succeed for iron or hydrogen, so it is
        // tried only where Z is outside 1 to 99.
        if (c.z < 1 || c.z > img::kElements) {
            v.addVelmarinLine(c.z, line);
            EXPECT_TRUE(stateOf(v) == before) << "insertion, " << c.what;
        }
    }
}

TEST(CatalogueEdits, ElementsBeyondSelectionAreEditable) {
    // 96..99 take edits although the queries answer nothing for them.
    CVelmarin v(delivered());
    ELEMENT_LINE ll = elementLine("Ll", 20, 13444, 100);
    ll.energy = 13000;
    v.modifyVelmarin(img::kElements, ll);
    EXPECT_EQ(sliceOf(v, img::kElements)[0].energy, 13000);
    v.removeVelmarinLine(img::kElements, ll);
    EXPECT_EQ(A::lineCount(v, img::kElements), 0);
    EXPECT_EQ(A::recordsInUse(v), 1842);
}

// Unlike the other tests here, this one edits the shared instance. The release near the end must
// be reached, or later tests would copy a catalogue with an eighth iron line; the checks before it
// are EXPECT, which carries on after a failure.
TEST(CatalogueEdits, InstanceEditsAreSeenByLaterCalls) {
    ELEMENT_LINE kb2 = elementLine("Kb2", 8, 7100, 12);
    CVelmarin::Instance()->addVelmarinLine(26, kb2);
    ELEMENT_LINE lines[img::kOutputRecords];
    EXPECT_EQ(CVelmarin::Instance()->getLines(26, 0, 10000, 20000, false, lines), 8);
    EXPECT_EQ(CVelmarin::Instance()->getLineEnergy(26, "Kb2"), 7.1);
    CVelmarin::ReleaseInstance();  // a new object starts from the image again
    EXPECT_EQ(CVelmarin::Instance()->getLines(26, 0, 10000, 20000, false, lines), 7);
}

}  // namespace

// growth_test.cpp - insertions beyond the spare record: the line array grows,
// slices stay contiguous, the queries stay within their 86 records, and
// copies stay independent. A failed allocation while growing is tested in
// tests/reliability/allocation_failure_injection_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmarin.h"
#include "catalogue_helpers.h"
#include "core/internals.h"

namespace {

using velmarin::test::CatalogueState;
using velmarin::test::elementLine;
using velmarin::test::sameRecords;
using velmarin::test::sliceOf;
using velmarin::test::slicesContiguous;
using velmarin::test::stateOf;
using A = CVelmarinAccess;

const CVelmarin& delivered() { return *CVelmarin::Instance(); }

// Host arrays larger than 86 records, with a mark in every byte past the 86th.
struct OversizedHostArray {
    static constexpr int kRecords = 120;
    ELEMENT_LINE at[kRecords];
    OversizedHostArray() { std::memset(at, 0x6B, sizeof at); }
    bool untouchedPast86() const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&at[86]);
        for (std::size_t i = 0; i < sizeof(ELEMENT_LINE) * (kRecords - 86); ++i)
            if (bytes[i] != 0x6B) return false;
        return true;
    }
};

TEST(Growth, HundredInsertionsIntoIron) {
    CVelmarin v(delivered());
    for (int i = 0; i < 100; ++i) {
        ELEMENT_LINE lb3 = elementLine("Lb3", 12, 1000 + i, 1);
        v.addVelmarinLine(26, lb3);
    }
    EXPECT_TRUE(slicesContiguous(v));
    EXPECT_EQ(A::recordsInUse(v), 1943);
    EXPECT_EQ(A::lineCount(v, 26), 107);
    const auto cobalt = sliceOf(v, 27), cobaltBefore = sliceOf(delivered(), 27);
    EXPECT_TRUE(sameRecords(cobalt, cobaltBefore));

    // The list holds the first 86 accepted lines: iron's own seven, then the
    // insertions in order; nothing is written past the 86th record.
    OversizedHostArray lines;
    ASSERT_EQ(v.getLines(26, 0, INT_MAX, INT_MAX, false, lines.at), 86);
    EXPECT_STREQ(lines.at[0].name, "Ka");
    EXPECT_EQ(lines.at[6].lineCode, 19);
    EXPECT_EQ(lines.at[7].energy, 1000);
    EXPECT_EQ(lines.at[85].energy, 1078);
    EXPECT_TRUE(lines.untouchedPast86());

    OversizedHostArray slots;
    v.getPeakIDLines(26, 0, INT_MAX, INT_MAX, slots.at);
    EXPECT_EQ(slots.at[12].energy, 1099) << "the last record of the slot wins";
    EXPECT_TRUE(slots.untouchedPast86());
}

TEST(Growth, ThousandsOfInsertionsSpreadOverTheTable) {
    CVelmarin v(delivered());
    std::vector<std::vector<int>> inserted(100);
    int reallocations = 0;
    for (int i = 0; i < 3000; ++i) {
        const int z = 1 + (i * 37) % 99;
        const LINE_RECORD* before = A::records(v);
        ELEMENT_LINE line = elementLine("Ln", 19, i, 1);
        v.addVelmarinLine(z, line);
        reallocations += A::records(v) != before;
        inserted[z].push_back(i);
        ASSERT_TRUE(slicesContiguous(v)) << "after insertion " << i;
    }
    EXPECT_EQ(A::recordsInUse(v), 1843 + 3000);
    EXPECT_LE(reallocations, 3) << "geometric growth: a few reallocations, not one per insertion";
    for (int z = 1; z <= 99; ++z) {
        const auto own = sliceOf(delivered(), z), now = sliceOf(v, z);
        ASSERT_EQ(now.size(), own.size() + inserted[z].size()) << "Z = " << z;
        EXPECT_TRUE(sameRecords(now.data(), own.data(), own.size())) << "Z = " << z;
        for (std::size_t k = 0; k < inserted[z].size(); ++k)
            EXPECT_EQ(now[own.size() + k].energy, inserted[z][k]) << "Z = " << z;
    }
}

TEST(Growth, CopiesOfAGrownCatalogueAreIndependent) {
    auto grown = std::make_unique<CVelmarin>(delivered());
    for (int i = 0; i < 50; ++i) {
        ELEMENT_LINE line = elementLine("Ll", 20, 500 + i, 1);
        grown->addVelmarinLine(29, line);
    }
    const CatalogueState grownState = stateOf(*grown);

    CVelmarin copy(*grown);
    CVelmarin assigned(delivered());
    assigned = *grown;
    for (CVelmarin* other : {&copy, &assigned}) {
        EXPECT_TRUE(stateOf(*other) == grownState);
        EXPECT_EQ(A::capacity(*other), A::recordsInUse(*other) + 1);
        ELEMENT_LINE ll = elementLine("Ll", 20, 0, 0);
        const int room = A::capacity(*other);
        other->removeVelmarinLine(29, ll);
        for (int i = 0; i < 3; ++i) other->addVelmarinLine(29, ll);  // two fill the room, the third grows it
        EXPECT_GT(A::capacity(*other), room);
        EXPECT_TRUE(slicesContiguous(*other));
    }
    EXPECT_TRUE(stateOf(*grown) == grownState);
    grown.reset();  // the source goes first; the copies keep their catalogues
    ELEMENT_LINE lines[86];
    EXPECT_EQ(copy.getLines(29, 0, INT_MAX, INT_MAX, false, lines), 8 + 50 - 1 + 3);
    EXPECT_EQ(assigned.getLines(29, 0, INT_MAX, INT_MAX, false, lines), 8 + 50 - 1 + 3);
}

}  // namespace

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
#include "core/image_format.h"
#include "host_array.h"
#include "core/internals.h"

namespace {

using velmarin::test::CatalogueState;
using velmarin::test::elementLine;
using velmarin::test::sameRecords;
using velmarin::test::sliceOf;
using velmarin::test::slicesContiguous;
using velmarin::test::stateOf;
using A = CVelmarinAccess;
namespace img = velmarin::image;

const CVelmarin& delivered() { return *CVelmarin::Instance(); }

// A host array of the output records with many guard records past its end,
// so that a grown slice writing beyond them shows.
struct OversizedHostArray : velmarin::test::GuardedArray<ELEMENT_LINE> {
    OversizedHostArray() : GuardedArray(img::kOutputRecords, 34) {}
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
    ASSERT_EQ(v.getLines(26, 0, INT_MAX, INT_MAX, false, lines.data()), img::kOutputRecords);
    EXPECT_STREQ(lines[0].name, "Ka");
    EXPECT_EQ(lines[6].lineCode, 19);
    EXPECT_EQ(lines[7].energy, 1000);
    EXPECT_EQ(lines[img::kOutputRecords - 1].energy, 1078);
    EXPECT_TRUE(lines.guardsIntact());

    OversizedHostArray slots;
    v.getPeakIDLines(26, 0, INT_MAX, INT_MAX, slots.data());
    EXPECT_EQ(slots[12].energy, 1099) << "the last record of the slot wins";
    EXPECT_TRUE(slots.guardsIntact());
}

TEST(Growth, ThousandsOfInsertionsSpreadOverTheTable) {
    CVelmarin v(delivered());
    std::vector<std::vector<int>> inserted(img::kElements + 1);
    int reallocations = 0;
    for (int i = 0; i < 3000; ++i) {
        const int z = 1 + (i * 37) % img::kElements;
        const LINE_RECORD* before = A::records(v);
        ELEMENT_LINE line = elementLine("Ln", 19, i, 1);
        v.addVelmarinLine(z, line);
        reallocations += A::records(v) != before;
        inserted[z].push_back(i);
        ASSERT_TRUE(slicesContiguous(v)) << "after insertion " << i;
    }
    EXPECT_EQ(A::recordsInUse(v), 1843 + 3000);
    EXPECT_LE(reallocations, 3) << "geometric growth: a few reallocations, not one per insertion";
    for (int z = 1; z <= img::kElements; ++z) {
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
    ELEMENT_LINE lines[img::kOutputRecords];
    EXPECT_EQ(copy.getLines(29, 0, INT_MAX, INT_MAX, false, lines), 8 + 50 - 1 + 3);
    EXPECT_EQ(assigned.getLines(29, 0, INT_MAX, INT_MAX, false, lines), 8 + 50 - 1 + 3);
}

}  // namespace

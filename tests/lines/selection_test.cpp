// selection_test.cpp - getLines, getPeakIDLines and getLineEnergy over the
// delivered catalogue, and over copies whose catalogue a test has edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "catalogue_helpers.h"
#include "core/image_format.h"
#include "host_array.h"
#include "core/internals.h"

namespace {

namespace img = velmarin::image;

using velmarin::test::elementLine;
using velmarin::test::isZero;
using velmarin::test::namesOf;
using velmarin::test::sliceOf;
using Names = std::vector<std::string>;

CVelmarin& velmarin() { return *CVelmarin::Instance(); }

// A host array with a pattern in it, so that zeroing is visible, and guard
// records beside it.
struct HostLines : velmarin::test::GuardedArray<ELEMENT_LINE> {
    HostLines() : GuardedArray(velmarin::image::kOutputRecords) {}
};

// Intensity of element z's delivered line with the code: the tables, not this
// file, say what it is.
int deliveredIntensity(int z, int code) {
    for (const LINE_RECORD& r : sliceOf(velmarin(), z))
        if (r.lineCode == code) return r.intensity;
    ADD_FAILURE() << "Z = " << z << " has no line of code " << code;
    return -1;
}

void expectLine(const ELEMENT_LINE& line, const char* name, int energy, int code, int shell, int intensity) {
    EXPECT_STREQ(line.name, name);
    EXPECT_EQ(line.energy, energy) << name;
    EXPECT_EQ(line.lineCode, code) << name;
    EXPECT_EQ(line.shell, shell) << name;
    EXPECT_EQ(line.intensity, intensity) << name;
}

// Both lists are in catalogue order, and the tests compare them element by element, so a change of
// order fails as well as a missing line.
const Names kIronL = {"La1", "Lb1", "Lb3", "Ll", "Ln"};
const Names kIronAll = {"Ka", "Kb1", "La1", "Lb1", "Lb3", "Ll", "Ln"};

// The energy window of 600 to 7100 eV holds all seven iron lines, from Ll at 615 to Kb1 at 7057,
// so the beam alone decides. At 7254 the K lines are refused because 1.02 x 7112 = 7254.24 is
// still above it; the L lines pass throughout.
TEST(GetLines, IronBeamMustReachTheKEdgePlusTwoPercent) {
    const struct { int beam; Names names; } cases[] = {
        {7250, kIronL},    // above the K edge (7112 eV) but below 1.02 x 7112 = 7254.24
        {7254, kIronL},    // still below by 0.24 eV
        {7255, kIronAll},  // K lines first, in catalogue order
    };
    for (const auto& c : cases) {
        HostLines lines;
        const int n = velmarin().getLines(26, 600, 7100, c.beam, false, lines.data());
        EXPECT_EQ(namesOf(lines.data(), n), c.names) << "beam " << c.beam;
        EXPECT_TRUE(lines.allZeroFrom(n)) << "beam " << c.beam;
        // The L lines come last in both results: from index 0 when n is 5, from index 2 when it is
        // 7.
        for (int i = n - 5; i < n; ++i) EXPECT_EQ(lines[i].shell, 1) << lines[i].name;
    }
    HostLines lines;
    ASSERT_EQ(velmarin().getLines(26, 600, 7100, 7255, false, lines.data()), 7);
    expectLine(lines[0], "Ka", 6398, 0, 0, deliveredIntensity(26, 0));
    expectLine(lines[1], "Kb1", 7057, 101, 0, deliveredIntensity(26, 101));
    expectLine(lines[6], "Ln", 628, 19, 1, deliveredIntensity(26, 19));
}

// The beam of 20000 eV admits all of iron's lines, leaving the window to decide. For 6399 to 7057,
// Ka at 6398 misses by 1 eV, while Kb1 at 7057 sits on the upper end and counts.
TEST(GetLines, WindowIncludesBothEnds) {
    const struct { int low, high; Names names; const char* why; } cases[] = {
        {6398, 6398, {"Ka"}, "a window of one energy holds the line at it"},
        {6399, 7057, {"Kb1"}, "low just above Ka, high exactly at Kb1"},
        {6398, 7056, {"Ka"}, "high just below Kb1"},
        {7057, 6398, {}, "low above high selects nothing"},
        {INT_MIN, INT_MAX, kIronAll, "the widest window"},
    };
    for (const auto& c : cases) {
        HostLines lines;
        const int n = velmarin().getLines(26, c.low, c.high, 20000, false, lines.data());
        EXPECT_EQ(namesOf(lines.data(), n), c.names) << c.why;
    }
}

TEST(GetLines, OuterShellsNeedAPositiveExcitationEnergy) {
    HostLines lines;
    // Gold: N lines come in only without the K-L-M flag (N value 89.6 eV).
    const int klm = velmarin().getLines(79, 0, 100000, 100000, true, lines.data());
    // The names are copied out before the next call, which overwrites the same array.
    const Names klmNames = namesOf(lines.data(), klm);
    const int all = velmarin().getLines(79, 0, 100000, 100000, false, lines.data());
    const Names allNames = namesOf(lines.data(), all);
    EXPECT_EQ(klm, 31);
    EXPECT_EQ(all, 33);
    Names onlyWithoutFlag;
    for (const auto& name : allNames)
        if (std::find(klmNames.begin(), klmNames.end(), name) == klmNames.end()) onlyWithoutFlag.push_back(name);
    EXPECT_EQ(onlyWithoutFlag, (Names{"N4-N6", "N5-N6"}));

    // Bromine holds M lines but has no M5 edge; strontium has one (0.133 keV).
    const struct { int z; bool expectM; } cases[] = {{35, false}, {38, true}};
    for (const auto& c : cases) {
        bool holdsM = false;
        // Shell 2 is M, the distance of the name's first letter from K. Checking the catalogue
        // first makes sure that bromine's missing M lines come from the selection and not from a
        // lack of M records.
        for (const auto& r : sliceOf(velmarin(), c.z)) holdsM |= velmarin().getLineShell(r.lineCode) == 2;
        ASSERT_TRUE(holdsM) << "Z = " << c.z << " has M lines in its catalogue";
        const int n = velmarin().getLines(c.z, 0, INT_MAX, INT_MAX, false, lines.data());
        bool selectedM = false;
        for (int i = 0; i < n; ++i) selectedM |= lines[i].shell == 2;
        EXPECT_EQ(selectedM, c.expectM) << "Z = " << c.z;
    }
}

TEST(GetLines, NLineOfIronIsNeverSelectedButOneOfGoldIs) {
    // Iron's computed N value is negative: an N line put into its catalogue
    // stays out whatever the beam, while gold's N shell is excitable.
    CVelmarin v(velmarin());
    ELEMENT_LINE n4n6 = elementLine("N4-N6", 75, 80, 5);
    v.addVelmarinLine(26, n4n6);
    HostLines lines;
    EXPECT_EQ(namesOf(lines.data(), v.getLines(26, 0, INT_MAX, INT_MAX, false, lines.data())), kIronAll);
    v.addVelmarinLine(79, n4n6);
    // The inserted line lies at 80 eV, below gold's N value of 89.6 eV. The window up to 100 eV
    // shuts out gold's delivered N4-N6, so a single name shows that the inserted record was
    // selected.
    const int n = v.getLines(79, 0, 100, INT_MAX, false, lines.data());
    EXPECT_EQ(namesOf(lines.data(), n), (Names{"N4-N6"}));
}

TEST(SelectionOutOfRange, ZerosAllRecordsAndFindsNothing) {
    // 96 has edges and records but is refused; 97..99 have records only.
    for (int z : {0, -1, img::kSelectableElements + 1, img::kTabulatedElements + 1, img::kElements, img::kElements + 1,
                  INT_MAX, INT_MIN}) {
        // A new array for each Z, filled with a pattern, so that the zeros can come from this call
        // only.
        HostLines lines;
        EXPECT_EQ(velmarin().getLines(z, 0, INT_MAX, INT_MAX, false, lines.data()), 0) << "Z = " << z;
        EXPECT_TRUE(lines.allZeroFrom(0)) << "getLines, Z = " << z;
        HostLines slots;
        velmarin().getPeakIDLines(z, 0, INT_MAX, INT_MAX, slots.data());
        EXPECT_TRUE(slots.allZeroFrom(0)) << "getPeakIDLines, Z = " << z;
        EXPECT_EQ(velmarin().getLineEnergy(z, "Ka"), 0.0) << "Z = " << z;
        // The literal 0 is an int and picks the overload taking a code; the call above takes a
        // name. Both have to refuse the same elements.
        EXPECT_EQ(velmarin().getLineEnergy(z, 0), 0.0) << "Z = " << z;
    }
}

// Iron's codes from 100 on land in the slot of the code less 100, here 101 in slot 1 and 103 in
// slot 3, while its codes 12, 19 and 20 are their own slots. The record keeps the full code either
// way.
TEST(GetPeakIDLines, IronFillsTheSlotsOfItsCodes) {
    HostLines slots;
    velmarin().getPeakIDLines(26, 0, 10000, 20000, slots.data());
    expectLine(slots[0], "Ka", 6398, 0, 0, deliveredIntensity(26, 0));
    expectLine(slots[1], "Kb1", 7057, 101, 0, deliveredIntensity(26, 101));
    expectLine(slots[2], "La1", 705, 102, 1, deliveredIntensity(26, 102));
    expectLine(slots[3], "Lb1", 718, 103, 1, deliveredIntensity(26, 103));
    expectLine(slots[12], "Lb3", 792, 12, 1, deliveredIntensity(26, 12));
    expectLine(slots[19], "Ln", 628, 19, 1, deliveredIntensity(26, 19));
    expectLine(slots[20], "Ll", 615, 20, 1, deliveredIntensity(26, 20));
    for (int slot = 0; slot < img::kOutputRecords; ++slot) {
        if (slot <= 3 || slot == 12 || slot == 19 || slot == 20) continue;
        EXPECT_TRUE(isZero(slots[slot])) << "slot " << slot;
    }
}

// Copper has Ka1 under code 100, which goes to the same slot 0 as iron's code 0, and Ka2 under
// code 7 in slot 7. The list from getLines keeps catalogue order instead, which puts Ka2 behind
// the L line Lb1.
TEST(GetPeakIDLines, CopperKaFamilyByCodeAndByCatalogueOrder) {
    HostLines slots;
    velmarin().getPeakIDLines(29, 0, INT_MAX, INT_MAX, slots.data());
    expectLine(slots[0], "Ka1", 8046, 100, 0, deliveredIntensity(29, 100));
    expectLine(slots[7], "Ka2", 8026, 7, 0, deliveredIntensity(29, 7));
    HostLines lines;
    const int n = velmarin().getLines(29, 0, INT_MAX, INT_MAX, false, lines.data());
    EXPECT_EQ(namesOf(lines.data(), n), (Names{"Ka1", "Kb1", "La1", "Lb1", "Ka2", "Lb3", "Ll", "Ln"}));
}

TEST(GetPeakIDLines, LaterRecordOfASlotWinsAndNoSlotAbove85IsWritten) {
    CVelmarin v(velmarin());
    ELEMENT_LINE ka1 = elementLine("Ka1", 100, 6500, 900);  // shares slot 0 with iron's "Ka"
    ELEMENT_LINE alias = elementLine("Ka1", 90, 6400, 800);   // 90 reads "Ka1": a K line whose slot is 90
    v.addVelmarinLine(26, ka1);
    v.addVelmarinLine(26, alias);

    // The array has 86 + 14 = 100 records. A write for code 90 would land in slot 90, inside the
    // extra records, where the pattern makes it visible without leaving the array.
    ELEMENT_LINE slots[img::kOutputRecords + 14];
    std::memset(slots, 0x5A, sizeof slots);
    v.getPeakIDLines(26, 0, 10000, 20000, slots);
    // Slot 0 was first filled from iron's own Ka at 6398; the added Ka1 stands later in the slice
    // and replaces it.
    expectLine(slots[0], "Ka1", 6500, 100, 0, 900);
    for (int slot = img::kOutputRecords; slot < img::kOutputRecords + 14; ++slot) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&slots[slot]);
        for (std::size_t b = 0; b < sizeof(ELEMENT_LINE); ++b) ASSERT_EQ(bytes[b], 0x5A) << "slot " << slot;
    }
    // The list still reports the alias, under the name its code reads.
    HostLines lines;
    const int n = v.getLines(26, 0, 10000, 20000, false, lines.data());
    ASSERT_EQ(n, 9);
    expectLine(lines[8], "Ka1", 6400, 90, 0, 800);
}

TEST(Selection, RecordsWithCodesOutsideTheNameTablesAreSkipped) {
    CVelmarin v(velmarin());
    for (int code : {-1, 174, 1000, INT_MIN, INT_MAX}) {
        ELEMENT_LINE odd = elementLine("Ka", code, 6000, 10);
        v.addVelmarinLine(26, odd);
    }
    HostLines lines;
    EXPECT_EQ(namesOf(lines.data(), v.getLines(26, 0, INT_MAX, INT_MAX, false, lines.data())), kIronAll);
    HostLines reference, slots;
    velmarin().getPeakIDLines(26, 0, INT_MAX, INT_MAX, reference.data());
    v.getPeakIDLines(26, 0, INT_MAX, INT_MAX, slots.data());
    // All 86 slots are compared byte for byte with those of the unedited catalogue, so a stray
    // record would show in any slot, not just in iron's own seven.
    EXPECT_EQ(std::memcmp(reference.data(), slots.data(), sizeof(ELEMENT_LINE) * slots.size()), 0);
}

// The search window runs from half to the whole of 110 % of the shell's energy, in whole eV:
// gold's N value of 0.0896 keV gives 98 and 49. A final 1 is dropped from both the wanted and the
// catalogue name before comparing, so "Ka1" finds iron's "Ka", but "Ka2" needs a line of that
// name.
TEST(GetLineEnergy, ByName) {
    const struct { int z; const char* name; double keV; const char* why; } cases[] = {
        {26, "Ka", 6.398, "window 3911..7823 eV from the K edge"},
        {26, "Ka1", 6.398, "the catalogue's Ka is found as Ka1"},
        {26, "Kb", 7.057, "Kb1 is cut to Kb"},
        {26, "Kb1", 7.057, "cut on both sides"},
        {26, "La", 0.705, "window 389..778 eV from the L3 edge"},
        {26, "Lb", 0.718, "Lb1 is cut to Lb"},
        {26, "Lb3", 0.0, "792 eV lies above 110 % of the L3 edge"},
        {29, "Ka", 8.046, ""}, {29, "Ka1", 8.046, ""},
        {29, "Ka2", 8.026, "a final 2 is no cut"},
        {92, "Lg1", 0.0, "uranium's Lg1 lies above 110 % of L3"},
        {79, "N4-N6", 0.0, "gold's N window is 49..98 eV"},
        {26, "", 0.0, "an empty name searches the K window"},
        {26, "Sum", 0.0, "another first letter searches the K window"},
        {26, "ka", 0.0, "names compare case-sensitively"},
        {26, "Ka12345678", 0.0, "ten characters"},
    };
    CVelmarin& v = velmarin();
    for (const auto& c : cases) EXPECT_EQ(v.getLineEnergy(c.z, c.name), c.keV) << c.z << " " << c.name << ": " << c.why;
    EXPECT_EQ(v.getLineEnergy(26, nullptr), 0.0);
}

// The code is turned into its name and then searched like that name, so code 100 finds iron's Ka
// although iron has no record of code 100.
TEST(GetLineEnergy, ByCodeResolvesTheName) {
    const struct { int z; int code; double keV; } cases[] = {
        {26, 100, 6.398},  // "Ka1", same as "Ka"
        {26, 0, 6.398},
        {29, 7, 8.026},
        {26, 90, 6.398},   // 90 reads "Ka1"
        {26, -1, 0.0}, {26, 174, 0.0}, {26, INT_MIN, 0.0},
    };
    CVelmarin& v = velmarin();
    for (const auto& c : cases) EXPECT_EQ(v.getLineEnergy(c.z, c.code), c.keV) << c.z << " code " << c.code;
    EXPECT_EQ(v.getLineEnergy(26, 100), v.getLineEnergy(26, "Ka1"));
}

TEST(GetLineEnergy, WindowEndsAreTruncatedIntegers) {
    // Iron's K window: 7.112 keV x 1100 = 7823.2, cut to 7823; 7823 / 2 = 3911.
    // Its L window: 0.708 keV x 1100 = 778.8, cut (not rounded) to 778; 389.
    // The inserted lines are ones iron has none of.
    const struct { const char* name; int code; int energy; double keV; } cases[] = {
        {"Kb2", 8, 3910, 0.0}, {"Kb2", 8, 3911, 3.911}, {"Kb2", 8, 7823, 7.823}, {"Kb2", 8, 7824, 0.0},
        {"Lb2", 11, 388, 0.0}, {"Lb2", 11, 389, 0.389}, {"Lb2", 11, 778, 0.778}, {"Lb2", 11, 779, 0.0},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, since a line left over from the 3911 case would still answer
        // in the 7824 one.
        CVelmarin v(velmarin());
        ELEMENT_LINE line = elementLine(c.name, c.code, c.energy, 10);
        v.addVelmarinLine(26, line);
        // Iron's Kb1 at 7057 lies inside the K window and its Lb1 at 718 inside the L window.
        // Neither answers, because a final 2 is not cut, so the cases just outside the window have
        // to give 0.0.
        EXPECT_EQ(v.getLineEnergy(26, c.name), c.keV) << c.name << " at " << c.energy << " eV";
    }
}

}  // namespace

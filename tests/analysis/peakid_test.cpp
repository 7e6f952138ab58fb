// peakid_test.cpp - the pieces of peak identification: detector width,
// window, score, ranking, family companions and sum peaks, on small fixtures.
#include "velmarin/peakid.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Velmarin.h"

using namespace velmarin::analysis;

TEST(PeakWidth, FwhmScalesWithEnergy) {
    struct Case {
        double mnKa, energy, fwhm;
    };
    const Case cases[] = {
        {129, 5895, 129},                             // the data sheet's own point
        {129, 0, std::sqrt(129.0 * 129 - 2.45 * 5895)}, // electronic noise alone
        {129, 17479, std::sqrt(129.0 * 129 + 2.45 * (17479 - 5895))},
        {140, 1486, std::sqrt(140.0 * 140 - 2.45 * (5895 - 1486))},
    };
    for (const Case& c : cases) EXPECT_NEAR(fwhmAtEnergy(c.mnKa, c.energy), c.fwhm, 1e-9) << c.energy;
    // Better than the statistical limit of silicon: no width at low energies.
    EXPECT_TRUE(std::isnan(fwhmAtEnergy(100, 1000)));
}

TEST(PeakWidth, WindowTakesWholeEvInsideAndStopsAtZero) {
    const PeakWindow w = peakWindow(6400.0, 133.6);
    EXPECT_EQ(w.lowEv, 6267);   // 6266.4 rounded inwards
    EXPECT_EQ(w.highEv, 6533);  // 6533.6 rounded inwards
    EXPECT_EQ(peakWindow(50.0, 100.0).lowEv, 0);
}

TEST(PeakScore, GaussianOfTheWidth) {
    EXPECT_DOUBLE_EQ(peakScore(0, 130, 1000), 1.0);
    EXPECT_DOUBLE_EQ(peakScore(65, 130, 1000), 0.5);  // half height at half the FWHM
    EXPECT_DOUBLE_EQ(peakScore(-65, 130, 500), 0.25);
    EXPECT_LT(peakScore(130, 130, 1000), 0.07);  // one FWHM away: about 6 %
}

namespace {
LineRef line(int z, const char* name, int energy, int intensity, int shell) {
    return {z, name, energy, intensity, shell};
}
}  // namespace

TEST(Ranking, StrongNearLinesFirst) {
    const PeakWindow w = peakWindow(2300, 120);
    std::vector<Candidate> c = {
        scoredCandidate(line(16, "Ka", 2307, 1000, 0), 2307, w),   // near and strong
        scoredCandidate(line(82, "Ma1", 2342, 1000, 2), 2342, w),  // strong, farther
        scoredCandidate(line(42, "Ll", 2293, 60, 1), 2293, w),     // nearest, weak
        scoredCandidate(line(40, "Lb1", 2302, 60, 1), 2302, w),    // weak, but nearer than Ll
        scoredCandidate(line(39, "Lb1", 2298, 60, 1), 2298, w),    // as near as Zr Lb1, on the other side: Z decides
    };
    rankCandidates(c);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].line.z, 16);
    EXPECT_EQ(c[1].line.z, 82);
    EXPECT_EQ(c[2].line.z, 39);
    EXPECT_EQ(c[3].line.z, 40);
    EXPECT_EQ(c[4].line.z, 42);
    EXPECT_DOUBLE_EQ(c[0].distanceEv, 7);
    EXPECT_DOUBLE_EQ(c[1].distanceWidths, 42.0 / 120);
}

TEST(FamilyCompanions, OtherStrongLinesOfTheSameShell) {
    const std::vector<LineRef> all = {
        line(26, "Ka", 6398, 1000, 0), line(26, "Kb1", 7057, 128, 0), line(26, "Kb5", 7100, 20, 0),  // weak
        line(26, "La1", 705, 1000, 1), line(26, "Lb1", 718, 167, 1),
    };
    const std::vector<LineRef> excitedOnlyL = {all[3], all[4]};
    const std::vector<Companion> k = familyCompanions(all[0], all, all);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].name, "Kb1");
    EXPECT_EQ(k[0].energyEv, 7057);
    EXPECT_TRUE(k[0].excitable);
    EXPECT_FALSE(familyCompanions(all[0], all, excitedOnlyL)[0].excitable);
    const std::vector<Companion> l = familyCompanions(all[4], all, all);  // from Lb1: La1, sorted by energy
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].name, "La1");
}

TEST(SumPeaks, PairsOfStrongLinesInsideTheWindow) {
    const std::vector<LineRef> strong = {line(13, "Ka", 1487, 1000, 0), line(26, "Ka", 6398, 1000, 0),
                                         line(26, "Kb1", 7057, 128, 0)};
    struct Case {
        double peak;
        std::vector<std::string> sums;  // "first+second" in rank order
    };
    const Case cases[] = {
        {2974, {"Ka+Ka"}},       // the same line twice: Al Ka + Al Ka
        {7885, {"Ka+Ka"}},       // Al Ka + Fe Ka
        {12796, {"Ka+Ka"}},      // Fe Ka twice
        {13455, {"Ka+Kb1"}},     // Fe Ka + Fe Kb1
        {10000, {}},
    };
    for (const Case& c : cases) {
        std::vector<Candidate> found = sumCandidates(strong, peakWindow(c.peak, 60));
        rankCandidates(found);
        std::vector<std::string> names;
        for (const Candidate& s : found) {
            EXPECT_EQ(s.artefact, "Sum");
            EXPECT_EQ(s.apparentEv, s.line.energyEv + s.partner->energyEv);
            names.push_back(s.line.name + "+" + s.partner->name);
        }
        EXPECT_EQ(names, c.sums) << c.peak;
    }
    // A weak partner weakens the sum: Fe Ka + Fe Kb1 scores 0.128 at its centre.
    EXPECT_NEAR(sumCandidates(strong, peakWindow(13455, 60))[0].score, 0.128, 1e-12);
}

// The estimate per family from the energy alone, and none below the lowest
// line a family has: 0 eV names no element, 6.40 keV names K Fe.
TEST(IdentifyPeak, EstimateOnlyWhereTheFamilyHasLines) {
    const CVelmarin& v = *CVelmarin::Instance();
    PeakQuery q;
    q.peakEv = 0.0;
    const PeakResult none = identifyPeak(v, q);
    for (int family = 0; family < 3; ++family) EXPECT_EQ(none.estimates[family], -1) << family;
    q.peakEv = 6400.0;
    const PeakResult fe = identifyPeak(v, q);
    EXPECT_EQ(fe.estimates[0], 26);
    EXPECT_GT(fe.estimates[1], 0);
}

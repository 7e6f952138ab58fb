// identify_stages_test.cpp - stages of identification on their own: the
// candidates proposed under a peak, the calibration's correction of a
// shifted spectrum, and the reasons kept for what stays unexplained.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "identify/stages.h"
#include "synthetic.h"
#include "velmarin/analysis.h"

using namespace velmarin::analysis;
using velmarin::analysis::testing::SyntheticRecipe;
using velmarin::analysis::testing::synthesize;

namespace {

SyntheticRecipe glass(double offsetEv) {
    SyntheticRecipe r;
    r.offsetEv = offsetEv;
    r.families = {{8, 0, 7e5}, {12, 0, 9e5}, {13, 0, 4e5}, {14, 0, 1.9e6}, {20, 0, 9e5}, {26, 0, 3e5}};
    r.seed = 5;
    return r;
}

std::set<std::string> symbols(const Identification& r) {
    std::set<std::string> out;
    for (const ElementFound& e : r.elements) out.insert(e.symbol);
    return out;
}

}  // namespace

// Every family with a line within half a FWHM is a candidate, not only the
// nearest: Al K-alpha (1487 eV) and Br L-alpha (1480 eV) under one peak. At
// 15 kV Br L needs no Br K found and is among the first tried; at 20 kV it
// is tried with every line's families, to be judged after its fit.
TEST(IdentifyStages, ProposesEveryFamilyUnderThePeak) {
    const Spectrum s = synthesize(glass(0.0));
    IdentifyOptions o;
    struct Case {
        double beamEv;
        stages::Reach reach;
        bool brL;
    };
    const Case cases[] = {{15000.0, stages::Reach::StrongLines, true},
                          {20000.0, stages::Reach::StrongLines, false},
                          {20000.0, stages::Reach::EveryLine, true}};
    for (const Case& c : cases) {
        stages::Prepared pr(s, o, c.beamEv);
        const stages::Model empty(pr);
        Peak p;
        p.energyEv = 1487.0;
        p.fwhmEv = pr.axis.fwhm(p.energyEv);
        std::set<std::pair<int, int>> families;
        for (const stages::Candidate& k : stages::propose(pr, empty, p, c.reach)) {
            families.insert({k.component.z, k.component.shell});
            bool near = false;
            for (const ComponentPeak& line : k.component.peaks)
                near = near || std::abs(line.lineEv - p.energyEv) <= stages::kMatchFwhm * p.fwhmEv;
            EXPECT_TRUE(near) << k.component.z << " shell " << k.component.shell;
        }
        EXPECT_TRUE(families.count({13, 0})) << c.beamEv;                 // Al K
        EXPECT_EQ(families.count({35, 1}) > 0, c.brL) << c.beamEv;        // Br L
    }
}

// A spectrum whose calibration reads 30 eV high is corrected by about that
// and gives the elements the true calibration gives; a true one is left alone.
TEST(IdentifyStages, CalibrationOffsetIsCorrectedAndReported) {
    const Identification right = identify(synthesize(glass(0.0)));
    EXPECT_FALSE(right.calibration.applied);
    EXPECT_EQ(right.calibration.gain, 1.0);
    // The counts stay where they are; the file says each channel is 30 eV higher.
    Spectrum shifted = synthesize(glass(0.0));
    shifted.offsetEv = 30.0;
    const Identification corrected = identify(shifted);
    ASSERT_TRUE(corrected.calibration.applied);
    EXPECT_GE(corrected.calibration.peaksUsed, 2);
    const double at2keV = corrected.calibration.gain * 2000.0 + corrected.calibration.offsetEv - 2000.0;
    EXPECT_NEAR(at2keV, -30.0, 6.0);
    EXPECT_EQ(symbols(corrected), symbols(right));
}

// Each candidate kept for an unexplained peak names a line near the peak and
// why it was refused.
TEST(IdentifyStages, UnexplainedPeaksKeepTheirRefusedCandidates) {
    const Identification r = identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/edax_albite_15kv.msa"));
    ASSERT_FALSE(r.unexplained.empty());
    std::size_t candidates = 0;
    for (const Peak& p : r.unexplained) {
        EXPECT_LE(p.candidates.size(), 3u);
        for (const RefusedCandidate& c : p.candidates) {
            ++candidates;
            EXPECT_FALSE(c.symbol.empty());
            EXPECT_FALSE(c.reason.empty()) << c.symbol << " " << c.line;
            EXPECT_LE(std::abs(c.energyEv - p.energyEv), p.fwhmEv) << c.symbol << " " << c.line;
        }
    }
    EXPECT_GT(candidates, 0u);
}

// The higher-family rule judges a fitted L family: at 20 kV Br L (1.48 keV)
// is taken before Br K is found when Br K shows as a peak of its own, and
// refused, with the reason, when the spectrum has Br L's lines alone.
TEST(IdentifyStages, LowerFamilyIsJudgedByItsHigherFamilyAfterItsFit) {
    struct Case {
        std::vector<velmarin::analysis::testing::SyntheticFamily> families;
        bool taken;
    };
    const Case cases[] = {{{{35, 1, 4e5}, {35, 0, 4e5}}, true}, {{{35, 1, 4e5}}, false}};
    IdentifyOptions o;
    for (const Case& c : cases) {
        SyntheticRecipe recipe;
        recipe.families = c.families;
        recipe.seed = 7;
        const Spectrum s = synthesize(recipe);
        stages::Prepared pr(s, o, 20000.0);
        const stages::Model empty(pr);
        const std::vector<Peak> peaks = empty.residualPeaks();
        const auto brL = std::find_if(peaks.begin(), peaks.end(),
                                      [](const Peak& p) { return std::abs(p.energyEv - 1480.0) < 30.0; });
        ASSERT_NE(brL, peaks.end());
        const std::vector<stages::Candidate> candidates = stages::propose(pr, empty, *brL, stages::Reach::EveryLine);
        const stages::Verdict v = stages::judge(pr, empty, *brL, candidates, stages::Occasion{&peaks, true});
        const bool taken = v.chosen && v.chosen->component.z == 35 && v.chosen->component.shell == 1;
        EXPECT_EQ(taken, c.taken) << c.families.size() << " families";
        if (!c.taken) {
            const auto refused = std::find_if(v.refused.begin(), v.refused.end(),
                                              [](const RefusedCandidate& r) { return r.z == 35; });
            ASSERT_NE(refused, v.refused.end());
            EXPECT_NE(refused->reason.find("K family, well excited, does not show"), std::string::npos)
                << refused->reason;
        }
    }
}

// A family's ratios from the physical model, bounded where the model cannot
// place a line: in titanium, L-alpha (3.7 eV below Ti's L3 edge) and L-beta1
// (3 eV above it) may carry anything from nothing to the larger of the
// model's values on either side of the edge, and the family gets a shape
// vertex at each such end; Ll, L-eta and Ti K keep the model's ratios.
TEST(IdentifyStages, LinesBesideAnEdgeOfTheMatrixHaveARange) {
    const Spectrum s = readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/nist_ti_10kv.msa");
    IdentifyOptions o;
    stages::Prepared pr(s, o, 10000.0);
    const CatalogueElement& ti = *pr.catalogue.element(22);
    stages::FamilyRatios::WeightBounds kBounds, lBounds;
    const std::map<int, double> k = pr.ratios.lineWeights(ti, 0, &kBounds);
    if (k.empty()) GTEST_SKIP() << "built without the physical model";
    const std::map<int, double> l = pr.ratios.lineWeights(ti, 1, &lBounds);
    EXPECT_TRUE(kBounds.empty());
    EXPECT_TRUE(pr.ratioVertices(22, 0).empty());
    std::map<std::string, int> code;
    for (const CatalogueLine& line : ti.lines)
        if (line.shell == 1) code[line.name] = line.code;
    for (const char* name : {"La1", "Lb1"}) {
        const auto b = lBounds.find(code.at(name));
        ASSERT_NE(b, lBounds.end()) << name;
        EXPECT_EQ(b->second.first, 0.0) << name;
        EXPECT_GE(b->second.second, l.at(code.at(name))) << name;
    }
    for (const char* name : {"Ll", "Ln"}) EXPECT_FALSE(lBounds.count(code.at(name))) << name;
    // L-alpha's own vertex (at nothing) and L-beta1's upper end (the model's
    // value below the edge, several times the one above it).
    EXPECT_EQ(pr.ratioVertices(22, 1).size(), 3u);
    for (const Component& v : pr.ratioVertices(22, 1)) {
        EXPECT_EQ(v.kind, ComponentKind::Shape);
        double share = 0.0;
        for (const ComponentPeak& p : v.peaks) share += p.escape ? 0.0 : p.share;
        EXPECT_NEAR(share, 1.0, 1e-9);
    }
}

// identify_stages_test.cpp - stages of identification on their own: the
// candidates proposed under a peak, the calibration's correction of a
// shifted spectrum, and the reasons kept for what stays unexplained.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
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

// The coarse search on the strong peaks alone: on a file 45 eV high its best
// candidate puts K412's lines back within 0.1 FWHM; on the true file
// no calibration scores a strong peak more than the file's.
TEST(IdentifyStages, CoarseCalibrationFindsTheLinesAgain) {
    const Spectrum truth = readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/nist_k412_glass_20kv.msa");
    IdentifyOptions o;
    {
        stages::Prepared pr(truth, o, 20000.0);
        const stages::CoarseCalibration c = stages::coarseCalibration(pr);
        EXPECT_LT(c.bestScore, c.fileScore + 1.0);
    }
    Spectrum high = truth;
    high.offsetEv += 45.0;
    stages::Prepared pr(high, o, 20000.0);
    const stages::CoarseCalibration c = stages::coarseCalibration(pr);
    EXPECT_GE(c.bestScore, c.fileScore + 1.0);
    // The best offset comes first (file - true = offset + gain x file), at Si K-alpha
    // and Fe K-alpha as the file reads them; the ladder of fixed offsets after it.
    ASSERT_FALSE(c.candidates.empty());
    const stages::CalibrationShift& best = c.candidates.front();
    EXPECT_NEAR(best.offsetEv + best.gain * 1785.0, 45.0, 8.0);
    EXPECT_NEAR(best.offsetEv + best.gain * 6445.0, 45.0, 13.0);
}

// Measured spectra whose file calibration is made wrong by a known offset
// and gain (the counts stay in their channels): identified with the elements
// of the true calibration, and the correction puts each element's principal
// line back near where the true file has it (docs/analysis.md has the cases
// that do not): within the refinement's last step (0.03 FWHM, 4 eV at Ti
// K-alpha) and the true file's own error there. The true file keeps its own
// calibration, a few eV off the lines in places (titanite's Ti K-alpha 6 eV
// high), which a recovered one, put on the lines, does not. Beyond 25 eV the search on the file's calibration
// names other elements, or none; the coarse search on the strong peaks finds the way back.
TEST(IdentifyStages, ShiftedMeasuredSpectraAreRecalibrated) {
    struct Case {
        const char* file;
        double offsetEv, gain;
        double fileErrorEv = 4.0;  // the true file's lines at most this far off the catalogue's
    };
    const Case cases[] = {
        {"nist_k412_glass_20kv.msa", -50.0, 1.0},  {"nist_k412_glass_20kv.msa", 50.0, 1.0},
        {"nist_k412_glass_20kv.msa", 0.0, 0.99},   {"nist_k412_glass_20kv.msa", 40.0, 1.01},
        {"nist_fe_20kv.msa", -50.0, 1.0},          {"nist_fe_20kv.msa", 25.0, 1.0},
        {"nist_fe_20kv.msa", 40.0, 1.01},  // one family: offset and gain move Fe K-alpha by 104 eV together
        {"nist_zn_15kv.msa", 0.0, 0.99},           {"nist_zn_15kv.msa", -50.0, 1.0},
        // Na K-alpha under the misplaced Zn L on the way; Zn L-beta1, above the L3 edge, is half as
        // strong with Henke's coefficients as with Kissel's, which moves the L family's shape: Zn
        // L-alpha comes back 7 eV from the true file's.
        {"nist_zn_15kv.msa", 25.0, 1.0, 6.0},
        {"nist_fe_20kv.msa", 0.0, 1.01},   // a gain alone: only Fe L tells it from an offset
        {"nist_mgo_20kv.msa", 50.0, 1.0},  // one strong peak above 0.8 keV
        {"nist_si_15kv.msa", -50.0, 1.0},  // one strong peak, which the first fit leaves unexplained
        {"edax_spinel_15kv.msa", -50.0, 1.0},
        {"edax_titanite_15kv.msa", -40.0, 0.99, 6.0},  // its minor Al, 7 eV from Br L-alpha
    };
    for (const Case& c : cases) {
        const Spectrum truth = readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file);
        const Identification right = identify(truth);
        Spectrum wrong = truth;
        wrong.offsetEv = c.gain * truth.offsetEv + c.offsetEv;
        wrong.evPerChannel = c.gain * truth.evPerChannel;
        const Identification r = identify(wrong);
        const std::string label = std::string(c.file) + " " + std::to_string(c.offsetEv) + " eV x " + std::to_string(c.gain);
        EXPECT_EQ(symbols(r), symbols(right)) << label;
        ASSERT_TRUE(r.calibration.applied) << label;
        for (const ElementFound& e : right.elements)
            for (const FamilyFound& f : e.families) {
                const auto principal = std::max_element(f.lines.begin(), f.lines.end(), [](const LineFound& a, const LineFound& b) {
                    return a.netCounts < b.netCounts;
                });
                if (principal == f.lines.end() || principal->energyEv < 1000) continue;
                const double fileEv = c.gain * principal->energyEv + c.offsetEv;
                const double lastStepEv = 0.03 * fwhmAtEnergy(right.resolution.fwhmMnKaEv, principal->energyEv);
                EXPECT_NEAR(r.calibration.gain * fileEv + r.calibration.offsetEv, principal->energyEv,
                            c.fileErrorEv + lastStepEv)
                    << label << ": " << e.symbol << " " << principal->name;
            }
    }
}

// The width law comes back from spectra made with a known one (noise and
// Fano factor, silicon's 3.65 eV per pair), and from measured spectra whose
// header states the detector's resolution: the law's FWHM at Mn K-alpha
// within a few eV of it (at 300 kcps the peaks are a little wider than the
// rating), its Fano factor within the physical range.
TEST(IdentifyStages, WidthLawIsFittedOnTheStrongPeaks) {
    struct Made {
        double noiseEv, fano;
    };
    for (const Made& m : {Made{40.0, 0.105}, Made{60.0, 0.125}, Made{50.0, 0.115}}) {
        SyntheticRecipe r = glass(0.0);
        const double slope = 2.3548200450309493 * 2.3548200450309493 * 3.65 * m.fano;
        r.fanoSlopeEv = slope;
        r.fwhmMnKaEv = std::sqrt(m.noiseEv * m.noiseEv + slope * kMnKaEv);
        const WidthLaw law = identify(synthesize(r)).widthLaw;
        ASSERT_TRUE(law.fitted && law.fanoFitted) << m.noiseEv << " " << m.fano;
        EXPECT_NEAR(law.noiseEv, m.noiseEv, 4.0) << m.noiseEv << " " << m.fano;
        EXPECT_NEAR(law.fano, m.fano, 0.008) << m.noiseEv << " " << m.fano;
        EXPECT_NEAR(law.fwhmMnKaEv, r.fwhmMnKaEv, 2.0) << m.noiseEv << " " << m.fano;
    }
    struct Rated {
        const char* file;
        double resoEv;  // the header's ##RESO (MnKa)
    };
    for (const Rated& m : {Rated{"edax_augite_15kv.msa", 126.2}, Rated{"edax_labradorite_15kv.msa", 128.8},
                           Rated{"edax_titanite_15kv.msa", 126.2}, Rated{"edax_vermiculite_15kv.msa", 128.8}}) {
        const WidthLaw law = identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + m.file)).widthLaw;
        ASSERT_TRUE(law.fitted) << m.file;
        EXPECT_GE(law.fwhmMnKaEv, m.resoEv - 2.0) << m.file;
        EXPECT_LE(law.fwhmMnKaEv, m.resoEv + 5.0) << m.file;
        EXPECT_GE(law.fano, kMinFano) << m.file;
        EXPECT_LE(law.fano, kMaxFano) << m.file;
        EXPECT_GT(law.noiseEv, 20.0) << m.file;
    }
}

// The final fit takes its lines' widths from the fitted width law where that
// fits better than the resolution estimate (one width at Mn K-alpha and the
// typical Fano slope): closer to the counts where the detector's slope is not
// the typical one, and on the measured K412 glass; where the law rests on one
// peak (MgO), the estimate's widths stay.
TEST(IdentifyStages, FinalFitTakesTheFittedWidthLaw) {
    const auto chiSquare = [](const Identification& r) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < r.counts.size(); ++i) {
            const double net = r.model[i] - r.background[i];
            if (r.energyEv[i] <= r.lowCutoffEv || !(net > 0.05 * std::max(r.background[i], 1.0))) continue;
            sum += (r.counts[i] - r.model[i]) * (r.counts[i] - r.model[i]) / std::max(r.model[i], 1.0);
            ++n;
        }
        return n > 0 ? sum / static_cast<double>(n) : 0.0;
    };
    SyntheticRecipe made = glass(0.0);
    const double slope = 2.3548200450309493 * 2.3548200450309493 * 3.65 * 0.102;
    made.fanoSlopeEv = slope;
    made.fwhmMnKaEv = std::sqrt(65.0 * 65.0 + slope * kMnKaEv);
    struct Case {
        const char* what;
        Spectrum spectrum;
        bool lawUsed;
    };
    const Case cases[] = {
        {"synthetic glass, noise 65 eV, Fano 0.102", synthesize(made), true},
        {"nist_k412_glass_20kv.msa", readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/nist_k412_glass_20kv.msa"), true},
        {"nist_mgo_20kv.msa", readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/nist_mgo_20kv.msa"), false},
    };
    for (const Case& c : cases) {
        const Identification fitted = identify(c.spectrum);
        IdentifyOptions o;
        o.resolutionEv = fitted.resolution.fwhmMnKaEv;  // the estimate's widths throughout
        const Identification estimate = identify(c.spectrum, o);
        EXPECT_EQ(symbols(fitted), symbols(estimate)) << c.what;
        if (c.lawUsed) {
            EXPECT_LT(chiSquare(fitted), 0.8 * chiSquare(estimate)) << c.what;
        } else {
            EXPECT_LT(fitted.widthLaw.peaksUsed, 2) << c.what;
            EXPECT_NEAR(chiSquare(fitted), chiSquare(estimate), 1e-9 * chiSquare(estimate)) << c.what;
        }
    }
}

// Pile-up from the count rate: the one coefficient fitted for all pairs means
// a pulse-pair time of the order of a drift detector's (tens to hundreds of
// ns, at 35 to 330 kcps), below the dead time each count cost; a given time
// fixes the sums; and where the file's dead time allows less than the fit
// asks, the sums are held at that bound.
TEST(IdentifyStages, PileUpComesFromTheCountRate) {
    const auto read = [](const char* file) { return readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + file); };
    const auto sumCounts = [](const Identification& r) {
        double total = 0.0;
        for (const Artefact& a : r.artefacts)
            if (a.kind == ArtefactKind::Sum) total += a.counts;
        return total;
    };
    for (const char* file : {"nist_mgo_20kv.msa", "nist_fe_20kv.msa", "nist_al_15kv.msa", "nist_k412_glass_20kv.msa",
                             "edax_albite_15kv.msa", "edax_kaolinite_15kv.msa", "edax_chlorite_15kv.msa"}) {
        const Spectrum s = read(file);
        const PileUp p = identify(s).pileUp;
        ASSERT_TRUE(p.modelled) << file;
        EXPECT_FALSE(p.given || p.atBound) << file;
        EXPECT_NEAR(p.pulsePairS, p.coefficient * *s.liveTimeS, 1e-12 * p.pulsePairS) << file;
        EXPECT_GT(p.pulsePairS, 20e-9) << file;
        EXPECT_LT(p.pulsePairS, 500e-9) << file;
        EXPECT_GT(p.countRateCps, 3e4) << file;
        if (p.maxPulsePairS > 0.0) {
            EXPECT_LT(p.pulsePairS, p.maxPulsePairS) << file;
        }
    }
    // Given: the coefficient is the time over the live time, the sums scale with it.
    const Spectrum mgo = read("nist_mgo_20kv.msa");
    IdentifyOptions o;
    o.pulsePairS = 100e-9;
    const Identification once = identify(mgo, o);
    o.pulsePairS = 200e-9;
    const Identification twice = identify(mgo, o);
    EXPECT_TRUE(once.pileUp.given && twice.pileUp.given);
    EXPECT_NEAR(once.pileUp.coefficient, 100e-9 / *mgo.liveTimeS, 1e-9 * once.pileUp.coefficient);
    EXPECT_NEAR(sumCounts(twice) / sumCounts(once), 2.0, 0.05);
    EXPECT_EQ(symbols(once), symbols(twice));
    // A dead time that allows 10 ns at most: the sums are held there, whatever the fit would take.
    Spectrum tight = mgo;
    const double counts = std::accumulate(mgo.counts.begin(), mgo.counts.end(), 0.0);
    tight.realTimeS = *mgo.liveTimeS + 10e-9 * counts;
    const PileUp held = identify(tight).pileUp;
    ASSERT_TRUE(held.modelled);
    EXPECT_TRUE(held.atBound);
    EXPECT_LE(held.pulsePairS, held.maxPulsePairS * (1.0 + 1e-9));
    EXPECT_NEAR(held.maxPulsePairS, 10e-9, 1e-9);  // the counts below the cut-off are not recorded photons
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
        // Never nothing, and at most a tenth of the model's value (the white line).
        EXPECT_GT(b->second.first, 0.0) << name;
        EXPECT_LE(b->second.first, 0.1 * l.at(code.at(name))) << name;
        EXPECT_GE(b->second.second, l.at(code.at(name))) << name;
    }
    for (const char* name : {"Ll", "Ln"}) EXPECT_FALSE(lBounds.count(code.at(name))) << name;
    // L-alpha's own vertex (at its low end, with L-alpha2 beside it) and L-beta1's upper end (the model's
    // value below the edge, several times the one above it).
    EXPECT_EQ(pr.ratioVertices(22, 1).size(), 3u);
    for (const Component& v : pr.ratioVertices(22, 1)) {
        EXPECT_EQ(v.kind, ComponentKind::Shape);
        double share = 0.0;
        for (const ComponentPeak& p : v.peaks) share += p.escape ? 0.0 : p.share;
        EXPECT_NEAR(share, 1.0, 1e-9);
    }
}

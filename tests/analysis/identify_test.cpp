// identify_test.cpp - which elements identify() finds: the measured spectra
// against their manifest's composition, synthetic spectra of the classic
// overlaps against the elements they must and must not give, and the edges
// (no channels, one channel, 16384 channels, no beam energy).
#include "velmarin/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "manifest.h"
#include "synthetic.h"

using namespace velmarin::analysis;
using velmarin::analysis::testing::ManifestRow;
using velmarin::analysis::testing::readManifest;
using velmarin::analysis::testing::SyntheticFamily;
using velmarin::analysis::testing::SyntheticRecipe;
using velmarin::analysis::testing::synthesize;

namespace {

std::set<std::string> symbols(const std::vector<ElementFound>& list) {
    std::set<std::string> out;
    for (const ElementFound& e : list) out.insert(e.symbol);
    return out;
}

std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& x : s) out += (out.empty() ? "" : " ") + x;
    return out;
}

// Elements in symbols, for tables.
std::set<std::string> set(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

bool hasArtefact(const Identification& r, ArtefactKind kind, double energyEv, double toleranceEv) {
    return std::any_of(r.artefacts.begin(), r.artefacts.end(), [&](const Artefact& a) {
        return a.kind == kind && std::abs(a.energyEv - energyEv) <= toleranceEv;
    });
}

std::vector<ManifestRow> manifest() { return readManifest(VELMARIN_SPECTRA_DIR); }

}  // namespace

// Every measured fixture against its manifest row: every stated element is
// among the elements, no element outside the sample and what the manifest
// lists beside it is, and no peak above 1 % of the characteristic counts is
// left unexplained. A pure-element standard's traces are also held to the
// manifest: nothing but what it lists (the coat's and the surface's C and O)
// and the metals of the chamber marked as possibly stray. The simulated
// spectrum has neither stray radiation nor contamination: no trace but carbon
// (the window's C K edge bends the continuum there, see docs/analysis.md) and
// no unexplained peak. Known gaps are listed with what is wrong; a gap that
// closes fails the test, so that the list only shrinks.
TEST(IdentifyMeasured, FindsTheCompositionAndNothingElse) {
    // Traces that single weak peaks and the residuals beside large peaks used to give.
    const std::map<std::string, std::set<std::string>> falseTraces = {
        {"nist_au_25kv.msa", set({"N"})},
        {"nist_bacl2_10kv.msa", set({"Ga", "Tl"})},
        {"nist_caf2_20kv.msa", set({"As", "Y"})},
        {"nist_fe_20kv.msa", set({"Tb", "Er", "Pr"})},
        {"nist_k412_glass_20kv.msa", set({"Eu"})},
        {"nist_mgo_20kv.msa", set({"N", "Ca", "Bi", "W"})},
        {"nist_ti_10kv.msa", set({"N", "V"})},
        {"SIMULATED_nist_k411_glass_12kv.msa", set({"Ni", "Ge", "Sn", "Os"})},
    };
    // File -> what is still wrong there: "missing X", "not in the sample X",
    // "unexplained", "trace X" (a pure standard's trace the manifest does not
    // list, not marked stray).
    const std::map<std::string, std::set<std::string>> knownGaps = {
        // Peaks of elements the manifest does not list that stand far beyond
        // the fit's bounded shapes with their families complete, most likely
        // on or in the specimen: S K-alpha with K-beta at 2.31 keV (19 sigma
        // above the shapes; silver tarnishes to Ag2S); Hg L-alpha, L-beta1
        // and L-gamma1 (14 sigma), whose M family at 2.20 keV shows too
        // (taken when S is excluded, M/L 2.1); F K at 0.68 keV (12 sigma),
        // which the Al standard of the same laboratory shows as well. Pb
        // L-alpha with L-beta1 (5 sigma) shows as large in the Au standard
        // of the same session, its L-beta1 unweakened by Au's L3 edge: lead
        // outside the specimen, which one spectrum does not tell.
        {"nist_ag_25kv.msa", set({"trace F", "trace S", "trace Hg", "trace Pb"})},
        // F K at 0.68 keV, 6 sigma above the shapes, where the continuum
        // recovers from the window's O K edge; the physical continuum through
        // that window rises smoothly there and the data stand some 8 % above
        // it: a peak, F as on the Ag standard.
        {"nist_al_15kv.msa", set({"trace F"})},
        // Ca K-alpha at 3.69 keV (6 sigma above the shapes; no artefact of Ti
        // lies there, Ca K-beta is under Ti K-alpha): calcium on the surface.
        {"nist_ti_10kv.msa", set({"trace Ca"})},
    };
    const std::vector<ManifestRow> rows = manifest();
    ASSERT_GE(rows.size(), 23u) << "tests/fixtures/spectra/MANIFEST.csv";
    for (const ManifestRow& c : rows) {
        const Identification r = identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file));
        const std::set<std::string> found = symbols(r.elements), traces = symbols(r.traces);
        std::set<std::string> wrong;
        for (const std::string& e : c.composition)
            if (!found.count(e)) wrong.insert("missing " + e);
        for (const std::string& e : found)
            if (!c.composition.count(e) && !c.alsoPresent.count(e)) wrong.insert("not in the sample " + e);
        const double characteristic = r.characteristicCounts();
        for (const Peak& p : r.unexplained)
            if (p.netCounts > 0.01 * characteristic) wrong.insert("unexplained");
        if (c.composition.size() == 1 && !c.simulated)
            for (const ElementFound& e : r.traces)
                if (!e.stray && !c.composition.count(e.symbol) && !c.alsoPresent.count(e.symbol))
                    wrong.insert("trace " + e.symbol);
        const auto gap = knownGaps.find(c.file);
        const std::set<std::string> expected = gap == knownGaps.end() ? std::set<std::string>{} : gap->second;
        EXPECT_EQ(joined(wrong), joined(expected)) << c.file << ": elements " << joined(found);
        if (const auto f = falseTraces.find(c.file); f != falseTraces.end()) {
            for (const std::string& e : f->second) EXPECT_FALSE(traces.count(e)) << c.file << ": false trace " << e;
        }
        if (c.simulated) {
            for (const std::string& e : traces) EXPECT_EQ(e, "C") << c.file << ": trace " << e;
            EXPECT_TRUE(r.unexplained.empty()) << c.file << ": " << r.unexplained.size() << " unexplained";
        }
        EXPECT_FALSE(r.calibration.applied) << c.file << ": its calibration was moved";
        EXPECT_EQ(r.resolution.source, ResolutionSource::Estimated) << c.file;
        EXPECT_GT(r.resolution.fwhmMnKaEv, 110.0) << c.file;
        EXPECT_LT(r.resolution.fwhmMnKaEv, 140.0) << c.file;
    }
}

// Lines the catalogue lacks but the physical model's atomic data has are
// fitted as members of their family and marked: Ba M-zeta (M5-N3, M4-N2 at
// 0.60 keV, some 15 eV low by charge loss) is the largest peak of Ba's M
// family in BaCl2, which the catalogue's Ba M lines alone left unexplained.
TEST(IdentifyMeasured, LinesTheCatalogueLacksAreFittedAndMarked) {
    const Identification r = identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/nist_bacl2_10kv.msa"));
    const ElementFound* ba = r.element(56);
    ASSERT_NE(ba, nullptr);
    const auto m = std::find_if(ba->families.begin(), ba->families.end(), [](const FamilyFound& f) { return f.shell == 2; });
    ASSERT_NE(m, ba->families.end()) << "Ba M";
    std::map<std::string, const LineFound*> lines;
    for (const LineFound& l : m->lines) lines[l.name] = &l;
    for (const auto& [name, energyEv] : {std::pair{"Mz1", 601}, std::pair{"Mz2", 604}}) {
        ASSERT_TRUE(lines.count(name)) << "Ba " << name;
        EXPECT_TRUE(lines[name]->modelLine) << "Ba " << name;
        EXPECT_EQ(lines[name]->energyEv, energyEv) << "Ba " << name << ", xraylib's energy";
        EXPECT_TRUE(lines[name]->detected) << "Ba " << name;
    }
    EXPECT_GT(lines["Mz1"]->netCounts + lines["Mz2"]->netCounts, 0.3 * m->netCounts) << "Ba M-zeta in its family";
    // The catalogue's own lines are not marked.
    for (const ElementFound* e : {ba, r.element(17)})
        for (const FamilyFound& f : e->families)
            for (const LineFound& l : f.lines) {
                if (l.name == "M4-O2" || l.name == "Ka" || l.name == "La1") {
                    EXPECT_FALSE(l.modelLine) << e->symbol << " " << l.name;
                }
            }
    for (const Peak& p : r.unexplained) EXPECT_GT(std::abs(p.energyEv - 590.0), p.fwhmEv) << "unexplained at " << p.energyEv;
}

// Traces of the metals a microscope's chamber is built of are marked as
// possibly stray, with why: iron, the chromium and nickel of the chamber's
// stainless steel beside it, the aluminium of the stub, each seen by its K
// family. Contaminants and impurities are not, nor a steel metal where iron
// is no trace.
TEST(IdentifyMeasured, TracesOfTheChambersMetalsAreMarkedStray) {
    struct Case {
        const char* file;
        const char* symbol;
        bool stray;
        const char* reason;
    };
    const Case cases[] = {
        {"nist_ag_25kv.msa", "Fe", true, "iron"},
        {"nist_ag_25kv.msa", "Cr", true, "stainless steel"},
        {"nist_ag_25kv.msa", "Ni", true, "stainless steel"},
        {"nist_ag_25kv.msa", "S", false, ""},
        {"nist_ag_25kv.msa", "Hg", false, ""},
        {"nist_ag_25kv.msa", "C", false, ""},
        {"nist_au_25kv.msa", "Fe", true, "iron"},
        {"nist_au_25kv.msa", "Al", true, "aluminium"},
        {"nist_zn_15kv.msa", "Fe", true, "iron"},
        // Its L family beside the K: 1.5 times the K counts, more than a bulk MgO lets out.
        {"nist_mgo_20kv.msa", "Fe", true, "iron"},
        {"nist_ti_10kv.msa", "Ca", false, ""},
        // Iron is an element of the chlorite: its chromium trace is no steel's.
        {"edax_chlorite_15kv.msa", "Cr", false, ""},
    };
    std::map<std::string, Identification> results;
    for (const Case& c : cases) {
        auto it = results.find(c.file);
        if (it == results.end())
            it = results.emplace(c.file, identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file))).first;
        const Identification& r = it->second;
        for (const ElementFound& e : r.elements) EXPECT_FALSE(e.stray) << c.file << ": element " << e.symbol;
        const auto t = std::find_if(r.traces.begin(), r.traces.end(), [&](const ElementFound& e) { return e.symbol == c.symbol; });
        ASSERT_NE(t, r.traces.end()) << c.file << ": no trace " << c.symbol;
        EXPECT_EQ(t->stray, c.stray) << c.file << ": " << c.symbol;
        if (c.stray) EXPECT_NE(t->strayReason.find(c.reason), std::string::npos) << c.file << ": " << t->strayReason;
        else EXPECT_EQ(t->strayReason, "") << c.file << ": " << c.symbol;
    }
}

// A trace whose principal line does not stand out of what the majors'
// bounded shapes make of the residual is withdrawn, not reported, and the
// peak it leaves lists it with that reason among the candidates refused.
TEST(IdentifyMeasured, WithdrawnTracesAreListedWithTheirReason) {
    struct Case {
        const char* file;
        double peakEv;
        const char* symbol;
        const char* reason;
        const char* what;
    };
    const Case cases[] = {
        {"nist_au_25kv.msa", 12606, "Pb", "no evidence beyond the fit's bounded shapes",
         "Pb L-beta1 without its L-alpha beside Au L"},
    };
    for (const Case& c : cases) {
        const Identification r = identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file));
        EXPECT_FALSE(symbols(r.traces).count(c.symbol)) << c.file << ": " << c.what;
        EXPECT_FALSE(symbols(r.elements).count(c.symbol)) << c.file << ": " << c.what;
        // The traces kept carry the evidence they were kept on.
        for (const ElementFound& e : r.traces)
            for (const FamilyFound& f : e.families)
                EXPECT_GE(f.evidenceSigma, r.thresholdSigma) << c.file << ": " << e.symbol << " " << f.name;
        const Peak* peak = nullptr;
        for (const Peak& p : r.unexplained)
            if (std::abs(p.energyEv - c.peakEv) < 0.5 * p.fwhmEv) peak = &p;
        ASSERT_NE(peak, nullptr) << c.file << ": no unexplained peak at " << c.peakEv << " eV (" << c.what << ")";
        const auto listed = std::find_if(peak->candidates.begin(), peak->candidates.end(),
                                         [&](const RefusedCandidate& k) { return k.symbol == c.symbol; });
        ASSERT_NE(listed, peak->candidates.end()) << c.file << ": " << c.what;
        EXPECT_NE(listed->reason.find(c.reason), std::string::npos) << c.file << ": " << listed->reason;
        EXPECT_LE(std::abs(listed->energyEv - peak->energyEv), 0.5 * peak->fwhmEv) << c.file << ": " << listed->line;
    }
}

// The artefacts that single-peak lookup names as elements are found as artefacts.
TEST(IdentifyMeasured, ReportsEscapeSumAndDetectorPeaksAsArtefacts) {
    struct Case {
        const char* file;
        ArtefactKind kind;
        double energyEv;
        const char* what;
    };
    const Case cases[] = {
        {"nist_au_25kv.msa", ArtefactKind::Escape, 382, "Au M-alpha escape, where N K would be"},
        {"nist_caf2_20kv.msa", ArtefactKind::Escape, 1950, "Ca K-alpha escape, where Y L would be"},
        {"nist_fe_20kv.msa", ArtefactKind::Escape, 4658, "Fe K-alpha escape"},
        {"nist_fe_20kv.msa", ArtefactKind::InternalFluorescence, 1740, "the detector's Si K-alpha"},
        {"nist_ti_10kv.msa", ArtefactKind::InternalFluorescence, 1740, "the detector's Si K-alpha"},
        {"nist_mgo_20kv.msa", ArtefactKind::Sum, 2508, "Mg K-alpha twice, where Bi/Po M would be"},
        {"nist_mgo_20kv.msa", ArtefactKind::Sum, 1779, "Mg K-alpha plus O K-alpha, where W M would be"},
        {"nist_ag_25kv.msa", ArtefactKind::Sum, 5968, "Ag L-alpha twice"},
        {"nist_ti_10kv.msa", ArtefactKind::Sum, 9018, "Ti K-alpha twice"},
    };
    for (const Case& c : cases) {
        const Identification r = identify(readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file));
        EXPECT_TRUE(hasArtefact(r, c.kind, c.energyEv, 5.0)) << c.file << ": " << c.what << " at " << c.energyEv;
        for (const Artefact& a : r.artefacts) {
            EXPECT_TRUE(a.detected);
            EXPECT_GE(a.significance, r.thresholdSigma);
        }
    }
}

namespace {

struct SyntheticCase {
    const char* why;
    SyntheticRecipe recipe;
    std::set<std::string> must, mustNot;
};

SyntheticRecipe recipe(std::vector<SyntheticFamily> families, double beamEv = 20000.0, std::uint32_t seed = 7) {
    SyntheticRecipe s;
    s.families = std::move(families);
    s.beamEv = beamEv;
    s.seed = seed;
    return s;
}

}  // namespace

// The classic traps, each on a spectrum with known lines: the element that
// is there, and the one whose line lies under it and must not be reported.
TEST(IdentifySynthetic, OverlapsAreResolvedByTheWholeFamily) {
    const SyntheticCase cases[] = {
        {"S K alone, not Mo L or Pb M", recipe({{16, 0, 2e5}}), set({"S"}), set({"Mo", "Pb"})},
        {"Mo L alone, not S K or Pb M", recipe({{42, 1, 2e5}}), set({"Mo"}), set({"S", "Pb"})},
        {"Pb M and L, not S K or Mo L", recipe({{82, 2, 2e5}, {82, 1, 1e5}}), set({"Pb"}), set({"S", "Mo"})},
        {"Ti K alone, not Ba L", recipe({{22, 0, 2e5}}), set({"Ti"}), set({"Ba", "V"})},
        {"Ba L alone, not Ti K", recipe({{56, 1, 2e5}}), set({"Ba"}), set({"Ti", "Ce"})},
        {"Ti K and Ba L together", recipe({{22, 0, 2e5}, {56, 1, 2e5}}), set({"Ti", "Ba"}), set({"V", "Ce"})},
        {"Si K alone, not W M or Ta M", recipe({{14, 0, 2e5}}), set({"Si"}), set({"W", "Ta", "Rb"})},
        {"W M with its L, not Si K or Ta M", recipe({{74, 2, 2e5}, {74, 1, 1e5}}), set({"W"}), set({"Si", "Ta"})},
        {"Ta M with its L, not Si K or W M", recipe({{73, 2, 2e5}, {73, 1, 1e5}}), set({"Ta"}), set({"Si", "W"})},
        {"Cr K alone: its K-beta is not Mn K-alpha", recipe({{24, 0, 3e5}}), set({"Cr"}), set({"Mn"})},
        {"Cr K and Mn K together", recipe({{24, 0, 3e5}, {25, 0, 2e5}}), set({"Cr", "Mn"}), set({})},
        {"Zn K and L: Zn L is not Na K", recipe({{30, 0, 2e5}, {30, 1, 5e4}}), set({"Zn"}), set({"Na", "Pr"})},
        {"Na K alone, not Zn L", recipe({{11, 0, 2e5}}), set({"Na"}), set({"Zn"})},
        {"Ti K and L at 10 kV: Ti L-l is not N K", recipe({{22, 0, 2e5}, {22, 1, 4e4}}, 10000), set({"Ti"}),
         set({"N", "V"})},
        {"Fe K and L: Fe K-beta is not Tb or Er L", recipe({{26, 0, 3e5}, {26, 1, 5e4}}), set({"Fe"}),
         set({"Tb", "Er", "Pr", "Co"})},
        {"Ca K: its K-beta is not Te L", recipe({{20, 0, 3e5}}), set({"Ca"}), set({"Te", "Sc", "Sb"})},
    };
    for (const SyntheticCase& c : cases) {
        IdentifyOptions o;
        o.resolutionEv = c.recipe.fwhmMnKaEv;
        o.traceShare = 0.0;  // every significant element counts here
        const Identification r = identify(synthesize(c.recipe), o);
        const std::set<std::string> found = symbols(r.elements);
        for (const std::string& e : c.must) EXPECT_TRUE(found.count(e)) << c.why << ": " << e << " missing; found " << joined(found);
        for (const std::string& e : c.mustNot)
            EXPECT_FALSE(found.count(e)) << c.why << ": " << e << " reported; found " << joined(found);
    }
}

// A peak above 1 % of the characteristic counts with a family the physics
// admits under it is not left unexplained: V K-alpha beside Cr K, whose
// K-beta lies under Cr K-alpha (the companion check finds it missing there,
// as Cr K-alpha takes its counts), is V, marked with the peak it was taken
// for. With V excluded the peak stays unexplained: the families left under
// it are refused on physical grounds, and none is forced.
TEST(IdentifySynthetic, LargePeakIsNotLeftUnexplained) {
    const SyntheticRecipe r = recipe({{24, 0, 3e5}, {23, 0, 5e4}});
    IdentifyOptions o;
    o.resolutionEv = r.fwhmMnKaEv;
    const Spectrum s = synthesize(r);
    const Identification found = identify(s, o);
    EXPECT_EQ(joined(symbols(found.elements)), "Cr V");
    const ElementFound* v = found.element(23);
    ASSERT_NE(v, nullptr);
    ASSERT_FALSE(v->families.empty());
    EXPECT_NE(v->families[0].admittedFor.find("4.95"), std::string::npos) << v->families[0].admittedFor;
    ASSERT_NE(found.element(24), nullptr);
    for (const FamilyFound& f : found.element(24)->families) EXPECT_TRUE(f.admittedFor.empty()) << "Cr " << f.name;
    EXPECT_TRUE(found.unexplained.empty());

    o.exclude = {23};
    const Identification without = identify(s, o);
    EXPECT_EQ(joined(symbols(without.elements)), "Cr");
    const auto at = std::find_if(without.unexplained.begin(), without.unexplained.end(),
                                 [](const Peak& p) { return std::abs(p.energyEv - 4952.0) < 0.5 * p.fwhmEv; });
    ASSERT_NE(at, without.unexplained.end()) << "V K-alpha's peak";
    EXPECT_FALSE(at->candidates.empty());
    for (const std::vector<ElementFound>* list : {&without.elements, &without.traces})
        for (const ElementFound& e : *list)
            for (const FamilyFound& f : e.families) EXPECT_TRUE(f.admittedFor.empty()) << e.symbol << " " << f.name;
}

// The detection limit: a line several standard deviations above the
// continuum is found, one at the ordinary threshold alone or below is not.
TEST(IdentifySynthetic, TraceAtTheDetectionLimit) {
    // Cu K-alpha over a continuum of about 150 counts per channel at 8 keV,
    // in +- 1.2 FWHM (about 40 channels): sigma ~ sqrt(40 * 150) ~ 80 counts.
    const double sigmaCounts = 80.0 / 0.75;  // Cu K-alpha carries about 3/4 of the family
    // A single line must stand out of the noise of every place it could
    // have been (about 4.3 sigma over 0.1 .. 20 keV): at 3 sigma it is what
    // noise gives somewhere in most spectra, and no element is proposed.
    for (const auto& [multiple, expected] :
         {std::pair{8.0, true}, std::pair{6.0, true}, std::pair{3.0, false}, std::pair{1.0, false}}) {
        SyntheticRecipe t = recipe({{26, 0, 4e5}, {29, 0, multiple * sigmaCounts}});
        t.continuum = 800.0;
        IdentifyOptions o;
        o.resolutionEv = t.fwhmMnKaEv;
        const Identification r = identify(synthesize(t), o);
        const bool found = r.element(29) != nullptr ||
                           std::any_of(r.traces.begin(), r.traces.end(), [](const ElementFound& e) { return e.z == 29; });
        EXPECT_EQ(found, expected) << multiple << " sigma";
        EXPECT_TRUE(r.element(26)) << multiple << " sigma";
    }
}

// The stray mark follows the steel's signature, not the symbols alone: Cr
// and Ni are the chamber's stainless steel only beside an iron trace larger
// than they are; iron and aluminium are marked on their own.
TEST(IdentifySynthetic, StrayMarksFollowTheSteelsSignature) {
    struct Case {
        const char* what;
        std::vector<SyntheticFamily> traces;  // beside 4e6 counts of Mg K
        std::set<std::string> stray, notStray;
    };
    const Case cases[] = {
        {"stainless steel", {{24, 0, 8e3}, {26, 0, 2.4e4}, {28, 0, 6e3}}, set({"Cr", "Fe", "Ni"}), {}},
        {"chromium above the iron", {{24, 0, 2.4e4}, {26, 0, 8e3}}, set({"Fe"}), set({"Cr"})},
        {"chromium and nickel without iron", {{24, 0, 2.4e4}, {28, 0, 2.4e4}}, {}, set({"Cr", "Ni"})},
        {"aluminium", {{13, 0, 2.4e4}}, set({"Al"}), {}},
    };
    for (const Case& c : cases) {
        std::vector<SyntheticFamily> families = {{12, 0, 4e6}};
        families.insert(families.end(), c.traces.begin(), c.traces.end());
        IdentifyOptions o;
        o.resolutionEv = 130.0;
        const Identification r = identify(synthesize(recipe(families)), o);
        for (const ElementFound& e : r.traces) {
            if (c.stray.count(e.symbol)) {
                EXPECT_TRUE(e.stray && !e.strayReason.empty()) << c.what << ": " << e.symbol;
            }
            if (c.notStray.count(e.symbol)) {
                EXPECT_FALSE(e.stray) << c.what << ": " << e.symbol << " " << e.strayReason;
            }
        }
        std::set<std::string> seen = symbols(r.traces);
        for (const std::set<std::string>* want : {&c.stray, &c.notStray})
            for (const std::string& e : *want) EXPECT_TRUE(seen.count(e)) << c.what << ": no trace " << e;
    }
}

TEST(IdentifyEdges, SpectraWithoutPeaksGiveNoElements) {
    struct Case {
        const char* why;
        std::size_t channels;
        double counts;
    };
    const Case cases[] = {{"no channels", 0, 0}, {"one channel", 1, 100}, {"empty: all zero", 2048, 0},
                          {"flat", 2048, 50}};
    for (const Case& c : cases) {
        Spectrum s;
        s.counts.assign(c.channels, c.counts);
        s.evPerChannel = 10.0;
        s.beamEv = 20000.0;
        const Identification r = identify(s);
        EXPECT_TRUE(r.elements.empty()) << c.why;
        EXPECT_TRUE(r.unexplained.empty()) << c.why;
        EXPECT_EQ(r.background.size(), c.channels) << c.why;
        EXPECT_EQ(r.model.size(), c.channels) << c.why;
        EXPECT_EQ(r.energyEv.size(), c.channels) << c.why;
    }
}

TEST(IdentifyEdges, SixteenThousandChannels) {
    SyntheticRecipe s = recipe({{26, 0, 2e5}, {29, 0, 1e5}});
    s.channels = 16384;
    s.evPerChannel = 2.5;
    const Identification r = identify(synthesize(s));
    EXPECT_EQ(symbols(r.elements), set({"Fe", "Cu"}));
    EXPECT_EQ(r.model.size(), 16384u);
}

TEST(IdentifyEdges, OptionsThatLeaveNothingToAnalyse) {
    Spectrum s;
    s.counts.assign(16, 1.0);
    s.evPerChannel = 10.0;
    EXPECT_THROW(identify(s), AnalysisError);  // no beam in the file and none given
    IdentifyOptions o;
    o.beamEv = 20000.0;
    EXPECT_NO_THROW(identify(s, o));
    for (const auto& change : std::vector<void (*)(IdentifyOptions&)>{
             [](IdentifyOptions& x) { x.resolutionEv = 0.0; },
             [](IdentifyOptions& x) { x.thresholdSigma = 0.0; },
             [](IdentifyOptions& x) { x.beamEv = -1.0; },
             [](IdentifyOptions& x) { x.exclude = {0}; },
             [](IdentifyOptions& x) { x.support = {200}; },
             [](IdentifyOptions& x) { x.traceShare = 1.0; },
             [](IdentifyOptions& x) { x.pulsePairS = 0.0; },
             [](IdentifyOptions& x) { x.pulsePairS = std::nan(""); },
             [](IdentifyOptions& x) { x.pulsePairS = 2e-3; },
         }) {
        IdentifyOptions bad = o;
        change(bad);
        EXPECT_THROW(identify(s, bad), AnalysisError);
    }
}

// The options: the beam given overrides the file's, excluded elements are
// never proposed, a support element is flagged.
TEST(IdentifyOptions, BeamExcludeAndSupport) {
    const Spectrum s = synthesize(recipe({{26, 0, 3e5}, {6, 0, 5e4}}));
    IdentifyOptions o;
    o.resolutionEv = 130.0;
    o.support = {6};
    const Identification r = identify(s, o);
    ASSERT_TRUE(r.element(6));
    EXPECT_TRUE(r.element(6)->support);
    EXPECT_FALSE(r.element(26)->support);
    o.exclude = {26};
    EXPECT_FALSE(identify(s, o).element(26));
    o.beamEv = 5000.0;  // Fe K is not excited at 5 kV
    o.exclude.clear();
    const Identification low = identify(s, o);
    EXPECT_DOUBLE_EQ(low.beamEv, 5000.0);
    const ElementFound* fe = low.element(26);
    EXPECT_TRUE(fe == nullptr || std::none_of(fe->families.begin(), fe->families.end(),
                                              [](const FamilyFound& f) { return f.shell == 0; }));
}

// What the front ends draw and print: per-line counts, markers, the model.
TEST(IdentifyResult, LinesMarkersAndModel) {
    const Identification r = identify(synthesize(recipe({{26, 0, 3e5}})));
    const ElementFound* fe = r.element(26);
    ASSERT_TRUE(fe);
    EXPECT_EQ(fe->symbol, "Fe");
    EXPECT_GT(fe->confidence, 0.9);
    ASSERT_FALSE(fe->families.empty());
    const FamilyFound& k = fe->families.front();
    EXPECT_EQ(k.name, "K");
    EXPECT_NEAR(k.netCounts, 3e5, 3e5 * 0.05);
    const auto ka = std::find_if(k.lines.begin(), k.lines.end(), [](const LineFound& l) { return l.name == "Ka"; });
    ASSERT_NE(ka, k.lines.end());
    EXPECT_TRUE(ka->detected);
    EXPECT_EQ(ka->energyEv, 6398);
    EXPECT_TRUE(std::any_of(r.markers.begin(), r.markers.end(),
                            [](const Marker& m) { return m.label == "Fe Ka" && m.major && m.heightCounts > 0.0; }));
    EXPECT_TRUE(std::is_sorted(r.markers.begin(), r.markers.end(),
                               [](const Marker& a, const Marker& b) { return a.energyEv < b.energyEv; }));
    // The model follows the counts where the peak is.
    const std::size_t at = static_cast<std::size_t>(6398 / 10);
    EXPECT_NEAR(r.model[at], r.counts[at], 4.0 * std::sqrt(r.counts[at]));
    EXPECT_LT(r.background[at], 0.1 * r.counts[at]);
}

// The binding calls identify from several threads at once: same answers.
TEST(IdentifyThreads, ConcurrentCallsAgree) {
    loadCatalogue();
    const Spectrum s = readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/nist_k412_glass_20kv.msa");
    const Identification alone = identify(s);
    std::vector<Identification> results(4);
    std::vector<std::thread> threads;
    for (Identification& r : results) threads.emplace_back([&s, &r] { r = identify(s); });
    for (std::thread& t : threads) t.join();
    for (const Identification& r : results) {
        EXPECT_EQ(symbols(r.elements), symbols(alone.elements));
        EXPECT_EQ(r.model, alone.model);  // bit for bit
    }
}

namespace {

// The same acquisition P times as long: each count kept with probability P
// (binomial thinning), the times scaled with it.
Spectrum thinned(Spectrum s, double p, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (double& c : s.counts) {
        std::binomial_distribution<std::uint64_t> keep(static_cast<std::uint64_t>(std::max(0.0, std::round(c))), p);
        c = static_cast<double>(keep(rng));
    }
    if (s.liveTimeS) *s.liveTimeS *= p;
    if (s.realTimeS) *s.realTimeS *= p;
    return s;
}

// FACTOR neighbouring channels summed: FACTOR times the eV per channel.
Spectrum rebinned(const Spectrum& s, std::size_t factor) {
    Spectrum out = s;
    out.counts.assign(s.size() / factor, 0.0);
    for (std::size_t j = 0; j < out.size(); ++j)
        for (std::size_t k = 0; k < factor; ++k) out.counts[j] += s.counts[factor * j + k];
    out.offsetEv = s.offsetEv + 0.5 * static_cast<double>(factor - 1) * s.evPerChannel;
    out.evPerChannel = static_cast<double>(factor) * s.evPerChannel;
    return out;
}

// The spectrum's first CHANNELS channels: a shorter energy range.
Spectrum firstChannels(const Spectrum& s, std::size_t channels) {
    Spectrum out = s;
    out.counts.resize(std::min(channels, s.size()));
    return out;
}

// 200 eV of empty channels below the first: a negative zero-offset.
Spectrum offsetBelowZero(const Spectrum& s) {
    Spectrum out = s;
    const std::size_t add = static_cast<std::size_t>(std::ceil(200.0 / s.evPerChannel));
    out.counts.insert(out.counts.begin(), add, 0.0);
    out.offsetEv -= static_cast<double>(add) * s.evPerChannel;
    return out;
}

}  // namespace

// What another acquisition of the same specimen would record: a tenth of the
// counts, channels two and four times as wide, a spectrum that starts below
// zero or ends at 10 keV. The stated elements stay found with a tenth of the
// counts (all of these are majors, tens to hundreds of standard deviations
// as measured), no element outside the sample and what the manifest lists
// beside it appears, and the wider channels, the offset and the shorter
// range give the measured spectrum's elements.
// Known gaps are listed with what is wrong (none at present); a gap that
// closes fails the test.
TEST(IdentifyMeasured, ElementsHoldUnderFewerCountsWiderChannelsAndAnOffset) {
    enum class Change { Thin, Rebin, Rebin4, Offset, Cut };
    struct Case {
        const char* file;
        Change change;
        const char* gap;  // what is still wrong there ("" none)
    };
    // Two detectors; at 20 eV per channel the kaolinite's Si K-alpha and the
    // biotite's Al K-alpha span four channels beside their K-beta. The
    // albite ending at 10 keV keeps Al: Br L-alpha, 7 eV from Al K-alpha, fits
    // its peak as well, and Br K, excited at 15 kV, lies beyond the end. At
    // 40 eV per channel the kaolinite keeps Si: the continuum does not
    // follow Si K-alpha's flank up over its K-beta.
    const Case cases[] = {
        {"nist_k412_glass_20kv.msa", Change::Thin, ""},  {"nist_k412_glass_20kv.msa", Change::Rebin, ""},
        {"edax_kaolinite_15kv.msa", Change::Thin, ""},   {"edax_kaolinite_15kv.msa", Change::Rebin, ""},
        {"edax_kaolinite_15kv.msa", Change::Offset, ""}, {"edax_biotite_15kv.msa", Change::Rebin, ""},
        {"edax_albite_15kv.msa", Change::Cut, ""},       {"edax_kaolinite_15kv.msa", Change::Rebin4, ""},
    };
    const std::vector<ManifestRow> rows = manifest();
    std::map<std::string, std::pair<Spectrum, std::set<std::string>>> measured;
    for (const Case& c : cases) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ManifestRow& r) { return r.file == c.file; });
        ASSERT_NE(row, rows.end()) << c.file;
        auto m = measured.find(c.file);
        if (m == measured.end()) {
            Spectrum s = readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file);
            std::set<std::string> elements = symbols(identify(s).elements);
            m = measured.emplace(c.file, std::make_pair(std::move(s), std::move(elements))).first;
        }
        const auto& [spectrum, asMeasured] = m->second;
        const char* label = c.change == Change::Thin     ? "thin 0.1"
                            : c.change == Change::Rebin  ? "rebin 2x"
                            : c.change == Change::Rebin4 ? "rebin 4x"
                            : c.change == Change::Offset ? "offset -200 eV"
                                                         : "first 1024 channels";
        const Spectrum changed = c.change == Change::Thin     ? thinned(spectrum, 0.1, 1000)
                                 : c.change == Change::Rebin  ? rebinned(spectrum, 2)
                                 : c.change == Change::Rebin4 ? rebinned(spectrum, 4)
                                 : c.change == Change::Offset ? offsetBelowZero(spectrum)
                                                              : firstChannels(spectrum, 1024);
        const std::set<std::string> found = symbols(identify(changed).elements);
        std::set<std::string> wrong;
        for (const std::string& e : row->composition)
            if (!found.count(e)) wrong.insert("missing " + e);
        for (const std::string& e : found)
            if (!row->composition.count(e) && !row->alsoPresent.count(e)) wrong.insert("not in the sample " + e);
        // Wider channels, an offset and a shorter range change nothing the measured spectrum shows.
        if (c.change != Change::Thin) {
            for (const std::string& e : found)
                if (!asMeasured.count(e)) wrong.insert("new " + e);
            for (const std::string& e : asMeasured)
                if (!found.count(e)) wrong.insert("lost " + e);
        }
        EXPECT_EQ(joined(wrong), c.gap) << c.file << ", " << label << ": elements " << joined(found);
    }
}

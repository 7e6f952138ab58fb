// quant_standards_test.cpp - the standards-based analysis in the situations
// an analyst meets beyond one glass against its own session's standards:
// lines of one element under another's fitted with the standards' spectra as
// references, heavy elements on their L and M lines, compound standards that
// hold another analysed element, standards of another dose or calibration,
// and the refusals. Unknowns and standards are drawn by the same physical
// model, so that the composition must come back within its sigma: these test
// the fit and the iteration, not the physics.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "physical_spectrum.h"
#include "velmarin/quant.h"

using namespace velmarin::analysis;
using velmarin::analysis::testing::PhysicalRecipe;
using velmarin::analysis::testing::simulate;

namespace {

velmarin::physics::Composition byZ(const std::string& text) {
    velmarin::physics::Composition c;
    for (const ElementMassFraction& m : parseComposition(text)) c[elementZ(m.symbol)] = m.massFraction;
    return c;
}

// A spectrum of COMPOSITION (a formula or mass fractions) with its dose:
// COUNTS characteristic counts, the live time LIVE and the probe current that
// gives them.
Spectrum drawn(const std::string& composition, double beamEv, double counts, std::uint32_t seed, double live = 1.0) {
    PhysicalRecipe r;
    r.composition = byZ(composition);
    r.beamEv = beamEv;
    r.characteristicCounts = counts;
    r.absolute = true;
    r.seed = seed;
    Spectrum s = simulate(r);
    // The same electrons over another live time: the current scales down as the time up.
    s.liveTimeS = live;
    s.probeCurrentNa = *s.probeCurrentNa / live;
    s.solidAngleSr.reset();
    return s;
}

QuantStandard standardOf(const std::string& formula, const Spectrum& spectrum) {
    QuantStandard s;
    s.name = formula;
    s.spectrum = spectrum;
    s.composition = parseComposition(formula);
    return s;
}

const QuantElement* find(const Quantification& q, const std::string& symbol) {
    for (const QuantElement& e : q.elements)
        if (e.symbol == symbol) return &e;
    return nullptr;
}

struct StandardRecipe {
    const char* formula;
    double counts;  // characteristic counts of its spectrum
    double live;    // its live time, s
};

struct Case {
    const char* what;
    const char* unknown;  // a formula or mass fractions
    double beamEv;
    std::vector<StandardRecipe> standards;
    std::vector<const char*> elements;
    OxygenMode oxygen;
    std::map<std::string, std::string> lines;  // the line each element must be quantified on
    double allowance = 0.0;  // relative, beyond 3 sigma: a known gap
};

}  // namespace

// Each unknown against its standards, every element within 3 sigma of what
// the model drew (the sigma counts the unknown's and the standards' noise).
TEST(QuantStandards, ReturnsWhatTheModelDrew) {
    const Case cases[] = {
        {"PbS against Pb and FeS2 at 20 kV (Pb M on S K, Pb on L)", "PbS", 20000.0,
         {{"Pb", 2e6, 1.0}, {"FeS2", 2e6, 1.0}}, {"Pb", "S"}, OxygenMode::Measured, {{"Pb", "La1"}}},
        {"PbS against Pb and ZnS at 15 kV (Pb on M)", "PbS", 15000.0,
         {{"Pb", 2e6, 1.0}, {"ZnS", 2e6, 1.0}}, {"Pb", "S"}, OxygenMode::Measured, {{"Pb", "Ma1"}}},
        {"BaTiO3 against BaF2 and Ti (Ba L on Ti K), O by stoichiometry", "BaTiO3", 20000.0,
         {{"BaF2", 2e6, 1.0}, {"Ti", 2e6, 1.0}}, {"Ba", "Ti", "O"}, OxygenMode::Stoichiometry, {{"Ba", "La1"}}},
        // Mo L-alpha and S K-alpha lie 14 eV apart, and so do their escape peaks: the S
        // reference's region around its escape peak holds Mo's too, so the Mo reference must
        // reach there although Mo L-alpha's escape peak is under a per cent of its family.
        {"MoS2 against Mo and FeS2 (Mo L on S K)", "MoS2", 20000.0,
         {{"Mo", 2e6, 1.0}, {"FeS2", 2e6, 1.0}}, {"Mo", "S"}, OxygenMode::Measured, {{"Mo", "La1"}}},
        {"Ta-Nb against Ta and Nb at 10 kV (Ta M, Nb L)", "Ta:0.5,Nb:0.5", 10000.0,
         {{"Ta", 2e6, 1.0}, {"Nb", 2e6, 1.0}}, {"Ta", "Nb"}, OxygenMode::Measured, {{"Ta", "Ma1"}, {"Nb", "La1"}}},
        {"Ta-Nb against Ta and Nb at 20 kV (Ta L, Nb L, Ta M fitted beside Nb L)", "Ta:0.3,Nb:0.7", 20000.0,
         {{"Ta", 2e6, 1.0}, {"Nb", 2e6, 1.0}}, {"Ta", "Nb"}, OxygenMode::Measured, {{"Ta", "La1"}, {"Nb", "La1"}}},
        {"Cu-Au 20/80 against Au and Cu at 20 kV (Au La1)", "Au:0.8014,Cu:0.1986", 20000.0,
         {{"Au", 2e6, 1.0}, {"Cu", 2e6, 1.0}}, {"Au", "Cu"}, OxygenMode::Measured, {{"Au", "La1"}}},
        {"Cu-Au 60/40 against Au and Cu at 20 kV (Au La1)", "Au:0.6001,Cu:0.3999", 20000.0,
         {{"Au", 2e6, 1.0}, {"Cu", 2e6, 1.0}}, {"Au", "Cu"}, OxygenMode::Measured, {{"Au", "La1"}}},
        {"Cu-Au 20/80 against Au and Cu at 15 kV (Au M)", "Au:0.2012,Cu:0.7988", 15000.0,
         {{"Au", 2e6, 1.0}, {"Cu", 2e6, 1.0}}, {"Au", "Cu"}, OxygenMode::Measured, {{"Au", "Ma1"}}},
        {"Mg2SiO4 against SiO2 and MgO (compound standards, O measured)", "Mg2SiO4", 15000.0,
         {{"SiO2", 2e6, 1.0}, {"MgO", 2e6, 1.0}}, {"Mg", "Si", "O"}, OxygenMode::Measured, {}},
        {"Fe-Ni against standards of other doses and live times", "Fe:0.3,Ni:0.7", 20000.0,
         {{"Fe", 6e6, 40.0}, {"Ni", 5e5, 0.25}}, {"Fe", "Ni"}, OxygenMode::Measured, {}},
        // Sr L-beta1 lies above the Si K edge, L-alpha below it: SrSi2 takes a third of L-beta1
        // more than Sr does. Its references' lines must count L-alpha2 (a ninth of L-alpha1), and
        // the detector's width must come from each spectrum alone (Si K-alpha of the one standard
        // beside Sr L of the other reads wide when the two are summed).
        {"SrSi2 against Sr and Si at 20 kV (Sr L on Si K, Sr K fitted)", "SrSi2", 20000.0,
         {{"Sr", 2e6, 1.0}, {"Si", 2e6, 1.0}}, {"Sr", "Si"}, OxygenMode::Measured, {{"Sr", "La1"}}},
    };
    std::uint32_t seed = 11;
    for (const Case& c : cases) {
        std::vector<QuantStandard> standards;
        for (const StandardRecipe& s : c.standards)
            standards.push_back(standardOf(s.formula, drawn(s.formula, c.beamEv, s.counts, seed++, s.live)));
        QuantOptions o;
        o.oxygen = c.oxygen;
        for (const char* e : c.elements) o.elements.push_back(elementZ(e));
        const Quantification q = quantify(drawn(c.unknown, c.beamEv, 2e6, seed++, 100.0), standards, o);
        EXPECT_TRUE(q.perDose) << c.what;
        EXPECT_FALSE(q.normalized) << c.what;
        ASSERT_EQ(q.elements.size(), c.elements.size()) << c.what;
        const velmarin::physics::Composition truth = byZ(c.unknown);
        for (const QuantElement& e : q.elements) {
            const double expected = truth.count(e.z) ? truth.at(e.z) : 0.0;
            EXPECT_GT(e.massFractionSigma, 0.0) << c.what << " " << e.symbol;
            EXPECT_LT(std::abs(e.massFraction - expected), 3.0 * e.massFractionSigma + c.allowance * expected)
                << c.what << ": " << e.symbol << " " << e.massFraction << " +- " << e.massFractionSigma << ", drawn "
                << expected << ", k " << e.kRatio << " +- " << e.kRatioSigma << " on " << e.line;
            const auto line = c.lines.find(e.symbol);
            if (line != c.lines.end()) {
                EXPECT_EQ(e.line, line->second) << c.what << " " << e.symbol;
            }
        }
    }
}

// Where two references share a peak (Mo L-alpha and S K-alpha, 14 eV apart)
// the split between them moves with either standard's noise, far more than
// each standard's intensity does. With standards of a tenth of the unknown's
// counts, drawn anew with it sixteen times, the mass fractions scatter about
// what the model drew as their sigma says.
TEST(QuantStandards, SigmaCountsTheStandardsNoiseUnderASharedPeak) {
    const velmarin::physics::Composition truth = byZ("MoS2");
    std::map<std::string, double> squares;
    const int draws = 16;
    for (int i = 0; i < draws; ++i) {
        const std::uint32_t seed = 500 + 3 * static_cast<std::uint32_t>(i);
        const std::vector<QuantStandard> standards = {standardOf("Mo", drawn("Mo", 20000.0, 2e5, seed)),
                                                      standardOf("FeS2", drawn("FeS2", 20000.0, 2e5, seed + 1))};
        QuantOptions o;
        o.elements = std::vector<int>{16, 42};
        const Quantification q = quantify(drawn("MoS2", 20000.0, 2e6, seed + 2), standards, o);
        for (const QuantElement& e : q.elements) {
            const double z = (e.massFraction - truth.at(e.z)) / e.massFractionSigma;
            squares[e.symbol] += z * z / draws;
        }
    }
    // An honest sigma: the root mean square of z near 1 (0.66 to 1.32 nineteen times in twenty
    // for sixteen draws). Each standard's own relative noise alone gives about 2.
    for (const auto& [symbol, meanSquare] : squares) {
        EXPECT_GT(std::sqrt(meanSquare), 0.5) << symbol;
        EXPECT_LT(std::sqrt(meanSquare), 1.5) << symbol;
    }
}

// A standard quantified against itself: every k-ratio 1 and the composition
// its own, a pure element's and a compound's (the matrix correction of the
// compound cancels).
TEST(QuantStandards, AStandardAgainstItselfIsExact) {
    for (const char* formula : {"Fe", "SiO2", "Au"}) {
        const QuantStandard s = standardOf(formula, drawn(formula, 20000.0, 2e6, 3));
        QuantOptions o;
        for (const ElementMassFraction& m : s.composition) o.elements.push_back(elementZ(m.symbol));
        const Quantification q = quantify(s.spectrum, {s}, o);
        ASSERT_EQ(q.elements.size(), s.composition.size()) << formula;
        for (const ElementMassFraction& m : s.composition) {
            const QuantElement* e = find(q, m.symbol);
            ASSERT_NE(e, nullptr) << formula;
            // The sum-peak column reaches into the family's regions and takes a little of the
            // continuum beside them: 1 within a tenth of sigma, not to the last digit.
            EXPECT_LT(std::abs(e->kRatio - 1.0), 0.1 * e->kRatioSigma) << formula << " " << m.symbol;
            EXPECT_LT(std::abs(e->massFraction - m.massFraction), 0.1 * e->massFractionSigma) << formula << " " << m.symbol;
        }
        EXPECT_NEAR(q.analyticalTotal, 1.0, 1e-3) << formula;
    }
}

// Without the unknown's probe current the k-ratios are per live time only:
// the composition is normalised, within its sigma of the drawn one, and the
// result says so.
TEST(QuantStandards, WithoutTheUnknownsCurrentTheCompositionIsNormalised) {
    const std::vector<QuantStandard> standards = {standardOf("Au", drawn("Au", 20000.0, 2e6, 21)),
                                                  standardOf("Cu", drawn("Cu", 20000.0, 2e6, 22))};
    Spectrum unknown = drawn("Au:0.6001,Cu:0.3999", 20000.0, 2e6, 23);
    unknown.probeCurrentNa.reset();
    QuantOptions o;
    o.elements = {29, 79};
    const Quantification q = quantify(unknown, standards, o);
    EXPECT_FALSE(q.perDose);
    EXPECT_TRUE(q.normalized);
    bool said = false;
    for (const std::string& n : q.notes) said = said || n.find("no probe current") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_NEAR(find(q, "Au")->massFraction + find(q, "Cu")->massFraction, 1.0, 1e-9);
    for (const auto& [symbol, truth] : std::map<std::string, double>{{"Au", 0.6001}, {"Cu", 0.3999}}) {
        const QuantElement* e = find(q, symbol);
        EXPECT_LT(std::abs(e->massFraction - truth), 3.0 * e->normalizedMassFractionSigma) << symbol;
    }
}

// A standard whose header calibration differs from the unknown's (its offset,
// its gain by a tenth of a per cent), or whose peaks lie a few eV off while its
// header agrees: the reference is aligned to the unknown's lines (and a note
// says so), so that Pb M and S K keep their shares under one peak. Unaligned,
// 4 eV moves S in PbS by 8 sigma.
TEST(QuantStandards, AStandardOfAnotherCalibrationIsAligned) {
    struct Shift {
        const char* what;
        double drawnOffsetEv;   // where its channels really start
        double headerOffsetEv;  // what its header says
        double evPerChannel;
    };
    const Shift shifts[] = {{"header 4 eV off, true", 4.0, 4.0, 10.0},
                            {"header 23 eV off, true", -23.0, -23.0, 10.0},
                            {"another gain, true", 3.5, 3.5, 10.012},
                            {"peaks 6 eV off, header the unknown's", 6.0, 0.0, 10.0},
                            {"peaks 4 eV off the other way", -4.0, 0.0, 10.0}};
    for (const Shift& shift : shifts) {
        PhysicalRecipe r;
        r.composition = byZ("FeS2");
        r.characteristicCounts = 2e6;
        r.absolute = true;
        r.seed = 31;
        r.offsetEv = shift.drawnOffsetEv;
        r.evPerChannel = shift.evPerChannel;
        Spectrum fes2 = simulate(r);
        fes2.offsetEv = shift.headerOffsetEv;
        fes2.solidAngleSr.reset();
        const std::vector<QuantStandard> standards = {standardOf("Pb", drawn("Pb", 20000.0, 2e6, 32)),
                                                      standardOf("FeS2", fes2)};
        QuantOptions o;
        o.elements = {16, 82};
        const Quantification q = quantify(drawn("PbS", 20000.0, 2e6, 33), standards, o);
        const velmarin::physics::Composition truth = byZ("PbS");
        for (const QuantElement& e : q.elements)
            EXPECT_LT(std::abs(e.massFraction - truth.at(e.z)), 3.0 * e.massFractionSigma)
                << shift.what << ": " << e.symbol << " " << e.massFraction << " +- " << e.massFractionSigma;
        bool said = false;
        for (const std::string& n : q.notes) said = said || (n.find("FeS2") != std::string::npos && n.find("aligned") != std::string::npos);
        EXPECT_TRUE(said) << shift.what;
    }
}

// What cannot give a sound result is refused with a message that names it:
// a standard at another beam energy (its intensity is another one's), of
// other channel widths or not covering the unknown's range, and an element
// asked for that no standard holds.
TEST(QuantStandards, RefusesWhatCannotBeSound) {
    const Spectrum unknown = drawn("Au:0.6001,Cu:0.3999", 20000.0, 2e6, 41);
    const QuantStandard au = standardOf("Au", drawn("Au", 20000.0, 2e6, 42));
    const QuantStandard cu15 = standardOf("Cu", drawn("Cu", 15000.0, 2e6, 43));
    PhysicalRecipe wide;
    wide.composition = byZ("Cu");
    wide.evPerChannel = 20.0;
    wide.channels = 1024;
    wide.absolute = true;
    const QuantStandard cuWide = standardOf("Cu", simulate(wide));
    PhysicalRecipe short15;
    short15.composition = byZ("Cu");
    short15.channels = 1500;  // up to 15 keV, the unknown's beam 20
    short15.absolute = true;
    const QuantStandard cuShort = standardOf("Cu", simulate(short15));
    QuantOptions auCu;
    auCu.elements = {29, 79};
    struct Refusal {
        const char* why;
        std::vector<QuantStandard> standards;
        const char* says;
    };
    const Refusal refusals[] = {
        {"a standard at 15 kV for a 20 kV unknown", {au, cu15}, "measured at 15"},
        {"channels of 20 eV for an unknown of 10 eV", {au, cuWide}, "channels"},
        {"no standard holds Cu", {au}, "Cu: no standard holds it"},
        {"a standard whose channels end at 15 keV", {au, cuShort}, "do not cover the unknown's range"},
    };
    for (const Refusal& r : refusals) {
        try {
            quantify(unknown, r.standards, auCu);
            ADD_FAILURE() << r.why << ": no error";
        } catch (const AnalysisError& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << r.why << ": " << e.what();
        }
    }
}

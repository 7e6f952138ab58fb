// quant_test.cpp - quantification: the filter fit's k-ratios and their sigma
// on mixtures of measured standards, NIST's K412 glass against its
// certificate (with its standards, and standardless), compositions as users
// write them, and the refusals.
#include "velmarin/quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "physical_spectrum.h"
#include "spectral.h"

using namespace velmarin::analysis;

namespace {

const std::string kK412 = std::string(VELMARIN_QUANT_DIR) + "/k412_20kv/";

// K412's certificate as element mass fractions (oxides: SiO2 45.35, Al2O3
// 9.27, MgO 19.33, CaO 15.25, FeO 9.96 wt%).
const std::map<std::string, double> kCertified = {{"O", 0.4276}, {"Mg", 0.1166}, {"Al", 0.0491},
                                                   {"Si", 0.2120}, {"Ca", 0.1090}, {"Fe", 0.0774}};

QuantStandard standard(const std::string& file) {
    QuantStandard s;
    s.name = file;
    s.spectrum = readSpectrumFile(kK412 + file);
    s.composition = s.spectrum.composition->elements;
    return s;
}

const std::vector<QuantStandard>& k412Standards() {
    static const std::vector<QuantStandard> s = {standard("std_Al2O3.msa"), standard("std_CaF2.msa"),
                                                 standard("std_Fe.msa"), standard("std_MgO.msa"),
                                                 standard("std_SiO2.msa")};
    return s;
}

const QuantElement& find(const Quantification& q, const std::string& symbol) {
    for (const QuantElement& e : q.elements)
        if (e.symbol == symbol) return e;
    throw std::runtime_error("no " + symbol + " in the result");
}

// A spectrum of A times the counts of one standard and B times another's,
// with Poisson noise: a specimen whose k-ratios are A and B (same dose).
Spectrum mixture(const Spectrum& first, double a, const Spectrum& second, double b, std::uint32_t seed) {
    std::mt19937 random(seed);
    Spectrum s = first;
    s.composition.reset();
    s.coating.reset();
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        const double mean = a * first.counts[i] + b * second.counts[i];
        s.counts[i] = mean > 0.0 ? static_cast<double>(std::poisson_distribution<long>(mean)(random)) : 0.0;
    }
    return s;
}

}  // namespace

TEST(TopHat, TransposedIsTheFiltersTranspose) {
    Spectrum s;
    s.counts.assign(600, 0.0);
    s.evPerChannel = 10.0;
    const Axis axis = makeAxis(s, 130.0, 0);
    const TopHat filter(axis);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(600), y(600);
    for (std::size_t i = 0; i < 600; ++i) {
        x[i] = u(random);
        y[i] = u(random);
    }
    const std::vector<double> fx = filter.apply(x), fty = filter.applyTransposed(y);
    double a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < 600; ++i) {
        a += y[i] * fx[i];
        b += fty[i] * x[i];
    }
    EXPECT_NEAR(a, b, 1e-9 * std::abs(a));
}

TEST(Quant, KRatiosOfAMixtureOfStandardsAreItsSharesWithHonestSigma) {
    // Fe K and Si K from 0.07 Fe + 0.35 SiO2 spectra: the k-ratios come back,
    // and their sigma is the scatter of the noise drawn twelve times.
    const QuantStandard& fe = k412Standards()[2];
    const QuantStandard& sio2 = k412Standards()[4];
    QuantOptions o;
    o.elements = {26, 14};
    o.exclude = {8, 6};
    std::vector<double> kFe, kSi, sigmaFe, sigmaSi;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const Quantification q = quantify(mixture(fe.spectrum, 0.07, sio2.spectrum, 0.35, seed), {fe, sio2}, o);
        kFe.push_back(find(q, "Fe").kRatio);
        kSi.push_back(find(q, "Si").kRatio);
        sigmaFe.push_back(find(q, "Fe").kRatioSigma);
        sigmaSi.push_back(find(q, "Si").kRatioSigma);
        EXPECT_TRUE(q.perDose);
        EXPECT_EQ(find(q, "Fe").standard, "std_Fe.msa");
    }
    auto meanOf = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    auto sdOf = [&](const std::vector<double>& v) {
        const double m = meanOf(v);
        double s = 0.0;
        for (double x : v) s += (x - m) * (x - m);
        return std::sqrt(s / static_cast<double>(v.size() - 1));
    };
    // The mixture's own noise and the standard's (counted once in the mixture
    // as its mean): sigma covers both, the scatter shows the first.
    EXPECT_NEAR(meanOf(kFe), 0.07, 4.0 * meanOf(sigmaFe) / std::sqrt(12.0) + 0.0005);
    EXPECT_NEAR(meanOf(kSi), 0.35, 4.0 * meanOf(sigmaSi) / std::sqrt(12.0) + 0.0010);
    for (const auto& [k, sigma] : {std::pair{&kFe, &sigmaFe}, std::pair{&kSi, &sigmaSi}}) {
        const double ratio = sdOf(*k) / meanOf(*sigma);
        EXPECT_GT(ratio, 0.5);
        EXPECT_LT(ratio, 1.5);
    }
}

TEST(Quant, K412AgainstItsStandardsComesWithinItsCertificate) {
    // The five spectra, oxygen measured and by stoichiometry. The matrix
    // correction sets the accuracy here; the fit reproduces the same
    // k-ratios within their counting statistics (the mixture test above).
    for (OxygenMode oxygen : {OxygenMode::Measured, OxygenMode::Stoichiometry}) {
        QuantOptions o;
        o.oxygen = oxygen;
        std::map<std::string, std::vector<double>> mass, sigma;
        for (int i = 0; i < 5; ++i) {
            const Quantification q = quantify(readSpectrumFile(kK412 + "k412_" + std::to_string(i) + ".msa"),
                                              k412Standards(), o);
            ASSERT_EQ(q.elements.size(), 6u);
            EXPECT_EQ(q.method, "standards");
            EXPECT_NEAR(q.takeoffDeg, 35.0, 1e-9);
            EXPECT_NEAR(q.analyticalTotal, 1.0, 0.03);
            EXPECT_TRUE(q.certified && q.certified->name == "K412");
            for (const QuantElement& e : q.elements) {
                mass[e.symbol].push_back(e.massFraction);
                sigma[e.symbol].push_back(e.massFractionSigma);
                EXPECT_EQ(e.byStoichiometry, oxygen == OxygenMode::Stoichiometry && e.symbol == "O");
            }
        }
        for (const auto& [symbol, values] : mass) {
            double m = 0.0, s = 0.0, spread = 0.0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                m += values[i] / 5.0;
                s += sigma.at(symbol)[i] / 5.0;
            }
            for (double v : values) spread += (v - m) * (v - m) / 4.0;
            const double relative = m / kCertified.at(symbol) - 1.0;
            // Within 2 % but for O (4 % measured, 2 % by stoichiometry), Al, Si
            // and Fe: those record the present accuracy (2.8, 2.5 and 3.4 %;
            // docs/quantification.md), so that a regression shows.
            const std::map<std::string, double> bound = {{"Mg", 0.02}, {"Al", 0.035}, {"Si", 0.03},
                                                         {"Ca", 0.02}, {"Fe", 0.04}};
            const double tolerance = symbol != "O" ? bound.at(symbol) : oxygen == OxygenMode::Measured ? 0.04 : 0.02;
            EXPECT_LT(std::abs(relative), tolerance) << symbol << ": " << m;
            // Counting statistics are most of the scatter between the five
            // spectra; the rest (oxygen rises from the first to the last) is
            // the specimen's, not the fit's.
            EXPECT_LT(std::sqrt(spread), 4.0 * s) << symbol;
            EXPECT_GT(s, 0.0) << symbol;
        }
    }
}

// The sigma against the scatter of the five K412 spectra. Their probe
// current is recorded in steps of 0.16 % (1.11355 down to 1.10989 nA) while
// their counts stay level (all lines but O within their Poisson noise), so
// the dose carries the readings' error: with each reading's precision (the
// readings' own spread) in sigma, the unnormalised mass fractions scatter as
// sigma says; the normalised ones do so without it. O Kalpha's counts vary
// between the five spots by more than their noise (the specimen's surface),
// so its bound is wider. Each dose adds r^2 k^2 to var(k), the unknown's and
// the standard's.
TEST(Quant, K412ScatterIsWhatSigmaSays) {
    std::vector<Spectrum> spectra;
    double mean = 0.0, spread = 0.0;
    for (int i = 0; i < 5; ++i) {
        spectra.push_back(readSpectrumFile(kK412 + "k412_" + std::to_string(i) + ".msa"));
        mean += *spectra.back().probeCurrentNa / 5.0;
    }
    for (const Spectrum& s : spectra) spread += (*s.probeCurrentNa - mean) * (*s.probeCurrentNa - mean) / 4.0;
    const double reading = std::sqrt(spread) / mean;
    EXPECT_GT(reading, 0.001);
    QuantOptions counting, dosed;
    dosed.probeCurrentRelativeSigma = reading;
    std::map<std::string, std::vector<double>> mass, normalized, sigma, sigmaNormalized;
    for (const Spectrum& s : spectra) {
        const Quantification a = quantify(s, k412Standards(), counting);
        const Quantification b = quantify(s, k412Standards(), dosed);
        ASSERT_EQ(a.elements.size(), b.elements.size());
        for (std::size_t i = 0; i < a.elements.size(); ++i) {
            const QuantElement &x = a.elements[i], &y = b.elements[i];
            EXPECT_EQ(x.kRatio, y.kRatio);
            EXPECT_NEAR(y.kRatioSigma * y.kRatioSigma, x.kRatioSigma * x.kRatioSigma + 2.0 * reading * reading * x.kRatio * x.kRatio,
                        1e-12 * x.kRatio * x.kRatio);
            EXPECT_GT(y.massFractionSigma, x.massFractionSigma);
            mass[x.symbol].push_back(y.massFraction);
            normalized[x.symbol].push_back(x.normalizedMassFraction);
            sigma[x.symbol].push_back(y.massFractionSigma);
            sigmaNormalized[x.symbol].push_back(x.normalizedMassFractionSigma);
        }
    }
    auto ratio = [](const std::vector<double>& v, const std::vector<double>& s) {
        double m = 0.0, ms = 0.0, d = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) m += v[i] / 5.0, ms += s[i] / 5.0;
        for (double x : v) d += (x - m) * (x - m) / 4.0;
        return std::sqrt(d) / ms;
    };
    for (const auto& [symbol, values] : mass) {
        // Five spectra: sd / sigma lies between 0.42 and 1.54 nine times in ten.
        const double bound = symbol == "O" ? 2.5 : 1.8;
        EXPECT_LT(ratio(values, sigma.at(symbol)), bound) << symbol;
        EXPECT_LT(ratio(normalized.at(symbol), sigmaNormalized.at(symbol)), bound) << symbol;
        EXPECT_GT(ratio(values, sigma.at(symbol)), 0.2) << symbol;
    }
}

// Standardless on the five K412 spectra (each element within the bound of
// its certificate, oxygen measured and by stoichiometry) and on the oxide and
// fluoride standards measured with them (their formulas, oxygen measured):
// the soft lines' efficiency against the hard ones' rests on the detector's
// dead layer (its default here: the files say 0, and the Si lines hide its
// step in the continuum).
TEST(Quant, StandardlessComesNearTheCertificates) {
    for (OxygenMode oxygen : {OxygenMode::Stoichiometry, OxygenMode::Measured}) {
        QuantOptions o;
        o.standardless = true;
        o.oxygen = oxygen;
        for (int i = 0; i < 5; ++i) {
            const Quantification q = quantify(readSpectrumFile(kK412 + "k412_" + std::to_string(i) + ".msa"), {}, o);
            EXPECT_EQ(q.method, "standardless");
            EXPECT_TRUE(q.normalized);
            ASSERT_EQ(q.elements.size(), 6u);
            double total = 0.0;
            for (const QuantElement& e : q.elements) {
                total += e.massFraction;
                EXPECT_TRUE(e.standard.empty());
                const double tolerance = oxygen == OxygenMode::Stoichiometry ? 0.06 : 0.08;
                EXPECT_LT(std::abs(e.massFraction / kCertified.at(e.symbol) - 1.0), tolerance) << e.symbol << " " << i;
            }
            EXPECT_NEAR(total, 1.0, 1e-9);
            // No #SOLIDANGLE: the raw total is not known, and the result says so.
            EXPECT_TRUE(std::isnan(q.analyticalTotal));
        }
    }
    struct Case {
        const char* file;
        std::vector<int> elements;
        const char* formula;
    };
    const Case cases[] = {{"std_SiO2.msa", {8, 14}, "SiO2"},
                          {"std_Al2O3.msa", {8, 13}, "Al2O3"},
                          {"std_MgO.msa", {8, 12}, "MgO"},
                          {"std_CaF2.msa", {9, 20}, "CaF2"}};
    for (const Case& c : cases) {
        QuantOptions o;
        o.standardless = true;
        o.elements = c.elements;
        const Quantification q = quantify(readSpectrumFile(kK412 + c.file), {}, o);
        std::map<std::string, double> truth;
        for (const ElementMassFraction& m : parseComposition(c.formula)) truth[m.symbol] = m.massFraction;
        ASSERT_EQ(q.elements.size(), 2u) << c.file;
        // Measured oxygen within the bound of K412's above (the coated MgO's O Ka is the softest
        // line against the hardest partner), the rest within 5 %.
        for (const QuantElement& e : q.elements)
            EXPECT_LT(std::abs(e.massFraction / truth.at(e.symbol) - 1.0), e.z == 8 ? 0.08 : 0.05)
                << c.file << " " << e.symbol;
    }
}

// The dead layer measured on the Fe standard's continuum (its standardless
// analysis says it in a note) and given for K412, whose Si hides the step:
// every element stays within 8 % of the certificate, oxygen measured, and the
// note says the layer was given.
TEST(Quant, StandardlessTakesTheDeadLayerMeasuredOnAPureStandard) {
    QuantOptions o;
    o.standardless = true;
    o.elements = {26};
    const Quantification fe = quantify(readSpectrumFile(kK412 + "std_Fe.msa"), {}, o);
    double measured = -1.0;
    for (const std::string& n : fe.notes)
        if (n.find("measured on the continuum") != std::string::npos) measured = std::stod(n.substr(n.find("layer ") + 6));
    ASSERT_GT(measured, 0.0);
    QuantOptions k;
    k.standardless = true;
    k.deadLayerNm = measured;
    const Quantification q = quantify(readSpectrumFile(kK412 + "k412_2.msa"), {}, k);
    bool said = false;
    for (const std::string& n : q.notes) said = said || n.find("as given") != std::string::npos;
    EXPECT_TRUE(said);
    for (const QuantElement& e : q.elements)
        EXPECT_LT(std::abs(e.massFraction / kCertified.at(e.symbol) - 1.0), 0.08) << e.symbol;
}

// Spectra the model itself draws, with their dose and solid angle (so the
// raw analytical total is known): lines whose escape peaks take photons from
// them, a continuum, Poisson noise, no pile-up. Standardless analysis counts
// every photon the model does (those that escaped with their lines': Ca Ka
// loses 0.9 % to its escape peak) and returns the composition within 1 % and
// a total of 1, also where the resolution it is given is 4 % below the
// peaks' (Gaussians of the wrong width miss 3-4 % of Si's and Ti's counts).
TEST(Quant, StandardlessReturnsWhatTheModelDrew) {
    using velmarin::analysis::testing::PhysicalRecipe;
    struct Case {
        velmarin::physics::Composition composition;
        double beamEv;
    };
    const Case cases[] = {{{{20, 1.0}}, 20000.0}, {{{8, 0.40}, {14, 0.15}, {20, 0.25}, {22, 0.20}}, 15000.0}};
    std::uint32_t seed = 5;
    for (const Case& c : cases)
        for (const bool narrow : {false, true}) {
            PhysicalRecipe recipe;
            recipe.composition = c.composition;
            recipe.beamEv = c.beamEv;
            recipe.characteristicCounts = 2e7;
            recipe.absolute = true;
            recipe.seed = seed++;
            QuantOptions o;
            o.standardless = true;
            for (const auto& [z, share] : c.composition) o.elements.push_back(z);
            if (narrow) o.resolutionEv = 0.96 * recipe.fwhmMnKaEv;
            const Quantification q = quantify(velmarin::analysis::testing::simulate(recipe), {}, o);
            // The soft O Ka's own width columns follow the narrower resolution less well.
            EXPECT_NEAR(q.analyticalTotal, 1.0, narrow ? 0.02 : 0.01) << c.composition.size() << " elements, narrow " << narrow;
            for (const QuantElement& e : q.elements)
                EXPECT_NEAR(e.normalizedMassFraction / c.composition.at(e.z), 1.0, 0.01) << e.symbol << ", narrow " << narrow;
        }
}

// Standardless on spectra of other sessions, beam energies and detectors than
// the K412 set's, each element within 10 % of the known composition
// (normalised over the analysed elements, C of the coat fitted only). The
// natural minerals (another maker's detector at about 300 kcps, powders) are
// judged on their ideal formulas' cations with oxygen by stoichiometry, within
// 15 %: their O measured against their cations scatters by tens of per cent
// from one powder to the next (docs/quantification.md).
TEST(Quant, StandardlessHoldsOnOtherSpectra) {
    struct Case {
        const char* file;
        const char* composition;  // "": the file's ##D2STDCMP
        OxygenMode oxygen;
        double tolerance;
    };
    const Case cases[] = {
        {"nist_k412_glass_15kv.msa", "", OxygenMode::Measured, 0.10},
        {"nist_mgo_15kv.msa", "", OxygenMode::Measured, 0.10},
        {"nist_caf2_20kv.msa", "", OxygenMode::Measured, 0.10},
        {"SIMULATED_nist_k411_glass_12kv.msa", "", OxygenMode::Measured, 0.10},
        {"edax_albite_15kv.msa", "NaAlSi3O8", OxygenMode::Stoichiometry, 0.15},
        {"edax_titanite_15kv.msa", "CaTiSiO5", OxygenMode::Stoichiometry, 0.15},
    };
    for (const Case& c : cases) {
        const Spectrum s = readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + c.file);
        const std::vector<ElementMassFraction> known =
            *c.composition ? parseComposition(c.composition) : s.composition->elements;
        std::map<std::string, double> truth;
        double sum = 0.0;
        QuantOptions o;
        o.standardless = true;
        o.oxygen = c.oxygen;
        o.exclude = {6};
        for (const ElementMassFraction& m : known) {
            truth[m.symbol] = m.massFraction;
            sum += m.massFraction;
            o.elements.push_back(elementZ(m.symbol));
        }
        const Quantification q = quantify(s, {}, o);
        ASSERT_EQ(q.elements.size(), known.size()) << c.file;
        // The minerals' header writes #TDEADLYR 0.03 "cm", no Si crystal's: the default stands, and says so.
        if (std::string(c.file).rfind("edax_", 0) == 0) {
            bool said = false;
            for (const std::string& n : q.notes) said = said || n.find("dead layer 100 nm (the default") != std::string::npos;
            EXPECT_TRUE(said) << c.file;
        }
        for (const QuantElement& e : q.elements) {
            if (e.byStoichiometry) continue;
            EXPECT_NEAR(e.massFraction / (truth.at(e.symbol) / sum), 1.0, c.tolerance) << c.file << " " << e.symbol;
        }
    }
}

TEST(Quant, WithoutProbeCurrentTheResultIsNormalisedAndSaysSo) {
    Spectrum unknown = readSpectrumFile(kK412 + "k412_0.msa");
    unknown.probeCurrentNa.reset();
    const Quantification q = quantify(unknown, k412Standards());
    EXPECT_FALSE(q.perDose);
    EXPECT_TRUE(q.normalized);
    double total = 0.0;
    for (const QuantElement& e : q.elements) total += e.massFraction;
    EXPECT_NEAR(total, 1.0, 1e-9);
    ASSERT_FALSE(q.notes.empty());
    EXPECT_NE(q.notes[0].find("no probe current"), std::string::npos);
}

TEST(Quant, ParsesCompositionsAsUsersWriteThem) {
    struct Case {
        const char* text;
        std::map<std::string, double> expected;
    };
    const Case cases[] = {
        {"Al2O3", {{"Al", 0.5293}, {"O", 0.4707}}},
        {"Fe", {{"Fe", 1.0}}},
        {"Ca(OH)2", {{"Ca", 0.5409}, {"O", 0.4319}, {"H", 0.0272}}},
        {"Al:0.5293,O:0.4707", {{"Al", 0.5293}, {"O", 0.4707}}},
        {" Si : 0.4674 , O : 0.5326", {{"Si", 0.4674}, {"O", 0.5326}}},
    };
    for (const Case& c : cases) {
        const std::vector<ElementMassFraction> got = parseComposition(c.text);
        ASSERT_EQ(got.size(), c.expected.size()) << c.text;
        for (const ElementMassFraction& e : got) EXPECT_NEAR(e.massFraction, c.expected.at(e.symbol), 2e-4) << c.text;
    }
    const char* bad[] = {"", "Xx2", "al2o3", "Al:0.5", "Al:0.5,Al:0.5", "Al:x", "Fe(O", "Al:1.5,O:-0.5", "Al2O0"};
    for (const char* text : bad) EXPECT_THROW(parseComposition(text), AnalysisError) << text;
}

TEST(Quant, RefusesWhatLeavesNothingToQuantify) {
    const Spectrum unknown = readSpectrumFile(kK412 + "k412_0.msa");
    QuantStandard wider = k412Standards()[2];
    wider.spectrum.evPerChannel *= 2.0;
    QuantStandard noComposition = k412Standards()[2];
    noComposition.composition.clear();
    QuantOptions named;
    named.elements = {26, 25};  // no standard holds Mn
    Spectrum noBeam = unknown;
    noBeam.beamEv.reset();
    QuantOptions negativeCurrentSigma, negativeDeadLayer;
    negativeCurrentSigma.probeCurrentRelativeSigma = -0.01;
    negativeDeadLayer.standardless = true;
    negativeDeadLayer.deadLayerNm = -5.0;
    struct Case {
        const char* why;
        Spectrum spectrum;
        std::vector<QuantStandard> standards;
        QuantOptions options;
        const char* says;
    };
    const Case cases[] = {
        {"no standard", unknown, {}, {}, "no standard"},
        {"another channel width", unknown, {wider}, {}, "channels of 19.997 eV, the unknown's of 9.9986 eV"},
        {"a standard without composition", unknown, {noComposition}, {}, "no composition"},
        {"an element named without a standard", unknown, k412Standards(), named, "Mn: no standard holds it"},
        {"no beam energy", noBeam, k412Standards(), {}, "no beam energy"},
        {"a negative probe-current sigma", unknown, k412Standards(), negativeCurrentSigma, "relative sigma"},
        {"a negative dead layer", unknown, {}, negativeDeadLayer, "dead layer"},
    };
    for (const Case& c : cases) {
        try {
            quantify(c.spectrum, c.standards, c.options);
            ADD_FAILURE() << c.why << ": no error";
        } catch (const AnalysisError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.why << ": " << e.what();
        }
    }
}

TEST(Quant, AnIdentifiedElementWithoutAStandardIsFittedNotQuantified) {
    // Without Fe's standard, the identified Fe is fitted from the model and
    // listed as not quantified; the others keep their standards.
    std::vector<QuantStandard> s = k412Standards();
    s.erase(s.begin() + 2);
    const Quantification q = quantify(readSpectrumFile(kK412 + "k412_0.msa"), s);
    bool listed = false;
    for (const QuantSkipped& x : q.skipped) listed = listed || (x.symbol == "Fe" && x.reason == "no standard");
    EXPECT_TRUE(listed);
    for (const QuantElement& e : q.elements) EXPECT_NE(e.symbol, "Fe");
    EXPECT_NEAR(find(q, "Ca").kRatio, 0.192, 0.002);
}

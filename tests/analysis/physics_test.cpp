// physics_test.cpp - the physical model's pieces against published and independently computed values:
// Bote-Salvat cross sections, XPP's phi(rho z) parameters and Z, A, F factors, lines and their
// transitions, the detector, the take-off angle, and the composition iteration.
#include <xraylib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "physics/correction.h"
#include "physics/atomic.h"
#include "physics/xpp.h"
#include "velmarin/physics.h"

namespace vp = velmarin::physics;

namespace {

// K240 glass (the XPP test case of NIST's matrix-correction code).
const vp::Composition kK240{{8, .340023}, {12, .030154}, {14, .186986}, {22, .059950},
                            {30, .040168}, {40, .074030}, {56, .268689}};

vp::detail::XppMatrix matrixOf(const vp::Composition& c) {
    double sum = 0.0;
    for (const auto& [z, w] : c) sum += w;
    vp::detail::XppMatrixBuilder b;
    for (const auto& [z, w] : c) b.add(z, w / sum, vp::atomicWeight(z));
    return b.finish();
}

vp::Composition byAtoms(std::vector<std::pair<int, double>> atoms) {
    double total = 0.0;
    for (const auto& [z, n] : atoms) total += n * vp::atomicWeight(z);
    vp::Composition c;
    for (const auto& [z, n] : atoms) c[z] = n * vp::atomicWeight(z) / total;
    return c;
}

}  // namespace

// The check figures of the Bote-Salvat tables' README (Cu K); none at or below the ionization energy.
TEST(PhysicsIonization, BoteSalvatCopperK) {
    EXPECT_NEAR(vp::ionizationCrossSection(29, 0, 10000.0), 9.30e-23, 0.01e-22);
    EXPECT_NEAR(vp::ionizationCrossSection(29, 0, 20000.0), 3.93e-22, 0.01e-22);
    EXPECT_NEAR(vp::ionizationCrossSection(29, 0, 30000.0), 4.26e-22, 0.01e-22);
    EXPECT_EQ(vp::ionizationCrossSection(29, 0, 8950.0), 0.0);
    EXPECT_EQ(vp::ionizationCrossSection(1, 3, 1e5), 0.0);  // H has no L3
    // Above U = 16 the relativistic branch; it must join the low-energy one smoothly.
    const double below = vp::ionizationCrossSection(29, 0, 8950.25 * 15.999);
    const double above = vp::ionizationCrossSection(29, 0, 8950.25 * 16.001);
    EXPECT_NEAR(above / below, 1.0, 0.01);
}

// XPP parameters for K240 at 20 keV (NIST's XPP test; edges O K 538, Mg K 1308, Zr L3 2227 eV).
TEST(PhysicsXpp, K240Profiles) {
    const vp::detail::XppMatrix m = matrixOf(kK240);
    EXPECT_NEAR(m.m, 0.46613, 3e-5);  // the library's atomic weights, not quite the reference's
    EXPECT_NEAR(m.jKeV * 1000.0, 216.5, 0.05);
    EXPECT_NEAR(m.zb, 22.52, 0.005);
    EXPECT_NEAR(m.eta, 0.25285, 1e-5);
    EXPECT_NEAR(m.w, 0.66526, 1e-5);
    struct Case {
        const char* what;
        int z, family;
        double ecKeV, phi0, area, bigA, a, bigB, b;
    };
    const Case cases[] = {
        {"O K", 8, 0, 0.538, 1.63011, 0.0016734, 390.68, 6754, -377242.5, 7788},
        {"Zr L3", 40, 1, 2.227, 1.60571, 0.0012887, 129.23, 6668, -176883.3, 8239},
        {"Mg K", 12, 0, 1.308, 1.620603, 0.001468275, 215.55, 6681, -252271.2, 7973},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vp::detail::XppProfile p = vp::detail::xppProfile(m, c.z, c.family, c.ecKeV, 20.0);
        EXPECT_NEAR(p.phi0, c.phi0, 1e-4);
        EXPECT_NEAR(p.area, c.area, 1e-5);
        EXPECT_NEAR(p.bigA, c.bigA, 0.01);
        EXPECT_NEAR(p.a / c.a, 1.0, 2e-4);
        EXPECT_NEAR(p.bigB / c.bigB, 1.0, 2e-4);
        EXPECT_NEAR(p.b / c.b, 1.0, 2e-4);
        EXPECT_NEAR(p.emitted(0.0), p.area, 1e-9 * p.area);  // F(0) is the area
    }
    const vp::detail::XppProfile o = vp::detail::xppProfile(m, 8, 0, 0.538, 20.0);
    EXPECT_NEAR(o.r, 0.8522, 1e-4);
    EXPECT_NEAR(o.p, 14200, 5);
    // The atomic-number factor against the pure element: the area of the glass's profile over the
    // element's own (NIST's values: O 1.1759, Zr L3 0.8502, Mg 1.0890).
    for (const Case& c : {cases[0], cases[1], cases[2]}) {
        SCOPED_TRACE(c.what);
        const double pure = vp::detail::xppProfile(matrixOf({{c.z, 1.0}}), c.z, c.family, c.ecKeV, 20.0).area;
        const double expected = c.z == 8 ? 1.1759 : c.z == 40 ? 0.8502 : 1.0890;
        EXPECT_NEAR(vp::detail::xppProfile(m, c.z, c.family, c.ecKeV, 20.0).area / pure, expected, 2e-4);
    }
}

// Zeller's mean ionization potential (PAP eq. 7) of single elements, and Heinrich's Lenard
// coefficient of Reed's correction: 3922 cm^2/g for the Fe K edge at 20 keV.
TEST(PhysicsXpp, MeanIonizationPotentialAndLenardCoefficient) {
    const std::pair<int, double> published[] = {{8, 112.7}, {12, 154.4}, {26, 282.2}, {29, 309.2}, {79, 793.7}};
    for (const auto& [z, ev] : published) EXPECT_NEAR(1000.0 * vp::detail::meanIonizationPotentialKeV(z), ev, 0.1) << z;
    vp::Conditions c;
    c.beamEv = 20000.0;
    c.continuumFluorescence = false;
    const vp::detail::LinePlan p = vp::detail::makePlan(vp::findLine("Fe Ka"), {26, 8}, c);
    EXPECT_NEAR(p.lenard, 4.5e5 / (std::pow(20.0, 1.65) - std::pow(vp::edgeEnergyEv(26, 0) / 1000.0, 1.65)), 1e-9);
    EXPECT_NEAR(p.lenard, 3922.0, 1.0);
}

// Pure Cu K (edge 8979 eV): backscatter factor and surface ionization at 20 and 15 keV.
TEST(PhysicsXpp, PureCopper) {
    const vp::detail::XppMatrix m = matrixOf({{29, 1.0}});
    EXPECT_NEAR(m.eta, 0.3087, 1e-4);
    const vp::detail::XppProfile p20 = vp::detail::xppProfile(m, 29, 0, 8.979, 20.0);
    EXPECT_NEAR(p20.r, 0.8907, 1e-4);
    EXPECT_NEAR(p20.phi0, 1.5187, 1e-4);
    const vp::detail::XppProfile p15 = vp::detail::xppProfile(m, 29, 0, 8.979, 15.0);
    EXPECT_NEAR(p15.r, 0.9180, 1e-4);
    EXPECT_NEAR(p15.phi0, 1.3899, 1e-4);
}

// Z, A and F factors of K240 at 17 keV and 40 degrees against its standards (NIST's XPP + Reed
// test). Z needs no attenuation data and must agree closely; the reference's A and F were computed
// with Chantler's attenuation coefficients, from which the model's (Henke's) differ by a few per cent
// for soft lines, so A is compared within 2 % (Si K-alpha is 1.6 % apart; not for O K: the tables
// differ most in Ba, Zr and Ti at O K-alpha) and F within 0.002.
TEST(PhysicsXpp, K240FactorsAgainstStandards) {
    vp::Conditions c;
    c.beamEv = 17000.0;
    c.takeoffDeg = 40.0;
    c.continuumFluorescence = false;  // NIST's F factors are Reed's alone
    const vp::Composition sio2 = byAtoms({{14, 1}, {8, 2}});
    struct Case {
        const char* line;
        vp::Composition standard;
        double z, a, f;
    };
    const Case cases[] = {
        {"Si Ka", sio2, 1.1345, 0.7652, 1.0015},          {"Mg Ka", byAtoms({{12, 1}, {8, 1}}), 1.1280, 0.5996, 1.0041},
        {"Ba La1", byAtoms({{56, 1}, {9, 2}}), 0.8259, 1.0124, 0.9987},
        {"Ti Ka", {}, 0.9446, 0.9607, 1.0042},           {"Zn Ka", {}, 0.8976, 0.9842, 1.000},
        {"Zr La1", {}, 0.8442, 0.7929, 1.0020},          {"O Ka", sio2, 1.1316, 0.7750, 0.9996},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        const vp::Zaf zaf = vp::zafCorrection(kK240, vp::findLine(k.line), c, k.standard, c);
        EXPECT_NEAR(zaf.z, k.z, 5e-4);
        if (std::string(k.line) != "O Ka") {
            EXPECT_NEAR(zaf.a / k.a, 1.0, 0.02);
        }
        EXPECT_NEAR(zaf.f, k.f, 0.002);
        EXPECT_DOUBLE_EQ(zaf.generation, 1.0);
        EXPECT_DOUBLE_EQ(zaf.coating, 1.0);
    }
}

// The names of xraylib's line macros behind the lines, checked against xraylib's own header.
TEST(PhysicsLines, TransitionsAndSubshells) {
    EXPECT_EQ(vp::detail::transitionMacro("KL1"), KL1_LINE);
    EXPECT_EQ(vp::detail::transitionMacro("KL3"), KL3_LINE);
    EXPECT_EQ(vp::detail::transitionMacro("L3M5"), L3M5_LINE);
    EXPECT_EQ(vp::detail::transitionMacro("M3N1"), M3N1_LINE);
    EXPECT_EQ(vp::detail::transitionMacro("M5N7"), M5N7_LINE);
    EXPECT_EQ(vp::detail::transitionMacro("M5P5"), M5P5_LINE);
    EXPECT_EQ(vp::detail::transitionMacro("N5N6"), 0);
    EXPECT_EQ(vp::detail::subshellOfTransition(L1M3_LINE), 1);
    EXPECT_EQ(vp::detail::subshellOfTransition(L2M4_LINE), 2);
    EXPECT_EQ(vp::detail::subshellOfTransition(M4N6_LINE), 7);
    struct Case {
        const char* label;
        int subshell, family;
        std::vector<int> transitions;
    };
    const Case cases[] = {
        {"Fe Ka", 0, 0, {KL2_LINE, KL3_LINE}}, {"Cu Ka", 0, 0, {KL2_LINE, KL3_LINE}},  // a pair Cu lists apart
        {"Ni Kb1", 0, 0, {KM3_LINE}},         {"Au La1", 3, 1, {L3M5_LINE}},
        {"Au Lb1", 2, 1, {L2M4_LINE}},        {"Au Mb", 7, 2, {M4N6_LINE}},
        {"U M3-N1", 6, 2, {M3N1_LINE}},
        {"Au Lb5", 3, 1, {L3O45_LINE}},  // L3-O4,5: xraylib rates the pair only as one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const vp::XrayLine l = vp::findLine(c.label);
        EXPECT_EQ(l.subshell, c.subshell);
        EXPECT_EQ(l.family, c.family);
        EXPECT_EQ(l.transitions, c.transitions);
    }
    vp::Conditions c;
    EXPECT_GT(vp::detectedIntensity({{79, 1.0}}, vp::findLine("Au Lb5"), c), 0.0);
    // The Cu Ka pair sits between Ka2 and Ka1, nearer Ka1 (twice as strong).
    const double ka = vp::findLine("Cu Ka").energyEv;
    EXPECT_GT(ka, vp::findLine("Cu Ka2").energyEv + 10.0);
    EXPECT_LT(ka, vp::findLine("Cu Ka1").energyEv);
    // Yield per vacancy: Cu K-L3 is omega_K times its radiative rate.
    EXPECT_NEAR(vp::lineYield(vp::findLine("Cu Ka1")),
                FluorYield(29, K_SHELL, nullptr) * RadRate(29, KL3_LINE, nullptr), 1e-12);
    for (const char* bad : {"Fe Zz", "Fe", "Xx Ka", "Ka", "H Ka", "Au N4-N6"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(vp::findLine(bad), vp::PhysicsError);
    }
}

// The vacancy cascade. Within a shell, Coster-Kronig: an L1 vacancy of Au ends in L3 with
// f13 + f12 f23 (plus xraylib's radiative f'13). Between shells, the radiative and Auger decay: the
// transfers tools/electron_excitation.py computes for the reference tables (a second implementation),
// Cu K -> L1 0.216637, K -> L2 0.394686, K -> L3 0.759833, L3 -> M1 0.090538, then followed down
// the Coster-Kronig transitions of the L shell.
TEST(PhysicsLines, VacancyCascade) {
    const vp::detail::Cascade& t = vp::detail::costerKronigCascade(79);
    const double f12 = CosKronTransProb(79, FL12_TRANS, nullptr), f23 = CosKronTransProb(79, FL23_TRANS, nullptr);
    const double f13 = CosKronTransProb(79, FL13_TRANS, nullptr) + CosKronTransProb(79, FLP13_TRANS, nullptr);
    EXPECT_NEAR(t[1][3], f13 + f12 * f23, 1e-12);
    EXPECT_DOUBLE_EQ(t[3][3], 1.0);
    EXPECT_NEAR(t[0][1], 0.023749, 1e-6);
    const vp::detail::Cascade& cu = vp::detail::costerKronigCascade(29);
    const double g12 = CosKronTransProb(29, FL12_TRANS, nullptr), g23 = CosKronTransProb(29, FL23_TRANS, nullptr);
    const double g13 = CosKronTransProb(29, FL13_TRANS, nullptr) + CosKronTransProb(29, FLP13_TRANS, nullptr);
    EXPECT_NEAR(cu[0][1], 0.216637, 1e-6);
    EXPECT_NEAR(cu[0][2], 0.394686 + 0.216637 * g12, 1e-6);
    EXPECT_NEAR(cu[0][3], 0.759833 + 0.216637 * g13 + cu[0][2] * g23, 1e-6);
    EXPECT_NEAR(cu[3][4], 0.090538, 1e-6);
    EXPECT_EQ(cu[3][0], 0.0);  // nothing moves inwards
}

// Mass attenuation coefficients: Henke's photoabsorption (from f2) with xraylib's scattering below
// 20 keV, xraylib's CS_Total from 30 keV, continuous between.
TEST(PhysicsAttenuation, HenkeBelowThirtyKeVXraylibAbove) {
    // Against tools/gen_henke.py, which reads the tables' source files itself (the library's atomic
    // weights): soft lines in heavy absorbers, where the tables and Kissel's differ by up to 3.5 times
    // (B K-alpha in U: Kissel 2787 cm^2/g), and harder lines, where they agree within a few per cent.
    struct Case {
        int z;
        double energyEv, mu;
    };
    const Case cases[] = {
        {92, 183.3, 9618.567614}, {60, 183.3, 17073.28129}, {41, 183.3, 5475.905679}, {28, 183.3, 39564.64988},
        {5, 183.3, 3348.517236},  {40, 183.3, 5553.096724}, {13, 524.9, 6716.887414},  {12, 1486.7, 4285.22983},
        {79, 929.7, 6174.51527},  {14, 1739.9, 352.9355482}, {26, 6403.8, 70.02926669}, {79, 25000.0, 44.04323149},
    };
    for (const Case& c : cases) EXPECT_NEAR(vp::massAttenuation(c.z, c.energyEv) / c.mu, 1.0, 1e-9) << c.z << " " << c.energyEv;

    // The tables' sharp edges sit a few eV from xraylib's, whose edges the rest of the model uses: the
    // step is at xraylib's energy, so that an energy between the two reads the side xraylib puts it on
    // (Ti L3: tables 453.8 eV, xraylib 455.5; O K: 543.1 against 532.0; Cu L3: 932.5 against 931.1).
    struct Edge {
        int z, subshell;
        double tablesEv;  // the tables' own edge
    };
    for (const Edge& e : {Edge{22, 3, 453.8}, Edge{8, 0, 543.1}, Edge{29, 3, 932.5}}) {
        SCOPED_TRACE(e.z);
        const double x = vp::edgeEnergyEv(e.z, e.subshell);
        const double below = vp::massAttenuation(e.z, x - 0.05), above = vp::massAttenuation(e.z, x + 0.05);
        EXPECT_GT(above, 5.0 * below);
        // Each side is the tables' own branch carried to xraylib's edge.
        EXPECT_NEAR(below / vp::massAttenuation(e.z, std::min(x, e.tablesEv) - 0.1), 1.0, 0.06);
        EXPECT_NEAR(above / vp::massAttenuation(e.z, std::max(x, e.tablesEv) + 0.1), 1.0, 0.06);
    }

    // The hand-over: continuous at 20 and 30 keV, xraylib's CS_Total from 30 keV and for Z above 92.
    for (int z : {6, 29, 47, 79, 92}) {
        SCOPED_TRACE(z);
        for (double e : {20000.0, 30000.0})
            EXPECT_NEAR(vp::massAttenuation(z, e * (1.0 + 1e-9)) / vp::massAttenuation(z, e * (1.0 - 1e-9)), 1.0, 1e-6);
        EXPECT_EQ(vp::massAttenuation(z, 35000.0), CS_Total(z, 35.0, nullptr));
    }
    EXPECT_EQ(vp::massAttenuation(94, 1500.0), CS_Total(94, 1.5, nullptr));
    // Deterministic: the cache gives what a fresh look-up gives, bit for bit.
    EXPECT_EQ(vp::massAttenuation(92, 183.3), vp::detail::totalAttenuation(92, 183.3));
}

TEST(PhysicsDetector, TakeoffAngle) {
    EXPECT_NEAR(vp::takeoffAngleDeg(35.0), 35.0, 1e-12);
    EXPECT_NEAR(vp::takeoffAngleDeg(35.0, 0.0, 10.0), 45.0, 1e-9);   // tilted towards the detector
    EXPECT_NEAR(vp::takeoffAngleDeg(35.0, 0.0, -10.0), 25.0, 1e-9);  // away from it
    // Detector along +y: a tilt about y only turns the normal sideways.
    EXPECT_NEAR(vp::takeoffAngleDeg(35.0, 0.0, 10.0, 90.0),
                std::asin(std::cos(10.0 * M_PI / 180.0) * std::sin(35.0 * M_PI / 180.0)) * 180.0 / M_PI, 1e-9);
    EXPECT_NEAR(vp::takeoffAngleDeg(35.0, -10.0, 0.0, 90.0), 45.0, 1e-9);
}

// The detector's efficiency from its layers: each layer an exp(-mu rho t) of xraylib's coefficients.
TEST(PhysicsDetector, Efficiency) {
    vp::DetectorModel bare;
    bare.window = vp::noWindow();
    bare.contactNm = bare.deadLayerNm = 0.0;
    // A bare 450 um crystal absorbs nearly all of 4 keV, and a share 1 - exp(-tau rho t) at 20 keV.
    EXPECT_GT(vp::detectorEfficiency(bare, 4000.0), 0.999);
    const double tau20 = CS_Photo(14, 20.0, nullptr);
    EXPECT_NEAR(vp::detectorEfficiency(bare, 20000.0), 1.0 - std::exp(-tau20 * 2.33 * 0.045), 1e-9);
    // Be 8 um: stops C K-alpha, passes Fe K-alpha.
    vp::DetectorModel be = bare;
    be.window = vp::berylliumWindow(8.0);
    EXPECT_LT(vp::detectorEfficiency(be, 277.0), 1e-3);
    EXPECT_GT(vp::detectorEfficiency(be, 6400.0), 0.98);
    // The default thin polymer window: the grid's open share between 3 and 8 keV, soft lines
    // partly through, nothing below 20 eV.
    const vp::DetectorModel sdd = vp::sddThinPolymer();
    for (double e : {4000.0, 6000.0, 8000.0}) EXPECT_NEAR(vp::detectorEfficiency(sdd, e), 0.77, 0.02) << e;
    // Its dead layer (100 nm of Si) takes exp(-mu rho t) of O K-alpha.
    vp::DetectorModel live = sdd;
    live.deadLayerNm = 0.0;
    EXPECT_NEAR(vp::detectorEfficiency(sdd, 525.0) / vp::detectorEfficiency(live, 525.0),
                std::exp(-vp::massAttenuation(14, 525.0) * 2.33 * 100e-7), 1e-9);
    EXPECT_GT(vp::detectorEfficiency(sdd, 277.0), 0.1);
    EXPECT_LT(vp::detectorEfficiency(sdd, 277.0), vp::detectorEfficiency(sdd, 525.0));
    EXPECT_EQ(vp::detectorEfficiency(sdd, 10.0), 0.0);
    vp::DetectorModel thin = sdd;
    thin.crystalUm = 100.0;
    EXPECT_LT(vp::detectorEfficiency(thin, 15000.0), vp::detectorEfficiency(sdd, 15000.0));
}

// The dead layer from the continuum's step at the Si K edge: on spectra drawn from a continuum seen
// through a known layer (with the detector's own Si K-alpha on it) it comes back within its sigma;
// spectra whose specimen puts a line, an escape peak or an edge there, or gives too few counts, are
// refused; the Fe standard of the K412 set (20 kV) and a Ti standard of another detector (10 kV)
// show 84 and 110 nm.
TEST(PhysicsDetector, DeadLayerFromTheContinuum) {
    auto draw = [](double deadNm, double scale, std::uint32_t seed) {
        velmarin::analysis::Spectrum s;
        s.offsetEv = 0.0;
        s.evPerChannel = 10.0;
        s.beamEv = 20000.0;
        s.counts.assign(1024, 0.0);
        vp::DetectorModel d = vp::sddThinPolymer();
        d.deadLayerNm = deadNm;
        // Each 1 eV of a Kramers continuum spread over the channels by a Gaussian of the width law.
        for (double e = 800.0; e < 3200.0; e += 1.0) {
            const double photons = scale * (20000.0 - e) / e * vp::detectorEfficiency(d, e);
            const double sigma = std::sqrt(128.0 * 128.0 + 2.45 * (e - 5898.7)) / 2.3548200450309493;
            const double si = 1739.9, sigmaSi = std::sqrt(128.0 * 128.0 + 2.45 * (si - 5898.7)) / 2.3548200450309493;
            for (std::size_t i = 50; i < 350; ++i) {
                const double lo = (static_cast<double>(i) - 0.5) * 10.0, hi = lo + 10.0;
                s.counts[i] += photons * 0.5 * (std::erf((hi - e) / (std::sqrt(2.0) * sigma)) -
                                                std::erf((lo - e) / (std::sqrt(2.0) * sigma)));
                if (e == 800.0)
                    s.counts[i] += 0.05 * scale * 400.0 * 0.5 *
                                   (std::erf((hi - si) / (std::sqrt(2.0) * sigmaSi)) - std::erf((lo - si) / (std::sqrt(2.0) * sigmaSi)));
            }
        }
        std::mt19937 random(seed);
        for (double& c : s.counts) c = c > 0.0 ? static_cast<double>(std::poisson_distribution<long>(c)(random)) : 0.0;
        return s;
    };
    for (double dead : {30.0, 150.0}) {
        const velmarin::analysis::Spectrum s = draw(dead, 3000.0, 7);
        std::string why;
        const std::optional<vp::DeadLayerMeasurement> m = vp::measureDeadLayer(s, vp::sddThinPolymer(), 128.0, {26}, 20000.0, &why);
        ASSERT_TRUE(m) << why;
        EXPECT_LT(m->sigmaNm, 25.0) << dead;
        EXPECT_NEAR(m->thicknessNm, dead, 3.0 * m->sigmaNm) << dead;
        EXPECT_LT(m->chiSquarePerDof, 1.5) << dead;
    }
    const velmarin::analysis::Spectrum s = draw(100.0, 3000.0, 11);
    // Si (its lines), Ca (the escape peak of its K-alpha at 1.95 keV) and Mo (L edges at 2.5-2.9 keV
    // lie outside; its L-alpha at 2.29 keV does not) are in the way; so are too few counts.
    for (int z : {14, 20, 42}) EXPECT_FALSE(vp::measureDeadLayer(s, vp::sddThinPolymer(), 128.0, {26, z}, 20000.0)) << z;
    EXPECT_FALSE(vp::measureDeadLayer(draw(100.0, 2.0, 3), vp::sddThinPolymer(), 128.0, {26}, 20000.0));
    struct Real {
        const char* file;
        int z;
        double lo, hi;
    };
    for (const Real& r : {Real{"nist_fe_20kv.msa", 26, 40.0, 130.0}, Real{"nist_ti_10kv.msa", 22, 70.0, 150.0}}) {
        const velmarin::analysis::Spectrum x = velmarin::analysis::readSpectrumFile(std::string(VELMARIN_SPECTRA_DIR) + "/" + r.file);
        const std::optional<vp::DeadLayerMeasurement> m =
            vp::measureDeadLayer(x, vp::detectorOf(x), 128.0, {r.z}, *x.beamEv);
        ASSERT_TRUE(m) << r.file;
        EXPECT_GT(m->thicknessNm, r.lo) << r.file;
        EXPECT_LT(m->thicknessNm, r.hi) << r.file;
    }
}

// A carbon coat absorbs the emerging line: k of O K-alpha in SiO2 under 20 nm of C against an
// uncoated SiO2 is exp(-mu rho t csc psi), with a little more from the beam's loss in the coat.
TEST(PhysicsIntensity, CoatTransmission) {
    vp::Conditions bare;
    bare.beamEv = 15000.0;
    bare.takeoffDeg = 40.0;
    vp::Conditions coated = bare;
    coated.coating = vp::carbonCoat(20.0);
    const vp::Composition sio2 = byAtoms({{14, 1}, {8, 2}});
    const vp::XrayLine o = vp::findLine("O Ka");
    const vp::Zaf z = vp::zafCorrection(sio2, o, coated, sio2, bare);
    const double expected = std::exp(-vp::massAttenuation(6, o.energyEv) * 2.0 * 20e-7 / std::sin(40.0 * M_PI / 180.0));
    EXPECT_NEAR(z.coating, expected, 1e-12);
    EXPECT_NEAR(z.k, expected, 0.003 * expected);  // and the beam's loss of some 60 eV in the coat
    EXPECT_LT(z.k, 0.95);  // 20 nm of C takes a few per cent of O K-alpha
}

// Absolute intensity: a pure element's detected photons per electron per steradian rise with the
// beam, the Fe K-alpha generated yield at 20 keV is about 1e-4 per sr (omega 0.35, a few 1e-4
// ionizations per electron per g/cm^2... ), and the pieces multiply.
TEST(PhysicsIntensity, AbsoluteIntensityPieces) {
    vp::Conditions c;
    c.beamEv = 20000.0;
    c.takeoffDeg = 40.0;
    const vp::XrayLine fe = vp::findLine("Fe Ka");
    const vp::LineIntensity i = vp::lineIntensity({{26, 1.0}}, fe, c);
    EXPECT_GT(i.generated, 1e-5);
    EXPECT_LT(i.generated, 1e-3);
    EXPECT_NEAR(i.detected, i.emitted * i.coatTransmission * i.efficiency, 1e-15);
    EXPECT_NEAR(i.emitted, i.generated * i.absorption * (1.0 + i.fluorescence + i.continuumFluorescence),
                1e-12 * i.generated);
    EXPECT_EQ(i.fluorescence, 0.0);  // a pure element has no other element to fluoresce it
    EXPECT_GT(i.continuumFluorescence, 0.0);  // but its own continuum
    c.beamEv = 25000.0;
    EXPECT_GT(vp::lineIntensity({{26, 1.0}}, fe, c).generated, i.generated);
    EXPECT_THROW(vp::lineIntensity({{28, 1.0}}, fe, c), vp::PhysicsError);
    c.beamEv = 7000.0;  // below the Fe K edge
    EXPECT_THROW(vp::lineIntensity({{26, 1.0}}, fe, c), vp::PhysicsError);
}

// A thin film (a transmission microscope's specimen at 200 kV): every line
// leaves unabsorbed, in proportion to the film's mass thickness, so that
// Pt's soft M-alpha stands against its L-alpha as generated, where a bulk
// specimen at 200 kV absorbs nearly all of it on the way out.
TEST(PhysicsIntensity, ThinFilm) {
    vp::Conditions bulk;
    bulk.beamEv = 200000.0;
    bulk.takeoffDeg = 35.0;
    vp::Conditions thin = bulk;
    thin.thinFilmGcm2 = 1e-5;
    const vp::Composition pt{{78, 1.0}};
    const vp::XrayLine ma = vp::findLine("Pt Ma1"), la = vp::findLine("Pt La1");
    const vp::LineIntensity m = vp::lineIntensity(pt, ma, thin);
    EXPECT_EQ(m.absorption, 1.0);
    EXPECT_EQ(m.fluorescence, 0.0);
    EXPECT_NEAR(m.detected, m.generated * m.coatTransmission * m.efficiency, 1e-15 * m.generated);
    vp::Conditions twice = thin;
    twice.thinFilmGcm2 = 2e-5;
    EXPECT_NEAR(vp::lineIntensity(pt, ma, twice).generated, 2.0 * m.generated, 1e-12 * m.generated);
    const double thinRatio = m.detected / vp::detectedIntensity(pt, la, thin);
    const double bulkRatio = vp::detectedIntensity(pt, ma, bulk) / vp::detectedIntensity(pt, la, bulk);
    EXPECT_GT(thinRatio, 10.0 * bulkRatio);
    thin.thinFilmGcm2 = -1.0;
    EXPECT_THROW(vp::lineIntensity(pt, ma, thin), vp::PhysicsError);
}

// Oxygen by stoichiometry (NIST's example): Mg .1099 Al .0443 Si .1941 Ca .1034 Fe .0756 -> O 0.39582.
TEST(PhysicsIteration, OxygenByStoichiometry) {
    EXPECT_NEAR(vp::oxygenByStoichiometry({{12, .1099}, {13, .0443}, {14, .1941}, {20, .1034}, {26, .0756}}), 0.39582,
                5e-5);
    EXPECT_NEAR(vp::oxygenByStoichiometry({{26, 0.5}}, {{26, 3}}), 0.5 * 1.5 * vp::atomicWeight(8) / vp::atomicWeight(26),
                1e-12);
    EXPECT_EQ(vp::defaultValence(26), 2);
    EXPECT_EQ(vp::defaultValence(9), 1);
    EXPECT_EQ(vp::defaultValence(18), 0);
}

// The iteration finds the composition whose computed k-ratios are the given ones: K412 glass at
// 20 keV against its standards, oxygen measured and by stoichiometry, in a few steps.
TEST(PhysicsIteration, RecoversTheCompositionOfItsOwnKRatios) {
    const vp::Composition k412{{8, 0.4276}, {12, 0.1166}, {13, 0.0491}, {14, 0.2120}, {20, 0.1090}, {26, 0.0774}};
    vp::Conditions c;
    c.beamEv = 20000.0;
    c.takeoffDeg = 35.0;
    c.coating = vp::carbonCoat(10.0);
    const vp::Composition sio2 = byAtoms({{14, 1}, {8, 2}});
    const std::pair<const char*, vp::Composition> lines[] = {
        {"O Ka", sio2}, {"Mg Ka", byAtoms({{12, 1}, {8, 1}})}, {"Al Ka", byAtoms({{13, 2}, {8, 3}})},
        {"Si Ka", sio2}, {"Ca Ka", byAtoms({{20, 1}, {9, 2}})}, {"Fe Ka", {}}};
    std::vector<vp::KRatioMeasurement> ks;
    for (const auto& [name, standard] : lines) {
        const vp::XrayLine l = vp::findLine(name);
        const double k = vp::kRatio(k412, l, c, standard);
        ks.push_back({l, k, 0.01 * k, standard, c});
    }
    for (vp::Oxygen oxygen : {vp::Oxygen::Measured, vp::Oxygen::Stoichiometry}) {
        vp::IterationOptions o;
        o.oxygen = oxygen;
        const vp::CompositionResult r = vp::compositionFromKRatios(ks, c, o);
        EXPECT_TRUE(r.converged);
        EXPECT_LE(r.iterations, 10);
        double total = 0.0;
        for (const vp::ElementResult& e : r.elements) {
            SCOPED_TRACE(e.symbol);
            total += e.massFraction;
            // Oxygen by stoichiometry is the cations' oxygen, not the certificate's (0.4276).
            const double expected = e.byStoichiometry ? vp::oxygenByStoichiometry(k412) : k412.at(e.z);
            EXPECT_NEAR(e.massFraction, expected, 2e-5);
            // sigma through the correction: within a few tenths of C sigma_k / k for these lines.
            EXPECT_GT(e.massFractionSigma, 0.005 * e.massFraction);
            EXPECT_LT(e.massFractionSigma, 0.012 * e.massFraction);
            EXPECT_NEAR(e.normalizedMassFraction, e.massFraction / r.analyticalTotal, 1e-12);
        }
        EXPECT_NEAR(total, r.analyticalTotal, 1e-12);
        EXPECT_EQ(r.elements.back().byStoichiometry, oxygen == vp::Oxygen::Stoichiometry);
    }
}

// The sigma of the mass fractions is the k-ratios' sigma through the inverse of the forward model's
// Jacobian d k / d C (computed here from kRatio() on compositions moved a little, a path of its own).
TEST(PhysicsIteration, SigmaThroughTheInverseJacobian) {
    const vp::Composition truth{{8, 0.4276}, {12, 0.1166}, {14, 0.2120}, {26, 0.0774}};
    vp::Conditions c;
    c.beamEv = 15000.0;
    c.takeoffDeg = 40.0;
    const vp::Composition sio2 = byAtoms({{14, 1}, {8, 2}});
    const std::pair<const char*, vp::Composition> lines[] = {
        {"O Ka", sio2}, {"Mg Ka", byAtoms({{12, 1}, {8, 1}})}, {"Si Ka", sio2}, {"Fe Ka", {}}};
    const std::size_t n = 4;
    std::vector<vp::KRatioMeasurement> ks;
    for (const auto& [name, standard] : lines) {
        const vp::XrayLine l = vp::findLine(name);
        const double k = vp::kRatio(truth, l, c, standard);
        ks.push_back({l, k, 0.02 * k, standard, c});
    }
    Eigen::MatrixXd jacobian(n, n);  // d k_i / d C_j
    for (std::size_t j = 0; j < n; ++j) {
        vp::Composition moved = truth;
        const int zj = ks[j].line.z;
        const double h = 1e-5;
        moved[zj] += h;
        for (std::size_t i = 0; i < n; ++i)
            jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                (vp::kRatio(moved, ks[i].line, c, ks[i].standard) - ks[i].k) / h;
    }
    const Eigen::MatrixXd inverse = jacobian.inverse();  // d C / d k
    const vp::CompositionResult r = vp::compositionFromKRatios(ks, c);
    ASSERT_TRUE(r.converged);
    for (std::size_t j = 0; j < n; ++j) {
        SCOPED_TRACE(r.elements[j].symbol);
        double var = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            var += std::pow(inverse(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i)) * ks[i].kSigma, 2.0);
        EXPECT_NEAR(r.elements[j].massFractionSigma / std::sqrt(var), 1.0, 0.01);
    }
}

// A solver prepared once gives what the one-call iteration gives, for any k-ratios of its lines.
TEST(PhysicsIteration, PreparedSolverMatchesTheOneCallIteration) {
    vp::Conditions c;
    c.beamEv = 15000.0;
    const vp::Composition sio2 = byAtoms({{14, 1}, {8, 2}});
    std::vector<vp::KRatioMeasurement> ks = {{vp::findLine("O Ka"), 0.5, 0.01, sio2, c},
                                             {vp::findLine("Si Ka"), 0.3, 0.01, sio2, c},
                                             {vp::findLine("Fe Ka"), 0.2, 0.01, {}, c}};
    vp::IterationOptions o;
    o.oxygen = vp::Oxygen::Stoichiometry;
    const vp::CompositionSolver solver(ks, c, o);
    for (const std::vector<double>& k : {std::vector<double>{0.5, 0.3, 0.2}, std::vector<double>{0.0, 0.1, 0.6}}) {
        for (std::size_t i = 0; i < ks.size(); ++i) ks[i].k = k[i];
        const vp::CompositionResult once = vp::compositionFromKRatios(ks, c, o);
        const vp::CompositionResult prepared = solver.solve(k, {0.01, 0.01, 0.01});
        ASSERT_EQ(once.elements.size(), prepared.elements.size());
        for (std::size_t i = 0; i < once.elements.size(); ++i)
            EXPECT_EQ(once.elements[i].massFraction, prepared.elements[i].massFraction);
        EXPECT_EQ(once.iterations, prepared.iterations);
    }
    EXPECT_THROW(solver.solve({0.5, 0.3}, {0.0, 0.0}), vp::PhysicsError);
}

// NIST's quantification of K458 at 15 keV, 40 degrees (XPP with Chantler's coefficients):
// k(O vs SiO2) 0.746227, k(Si vs SiO2) 0.441263, k(Zn vs Zn) 0.027776, k(Ba La vs BaCl) 0.447794
// give O 0.3193, Si 0.2308, Zn 0.0307, Ba 0.4192. With the model's coefficients (Henke's) O comes
// out 0.0034 lower and Si 1.7 % higher (Si K-alpha's absorption in the glass: 1.6 % in K240's A factor
// above); Zn and Ba agree within 0.4 %.
TEST(PhysicsIteration, K458PublishedQuantification) {
    vp::Conditions c;
    c.beamEv = 15000.0;
    c.takeoffDeg = 40.0;
    c.continuumFluorescence = false;  // NIST's k-ratios are XPP's with Reed's fluorescence alone
    const vp::Composition sio2 = byAtoms({{14, 1}, {8, 2}}), bacl = byAtoms({{56, 1}, {17, 1}});
    const std::vector<vp::KRatioMeasurement> ks = {{vp::findLine("O Ka"), 0.746227, 0.0, sio2, c},
                                                   {vp::findLine("Si Ka"), 0.441263, 0.0, sio2, c},
                                                   {vp::findLine("Zn Ka"), 0.027776, 0.0, {}, c},
                                                   {vp::findLine("Ba La1"), 0.447794, 0.0, bacl, c}};
    const vp::CompositionResult r = vp::compositionFromKRatios(ks, c);
    ASSERT_TRUE(r.converged);
    const vp::Composition got = r.massFractions();
    EXPECT_NEAR(got.at(8), 0.3193, 0.007);
    EXPECT_NEAR(got.at(14) / 0.2308, 1.0, 0.02);
    EXPECT_NEAR(got.at(30) / 0.0307, 1.0, 0.01);
    EXPECT_NEAR(got.at(56) / 0.4192, 1.0, 0.01);
}

TEST(PhysicsIteration, RefusesWhatCannotBeQuantified) {
    vp::Conditions c;
    const vp::XrayLine fe = vp::findLine("Fe Ka"), ni = vp::findLine("Ni Ka");
    using K = std::vector<vp::KRatioMeasurement>;
    const std::pair<const char*, K> cases[] = {
        {"no k-ratio", {}},
        {"negative k", {{fe, -0.1, 0.0, {}, c}}},
        {"not finite", {{fe, NAN, 0.0, {}, c}}},
        {"element twice", {{fe, 0.5, 0.0, {}, c}, {fe, 0.4, 0.0, {}, c}}},
        {"every k zero", {{fe, 0.0, 0.0, {}, c}, {ni, 0.0, 0.0, {}, c}}},
        {"standard without the element", {{fe, 0.5, 0.0, {{28, 1.0}}, c}}},
    };
    for (const auto& [what, ks] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(vp::compositionFromKRatios(ks, c), vp::PhysicsError);
    }
    vp::Conditions low = c;
    low.beamEv = 5000.0;
    EXPECT_THROW(vp::compositionFromKRatios({{fe, 0.5, 0.0, {}, low}}, low), vp::PhysicsError);
}

// The detector, take-off angle and coat a header gives; what it leaves out keeps the defaults.
TEST(PhysicsMeasurement, FromTheHeader) {
    auto parse = [](const std::string& keywords) {
        return velmarin::analysis::parseSpectrum("#FORMAT : EMSA/MAS Spectral Data File\n#VERSION : 1.0\n#TITLE : t\n"
                                                 "#NPOINTS : 2\n#NCOLUMNS : 1\n#XPERCHAN : 10\n#OFFSET : 0\n" +
                                                     keywords + "#SPECTRUM :\n1\n2\n#ENDOFDATA :\n",
                                                 "t.msa");
    };
    const vp::DetectorModel none = vp::detectorOf(parse(""));
    EXPECT_EQ(none.window.type, vp::WindowType::ThinPolymer);
    EXPECT_EQ(none.crystalZ, 14);
    EXPECT_FALSE(vp::takeoffOf(parse("")));
    struct Case {
        const char* keywords;
        vp::WindowType window;
        double filmNm, aluminiumNm, deadNm, crystalUm;
        int contactZ, crystalZ;
    };
    const Case cases[] = {
        {"#EDSDET : SDBEW\n", vp::WindowType::Beryllium, 8000, 0, 100, 450, 13, 14},
        {"#EDSDET : SDBEW\n#TBEWIND : 0.0012\n", vp::WindowType::Beryllium, 12000, 0, 100, 450, 13, 14},
        {"#EDSDET : SIWLS\n#TDEADLYR : 3E-6\n#TACTLYR : 0.3\n", vp::WindowType::None, 0, 0, 30, 3000, 13, 14},
        {"#EDSDET : GEUTW\n#TAUWIND : 2E-6\n", vp::WindowType::ThinPolymer, 300, 40, 100, 450, 79, 32},
        // The K412 set's standards: an Al "window" of 0.003 cm on a thin-window SDD is not believed,
        // nor a dead layer of 0 (the default stands).
        {"#EDSDET : SDUTW\n#TDEADLYR : 0\n#TACTLYR : 0.045\n#TALWIND : 0.003\n", vp::WindowType::ThinPolymer, 300, 40,
         100, 450, 13, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        const vp::DetectorModel d = vp::detectorOf(parse(c.keywords));
        EXPECT_EQ(d.window.type, c.window);
        EXPECT_NEAR(d.window.filmNm, c.filmNm, 1e-6);
        EXPECT_NEAR(d.window.aluminiumNm, c.aluminiumNm, 1e-6);
        EXPECT_NEAR(d.deadLayerNm, c.deadNm, 1e-6);
        EXPECT_NEAR(d.crystalUm, c.crystalUm, 1e-6);
        EXPECT_EQ(d.contactZ, c.contactZ);
        EXPECT_EQ(d.crystalZ, c.crystalZ);
    }
    const velmarin::analysis::Spectrum s =
        parse("#ELEVANGLE : 35\n#YTILTSTGE : 10\n##CONDCOATING: 10.000 nm of Pure Carbon,(C:100.0),1.9\n");
    EXPECT_NEAR(*vp::takeoffOf(s), 45.0, 1e-9);
    ASSERT_TRUE(s.coating);
    const std::optional<vp::Layer> coat = vp::coatingOf(*s.coating);
    ASSERT_TRUE(coat);
    EXPECT_EQ(coat->composition, (vp::Composition{{6, 1.0}}));
    EXPECT_DOUBLE_EQ(coat->densityGcm3, 1.9);
    EXPECT_DOUBLE_EQ(coat->thicknessNm, 10.0);
    // A Ge crystal absorbs 30 keV far better than the same thickness of Si.
    vp::DetectorModel ge = vp::sddThinPolymer(), si = ge;
    ge.crystalZ = 32;
    EXPECT_GT(vp::detectorEfficiency(ge, 30000.0), 2.0 * vp::detectorEfficiency(si, 30000.0));
}

// The beam loses energy in the coat: one step of XPP's stopping power, about 58 eV for 20 nm of
// carbon (2.0 g/cm^3) at 15 keV (Joy and Luo's stopping power gives 57 eV); none without a coat.
TEST(PhysicsIntensity, BeamEnergyLostInTheCoat) {
    vp::Conditions c;
    c.beamEv = 15000.0;
    EXPECT_EQ(vp::detail::beamInSpecimen(c), 15000.0);
    c.coating = vp::carbonCoat(20.0);
    EXPECT_NEAR(15000.0 - vp::detail::beamInSpecimen(c), 57.0, 3.0);
    // Against the same coat on the standard the loss cancels but for the generation's small share.
    vp::Conditions bare = c;
    bare.coating = vp::Layer{};
    const vp::Zaf z = vp::zafCorrection({{26, 1.0}}, vp::findLine("Fe Ka"), c, {{26, 1.0}}, bare);
    EXPECT_LT(z.generation, 1.0);
    EXPECT_GT(z.generation, 0.99);
}

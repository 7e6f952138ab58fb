// physics_continuum_test.cpp - the continuum (bremsstrahlung) of a bulk specimen and the fluorescence
// it excites: the continuum against measured spectra of the K412 set, the depth integral against a
// numerical integration over the photons' directions, the size of the fluorescence in pure elements
// and in matrices, the switch, and the prepared correction's shared continuum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/continuum.h"
#include "velmarin/physics.h"
#include "velmarin/spectrum.h"

namespace vp = velmarin::physics;
namespace va = velmarin::analysis;

namespace {

const std::string kK412 = std::string(VELMARIN_QUANT_DIR) + "/k412_20kv/";

vp::Composition of(std::initializer_list<std::pair<const char*, double>> list) {
    vp::Composition c;
    for (const auto& [symbol, w] : list) c[vp::elementZ(symbol)] = w;
    return c;
}

double countsIn(const va::Spectrum& s, double lo, double hi) {
    double n = 0.0;
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        const double e = s.offsetEv + s.evPerChannel * static_cast<double>(i);
        if (e >= lo && e < hi) n += s.counts[i];
    }
    return n;
}

// Secondary emission per source photon by a numerical integration over the photon's direction
// (cosine c from the surface normal, inwards positive) and path, for sources sigma exp(-sigma t),
// attenuation MU, and the secondary line's attenuation CHI on its way out.
double depthByDirections(double sigma, double mu, double chi) {
    const int nt = 1500, nc = 1500;
    const double tMax = 40.0 / sigma;
    double sum = 0.0;
    for (int it = 0; it < nt; ++it) {
        const double t = (it + 0.5) * tMax / nt;
        double overDirections = 0.0;
        for (int ic = 0; ic < nc; ++ic) {
            const double c = -1.0 + (ic + 0.5) * 2.0 / nc;
            // Absorbed at depth t + s c after a path s (mu exp(-mu s) ds); upwards only until the surface.
            if (c >= 0.0) overDirections += mu / (mu + chi * c);
            else {
                const double k = mu - chi * -c;
                const double reach = t / -c;
                overDirections += std::fabs(k) > 1e-12 ? mu * (1.0 - std::exp(-k * reach)) / k : mu * reach;
            }
        }
        overDirections *= 0.5 * 2.0 / nc;  // isotropic: half of d(cos) over [-1, 1]
        sum += sigma * std::exp(-sigma * t) * std::exp(-chi * t) * overDirections * tMax / nt;
    }
    return sum;
}

}  // namespace

TEST(PhysicsContinuum, DepthIntegralIsTheHalfSpaceIntegralOverDirections) {
    // sigma, mu, chi (cm^2/g): shallow sources in a light matrix, a strongly absorbed continuum, a
    // barely absorbed one, a strongly absorbed secondary line.
    struct Case {
        double sigma, mu, chi;
    };
    for (const Case& k : {Case{3000.0, 50.0, 100.0}, Case{3000.0, 2000.0, 200.0}, Case{800.0, 5000.0, 10.0},
                          Case{20000.0, 30.0, 1500.0}}) {
        SCOPED_TRACE(testing::Message() << k.sigma << " " << k.mu << " " << k.chi);
        const double closed = vp::detail::depthIntegral(k.sigma, k.mu, k.chi);
        EXPECT_NEAR(closed / depthByDirections(k.sigma, k.mu, k.chi), 1.0, 2e-3);
    }
}

TEST(PhysicsContinuum, ContinuumOverTheLineMatchesMeasuredSpectra) {
    // The continuum at 8-12 keV over the principal line, both absolute from the model, against the
    // counts of the K412 set's spectra (20 kV, 35 deg, the files' detector and coats; the unknown with
    // the 10 nm carbon coat its C K peak shows). Kramers' law with XPP's electron path sets the size of
    // the continuum's fluorescence; it meets these spectra within 5-11 %, from Z 8 to 26.
    struct Case {
        const char* file;
        const char* line;
        double lo, hi;  // the line's window; the background from 100 eV on either side
    };
    for (const Case& k : {Case{"std_Fe.msa", "Fe Ka", 6250.0, 6550.0}, Case{"std_CaF2.msa", "Ca Ka", 3550.0, 3830.0},
                          Case{"std_SiO2.msa", "Si Ka", 1620.0, 1860.0}, Case{"k412_0.msa", "Fe Ka", 6250.0, 6550.0}}) {
        SCOPED_TRACE(k.file);
        const va::Spectrum s = va::readSpectrumFile(kK412 + k.file);
        ASSERT_TRUE(s.composition);
        vp::Conditions c;
        c.beamEv = 20000.0;
        c.takeoffDeg = 35.0;
        c.detector = vp::detectorOf(s);
        c.coating = vp::carbonCoat(10.0);
        if (std::string(k.file) == "std_Fe.msa") c.coating = vp::Layer{};
        const vp::Composition composition = vp::compositionOf(*s.composition);
        const double width = k.hi - k.lo;
        const double net = countsIn(s, k.lo, k.hi) -
                           0.5 * width / 100.0 * (countsIn(s, k.lo - 100.0, k.lo) + countsIn(s, k.hi, k.hi + 100.0));
        const double measured = countsIn(s, 8000.0, 12000.0) / net;
        double continuum = 0.0;
        for (int i = 0; i < 40; ++i)
            continuum += vp::continuumIntensity(composition, 8000.0 + 100.0 * (i + 0.5), c).detected * 100.0;
        const double model = continuum / vp::detectedIntensity(composition, vp::findLine(k.line), c);
        EXPECT_NEAR(measured / model, 1.0, 0.15) << measured << " " << model;
    }
}

TEST(PhysicsContinuum, FluorescenceOfPureElementsAndInMatrices) {
    vp::Conditions c;
    c.takeoffDeg = 40.0;
    // Pure elements: a few per cent for the K lines of the transition metals at 20-30 kV (Henoc 1968;
    // Reed, Electron Microprobe Analysis, 1993), rising with Z; a few tenths of a per cent for Al.
    struct Pure {
        const char* line;
        double kv, lo, hi;
    };
    double previous = 0.0;
    for (const Pure& p : {Pure{"Al Ka", 20.0, 0.0005, 0.005}, Pure{"Ti Ka", 20.0, 0.01, 0.03}, Pure{"Fe Ka", 20.0, 0.02, 0.05},
                          Pure{"Cu Ka", 20.0, 0.03, 0.07}}) {
        SCOPED_TRACE(p.line);
        c.beamEv = 1000.0 * p.kv;
        const vp::XrayLine line = vp::findLine(p.line);
        const double f = vp::lineIntensity({{line.z, 1.0}}, line, c).continuumFluorescence;
        EXPECT_GT(f, p.lo);
        EXPECT_LT(f, p.hi);
        EXPECT_GT(f, previous);
        previous = f;
    }
    c.beamEv = 30000.0;
    const double cu30 = vp::lineIntensity({{29, 1.0}}, vp::findLine("Cu Ka"), c).continuumFluorescence;
    EXPECT_GT(cu30, 0.03);
    EXPECT_LT(cu30, 0.07);

    // In a k-ratio against the pure element: a dilute heavy element in a light matrix gains a little
    // (the matrix's continuum is weaker, but the element takes a larger share of it); in a heavy matrix
    // much more; the switch takes it out.
    c.beamEv = 20000.0;
    struct Matrix {
        vp::Composition unknown;
        const char* line;
        double lo, hi;  // k with over k without
    };
    const vp::Composition k412 = of({{"O", 0.4276}, {"Mg", 0.1166}, {"Al", 0.0491}, {"Si", 0.2120}, {"Ca", 0.1090}, {"Fe", 0.0774}});
    for (const Matrix& m : {Matrix{k412, "Fe Ka", 1.002, 1.01}, Matrix{of({{"Cu", 0.198}, {"Au", 0.802}}), "Cu Ka", 1.02, 1.08},
                            Matrix{of({{"Au", 0.2}, {"Cu", 0.8}}), "Au La1", 0.94, 0.99}}) {
        SCOPED_TRACE(m.line);
        vp::Conditions off = c;
        off.continuumFluorescence = false;
        const vp::XrayLine line = vp::findLine(m.line);
        const double ratio = vp::kRatio(m.unknown, line, c) / vp::kRatio(m.unknown, line, off);
        EXPECT_GT(ratio, m.lo);
        EXPECT_LT(ratio, m.hi);
        EXPECT_EQ(vp::lineIntensity(m.unknown, line, off).continuumFluorescence, 0.0);
    }
}

TEST(PhysicsContinuum, PreparedCorrectionSharesTheContinuumExactly) {
    // The prepared correction computes the continuum once for all its lines; each k-ratio is the one
    // the line's own plan gives.
    const vp::Composition k412 = of({{"O", 0.4276}, {"Mg", 0.1166}, {"Al", 0.0491}, {"Si", 0.2120}, {"Ca", 0.1090}, {"Fe", 0.0774}});
    vp::Conditions c;
    c.takeoffDeg = 35.0;
    c.coating = vp::carbonCoat(10.0);
    std::vector<vp::XrayLine> lines;
    std::vector<int> zs;
    std::vector<double> mass;
    for (const auto& [z, w] : k412) {
        lines.push_back(vp::findLine(z, "Ka"));
        zs.push_back(z);
        mass.push_back(w);
    }
    const std::vector<vp::Composition> pure(lines.size());
    const vp::MatrixCorrection correction(lines, zs, c, pure, std::vector<vp::Conditions>(lines.size(), c));
    std::vector<vp::Zaf> zaf;
    correction.corrections(mass, zaf);
    ASSERT_EQ(zaf.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].label());
        const vp::Zaf own = vp::zafCorrection(k412, lines[i], c, {}, c);
        EXPECT_NEAR(zaf[i].k / own.k, 1.0, 1e-12);
        EXPECT_NEAR(zaf[i].f, own.f, 1e-12);
    }
}

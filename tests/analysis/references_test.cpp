// references_test.cpp - the analysis's pieces against references that do not
// come from the analysis itself: closed forms, noiseless continua, the
// library's own selection and catalogue.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "catalogue.h"
#include "model.h"
#include "spectral.h"
#include "velmarin/analysis.h"
#include "velmarin/peakid.h"
#include "velmarin/spectrum.h"

using namespace velmarin::analysis;

namespace {

Axis axis(std::size_t channels, double evPerChannel) {
    Axis a;
    a.channels = channels;
    a.evPerChannel = evPerChannel;
    a.fwhmMnKaEv = 130.0;
    return a;
}

}  // namespace

// A continuum without peaks is its own background: SNIP returns a flat one
// and a smoothly falling one (a bremsstrahlung-like exponential, 2000 to 200
// counts) as they are, to well under one count.
TEST(SnipReference, NoiselessContinuaComeBackUnchanged) {
    const Axis a = axis(1024, 10.0);
    const std::vector<double> halfWidths = snipHalfWidths(a);
    for (const bool curved : {false, true}) {
        std::vector<double> continuum(a.channels);
        for (std::size_t i = 0; i < a.channels; ++i)
            continuum[i] = curved ? 2000.0 * std::exp(-std::log(10.0) * static_cast<double>(i) / 1023.0) : 1000.0;
        const std::vector<double> b = snipBackground(continuum, halfWidths);
        for (std::size_t i = 1; i + 1 < a.channels; ++i)
            EXPECT_NEAR(b[i], continuum[i], curved ? 1e-3 * continuum[i] : 1e-9) << (curved ? "curved " : "flat ") << i;
    }
}

// Two piled-up pulses carry both lines' noise: the sum peak's variance is the
// sum of the two lines' variances, FWHM^2 = FWHM_a^2 + FWHM_b^2. The modelled
// peak is a Gaussian of unit area times its share: its height at the centre
// gives its sigma.
TEST(SumPeakReference, WidthAddsInQuadrature) {
    const Axis a = axis(16384, 1.0);
    for (const auto& [first, second] : {std::pair{1254.0, 1254.0}, std::pair{1487.0, 6404.0}}) {
        std::vector<ComponentPeak> lines(2);
        lines[0].line = "Ka";
        lines[0].lineEv = first;
        lines[1].line = "Ka";
        lines[1].lineEv = second;
        // Equal lines: only the self-sum a+a; else the pair a+b is the one at their sum.
        const Component sum = sumComponent(a, lines, {1.0, first == second ? 0.0 : 1.0});
        const double centre = first + second;
        double share = 0.0;
        for (const ComponentPeak& p : sum.peaks)
            if (p.apparentEv == centre) share += p.share;
        ASSERT_GT(share, 0.0);
        const double height = sum.column.values[static_cast<std::size_t>(a.channelOf(centre)) - sum.column.start];
        const double sigma = share * a.evPerChannel / (height * std::sqrt(2.0 * kPi));
        EXPECT_NEAR(sigma, std::hypot(a.sigma(first), a.sigma(second)), 1e-9 * sigma) << first << "+" << second;
    }
}

// The significance of a peak on a flat background is the filtered net counts
// over the square root of the filtered Poisson variance of all counts, peak
// and background: sum(w n) / sqrt(sum(w^2 (B + n))) with the filter's weights
// w (read off the filter's response to one count in one channel).
TEST(SignificanceReference, FlatBackgroundClosedForm) {
    Spectrum s;
    s.evPerChannel = 10.0;
    const std::size_t n = 1024, centre = 600;
    const Axis a = axis(n, 10.0);
    const TopHat filter(a);
    for (const auto& [background, netCounts] : {std::pair{10.0, 20000.0}, std::pair{400.0, 2500.0}}) {
        s.counts.assign(n, background);
        const Shape g = gaussianShape(a, a.energy(centre), a.fwhm(a.energy(centre)));
        std::vector<double> net(n, 0.0);
        for (std::size_t k = 0; k < g.values.size(); ++k) net[g.start + k] = netCounts * g.values[k];
        for (std::size_t i = 0; i < n; ++i) s.counts[i] += net[i];
        // The filter is linear: its output at the centre for one count in channel j is w_j.
        double signal = 0.0, variance = 0.0;
        for (std::size_t j = centre - 60; j <= centre + 60; ++j) {
            std::vector<double> impulse(n, 0.0);
            impulse[j] = 1.0;
            const double w = filter.apply(impulse)[centre];
            signal += w * net[j];
            variance += w * w * s.counts[j];
        }
        const std::vector<Peak> peaks = findPeaks(s, s.counts, std::vector<double>(n, background), 130.0, 3.0, 0);
        ASSERT_EQ(peaks.size(), 1u) << background;
        EXPECT_NEAR(peaks[0].significance, signal / std::sqrt(variance), 1e-9 * signal / std::sqrt(variance))
            << background;
    }
}

// The escape peaks sit the catalogue's Si K-alpha, Ge K-alpha1 and Ge K-beta1
// below their parents, in the single-peak identification (asking the library
// object) and in the model (the catalogue's snapshot) alike.
TEST(EscapeReference, ShiftsAreTheCataloguesDetectorLines) {
    CVelmarin& v = *CVelmarin::Instance();
    const int siKa = static_cast<int>(std::lround(1000.0 * v.getLineEnergy(14, "Ka")));
    const int geKa = static_cast<int>(std::lround(1000.0 * v.getLineEnergy(32, "Ka1")));
    const int geKb1 = static_cast<int>(std::lround(1000.0 * v.getLineEnergy(32, "Kb1")));
    ASSERT_GT(siKa, 0);
    ASSERT_GT(geKb1, geKa);
    struct Case {
        Detector detector;
        std::vector<std::pair<int, int>> shifts;  // artefact code, eV
    };
    const Case cases[] = {
        {Detector::Si, {{velmarin::facts::kCodeSiEscape, siKa}}},
        {Detector::Ge, {{velmarin::facts::kCodeGeKaEscape, geKa}, {velmarin::facts::kCodeGeKbEscape, geKb1}}},
        {Detector::None, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> peakid, model;
        for (const EscapeShift& s : escapeShifts(v, c.detector)) peakid.emplace_back(s.artefactCode, s.shiftEv);
        for (const EscapeLine& e : escapeLines(catalogue(), c.detector, 20000.0))
            model.emplace_back(e.code, static_cast<int>(e.shiftEv));
        EXPECT_EQ(peakid, c.shifts) << toString(c.detector);
        EXPECT_EQ(model, c.shifts) << toString(c.detector);
    }
    EXPECT_EQ(detectorKaEv(catalogue(), Detector::Si), siKa);
}

// The analysis takes a line as excited from the beam energy at which the
// library's selection (getLines) starts to give it: for K lines, whose shell
// is their subshell, the two must agree to the eV.
TEST(ExcitationReference, AnalysisAndSelectionAgreeOnTheBeam) {
    const CVelmarin& v = *CVelmarin::Instance();
    for (const int z : {6, 14, 26, 29, 42, 79}) {
        const CatalogueElement* e = catalogue().element(z);
        ASSERT_NE(e, nullptr);
        for (const CatalogueLine& l : e->lines) {
            if (l.shell != 0) continue;
            auto selected = [&](int beam) {
                ELEMENT_LINE out[velmarin::facts::kOutputRecords];
                const int n = v.getLines(z, 0, INT_MAX, beam, false, out);
                for (int i = 0; i < n; ++i)
                    if (std::strcmp(out[i].name, l.name.c_str()) == 0) return true;
                return false;
            };
            const int from = static_cast<int>(std::ceil(l.excitationEv));
            EXPECT_TRUE(selected(from)) << z << " " << l.name << " " << l.excitationEv;
            EXPECT_FALSE(selected(from - 1)) << z << " " << l.name << " " << l.excitationEv;
        }
    }
}

// A two-column text file says nothing of its unit: the energy step tells eV
// (a detector's channels are 1 to 40 eV) from keV (0.001 to 0.04 keV).
TEST(TextReaderReference, UnitFromTheEnergyStep) {
    struct Case {
        double step;
        double evPerChannel;
    };
    for (const Case& c : {Case{0.01, 10.0}, Case{0.005, 5.0}, Case{0.04, 40.0}, Case{2.5, 2.5}, Case{1.0, 1.0},
                          Case{10.0, 10.0}, Case{20.0, 20.0}}) {
        std::string text;
        for (int i = 0; i < 8; ++i) text += std::to_string(c.step * i) + " " + std::to_string(10 + i) + "\n";
        const Spectrum s = parseSpectrum(text, "two.txt");
        EXPECT_NEAR(s.evPerChannel, c.evPerChannel, 1e-6 * c.evPerChannel) << c.step;
    }
}

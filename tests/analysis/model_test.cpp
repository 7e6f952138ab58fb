// model_test.cpp - the pieces identification is built from: the fit with
// non-negative amplitudes, the SNIP background, the top-hat filter, the
// escape fraction, the pile-up model and the detection limit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "catalogue.h"
#include "model.h"
#include "nnls.h"
#include "spectral.h"

using namespace velmarin::analysis;

TEST(NonNegativeLeastSquares, KnownSolutionsWithAndWithoutTheBound) {
    // Columns a = (1, 0, 1), b = (0, 1, 1); y = 2a + 3b is met exactly.
    Eigen::MatrixXd a(3, 2);
    a << 1, 0, 0, 1, 1, 1;
    const Eigen::VectorXd y = a * Eigen::Vector2d(2, 3);
    Eigen::VectorXd x = nonNegativeLeastSquares(a.transpose() * a, a.transpose() * y);
    EXPECT_NEAR(x(0), 2.0, 1e-12);
    EXPECT_NEAR(x(1), 3.0, 1e-12);
    // y = 2a - 3b: the unconstrained answer is negative in b; the bound holds it at 0.
    const Eigen::VectorXd z = a * Eigen::Vector2d(2, -3);
    x = nonNegativeLeastSquares(a.transpose() * a, a.transpose() * z);
    EXPECT_EQ(x(1), 0.0);
    EXPECT_NEAR(x(0), (a.col(0).dot(z)) / a.col(0).squaredNorm(), 1e-12);
}

namespace {

Axis axis(std::size_t channels, double evPerChannel) {
    Axis a;
    a.channels = channels;
    a.evPerChannel = evPerChannel;
    a.fwhmMnKaEv = 130.0;
    return a;
}

}  // namespace

// At the channel widths detectors record (5 to 40 eV), under a soft line
// and a hard one: at 20 eV and more a light element's line spans a few
// channels, and the clipping must still reach past it.
TEST(Background, SnipFollowsTheContinuumUnderAPeak) {
    struct Case {
        double evPerChannel, lineEv, counts;
    };
    // O K-alpha with 10^5 counts, Fe K-alpha with 10^6, over a continuum of
    // 200 counts per eV falling to 50 at 10 keV.
    const Case cases[] = {{5, 5000, 1e6},  {10, 5000, 1e6}, {20, 5000, 1e6}, {40, 5000, 1e6},
                          {5, 525, 1e5},   {10, 525, 1e5},  {20, 525, 1e5},  {40, 525, 1e5}};
    for (const Case& c : cases) {
        const Axis a = axis(static_cast<std::size_t>(10240.0 / c.evPerChannel), c.evPerChannel);
        std::vector<double> continuum(a.channels), counts(a.channels);
        const Shape peak = gaussianShape(a, c.lineEv, a.fwhm(c.lineEv));
        for (std::size_t i = 0; i < a.channels; ++i)
            continuum[i] = counts[i] = c.evPerChannel * (200.0 - 0.015 * a.energy(i));
        for (std::size_t k = 0; k < peak.values.size(); ++k) counts[peak.start + k] += c.counts * peak.values[k];
        const std::vector<double> b = snipBackground(counts, snipHalfWidths(a));
        for (const double ev : {c.lineEv - 2000.0, c.lineEv, c.lineEv + 2000.0}) {
            if (ev < 0.0) continue;
            const std::size_t i = static_cast<std::size_t>(std::lround(a.channelOf(ev)));
            EXPECT_NEAR(b[i], continuum[i], 0.03 * continuum[i])
                << c.evPerChannel << " eV per channel, line at " << c.lineEv << " eV, at " << ev << " eV";
        }
        // On the line's flank, where a companion would be (Si K-beta 1.2 FWHM
        // above K-alpha), the continuum does not follow the line up: within
        // 6 % (5 % beside O K-alpha on 10 eV channels, where SNIP's windows
        // are 9 channels; 12 to 14 % on 20 and 40 eV channels before they
        // were split).
        const double flank = c.lineEv + 1.2 * a.fwhm(c.lineEv);
        const std::size_t i = static_cast<std::size_t>(std::lround(a.channelOf(flank)));
        EXPECT_NEAR(b[i], continuum[i], 0.06 * continuum[i])
            << c.evPerChannel << " eV per channel, line at " << c.lineEv << " eV, on its flank at " << flank << " eV";
    }
}

TEST(TopHat, IgnoresAStraightContinuumAndAnswersToAPeak) {
    Axis a = axis(512, 10.0);
    const TopHat filter(a);
    std::vector<double> line(a.channels);
    for (std::size_t i = 0; i < a.channels; ++i) line[i] = 100.0 + 0.5 * static_cast<double>(i);
    const std::vector<double> f = filter.apply(line);
    for (std::size_t i = 40; i + 40 < a.channels; ++i) EXPECT_NEAR(f[i], 0.0, 1e-9) << i;
    // A Gaussian of unit area: its filtered centre is the filter's unit response.
    const Shape g = gaussianShape(a, 2500.0, a.fwhm(2500.0));
    const Shape fg = filter.apply(g);
    EXPECT_NEAR(fg.values[250 - fg.start], filter.unitResponse(250), 1e-3);
    // Shape and whole-spectrum filtering agree.
    std::vector<double> dense(a.channels, 0.0);
    for (std::size_t k = 0; k < g.values.size(); ++k) dense[g.start + k] = g.values[k];
    const std::vector<double> fd = filter.apply(dense);
    for (std::size_t k = 0; k < fg.values.size(); ++k) EXPECT_NEAR(fg.values[k], fd[fg.start + k], 1e-15);
}

TEST(Peaks, SignificanceOfAKnownPeak) {
    // 2500 net counts over 400 a channel: about 2500 / sqrt(400 * 30) ~ 20 sigma
    // in a filter that takes about a FWHM of channels.
    Spectrum s;
    s.evPerChannel = 10.0;
    s.counts.assign(1024, 400.0);
    const Axis a = axis(1024, 10.0);
    const Shape g = gaussianShape(a, 6000.0, a.fwhm(6000.0));
    for (std::size_t k = 0; k < g.values.size(); ++k) s.counts[g.start + k] += 2500.0 * g.values[k];
    const std::vector<double> flat(1024, 400.0);
    const std::vector<Peak> peaks = findPeaks(s, s.counts, flat, 130.0, 3.0, 0);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].energyEv, 6000.0, 2.0);
    EXPECT_NEAR(peaks[0].netCounts, 2500.0, 25.0);
    EXPECT_GT(peaks[0].significance, 10.0);
    EXPECT_LT(peaks[0].significance, 40.0);
}

// A large peak whose variance rises steeply across it (the continuum's
// uncertainty where it bends under the peak): the significance peaks a few
// channels below the counts, and the peak is still placed at the counts'
// own maximum, once.
TEST(Peaks, PlacedAtTheCountsMaximumWhereTheVarianceIsSkewed) {
    const Axis a = axis(1024, 10.0);
    const TopHat filter(a);
    std::vector<double> net(a.channels, 0.0);
    const Shape g = gaussianShape(a, 6003.0, a.fwhm(6003.0));
    for (std::size_t k = 0; k < g.values.size(); ++k) net[g.start + k] = 1e6 * g.values[k];
    const std::vector<double> signal = filter.apply(net);
    std::vector<double> variance(a.channels);
    for (std::size_t i = 0; i < a.channels; ++i) variance[i] = 1e4 * std::exp(0.3 * (static_cast<double>(i) - 600.0));
    const std::vector<Peak> peaks = filter.peaks(signal, variance, 3.0);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].energyEv, 6003.0, 1.0);
    EXPECT_NEAR(peaks[0].netCounts, 1e6, 2e4);
}

TEST(DetectionLimit, NetCountsThatReachTheThreshold) {
    // N / sqrt(B + N) = sigma at the limit.
    for (const double b : {0.0, 10.0, 1e4}) {
        const double n = detectionLimit(b, 130.0, 10.0, 3.0);
        const double window = b * 2.4 * 130.0 / 10.0;
        EXPECT_NEAR(n / std::sqrt(window + n), 3.0, 1e-9) << b;
    }
}

TEST(Escape, FractionFallsWithTheParentsEnergyAndStartsAtTheEdge) {
    const Catalogue& c = catalogue();
    EXPECT_TRUE(escapeLines(c, Detector::Si, 1800.0).empty());  // below Si's K edge
    EXPECT_TRUE(escapeLines(c, Detector::None, 6400.0).empty());
    double last = 1.0;
    for (const double e : {1900.0, 2300.0, 3700.0, 6400.0, 9700.0}) {
        const std::vector<EscapeLine> esc = escapeLines(c, Detector::Si, e);
        ASSERT_EQ(esc.size(), 1u);
        EXPECT_EQ(esc[0].shiftEv, detectorKaEv(c, Detector::Si));
        EXPECT_GT(esc[0].fraction, 0.0);
        EXPECT_LT(esc[0].fraction, last) << e;
        last = esc[0].fraction;
    }
    EXPECT_LT(last, 0.002);  // Au L-alpha: a fraction of a per mille
    const std::vector<EscapeLine> ge = escapeLines(c, Detector::Ge, 20000.0);
    ASSERT_EQ(ge.size(), 2u);  // Ge K-alpha and K-beta
    EXPECT_GT(ge[0].fraction, ge[1].fraction);
}

TEST(PileUp, PairsInProportionToTheProductOfTheirCounts) {
    const Axis a = axis(4096, 10.0);
    std::vector<ComponentPeak> lines(2);
    lines[0].line = "Ka";
    lines[0].lineEv = 1254.0;
    lines[1].line = "Ka";
    lines[1].lineEv = 525.0;
    const Component sum = sumComponent(a, lines, {4.0, 1.0});
    ASSERT_EQ(sum.peaks.size(), 3u);  // a+a, a+b, b+b
    double total = 0.0;
    for (const ComponentPeak& p : sum.peaks) total += p.share;
    EXPECT_NEAR(total, 1.0, 1e-12);
    // 16 : 2 x 4 : 1 for the same rates of the two lines.
    EXPECT_NEAR(sum.peaks[0].share, 16.0 / 25.0, 1e-12);
    EXPECT_NEAR(sum.peaks[1].share, 8.0 / 25.0, 1e-12);
    EXPECT_NEAR(sum.peaks[2].share, 1.0 / 25.0, 1e-12);
    EXPECT_DOUBLE_EQ(sum.peaks[1].apparentEv, 1779.0);
}

// Charge lost near the entrance: the family keeps its counts, its soft line
// moves down by the mean lost share a / (1 + a), spread into a low tail or
// moved whole; a line above 1 keV and a line with no loss are left as they are.
TEST(ChargeLoss, MovesSoftLinesByTheMeanLostShareAndKeepsTheCounts) {
    const Axis ax = axis(1000, 2.0);
    struct Case {
        double lineEv, a;
        bool moved;
    };
    const Case cases[] = {{277.0, 0.076, true}, {185.0, 0.175, true}, {525.0, 0.0176, true},
                          {1487.0, 0.2, false}, {525.0, 0.0, false}};
    for (const Case& c : cases) {
        Component family;
        ComponentPeak p;
        p.line = "Ka";
        p.lineEv = p.apparentEv = c.lineEv;
        p.share = 1.0;
        family.peaks.push_back(p);
        const Component loss = chargeLossComponent(ax, family, [&](double) { return c.a; });
        if (!c.moved) {
            EXPECT_TRUE(loss.column.values.empty()) << c.lineEv;
            continue;
        }
        // A column's area, first moment and share below 40 % of the line's energy.
        const auto moments = [&](const Component& k) {
            std::array<double, 3> m{0.0, 0.0, 0.0};
            for (std::size_t i = 0; i < k.column.values.size(); ++i) {
                const double e = ax.energy(k.column.start + i), v = k.column.values[i];
                m[0] += v;
                m[1] += v * e;
                if (e < 0.4 * c.lineEv) m[2] += v;
            }
            return m;
        };
        const auto [area, first, below] = moments(loss);
        // Counts below the axis' first channel are lost to it as to the data: the lowest bins here start above 0 eV.
        EXPECT_NEAR(area, 1.0, 0.02) << c.lineEv;
        EXPECT_NEAR(first / area, c.lineEv / (1.0 + c.a), 0.01 * c.lineEv) << c.lineEv;
        ASSERT_EQ(loss.peaks.size(), 1u);
        EXPECT_NEAR(loss.peaks[0].apparentEv, c.lineEv / (1.0 + c.a), 1e-9) << c.lineEv;
        // The tail, far below the line's Gaussian: the share that lost more
        // than 60 % of its energy, 1 - 0.6^a of the line's counts.
        const double tail = 1.0 - std::pow(0.6, c.a);
        EXPECT_NEAR(below, tail, 0.2 * tail + 0.002) << c.lineEv;
        // Lost alike by every photon: the line moved whole to the same mean, no tail.
        const Component whole = chargeLossComponent(ax, family, [&](double) { return c.a; }, false);
        const auto [wholeArea, wholeFirst, wholeBelow] = moments(whole);
        EXPECT_NEAR(wholeArea, 1.0, 0.02) << c.lineEv;
        EXPECT_NEAR(wholeFirst / wholeArea, c.lineEv / (1.0 + c.a), 0.01 * c.lineEv) << c.lineEv;
        EXPECT_LT(wholeBelow, 0.002) << c.lineEv;
    }
}

// peaks.cpp - peak search by a matched filter with Poisson significance, the
// detection limit, the low-energy cut-off and the resolution estimate.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "spectral.h"

namespace velmarin::analysis {
namespace {

// Below this energy no line is looked for: the noise peak of the detector's
// electronics and its discriminator own it (Be K at 108 eV is the first line above).
constexpr double kMinAnalysedEv = 100.0;
// The noise peak is centred on zero energy; it is looked for below this.
constexpr double kNoisePeakLimitEv = 100.0;
// The valley after the noise peak lies below this (C K is at 277 eV).
constexpr double kValleyLimitEv = 250.0;
// Floor of the detector width, for energies where the Fano formula gives none.
constexpr double kMinFwhmEv = 30.0;
// SNIP clips with this many FWHM as its half-width.
constexpr double kSnipHalfWidthFwhm = 1.5;

// Sum of the top-hat kernel's weights with centre half-width A and sides B.
[[maybe_unused]] double kernelSum(int a, int b) {
    const double wc = 1.0 / static_cast<double>(2 * a + 1), ws = 1.0 / static_cast<double>(2 * b);
    double sum = 0.0;
    for (int k = -a - b; k <= a + b; ++k) sum += std::abs(k) <= a ? wc : -ws;
    return sum;
}

}  // namespace

double Axis::fwhm(double ev) const {
    const double squared = fwhmMnKaEv * fwhmMnKaEv + fanoSlopeEv * (std::max(ev, 0.0) - kMnKaEv);
    return squared > kMinFwhmEv * kMinFwhmEv ? std::sqrt(squared) : kMinFwhmEv;
}

Axis makeAxis(const Spectrum& spectrum, double fwhmMnKaEv, std::size_t first) {
    Axis a;
    a.channels = spectrum.size();
    a.first = std::min(first, a.channels);
    a.offsetEv = spectrum.offsetEv;
    a.evPerChannel = spectrum.evPerChannel;
    a.fwhmMnKaEv = fwhmMnKaEv;
    return a;
}

void addShape(Shape& into, const Shape& s, double factor) {
    if (s.values.empty()) return;
    if (into.values.empty()) {
        into.start = s.start;
        into.values.assign(s.values.size(), 0.0);
    }
    const std::size_t lo = std::min(into.start, s.start);
    const std::size_t hi = std::max(into.start + into.values.size(), s.start + s.values.size());
    if (lo != into.start || hi != into.start + into.values.size()) {
        std::vector<double> grown(hi - lo, 0.0);
        std::copy(into.values.begin(), into.values.end(), grown.begin() + static_cast<std::ptrdiff_t>(into.start - lo));
        into.values.swap(grown);
        into.start = lo;
    }
    for (std::size_t i = 0; i < s.values.size(); ++i) into.values[s.start - into.start + i] += factor * s.values[i];
}

Shape gaussianShape(const Axis& axis, double centreEv, double fwhmEv) {
    Shape s;
    const double sigma = fwhmEv / kFwhmPerSigma;
    const double c = axis.channelOf(centreEv);
    const double reach = kGaussianReach * sigma / axis.evPerChannel;
    const double lo = std::max(0.0, std::ceil(c - reach)), hi = std::min(static_cast<double>(axis.channels) - 1.0,
                                                                         std::floor(c + reach));
    if (!(hi >= lo)) return s;
    s.start = static_cast<std::size_t>(lo);
    const double norm = axis.evPerChannel / (sigma * std::sqrt(2.0 * kPi));
    // exp(-x^2/2) channel by channel from two exponentials: with x the
    // distance in sigma and d the channel's width in sigma, each value is the
    // last times q, and q shrinks by exp(-d^2) each channel.
    const double d = axis.evPerChannel / sigma;
    const double x0 = (axis.energy(s.start) - centreEv) / sigma;
    const std::size_t count = static_cast<std::size_t>(hi - lo) + 1;
    s.values.resize(count);
    double g = std::exp(-0.5 * x0 * x0), q = std::exp(-(x0 * d + 0.5 * d * d));
    const double step = std::exp(-d * d);
    for (std::size_t k = 0; k < count; ++k) {
        s.values[k] = norm * g;
        g *= q;
        q *= step;
    }
    return s;
}

TopHat::TopHat(const Axis& axis) : m_axis(axis) {
    const std::size_t n = axis.channels;
    m_centre.resize(n);
    m_side.resize(n);
    m_unit.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double fwhm = axis.fwhm(axis.energy(i)) / axis.evPerChannel;
        m_centre[i] = std::max(1, static_cast<int>(std::lround(0.5 * fwhm)));
        m_side[i] = std::max(1, static_cast<int>(std::lround(0.5 * fwhm)));
        // The kernel sums to zero (2a + 1 channels of 1 / (2a + 1), 2b of
        // -1 / (2b)): a constant continuum filters to nothing.
        assert(std::abs(kernelSum(m_centre[i], m_side[i])) <= 1e-12 && "the top-hat kernel sums to zero");
    }
    // The response to a unit-area Gaussian centred on the channel: the
    // Gaussian's share inside the centre, less its share on the sides.
    for (std::size_t i = 0; i < n; ++i) {
        const double sigma = axis.sigma(axis.energy(i)) / axis.evPerChannel;
        const int a = m_centre[i], b = m_side[i];
        const double inner = std::erf((a + 0.5) / (std::sqrt(2.0) * sigma));
        const double outer = std::erf((a + b + 0.5) / (std::sqrt(2.0) * sigma));
        m_unit[i] = inner / (2 * a + 1) - (outer - inner) / (2 * b);
    }
}

// Channels outside the spectrum count as zero.
double TopHat::at(const std::vector<double>& prefix, std::size_t i, bool squared) const {
    const long n = static_cast<long>(m_axis.channels);
    const long a = m_centre[i], b = m_side[i], c = static_cast<long>(i);
    auto sum = [&](long lo, long hi) {  // channels lo..hi inclusive
        lo = std::max(lo, 0L);
        hi = std::min(hi, n - 1);
        return hi < lo ? 0.0 : prefix[static_cast<std::size_t>(hi + 1)] - prefix[static_cast<std::size_t>(lo)];
    };
    const double wc = 1.0 / static_cast<double>(2 * a + 1), ws = 1.0 / static_cast<double>(2 * b);
    const double centre = sum(c - a, c + a), sides = sum(c - a - b, c - a - 1) + sum(c + a + 1, c + a + b);
    return squared ? wc * wc * centre + ws * ws * sides : wc * centre - ws * sides;
}

std::vector<double> TopHat::apply(const std::vector<double>& x) const {
    std::vector<double> prefix(x.size() + 1, 0.0), out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) prefix[i + 1] = prefix[i] + x[i];
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = at(prefix, i, false);
    return out;
}

std::vector<double> TopHat::applyVariance(const std::vector<double>& variance) const {
    std::vector<double> prefix(variance.size() + 1, 0.0), out(variance.size());
    for (std::size_t i = 0; i < variance.size(); ++i) prefix[i + 1] = prefix[i] + variance[i];
    for (std::size_t i = 0; i < variance.size(); ++i) out[i] = at(prefix, i, true);
    return out;
}

std::vector<double> TopHat::applyTransposed(const std::vector<double>& x) const {
    // Each output channel i spreads x[i] over its kernel: a difference array
    // of the centre's and the sides' constant weights, summed once at the end.
    const long n = static_cast<long>(m_axis.channels);
    std::vector<double> step(m_axis.channels + 1, 0.0), out(m_axis.channels);
    auto spread = [&](long lo, long hi, double w) {
        lo = std::max(lo, 0L);
        hi = std::min(hi, n - 1);
        if (hi < lo) return;
        step[static_cast<std::size_t>(lo)] += w;
        step[static_cast<std::size_t>(hi + 1)] -= w;
    };
    for (long i = 0; i < n && i < static_cast<long>(x.size()); ++i) {
        const double v = x[static_cast<std::size_t>(i)];
        if (v == 0.0) continue;
        const long a = m_centre[static_cast<std::size_t>(i)], b = m_side[static_cast<std::size_t>(i)];
        const double wc = v / static_cast<double>(2 * a + 1), ws = v / static_cast<double>(2 * b);
        spread(i - a, i + a, wc);
        spread(i - a - b, i - a - 1, -ws);
        spread(i + a + 1, i + a + b, -ws);
    }
    double running = 0.0;
    for (std::size_t k = 0; k < m_axis.channels; ++k) out[k] = running += step[k];
    return out;
}

Shape TopHat::apply(const Shape& s) const {
    Shape out;
    if (s.values.empty()) return out;
    const std::size_t n = m_axis.channels;
    const std::size_t end = s.start + s.values.size();
    // Every output channel whose kernel reaches the shape.
    std::size_t lo = s.start, hi = end;
    while (lo > 0 && lo - 1 + static_cast<std::size_t>(m_centre[lo - 1] + m_side[lo - 1]) >= s.start) --lo;
    while (hi < n && hi <= end - 1 + static_cast<std::size_t>(m_centre[hi] + m_side[hi])) ++hi;
    // Prefix sums over the shape, zero outside it.
    std::vector<double> prefix(s.values.size() + 1, 0.0);
    for (std::size_t k = 0; k < s.values.size(); ++k) prefix[k + 1] = prefix[k] + s.values[k];
    auto sum = [&](long from, long to) {  // channels from..to inclusive
        from = std::max(from, static_cast<long>(s.start));
        to = std::min(to, static_cast<long>(end) - 1);
        if (to < from) return 0.0;
        return prefix[static_cast<std::size_t>(to) - s.start + 1] - prefix[static_cast<std::size_t>(from) - s.start];
    };
    out.start = lo;
    out.values.resize(hi - lo);
    for (std::size_t i = lo; i < hi; ++i) {
        const long a = m_centre[i], b = m_side[i], c = static_cast<long>(i);
        const double centre = sum(c - a, c + a), sides = sum(c - a - b, c - a - 1) + sum(c + a + 1, c + a + b);
        out.values[i - lo] = centre / static_cast<double>(2 * a + 1) - sides / static_cast<double>(2 * b);
    }
    return out;
}

double TopHat::unitResponse(std::size_t channel) const { return channel < m_unit.size() ? m_unit[channel] : 0.0; }

std::vector<Peak> TopHat::peaks(const std::vector<double>& signal, const std::vector<double>& variance,
                                double sigma) const {
    const std::size_t n = m_axis.channels;
    std::vector<double> z(n, 0.0);
    for (std::size_t i = m_axis.first; i < n; ++i)
        z[i] = variance[i] > 0.0 ? signal[i] / std::sqrt(variance[i]) : 0.0;
    std::vector<Peak> out;
    std::size_t lastTop = 0;  // the counts' maximum the last peak was placed at
    for (std::size_t i = m_axis.first; i < n; ++i) {
        if (z[i] < sigma || m_unit[i] <= 0.0) continue;
        // A peak needs its whole kernel inside the analysed channels.
        const std::size_t reach = static_cast<std::size_t>(m_centre[i] + m_side[i]);
        if (i < m_axis.first + reach || i + reach >= n) continue;
        const std::size_t span = static_cast<std::size_t>(m_centre[i]);
        bool best = true;
        for (std::size_t j = i - span; j <= std::min(n - 1, i + span) && best; ++j)
            if (j != i && (z[j] > z[i] || (z[j] == z[i] && j < i))) best = false;
        if (!best) continue;
        // Where the peak lies: the vertex of a parabola through the filtered
        // counts at their own maximum nearest I (within the kernel's centre).
        // The significance's largest channel can be off it, where the
        // continuum's uncertainty bends the variance under the peak, and a
        // parabola there would put such a peak half a channel off.
        std::size_t top = i;
        while (top > i - span && top > m_axis.first + 1 && signal[top - 1] > signal[top]) --top;
        if (top == i)
            while (top < i + span && top + 2 < n && signal[top + 1] > signal[top]) ++top;
        double shift = 0.0;
        const double l = signal[top - 1], c = signal[top], r = signal[top + 1];
        const double d = l - 2.0 * c + r;
        if (d < 0.0) shift = std::clamp(0.5 * (l - r) / d, -0.5, 0.5);
        // Two maxima of the significance on one peak of the counts (a large
        // peak's shoulders) are one peak, at its larger significance.
        if (!out.empty() && lastTop == top) {
            out.back().significance = std::max(out.back().significance, z[i]);
            continue;
        }
        lastTop = top;
        Peak p;
        p.energyEv = m_axis.energy(top) + shift * m_axis.evPerChannel;
        p.fwhmEv = m_axis.fwhm(p.energyEv);
        p.netCounts = signal[top] / m_unit[top];
        p.significance = z[i];
        out.push_back(p);
    }
    return out;
}

std::vector<double> snipHalfWidths(const Axis& axis) {
    std::vector<double> h(axis.channels);
    for (std::size_t i = 0; i < axis.channels; ++i)
        h[i] = kSnipHalfWidthFwhm * axis.fwhm(axis.energy(i)) / axis.evPerChannel;
    return h;
}

std::vector<Peak> findPeaks(const Spectrum& spectrum, const std::vector<double>& counts,
                            const std::vector<double>& background, double fwhmMnKaEv, double sigma,
                            std::size_t firstChannel) {
    const Axis axis = makeAxis(spectrum, fwhmMnKaEv, firstChannel);
    const TopHat filter(axis);
    std::vector<double> net(axis.channels), variance(axis.channels);
    for (std::size_t i = 0; i < axis.channels; ++i) {
        net[i] = counts[i] - background[i];
        variance[i] = std::max(counts[i], 1.0);
    }
    return filter.peaks(filter.apply(net), filter.applyVariance(variance), sigma);
}

double detectionLimit(double backgroundPerChannel, double fwhmEv, double evPerChannel, double sigma) {
    // Net counts N in a window of +- 1.2 FWHM over background B reach
    // N / sqrt(B + N) = sigma at N = (sigma^2 + sqrt(sigma^4 + 4 sigma^2 B)) / 2.
    const double b = std::max(backgroundPerChannel, 0.0) * 2.4 * fwhmEv / evPerChannel;
    const double s2 = sigma * sigma;
    return 0.5 * (s2 + std::sqrt(s2 * s2 + 4.0 * s2 * b));
}

double findLowCutoff(const Spectrum& spectrum) {
    const std::size_t n = spectrum.size();
    if (n == 0) return kMinAnalysedEv;
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i >= 2 ? i - 2 : 0, hi = std::min(n - 1, i + 2);
        double s = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) s += spectrum.counts[j];
        smooth[i] = s / static_cast<double>(hi - lo + 1);
    }
    // The noise peak: the largest counts below its limit.
    std::size_t noise = 0;
    for (std::size_t i = 0; i < n && spectrum.energyEv(static_cast<double>(i)) < kNoisePeakLimitEv; ++i)
        if (smooth[i] > smooth[noise]) noise = i;
    // The valley after it: the last channel that stays near the lowest counts.
    double lowest = smooth[noise];
    std::size_t end = noise;
    for (std::size_t i = noise; i < n && spectrum.energyEv(static_cast<double>(i)) <= kValleyLimitEv; ++i) {
        lowest = std::min(lowest, smooth[i]);
        end = i;
    }
    const double near = lowest + 3.0 * std::sqrt(lowest + 1.0);
    std::size_t valley = noise;
    for (std::size_t i = noise; i <= end; ++i)
        if (smooth[i] <= near) valley = i;
    return std::max(kMinAnalysedEv, spectrum.energyEv(static_cast<double>(valley)));
}



}  // namespace velmarin::analysis

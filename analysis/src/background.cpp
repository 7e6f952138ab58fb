// background.cpp - the continuum under the peaks, by SNIP clipping.
#include <algorithm>
#include <cmath>

#include "velmarin/analysis.h"

namespace velmarin::analysis {
namespace {

// The log-log-square-root scale compresses peaks far more than the slowly
// varying continuum, so that clipping by neighbour means removes them.
double toLls(double y) { return std::log(std::log(std::sqrt(std::max(y, 0.0) + 1.0) + 1.0) + 1.0); }
double fromLls(double v) {
    const double a = std::exp(std::exp(v) - 1.0) - 1.0;
    return std::max(0.0, a * a - 1.0);
}

// SNIP makes one pass over the channels per channel of its widest window.
// Where windows are wider than this (channels much narrower than the
// detector's resolution), it runs on a spectrum of merged channels instead,
// so that its work stays linear in the channels whatever their width.
constexpr double kMaxPasses = 64.0;
// A clipping half-width of fewer channels than this (3.5 standard
// deviations of the line: channels of 15 eV and more at the light elements'
// lines, of 40 eV at the heavier ones) is a few channels. There the
// three-channel smoothing would widen a line by a fifth of its variance or
// more, and rounding the window down to whole channels would shorten it by
// a sixth or more, so that the clipping would no longer reach past the line
// and the continuum would rise under it: such windows are not smoothed and
// are rounded up. Wider ones are smoothed and rounded down.
constexpr double kFewChannels = 6.0;

// The background of COUNTS on channels FACTOR times wider (each the mean of
// FACTOR channels), drawn back onto the channels by linear interpolation
// between the merged channels' centres.
std::vector<double> snipMerged(const std::vector<double>& counts, const std::vector<double>& halfWidths,
                               std::size_t factor) {
    const std::size_t n = counts.size(), m = (n + factor - 1) / factor;
    std::vector<double> merged(m), widths(m);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t lo = j * factor, hi = std::min(n, lo + factor);
        double sum = 0.0;
        for (std::size_t i = lo; i < hi; ++i) sum += counts[i];
        merged[j] = sum / static_cast<double>(hi - lo);
        widths[j] = halfWidths[(lo + hi - 1) / 2] / static_cast<double>(factor);
    }
    const std::vector<double> coarse = snipBackground(merged, widths);
    std::vector<double> out(n);
    const double f = static_cast<double>(factor);
    for (std::size_t i = 0; i < n; ++i) {
        // Channel i in merged channels, whose centres lie at (j + 1/2) f - 1/2.
        const double at = std::clamp((static_cast<double>(i) + 0.5) / f - 0.5, 0.0, static_cast<double>(m - 1));
        const std::size_t j = std::min(m - 1, static_cast<std::size_t>(at));
        const double t = at - static_cast<double>(j);
        out[i] = j + 1 < m ? coarse[j] + t * (coarse[j + 1] - coarse[j]) : coarse[j];
    }
    return out;
}

// A channel spreads a line over its width: a twelfth of the width squared
// in variance, which in a window of 1.5 FWHM (snipHalfWidths) is this many
// channels squared: 1.5^2 x 2.3548^2 / 12.
constexpr double kChannelWindowSquared = 1.0398;
// Where the narrowest window is few channels, channels are split so that it
// spans at least this many parts: there SNIP leaves the continuum under a
// line within about 1 % of where finer channels put it (3 % at 6 parts, an
// O K-alpha of 10^5 counts on 20 eV channels), and at most this many parts
// a channel.
constexpr double kSplitWindow = 8.0;
constexpr double kMaxParts = 8.0;

// The background of COUNTS on channels split into PARTS parts of the same
// counts each, windows widened by the channel's own width; each channel's
// background the mean of its parts'.
std::vector<double> snipSplit(const std::vector<double>& counts, const std::vector<double>& halfWidths,
                              std::size_t parts) {
    const std::size_t n = counts.size();
    const double f = static_cast<double>(parts);
    std::vector<double> fine(n * parts), widths(n * parts);
    for (std::size_t k = 0; k < fine.size(); ++k) {
        const double h = halfWidths[k / parts];
        fine[k] = counts[k / parts];
        widths[k] = std::sqrt(h * h + kChannelWindowSquared) * f;
    }
    const std::vector<double> background = snipBackground(fine, widths);
    std::vector<double> out(n, 0.0);
    for (std::size_t k = 0; k < background.size(); ++k) out[k / parts] += background[k] / f;
    return out;
}

}  // namespace

std::vector<double> snipBackground(const std::vector<double>& counts, const std::vector<double>& halfWidths) {
    const std::size_t n = counts.size();
    if (n < 3) return counts;
    double widestWindow = 0.0, narrowestWindow = static_cast<double>(n);
    for (double h : halfWidths) {
        widestWindow = std::max(widestWindow, h);
        narrowestWindow = std::min(narrowestWindow, h);
    }
    widestWindow = std::min(widestWindow, static_cast<double>(n));  // no window is wider than the spectrum
    if (widestWindow > kMaxPasses && n > 6)
        return snipMerged(counts, halfWidths, static_cast<std::size_t>(std::ceil(widestWindow / kMaxPasses)));
    // Windows of a few channels (channels not much narrower than the lines:
    // 20 and 40 eV) clip in so few passes that the continuum follows a
    // strong line's flanks up and takes its neighbour (Si K-beta 96 eV above
    // K-alpha): the spectrum is clipped on channels split into parts, so
    // that every window spans as many as on narrow channels.
    if (narrowestWindow > 0.0 && narrowestWindow < kFewChannels) {
        const double wanted = std::ceil(kSplitWindow / narrowestWindow);
        // The split windows, widened, stay within the passes allowed.
        const double widest = std::sqrt(widestWindow * widestWindow + kChannelWindowSquared);
        const double parts = std::min({kMaxParts, wanted, std::floor(kMaxPasses / widest)});
        if (parts > 1.0) return snipSplit(counts, halfWidths, static_cast<std::size_t>(parts));
    }
    // A light smoothing first, over three channels where the window is wide
    // (kFewChannels): SNIP's minima would otherwise follow the noise down.
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool smooth = halfWidths[i] >= kFewChannels;
        const std::size_t lo = i == 0 || !smooth ? i : i - 1, hi = smooth ? std::min(n - 1, i + 1) : i;
        double s = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) s += counts[j];
        v[i] = toLls(s / static_cast<double>(hi - lo + 1));
    }
    // Each channel's window in whole channels (kFewChannels).
    std::vector<double> reach(n);
    for (std::size_t i = 0; i < n; ++i)
        reach[i] = halfWidths[i] >= kFewChannels ? std::floor(halfWidths[i]) : std::ceil(halfWidths[i]);
    double widest = 0.0;
    for (double h : reach) widest = std::max(widest, h);
    const std::size_t passes = static_cast<std::size_t>(std::min(widest, static_cast<double>(n / 2)));
    std::vector<double> next(v);
    // Windows grow from 1 to each channel's own.
    for (std::size_t p = 1; p <= passes; ++p) {
        for (std::size_t i = p; i + p < n; ++i) {
            if (reach[i] < static_cast<double>(p)) continue;
            next[i] = std::min(v[i], 0.5 * (v[i - p] + v[i + p]));
        }
        std::swap(v, next);
        std::copy(v.begin(), v.end(), next.begin());
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = fromLls(v[i]);
    return out;
}

}  // namespace velmarin::analysis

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

}  // namespace

std::vector<double> snipBackground(const std::vector<double>& counts, const std::vector<double>& halfWidths) {
    const std::size_t n = counts.size();
    if (n < 3) return counts;
    // A light smoothing first: SNIP's minima would otherwise follow the noise down.
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i == 0 ? 0 : i - 1, hi = std::min(n - 1, i + 1);
        double s = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) s += counts[j];
        v[i] = toLls(s / static_cast<double>(hi - lo + 1));
    }
    double widest = 0.0;
    for (double h : halfWidths) widest = std::max(widest, h);
    const std::size_t passes = static_cast<std::size_t>(std::min(widest, static_cast<double>(n / 2)));
    std::vector<double> next(v);
    // Windows grow from 1 to each channel's own half-width.
    for (std::size_t p = 1; p <= passes; ++p) {
        for (std::size_t i = p; i + p < n; ++i) {
            if (halfWidths[i] < static_cast<double>(p)) continue;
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

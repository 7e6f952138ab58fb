// resolution.cpp - the detector's resolution measured on the spectrum's own
// strong isolated peaks.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "spectral.h"

namespace velmarin::analysis {
namespace {

constexpr double kStartFwhmEv = kTypicalFwhmMnKaEv;  // to find the peaks with
constexpr double kStrongSigma = 50.0;     // peaks measured: at least this significant
constexpr double kIsolationFwhm = 1.5;    // and no other peak this near
constexpr double kTopFraction = 0.5;      // the part of the peak above half its height is fitted
constexpr double kMinEstimateEv = 40.0, kMaxEstimateEv = 400.0;

}  // namespace

double measuredFwhm(const Axis& axis, const std::vector<double>& net, const std::vector<double>& counts,
                    double centreEv) {
    const double nominal = axis.fwhm(centreEv);
    const double c = axis.channelOf(centreEv);
    const std::size_t lo = static_cast<std::size_t>(std::max(0.0, std::floor(c - 0.75 * nominal / axis.evPerChannel)));
    const std::size_t hi = std::min(axis.channels - 1, static_cast<std::size_t>(std::ceil(c + 0.75 * nominal / axis.evPerChannel)));
    double top = 0.0;
    for (std::size_t i = lo; i <= hi; ++i) top = std::max(top, net[i]);
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    int used = 0;
    for (std::size_t i = lo; i <= hi; ++i) {
        if (net[i] < kTopFraction * top || counts[i] <= 0.0) continue;
        const double x = static_cast<double>(i) - c, y = std::log(net[i]);
        const double w = net[i] * net[i] / counts[i];  // 1 / variance of ln(net)
        const Eigen::Vector3d v(1.0, x, x * x);
        a += w * v * v.transpose();
        b += w * y * v;
        ++used;
    }
    if (used < 4) return std::nan("");
    const Eigen::Vector3d p = a.ldlt().solve(b);
    if (!(p(2) < 0.0)) return std::nan("");
    const double sigmaChannels = std::sqrt(-0.5 / p(2));
    return sigmaChannels * axis.evPerChannel * kFwhmPerSigma;
}

std::optional<Resolution> estimateResolution(const Spectrum& spectrum, std::size_t firstChannel) {
    const Axis axis = makeAxis(spectrum, kStartFwhmEv, firstChannel);
    if (axis.channels < 8) return std::nullopt;
    std::vector<double> clipped(spectrum.counts);
    for (std::size_t i = 0; i < axis.first && axis.first < axis.channels; ++i) clipped[i] = spectrum.counts[axis.first];
    const std::vector<double> background = snipBackground(clipped, snipHalfWidths(axis));
    const std::vector<Peak> peaks = findPeaks(spectrum, spectrum.counts, background, kStartFwhmEv, kStrongSigma / 10.0,
                                              axis.first);
    std::vector<double> net(axis.channels);
    for (std::size_t i = 0; i < axis.channels; ++i) net[i] = spectrum.counts[i] - background[i];
    std::vector<double> estimates;
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const Peak& p = peaks[k];
        if (p.significance < kStrongSigma) continue;
        bool isolated = true;
        for (std::size_t j = 0; j < peaks.size(); ++j)
            if (j != k && std::abs(peaks[j].energyEv - p.energyEv) < kIsolationFwhm * p.fwhmEv) isolated = false;
        if (!isolated) continue;
        const double fwhm = measuredFwhm(axis, net, spectrum.counts, p.energyEv);
        // Referred to Mn K-alpha through the same Fano law.
        const double squared = fwhm * fwhm - kFanoSlopeEv * (p.energyEv - kMnKaEv);
        if (std::isfinite(fwhm) && squared > 0.0) estimates.push_back(std::sqrt(squared));
    }
    if (estimates.empty()) return std::nullopt;
    // A peak that is really two close lines only looks wider: the narrowest is the detector's.
    Resolution r;
    r.fwhmMnKaEv = std::clamp(*std::min_element(estimates.begin(), estimates.end()), kMinEstimateEv, kMaxEstimateEv);
    r.source = ResolutionSource::Estimated;
    r.peaksUsed = static_cast<int>(estimates.size());
    return r;
}

}  // namespace velmarin::analysis

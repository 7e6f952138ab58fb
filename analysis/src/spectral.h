// spectral.h - what the steps of the analysis share: the channel axis with
// the detector width at each channel, and the matched filter of that width.
#ifndef VELMARIN_ANALYSIS_SPECTRAL_H
#define VELMARIN_ANALYSIS_SPECTRAL_H

#include <cstddef>
#include <vector>

#include "velmarin/constants.h"
#include "velmarin/analysis.h"

namespace velmarin::analysis {

// Peaks are searched and fitted with Gaussians of the detector's width; this
// is how far (in standard deviations) a Gaussian's channels reach.
constexpr double kGaussianReach = 3.0;
constexpr double kPi = 3.14159265358979323846;
// sigma = FWHM / (2 sqrt(2 ln 2))
constexpr double kFwhmPerSigma = 2.3548200450309493;
// eV of FWHM^2 per eV of energy in silicon: 2.355^2 x Fano factor x 3.8 eV per pair.
constexpr double kFanoSlopeEv = 2.45;

struct Axis {
    std::size_t channels = 0;
    std::size_t first = 0;       // first channel analysed (the low cut-off)
    double offsetEv = 0.0, evPerChannel = 1.0;
    double fwhmMnKaEv = kTypicalFwhmMnKaEv;
    // FWHM^2 rises by this many eV per eV of energy (the Fano term, 2.355^2 x
    // the energy per electron-hole pair x the Fano factor).
    double fanoSlopeEv = kFanoSlopeEv;
    double energy(std::size_t i) const { return offsetEv + static_cast<double>(i) * evPerChannel; }
    double channelOf(double ev) const { return (ev - offsetEv) / evPerChannel; }
    // Detector FWHM at ENERGY; below the energy where the formula gives none,
    // the width of the noise floor (its value at a few tens of eV) holds.
    double fwhm(double ev) const;
    double sigma(double ev) const { return fwhm(ev) / kFwhmPerSigma; }
};

Axis makeAxis(const Spectrum& spectrum, double fwhmMnKaEv, std::size_t first);

// A Gaussian of the detector's width, unit area in counts, sampled per channel.
struct Shape {
    std::size_t start = 0;
    std::vector<double> values;
};
Shape gaussianShape(const Axis& axis, double centreEv, double fwhmEv);
// INTO += FACTOR * S, INTO grown to cover both.
void addShape(Shape& into, const Shape& s, double factor);

// The top-hat filter: per channel, a positive centre about one FWHM wide
// between two negative sides of half that width, summing to zero. It answers
// to peaks and not to a continuum that is straight over the kernel, so that
// errors of the background estimate do not make peaks.
class TopHat {
public:
    explicit TopHat(const Axis& axis);
    std::vector<double> apply(const std::vector<double>& x) const;
    // The variance of the filtered values when the channels are independent.
    std::vector<double> applyVariance(const std::vector<double>& variance) const;
    Shape apply(const Shape& s) const;
    // The filter's transpose on X: sum over i of filter(i, k) x[i] for each
    // channel k; what propagates a covariance through a fit of filtered data.
    std::vector<double> applyTransposed(const std::vector<double>& x) const;
    // The filtered height at its centre of a unit-area Gaussian on CHANNEL.
    double unitResponse(std::size_t channel) const;
    // Local maxima of the filtered signal SIGNAL with a significance
    // (signal / sqrt(variance), both filtered) of at least SIGMA.
    std::vector<Peak> peaks(const std::vector<double>& signal, const std::vector<double>& variance,
                            double sigma) const;

private:
    double at(const std::vector<double>& prefix, std::size_t i, bool squared) const;
    const Axis& m_axis;
    std::vector<int> m_centre, m_side;  // half-width of the centre, width of each side, in channels
    std::vector<double> m_unit;         // response to a Gaussian of unit area centred on the channel
};

// FWHM of the peak near CENTREEV from a parabola through ln(NET) over its top
// half, weighted by COUNTS (the Poisson variance of each channel); NaN where
// the top has too few channels or is not a maximum.
double measuredFwhm(const Axis& axis, const std::vector<double>& net, const std::vector<double>& counts,
                    double centreEv);

// The clipping half-widths SNIP uses at each channel: about the detector
// FWHM there, so that a peak and its close neighbours are clipped away.
std::vector<double> snipHalfWidths(const Axis& axis);

}  // namespace velmarin::analysis

#endif

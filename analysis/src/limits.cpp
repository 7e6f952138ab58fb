// limits.cpp - the checks of a spectrum's calibration, beam and counts
// against the limits of limits.h, each fault said as one phrase.
#include "velmarin/limits.h"

#include <cmath>
#include <cstdio>

namespace velmarin::analysis::limits {
namespace {

// Kept here rather than taken from arguments.h: the spectrum readers and these
// limits are built on their own into the fuzz target, without the library.
std::string shown(double x) {
    // %g keeps six significant digits and drops trailing zeros, so 5000000 is shown as 5e+06 and
    // 0.05 as 0.05.
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

}  // namespace

// As in the other checks here, an empty string means there is no problem. Only the upper limit is
// tested, so 0 channels pass.
std::string channelsProblem(std::size_t channels) {
    if (channels > kMaxChannels)
        return std::to_string(channels) + " channels are more than the " + std::to_string(kMaxChannels) + " accepted";
    return "";
}

// The tests run from the most basic fault to the narrowest, so a NaN is reported as not finite and
// a negative width as not above 0, not as below the accepted range.
std::string widthProblem(double evPerChannel) {
    if (!std::isfinite(evPerChannel)) return "the channel width " + shown(evPerChannel) + " eV is not a finite number";
    if (!(evPerChannel > 0.0)) return "the channel width " + shown(evPerChannel) + " eV is not above 0";
    if (evPerChannel < kMinEvPerChannel)
        return "the channel width " + shown(evPerChannel) + " eV is below the " + shown(kMinEvPerChannel) +
               " eV accepted";
    if (evPerChannel > kMaxEvPerChannel)
        return "the channel width " + shown(evPerChannel) + " eV is above the " + shown(kMaxEvPerChannel) +
               " eV accepted";
    return "";
}

// The limit is kept in eV and divided by 1e6 only for the message.
std::string offsetProblem(double offsetEv) {
    if (!std::isfinite(offsetEv)) return "the offset " + shown(offsetEv) + " eV is not a finite number";
    if (offsetEv < kMinOffsetEv)
        return "the offset " + shown(offsetEv) + " eV is below the " + shown(kMinOffsetEv) + " eV accepted";
    if (offsetEv > kMaxEnergyEv)
        return "the offset " + shown(offsetEv) + " eV is above the " + shown(kMaxEnergyEv / 1e6) + " MeV accepted";
    return "";
}

// The end is the offset plus the width of all channels: 0 + 10 * 2048 = 20480 eV. The comparison
// is negated so that a NaN end is reported too.
std::string endProblem(double offsetEv, double evPerChannel, std::size_t channels) {
    const double endEv = offsetEv + evPerChannel * static_cast<double>(channels);
    if (!(endEv <= kMaxEnergyEv))
        return "the spectrum ends at " + shown(endEv) + " eV, above the " + shown(kMaxEnergyEv / 1e6) +
               " MeV accepted";
    return "";
}

std::string calibrationProblem(double offsetEv, double evPerChannel, std::size_t channels) {
    // All three phrases are built first, and the first that is not empty is returned. The end is
    // checked last because it is only meaningful once its three inputs have passed.
    for (const std::string& p : {channelsProblem(channels), widthProblem(evPerChannel), offsetProblem(offsetEv)})
        if (!p.empty()) return p;
    return endProblem(offsetEv, evPerChannel, channels);
}

// The message above the limit speaks in kV, the other two in eV.
std::string beamProblem(double beamEv) {
    if (!std::isfinite(beamEv)) return "the beam energy " + shown(beamEv) + " eV is not a finite number";
    if (!(beamEv > 0.0)) return "the beam energy " + shown(beamEv) + " eV is not above 0";
    if (beamEv > kMaxEnergyEv)
        return "the beam energy " + shown(beamEv / 1e3) + " kV is above the " + shown(kMaxEnergyEv / 1e3) +
               " kV accepted";
    return "";
}

std::string countsProblem(double counts) {
    if (!std::isfinite(counts)) return "counts " + shown(counts) + " are not a number";
    // The limit applies to the magnitude, so negative counts are accepted down to -kMaxCounts.
    if (std::abs(counts) > kMaxCounts)
        return "counts " + shown(counts) + " lie beyond the " + shown(kMaxCounts) + " per channel accepted";
    return "";
}

}  // namespace velmarin::analysis::limits

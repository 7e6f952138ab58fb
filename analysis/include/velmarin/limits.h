// limits.h - what the analysis accepts, in one place: the largest input the
// spectrum readers take, and the plausible range of a spectrum's calibration,
// beam energy and counts. The readers, the Spectrum constructor of the Python
// package, the tool and identify() all check against these values, so that
// nothing they accept can make the analysis work without end or print
// infinities. Each limit lies far outside what an instrument records and
// well inside what keeps the work of identify() bounded (bench/identify.cpp
// times it on the largest spectrum accepted at both ends of the channel widths).
#ifndef VELMARIN_ANALYSIS_LIMITS_H
#define VELMARIN_ANALYSIS_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmarin::analysis::limits {

// Channels of one spectrum. EDS spectra have 1024 to 16384; 65536 is four
// times the largest. Spectrum images are read by the map path, not here.
constexpr std::size_t kMaxChannels = 65536;

// A spectrum file: the largest EMSA file of 65536 channels with energies
// (XY) is under 3 MiB; 64 MiB leaves room for any header and comments and
// keeps what a reader holds in memory small.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;
// One line of a file: an EMSA line holds at most #NCOLUMNS values (5 at
// most in practice) or one keyword of 80 characters; a text line two values.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;
// Lines of a file, blank ones and comments included: 16 per channel.
constexpr std::size_t kMaxLines = 16 * kMaxChannels;

// Channel width in eV. Below 0.5 eV a channel is a hundredth of the
// narrowest X-ray line a detector resolves; above 200 eV (an unusual 40 eV
// at most in practice) the peaks are not sampled. A width in keV taken as eV
// or the other way round lands outside.
constexpr double kMinEvPerChannel = 0.5;
constexpr double kMaxEvPerChannel = 200.0;
// The spectrum's ends and the beam energy in eV: every characteristic X-ray
// line lies below 120 keV, every microscope's beam at 1 MV or below, and
// no spectrum starts more than 10 keV below zero.
constexpr double kMinOffsetEv = -10e3;
constexpr double kMaxEnergyEv = 1e6;
// Counts of one channel: a day at a million counts per second in one
// channel is below 10^11.
constexpr double kMaxCounts = 1e12;

// The checks against these limits, in the vocabulary of velmarin/arguments.h:
// what is wrong as one phrase ("the channel width 1e+06 eV is above the 200
// eV accepted"), empty when the value is within the limits; the front end
// or the reader puts the argument's or keyword's name before it.
// A calibration of CHANNELS channels from OFFSET_EV, each EV_PER_CHANNEL
// wide: the first four check one part each (the readers name the keyword
// that gave it), calibrationProblem all of them.
std::string channelsProblem(std::size_t channels);
std::string widthProblem(double evPerChannel);
std::string offsetProblem(double offsetEv);
std::string endProblem(double offsetEv, double evPerChannel, std::size_t channels);
std::string calibrationProblem(double offsetEv, double evPerChannel, std::size_t channels);
// A beam energy in eV.
std::string beamProblem(double beamEv);
// The counts of one channel (negative counts are accepted: processed
// spectra carry them in a few channels).
std::string countsProblem(double counts);

}  // namespace velmarin::analysis::limits

#endif

// synthetic.h - synthetic EDS spectra for tests and benchmarks: Gaussian lines
// of the detector's width over a smooth continuum, with seeded Poisson noise.
#ifndef VELMARIN_TESTS_ANALYSIS_SYNTHETIC_H
#define VELMARIN_TESTS_ANALYSIS_SYNTHETIC_H

#include <cstdint>
#include <string>
#include <vector>

#include "velmarin/spectrum.h"

namespace velmarin::analysis::testing {

struct SyntheticFamily {
    int z;
    int shell;          // 0 K, 1 L, 2 M
    double counts;      // net counts of the family's principal line
};

struct SyntheticSpec {
    std::size_t channels = 2048;
    double evPerChannel = 10.0;
    double offsetEv = 0.0;
    double beamEv = 20000.0;
    double fwhmMnKaEv = 130.0;
    double continuum = 200.0;   // counts per channel of the continuum at 2 keV
    std::vector<SyntheticFamily> families;
    std::uint32_t seed = 1;
};

// The spectrum, with every catalogue line of each family that the beam excites.
Spectrum synthesize(const SyntheticSpec& spec);

}  // namespace velmarin::analysis::testing

#endif

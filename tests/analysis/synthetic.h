// synthetic.h - synthetic EDS spectra for the tests and the benchmark: the
// catalogue's lines as Gaussians of a detector's width over a continuum,
// with Poisson noise from a seeded generator that gives the same counts on
// every platform.
#ifndef VELMARIN_TESTS_ANALYSIS_SYNTHETIC_H
#define VELMARIN_TESTS_ANALYSIS_SYNTHETIC_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmarin/spectrum.h"

namespace velmarin::analysis::testing {

struct SyntheticFamily {
    int z;
    int shell;      // 0 K, 1 L, 2 M
    double counts;  // counts of the whole family, shared by the lines' relative intensities
};

struct SyntheticRecipe {
    std::size_t channels = 2048;
    double evPerChannel = 10.0;
    double offsetEv = 0.0;
    double beamEv = 20000.0;
    double fwhmMnKaEv = 130.0;
    // FWHM^2 per eV of energy (2.355^2 x pair energy x Fano factor); absent: the analysis's default law.
    std::optional<double> fanoSlopeEv;
    double continuum = 200.0;  // continuum counts per channel at 2 keV
    std::vector<SyntheticFamily> families;
    std::uint32_t seed = 1;
};

// The spectrum, with every catalogue line of each family that the beam excites.
Spectrum synthesize(const SyntheticRecipe& recipe);

// Poisson deviates of the means MEAN from a generator seeded with SEED: the
// same counts on every platform.
std::vector<double> poissonDeviates(const std::vector<double>& mean, std::uint32_t seed);

// Continuum counts per channel at ENERGY: Kramers' law, (E0 - E) / E, under a
// detector window that cuts off the lowest energies.
double continuumAt(const SyntheticRecipe& recipe, double energyEv);

}  // namespace velmarin::analysis::testing

#endif

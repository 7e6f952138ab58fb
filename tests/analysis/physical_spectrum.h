// physical_spectrum.h - simulated EDS spectra from the physical model: every
// line's detected intensity in a bulk specimen of a given composition
// (ionization, relaxation, absorption, detector efficiency), an absorbed
// continuum, the detector's Gaussian response and its Si escape peaks (the
// photons whose Si K-alpha escaped leave their line's peak), with seeded
// Poisson noise. Spectra made so share the model's physics with
// identification: they show its consistency, measured spectra its truth.
#ifndef VELMARIN_TESTS_ANALYSIS_PHYSICAL_SPECTRUM_H
#define VELMARIN_TESTS_ANALYSIS_PHYSICAL_SPECTRUM_H

#include <cstddef>
#include <cstdint>

#include "velmarin/physics.h"
#include "velmarin/spectrum.h"

namespace velmarin::analysis::testing {

struct PhysicalRecipe {
    physics::Composition composition;  // mass fractions by Z
    double beamEv = 20000.0;
    double elevationDeg = 35.0;        // the detector's take-off angle (no tilt)
    std::size_t channels = 2048;
    double evPerChannel = 10.0;
    double offsetEv = 0.0;  // the energy of channel 0, as the header says it
    double fwhmMnKaEv = 130.0;
    double characteristicCounts = 2e6;  // every line's detected counts together
    // Whether the spectrum says its dose and solid angle (#LIVETIME 1 s, #PROBECUR, #SOLIDANGLE 1 sr):
    // the electrons the counts took, so that the counts per electron are known.
    bool absolute = false;
    std::uint32_t seed = 1;
    // The share of the tables' intensity that a line within 5 eV of an L2, L3,
    // M4 or M5 edge of the specimen carries. The tables' edges are steps; in
    // the solid the white line at these edges absorbs several times the step,
    // so that the L-alpha of Ti to Cu, a few eV below their L3 edges, is
    // self-absorbed by factors of several. 1: as the tables give it.
    double besideEdgeShare = 1.0;
};

Spectrum simulate(const PhysicalRecipe& recipe);

}  // namespace velmarin::analysis::testing

#endif

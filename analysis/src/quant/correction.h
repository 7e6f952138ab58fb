// correction.h - the measurement conditions of a spectrum for the physical
// model, as quantification uses them.
#ifndef VELMARIN_ANALYSIS_QUANT_CORRECTION_H
#define VELMARIN_ANALYSIS_QUANT_CORRECTION_H

#include <string>
#include <vector>

#include "velmarin/physics.h"
#include "velmarin/quant.h"

namespace velmarin::analysis::quant {

// The conditions of SPECTRUM at BEAMEV, from its header (physics::takeoffOf,
// coatingOf, detectorOf); without #ELEVANGLE the model's default take-off
// angle, and NOTES says so.
physics::Conditions conditionsOf(const Spectrum& spectrum, double beamEv, std::vector<std::string>* notes = nullptr);

physics::Composition compositionOf(const std::vector<ElementMassFraction>& c);

}  // namespace velmarin::analysis::quant

#endif

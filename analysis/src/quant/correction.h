// correction.h - what quantification asks of the physical model, in the
// terms of a measured spectrum: the measurement conditions its header gives
// (take-off angle with the stage tilts, coat, detector), compositions by Z,
// and the lines that stand for a fitted family.
#ifndef VELMARIN_ANALYSIS_QUANT_CORRECTION_H
#define VELMARIN_ANALYSIS_QUANT_CORRECTION_H

#include <string>
#include <vector>

#include "velmarin/physics.h"
#include "velmarin/quant.h"

namespace velmarin::analysis::quant {

// The conditions of SPECTRUM at BEAMEV: take-off from #ELEVANGLE (default
// the model's when absent) with #XTILTSTGE, #YTILTSTGE and #AZIMANGLE; the
// coat of ##CONDCOATING; the detector from #EDSDET and the layer keywords
// where they are plausible (see detectorOf). NOTES gets what was assumed.
physics::Conditions conditionsOf(const Spectrum& spectrum, double beamEv, std::vector<std::string>* notes = nullptr);

// The detector of SPECTRUM: the window from #EDSDET (..BEW beryllium,
// ..UTW thin polymer, ..WLS none; other or absent: thin polymer), #TBEWIND
// its Be thickness, #TALWIND the window's Al coat, #TAUWIND a gold front
// contact, #TDEADLYR the dead layer, #TACTLYR the crystal. The format gives
// thicknesses in cm; a value no detector has in cm (an Al coat or dead layer
// of micrometres, a crystal under 10 um) is taken as written in another unit
// and left at the default, and a note says so.
physics::DetectorModel detectorOf(const Spectrum& spectrum, std::vector<std::string>* notes = nullptr);

physics::Composition compositionOf(const std::vector<ElementMassFraction>& c);

}  // namespace velmarin::analysis::quant

#endif

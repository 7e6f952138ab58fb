// detector.cpp - the detector's peak width and the names of its artefacts.
#include <cctype>
#include <cmath>

#include "spectral.h"

namespace velmarin::analysis {

// The squared width grows linearly with energy from the given value at Mn Ka, where the second
// term is zero. Far below Mn Ka a small FWHM can make the square zero or negative; the result is
// then NaN, which callers must test for because comparisons with it are false.
double fwhmAtEnergy(double fwhmMnKaEv, double energyEv) {
    const double squared = fwhmMnKaEv * fwhmMnKaEv + kFanoSlopeEv * (energyEv - kMnKaEv);
    return squared > 0.0 ? std::sqrt(squared) : std::nan("");
}

// detectorNamed compares lowered input with these words, so they must stay lower case.
const char* toString(Detector detector) {
    switch (detector) {
    case Detector::Si: return "si";
    case Detector::Ge: return "ge";
    case Detector::None: break;
    }
    return "none";
}

// Case is ignored but blanks are not: "SI" matches, " si" does not. "none" returns Detector::None,
// whereas an unknown name returns nullopt.
std::optional<Detector> detectorNamed(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (Detector d : {Detector::None, Detector::Si, Detector::Ge})
        if (lower == toString(d)) return d;
    return std::nullopt;
}

const char* toString(ArtefactKind kind) {
    switch (kind) {
    case ArtefactKind::Escape: return "escape";
    case ArtefactKind::Sum: return "sum";
    case ArtefactKind::InternalFluorescence: return "internal fluorescence";
    }
    return "";
}

const char* toString(ResolutionSource source) {
    switch (source) {
    case ResolutionSource::Given: return "given";
    case ResolutionSource::Estimated: return "estimated";
    case ResolutionSource::Default: break;
    }
    return "default";
}

}  // namespace velmarin::analysis

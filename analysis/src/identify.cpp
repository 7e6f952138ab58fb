// identify.cpp - which elements explain the spectrum's peaks.
#include "velmarin/analysis.h"

namespace velmarin::analysis {

const ElementFound* Identification::element(int z) const {
    for (const ElementFound& e : elements)
        if (e.z == z) return &e;
    return nullptr;
}

Identification identify(const Spectrum& spectrum, const IdentifyOptions& options) {
    Identification r;
    const std::optional<double> beam = options.beamEv ? options.beamEv : spectrum.beamEv;
    if (!beam) throw AnalysisError("no beam energy: the spectrum gives none and none was given");
    r.beamEv = *beam;
    r.detector = options.detector;
    r.thresholdSigma = options.thresholdSigma;
    r.counts = spectrum.counts;
    for (std::size_t i = 0; i < spectrum.size(); ++i) r.energyEv.push_back(spectrum.energyEv(static_cast<double>(i)));
    r.background.assign(spectrum.size(), 0.0);
    r.model.assign(spectrum.size(), 0.0);
    return r;
}

}  // namespace velmarin::analysis

// identify.cpp - which elements explain the spectrum's peaks: the smallest set
// of line families (with their escape peaks), pile-up sums and the detector's
// own fluorescence whose non-negative fit leaves no significant peak. The
// stages are in identify/ (stages.h); this is the entry with its argument checks.
#include <cmath>
#include <string>

#include "identify/stages.h"
#include "velmarin/analysis.h"

namespace velmarin::analysis {
namespace {

constexpr double kMaxFwhmEv = 1000.0;

}  // namespace

const ElementFound* Identification::element(int z) const {
    for (const ElementFound& e : elements)
        if (e.z == z) return &e;
    return nullptr;
}

Identification identify(const Spectrum& spectrum, const IdentifyOptions& options) {
    const std::optional<double> beam = options.beamEv ? options.beamEv : spectrum.beamEv;
    if (!beam) throw AnalysisError("no beam energy: the spectrum gives none and none was given");
    if (!(*beam > 0.0) || !std::isfinite(*beam)) throw AnalysisError("the beam energy must be above 0 eV");
    if (options.resolutionEv && !(*options.resolutionEv > 0.0 && *options.resolutionEv <= kMaxFwhmEv))
        throw AnalysisError("the resolution at Mn Ka must lie above 0 and up to 1000 eV");
    if (!(options.thresholdSigma > 0.0) || !std::isfinite(options.thresholdSigma))
        throw AnalysisError("the significance threshold must be above 0");
    if (!(options.traceShare >= 0.0 && options.traceShare < 1.0))
        throw AnalysisError("the trace share must lie from 0 up to 1");
    if (options.lowCutoffEv && !std::isfinite(*options.lowCutoffEv))
        throw AnalysisError("the low-energy cut-off must be a number");
    for (const std::vector<int>* list : {&options.exclude, &options.support})
        for (int z : *list)
            if (!catalogue().element(z)) throw AnalysisError("element " + std::to_string(z) + " is not in the catalogue");
    if (spectrum.size() > 0 && !(spectrum.evPerChannel > 0.0))
        throw AnalysisError("the spectrum has no channel width");
    const stages::Prepared prepared(spectrum, options, *beam);
    stages::Model model(prepared);
    if (prepared.analysable()) stages::search(prepared, model);
    return stages::answer(prepared, model);
}

}  // namespace velmarin::analysis

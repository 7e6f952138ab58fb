// identify.cpp - which elements explain the spectrum's peaks: the smallest set
// of line families (with their escape peaks), pile-up sums and the detector's
// own fluorescence whose non-negative fit leaves no significant peak. The
// stages are in identify/ (stages.h); this is the entry with its argument checks.
#include <algorithm>
#include <cmath>
#include <string>

#include "VelmarinFacts.h"
#include "identify/stages.h"
#include "velmarin/analysis.h"
#include "velmarin/arguments.h"
#include "velmarin/limits.h"

namespace velmarin::analysis {
namespace {

// The calibration is corrected when the strong peaks sit at least this many
// FWHM off where the model puts them (less is within what the shapes' bounded
// freedom and the high count rate's small shifts give), and corrected again
// while a pass moves them by more than the second share, in at most this
// many passes.
constexpr double kCalibrationStartFwhm = 0.15;
constexpr double kCalibrationStepFwhm = 0.03;
constexpr int kCalibrationPasses = 3;

}  // namespace

const ElementFound* Identification::element(int z) const {
    for (const ElementFound& e : elements)
        if (e.z == z) return &e;
    return nullptr;
}

Identification identify(const Spectrum& spectrum, const IdentifyOptions& options) {
    const std::optional<double> beam = options.beamEv ? options.beamEv : spectrum.beamEv;
    if (!beam) throw AnalysisError(noBeamProblem("the spectrum", "the options' beamEv"));
    if (const std::string p = limits::beamProblem(*beam); !p.empty()) throw AnalysisError(p);
    if (spectrum.size() > 0)
        if (const std::string p = limits::calibrationProblem(spectrum.offsetEv, spectrum.evPerChannel, spectrum.size());
            !p.empty())
            throw AnalysisError(p);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        if (const std::string p = limits::countsProblem(spectrum.counts[i]); !p.empty())
            throw AnalysisError("channel " + std::to_string(i) + ": " + p);
    const auto check = [](const char* what, const std::string& problem) {
        if (!problem.empty()) throw AnalysisError(std::string(what) + ": " + problem);
    };
    if (options.resolutionEv) check("the resolution", resolutionProblem(*options.resolutionEv));
    check("the significance threshold", thresholdProblem(options.thresholdSigma));
    check("the trace share", traceShareProblem(options.traceShare));
    if (options.lowCutoffEv && !std::isfinite(*options.lowCutoffEv))
        throw AnalysisError("the low-energy cut-off must be a number");
    // Elements the catalogue has no lines of are never found: naming them changes nothing.
    IdentifyOptions checked = options;
    for (std::vector<int>* list : {&checked.exclude, &checked.support}) {
        for (int z : *list)
            if (z < 1 || z > facts::kElements)
                throw AnalysisError("element " + std::to_string(z) + " is not an element (Z 1 to " +
                                    std::to_string(facts::kElements) + ")");
        list->erase(std::remove_if(list->begin(), list->end(), [](int z) { return !catalogue().element(z); }),
                    list->end());
    }
    const IdentifyOptions& o = checked;
    // Identified, then recalibrated on the strong peaks of what was found and
    // identified again, until the correction stops moving. Negative counts
    // (processed spectra) are taken as 0, and kept in the result.
    Spectrum current = spectrum;
    for (double& c : current.counts) c = std::max(c, 0.0);
    CalibrationCorrection correction;
    for (int pass = 0;; ++pass) {
        if (o.checkpoint) o.checkpoint();
        stages::Prepared prepared(current, o, *beam);
        if (o.checkpoint) o.checkpoint();
        stages::Model model(prepared);
        if (prepared.analysable()) stages::search(prepared, model);
        const stages::CalibrationShift shift =
            o.refineCalibration && pass < kCalibrationPasses && prepared.analysable()
                ? stages::measureCalibration(prepared, model)
                : stages::CalibrationShift{};
        // The file's energy E reads as E - shift(E) once corrected.
        const double gain = correction.gain * (1.0 - shift.gain);
        const double offset = correction.offsetEv * (1.0 - shift.gain) - shift.offsetEv;
        const double moved = shift.peaksUsed > 0 ? shift.largestFwhm(prepared.axis) : 0.0;
        const bool within = std::abs(offset) <= kMaxCalibrationOffsetEv && std::abs(gain - 1.0) <= kMaxCalibrationGain;
        if (moved < (pass == 0 ? kCalibrationStartFwhm : kCalibrationStepFwhm) || !within) {
            Identification r = stages::answer(prepared, model);
            r.calibration = correction;
            r.counts = spectrum.counts;
            r.negativeChannels = spectrum.negativeChannels();
            return r;
        }
        correction = {offset, gain, shift.peaksUsed, true};
        current.offsetEv = gain * spectrum.offsetEv + offset;
        current.evPerChannel = gain * spectrum.evPerChannel;
    }
}

}  // namespace velmarin::analysis

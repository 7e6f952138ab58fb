// identify.cpp - which elements explain the spectrum's peaks: the smallest set
// of line families (with their escape peaks), pile-up sums and the detector's
// own fluorescence whose non-negative fit leaves no significant peak. The
// stages are in identify/ (stages.h); this is the entry with its argument checks.
#include <algorithm>
#include <cmath>
#include <optional>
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
// The refined calibration replaces the one it started from only when its fit
// leaves less than this share of the starting one's chi-square: the peaks'
// measured shift can come from the model's misfit of a blend (an M family's
// ratios pull its filtered maximum) as well as from the calibration, and
// only the calibration's moves the whole fit's misfit down.
constexpr double kRefinedChiSquareShare = 0.9;
// A coarse correction replaces the file's calibration only when the fit it
// gives leaves less than this share of the chi-square: a file tens of eV
// off leaves several times more at its strong peaks, while a few eV are
// within what other elements' columns can take up.
constexpr double kCalibrationChiSquareShare = 0.5;
// The coarse search's score (strong peaks on lines, each weighed by the
// square root of its significance over 30 sigma) by which another
// calibration must beat the file's to be tried though the fit matched
// every strong peak: a whole strong peak more on its line.
constexpr double kCoarseBetterScore = 1.0;
// The other calibrations are tried only when the strong peaks the fit leaves
// without a model peak of their size carry at least this share of the
// strong peaks' summed significance. On a file tens of eV off the search
// names other elements and the largest peaks are left (measured: 0.28 to 1
// of it on ten fixtures shifted by 40 or 50 eV); on a right one at most a
// minor strong peak is, one the model does not make quite where or as large
// as the detector records it (a pile-up peak, which the processor records a
// little below the sum; an M family's soft lines): 0.10 at most on the 23
// fixtures. A file the fine measurement found off (a correction applied)
// tries them too: it may have come part of the way only, with an element
// taking up what is left (Na K-alpha under Zn L 25 eV off). No fixture's
// own calibration is moved by the fine measurement.
constexpr double kTrialUnmatchedShare = 0.15;
// Where the strong peaks left unmatched carry at least this share, the fit
// went astray whatever the line score says (one strong peak, which sits on
// some line or other at any calibration): the candidates are tried.
constexpr double kTrialAstrayShare = 0.5;
// Rounds of explaining peaks a tried calibration is given: enough for the
// elements of a right one; a wrong one, whose residual is full of peaks,
// shows its misfit without exploring them all.
constexpr int kTrialRounds = 12;
// Its refinement passes: one correction after the first search.
constexpr int kTrialPasses = 1;
// Candidates tried while none has done better than the file's calibration:
// all the coarse search gives (at most five). The trials run only where the
// trigger above says the file's fit went astray, and the right candidate is
// not always among the first few scored.
constexpr std::size_t kTrialsWithoutBetter = 5;

}  // namespace

const ElementFound* Identification::element(int z) const {
    for (const ElementFound& e : elements)
        if (e.z == z) return &e;
    return nullptr;
}

double Identification::characteristicCounts() const {
    double sum = 0.0;
    for (const std::vector<ElementFound>* list : {&elements, &traces})
        for (const ElementFound& e : *list)
            for (const FamilyFound& f : e.families) sum += f.netCounts;
    return sum;
}

namespace {

// An identification on one starting calibration, refined: its result, the
// chi-square its fit leaves on the filtered counts, and the strong peaks its
// model does not match.
struct Attempt {
    Identification result;
    double chiSquare = 0.0;
    int unmatched = 0;
    double unmatchedShare = 0.0;  // of the strong peaks' significance
    stages::CoarseCalibration coarse;  // on the file's calibration, where asked for
};

// Whether the identification leaves a peak above the large-peak share of
// its characteristic counts unexplained: its fit went astray.
bool leavesLargePeak(const Identification& r) {
    const double characteristic = r.characteristicCounts();
    return std::any_of(r.unexplained.begin(), r.unexplained.end(),
                       [&](const Peak& p) { return p.netCounts > stages::kLargePeakShare * characteristic; });
}

// Whether A's elements are some of B's, fewer (traces aside: the limits of a
// shape at millions of counts give them): the same explanation, simpler.
bool fewerOfTheSame(const Identification& a, const Identification& b) {
    if (a.elements.size() >= b.elements.size()) return false;
    return std::all_of(a.elements.begin(), a.elements.end(), [&](const ElementFound& e) { return b.element(e.z); });
}

// What the fit leaves on the filtered counts.
double chiSquareOf(const stages::Prepared& prepared, const stages::Model& model) {
    double sum = 0.0;
    const std::vector<double>& modelF = model.filteredValues();
    for (std::size_t i = 0; i < prepared.netF.size(); ++i) {
        const double r = prepared.netF[i] - modelF[i];
        sum += prepared.weights[i] * r * r;
    }
    return sum;
}

// The identification on PREPARED with MODEL as an attempt.
Attempt attemptOf(const stages::Prepared& prepared, const stages::Model& model, const stages::CalibrationShift& shift,
                  CalibrationCorrection correction) {
    Attempt a;
    a.result = stages::answer(prepared, model);
    a.result.calibration = correction;
    if (prepared.analysable()) a.result.widthLaw = stages::measureWidthLaw(prepared, model);
    a.result.pileUp = model.pileUp();
    a.unmatched = shift.peaksUnmatched;
    a.unmatchedShare = shift.strongSignificance > 0.0 ? shift.unmatchedSignificance / shift.strongSignificance : 0.0;
    a.chiSquare = chiSquareOf(prepared, model);
    return a;
}

// Whether attempt A, on a calibration tried, replaces B. Against the file's
// own calibration (FILECHISQUARE its chi-square) A must fit far better, or
// fit better with only some of its elements. Against another calibration an
// element more must halve the chi-square and an element fewer may leave up
// to twice as much: a few eV off (the fine measurement's reach on a peak of
// millions of counts) the right elements leave twice the chi-square they
// leave on the right calibration, and an element more (Na K-alpha under a
// misplaced Zn L) takes up much of it.
bool replaces(const Attempt& a, const Attempt& b, double fileChiSquare) {
    // A calibration that leaves the strong peaks astray as well is no answer.
    if (a.unmatchedShare >= kTrialUnmatchedShare) return false;
    if (!b.result.calibration.applied)
        return a.chiSquare < b.chiSquare &&
               (fewerOfTheSame(a.result, b.result) || a.chiSquare < kCalibrationChiSquareShare * fileChiSquare);
    if (fewerOfTheSame(a.result, b.result)) return a.chiSquare * kCalibrationChiSquareShare < b.chiSquare;
    if (fewerOfTheSame(b.result, a.result)) return a.chiSquare < kCalibrationChiSquareShare * b.chiSquare;
    return a.chiSquare < b.chiSquare;
}

// MEMO keeps the physical model's family ratios across the calibrations tried on one spectrum.
Attempt identifyFrom(const Spectrum& counts, const IdentifyOptions& o, double beam,
                     const std::shared_ptr<stages::FamilyRatios::Memo>& memo, CalibrationCorrection correction,
                     bool coarse = false, int roundLimit = 0) {
    stages::CoarseCalibration lines;
    Spectrum current = counts;
    current.offsetEv = correction.gain * counts.offsetEv + correction.offsetEv;
    current.evPerChannel = correction.gain * counts.evPerChannel;
    std::optional<Attempt> first;  // on the starting calibration, once a pass moves it
    for (int pass = 0;; ++pass) {
        if (o.checkpoint) o.checkpoint();
        stages::Prepared prepared(current, o, beam, memo);
        prepared.roundLimit = roundLimit;
        if (o.checkpoint) o.checkpoint();
        if (coarse && pass == 0 && prepared.analysable()) lines = stages::coarseCalibration(prepared);
        stages::Model model(prepared);
        if (prepared.analysable()) stages::search(prepared, model);
        // The refined calibration stands only where its fit is clearly
        // better than the starting one's; a pass that is not ends the refinement.
        if (first && !(chiSquareOf(prepared, model) < kRefinedChiSquareShare * first->chiSquare)) {
            first->coarse = std::move(lines);
            return std::move(*first);
        }
        const stages::CalibrationShift shift = o.refineCalibration && prepared.analysable()
                                                   ? stages::measureCalibration(prepared, model)
                                                   : stages::CalibrationShift{};
        // The file's energy E reads as E - shift(E) once corrected.
        const double gain = correction.gain * (1.0 - shift.gain);
        const double offset = correction.offsetEv * (1.0 - shift.gain) - shift.offsetEv;
        const double moved = shift.peaksUsed > 0 ? shift.largestFwhm(prepared.axis) : 0.0;
        const bool within = std::abs(offset) <= kMaxCalibrationOffsetEv && std::abs(gain - 1.0) <= kMaxCalibrationGain;
        const double start = pass == 0 && !correction.applied ? kCalibrationStartFwhm : kCalibrationStepFwhm;
        if (pass >= (roundLimit > 0 ? kTrialPasses : kCalibrationPasses) || moved < start || !within) {
            Attempt a = attemptOf(prepared, model, shift, correction);
            a.coarse = std::move(lines);
            // The final fit with the detector's widths as the strong peaks
            // show them (the fitted width law), where it is constrained.
            if (roundLimit == 0 && !o.resolutionEv && stages::widthLawUsable(a.result.widthLaw, prepared.resolution)) {
                const WidthLaw law = a.result.widthLaw;
                prepared.useWidths(law);
                stages::Model refitted(prepared);
                stages::refitWith(model, prepared, refitted);
                Attempt w = attemptOf(prepared, refitted, shift, correction);
                // The law stands where it fits the spectrum better than the estimate.
                if (w.chiSquare < a.chiSquare) {
                    w.result.widthLaw = law;
                    w.coarse = std::move(a.coarse);
                    return w;
                }
            }
            return a;
        }
        if (pass == 0) first = attemptOf(prepared, model, shift, correction);
        correction = {offset, gain, shift.peaksUsed, true};
        current.offsetEv = gain * counts.offsetEv + offset;
        current.evPerChannel = gain * counts.evPerChannel;
    }
}

}  // namespace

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
    if (options.pulsePairS && !(*options.pulsePairS > 0.0 && *options.pulsePairS <= 1e-3))
        throw AnalysisError("the pulse-pair resolution time must be above 0 and at most a millisecond");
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
    // Negative counts (processed spectra) are taken as 0, and kept in the result.
    Spectrum current = spectrum;
    for (double& c : current.counts) c = std::max(c, 0.0);
    const auto memo = std::make_shared<stages::FamilyRatios::Memo>();
    Attempt best = identifyFrom(current, o, *beam, memo, CalibrationCorrection{}, o.refineCalibration);
    // Strong peaks the fit leaves without a line of their size, or strong
    // peaks that sit clearly better on lines under another calibration: the
    // file's calibration may be tens of eV off, so that the search named
    // other elements. The corrections under which the strong peaks sit on lines are
    // tried, each identified and refined; the one whose fit leaves the least
    // chi-square is kept when that is well below the file's calibration's, or
    // when it needs only some of the same elements.
    if (o.refineCalibration &&
        (best.unmatchedShare >= kTrialUnmatchedShare || best.result.calibration.applied ||
         leavesLargePeak(best.result)) &&
        (best.coarse.bestScore >= best.coarse.fileScore + kCoarseBetterScore ||
         best.unmatchedShare >= kTrialAstrayShare)) {
        const std::vector<stages::CalibrationShift> candidates = best.coarse.candidates;
        const double threshold = best.chiSquare;
        stages::CalibrationShift taken;
        std::size_t tried = 0;
        for (const stages::CalibrationShift& c : candidates) {
            // The best scored are tried first: where none of the first few
            // does better, the file's calibration stands.
            if (taken.peaksUsed == 0 && tried++ >= kTrialsWithoutBetter) break;
            Attempt a = identifyFrom(current, o, *beam, memo, {-c.offsetEv, 1.0 - c.gain, c.peaksUsed, true}, false,
                                     kTrialRounds);
            if (replaces(a, best, threshold)) {
                best = std::move(a);
                taken = c;
            }
        }
        // The calibration kept, identified in full from where its trial began.
        if (taken.peaksUsed > 0)
            best = identifyFrom(current, o, *beam, memo, {-taken.offsetEv, 1.0 - taken.gain, taken.peaksUsed, true});
    }
    best.result.counts = spectrum.counts;
    best.result.negativeChannels = spectrum.negativeChannels();
    return best.result;
}

}  // namespace velmarin::analysis

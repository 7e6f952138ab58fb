// analysis.h - qualitative analysis of a measured EDS spectrum: which elements
// are in it, which peaks are detector artefacts, and what is left unexplained.
//
// Thread safety: the analysis reads the line catalogue from a snapshot that
// it takes once from CVelmarin::Instance() (loadCatalogue(), or implicitly by
// the first call that needs it; C++ guarantees that one thread builds it and
// the others wait). After that no function of this header calls the
// CVelmarin instance, so identify() may run on several threads at once.
// Take the snapshot (call loadCatalogue()) before starting threads that use
// the instance themselves, and note that catalogue edits made on the instance
// after the snapshot are not seen by the analysis.
#ifndef VELMARIN_ANALYSIS_H
#define VELMARIN_ANALYSIS_H

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmarin/spectrum.h"

namespace velmarin::analysis {

// Arguments that leave nothing to analyse: no beam energy, a resolution that
// gives no peak width, a threshold that is not positive, an unknown element.
class AnalysisError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The detector crystal, which decides the escape peaks and the internal
// fluorescence peak. None: neither is looked for.
enum class Detector { None, Si, Ge };

// Mn K-alpha, where detector data sheets quote the resolution.
constexpr double kMnKaEv = 5895.0;

// Detector FWHM at ENERGY from its FWHM at Mn K-alpha (Fano statistics of
// silicon and constant electronic noise):
// FWHM(E)^2 = FWHM(Mn Ka)^2 + 2.45 eV * (E - 5895 eV). NaN where that is not positive.
double fwhmAtEnergy(double fwhmMnKaEv, double energyEv);

struct IdentifyOptions {
    // Beam energy in eV. When given it is used; else the spectrum's #BEAMKV;
    // with neither, identify throws AnalysisError.
    std::optional<double> beamEv;
    // Detector FWHM at Mn K-alpha in eV; absent: estimated from the
    // spectrum's strong isolated peaks (kTypicalFwhmMnKaEv when there are none).
    std::optional<double> resolutionEv;
    Detector detector = Detector::Si;
    // Elements (Z) never proposed, e.g. those known to be absent.
    std::vector<int> exclude;
    // Elements with no stable or long-lived isotope (Tc, Pm, Po to Ac, Pa,
    // and Np onwards) occur in no ordinary sample and are not proposed,
    // unless named in support.
    bool excludeUnstable = true;
    // Coating or support elements the user names (a grid, a coat): they are
    // tested first and reported like any element, flagged support, when the
    // spectrum shows them. Carbon needs no naming: it is looked for always.
    std::vector<int> support;
    // Significance, in standard deviations of the counts, from which a peak
    // counts (peak search, detection limit); the look-elsewhere threshold, for
    // a new element on a single line and for unexplained peaks, follows from
    // it and the number of resolution elements analysed.
    double thresholdSigma = 3.0;
    // Channels below this energy are ignored (the noise peak at zero and the
    // discriminator's cut-off); absent: found from the spectrum.
    std::optional<double> lowCutoffEv;
    // An element whose lines are significant but carry less than this share
    // of all the characteristic counts fitted is reported among the traces,
    // not the elements: stray excitation of the chamber, the stub and the
    // pole piece (Fe, Cr, Ni, Al, Cu), contamination and the limits of the
    // peak-shape model at millions of counts all put peaks at this level.
    // 0 reports every significant element as an element.
    double traceShare = 0.02;
    // The detector's pulse-pair resolution time in seconds, where known (its
    // data sheet, the host's pulse-pair calibration): two photons closer in
    // time than this are counted as one of their summed energy. With the
    // spectrum's live time the pile-up is then predicted from it, not
    // fitted. Absent: one pile-up coefficient is fitted for all pairs.
    std::optional<double> pulsePairS;
    // Refine the calibration's offset and gain on the spectrum's strong
    // peaks (within kMaxCalibrationOffsetEv and kMaxCalibrationGain); the
    // correction is reported in Identification::calibration.
    bool refineCalibration = true;
    // Called between the stages of the analysis (and between its rounds of
    // explaining peaks); whatever it throws ends identify() and reaches the
    // caller. The Python package raises KeyboardInterrupt through it.
    std::function<void()> checkpoint;
};

// Bounds of the calibration correction: a spectrum whose lines are farther
// off than this is not recalibrated (beyond it, which line is which is not
// known from the spectrum alone).
constexpr double kMaxCalibrationOffsetEv = 60.0;
constexpr double kMaxCalibrationGain = 0.015;

// The correction the analysis applied to the file's calibration: every
// energy of the result is gain x (the file's energy) + offsetEv.
struct CalibrationCorrection {
    double offsetEv = 0.0;
    double gain = 1.0;
    int peaksUsed = 0;     // the strong peaks it was measured on
    bool applied = false;  // false: the file's calibration was kept
};

// The detector's width law fitted on the spectrum's strong isolated peaks:
// FWHM(E)^2 = noiseEv^2 + 2.355^2 x pair energy x fano x E (electronic noise
// and Fano statistics), the Fano factor held within the physical range of
// the crystal (kMinFano .. kMaxFano), and the law's FWHM at Mn K-alpha.
struct WidthLaw {
    double noiseEv = 0.0;     // electronic noise, as a FWHM in eV
    double fano = 0.0;        // Fano factor
    double fwhmMnKaEv = 0.0;  // the law at Mn K-alpha
    int peaksUsed = 0;        // the isolated strong peaks measured
    bool fanoFitted = false;  // false: too narrow a range of peaks, the Fano factor is the typical one
    bool fitted = false;      // false: no peak to measure, nothing is reported
};
// The physical range of silicon's (and germanium's) Fano factor.
constexpr double kMinFano = 0.10, kMaxFano = 0.13;

// Pile-up: two photons that arrive within the pulse-pair resolution time tau
// are one count at their summed energy, so a pair of lines a and b with Na and
// Nb counts in the live time T makes coefficient x Na x Nb counts (twice that
// for a != b), coefficient = tau / T: one coefficient for every pair of the
// spectrum. Fitted where no tau is given, within what the count rate allows:
// tau is never longer than the dead time each recorded count cost, (real time
// - live time) / counts, where the file gives both times.
struct PileUp {
    bool modelled = false;       // sum peaks are in the model
    double coefficient = 0.0;    // sum counts per product of the parents' counts
    double pulsePairS = 0.0;     // the resolution time the coefficient means: coefficient x live time (0: no live time)
    double maxPulsePairS = 0.0;  // the bound from the dead time per count (0: the file gives no real time)
    bool atBound = false;        // the fit asked for more than the bound: the sums were held at it
    bool given = false;          // from IdentifyOptions::pulsePairS and the live time
    double countRateCps = 0.0;   // counts above the cut-off over the live time (0: no live time)
    double deadFraction = 0.0;   // 1 - live / real time (0: no real time)
};

// A candidate for a peak left unexplained, and why it was not taken.
struct RefusedCandidate {
    int z = 0;              // the element; 0 for an artefact
    std::string symbol;     // element symbol, "Sum" or "Si Ka"
    std::string line;       // its line nearest the peak ("Ka", "Lb1"); a sum's two parents
    double energyEv = 0.0;  // where that line shows
    std::string reason;     // why it was refused
};

// A peak of the spectrum (or of the residual after the fit), as the top-hat
// filter (a positive centre one FWHM wide between negative sides, zero sum)
// sees it.
struct Peak {
    double energyEv = 0.0;      // centroid
    double fwhmEv = 0.0;        // detector width at that energy
    double netCounts = 0.0;     // area of the Gaussian of that width that the filtered value stands for
    double significance = 0.0;  // the filtered value over its Poisson standard deviation
    // Unexplained peaks: the best candidates under it, each with its reason.
    std::vector<RefusedCandidate> candidates;
};

// One catalogue line of a found element, with what the fit gave it.
struct LineFound {
    std::string name;         // catalogue name, "Ka", "Lb1", "Ma1"
    int code = 0;             // line code
    int energyEv = 0;
    int intensity = 0;        // catalogue relative intensity within the family
    double netCounts = 0.0;   // fitted net counts of this line
    double significance = 0.0;  // netCounts / sqrt(background + netCounts) in +- 1.2 FWHM
    bool detected = false;    // significance >= the threshold
    // A line of the physical model's atomic data that the catalogue lacks
    // (barium's M-zeta): its energy and rates xraylib's, its intensity on the
    // catalogue's scale of the family.
    bool modelLine = false;
};

// One family (K, L or M) of a found element.
struct FamilyFound {
    int shell = 0;              // 0 K, 1 L, 2 M
    std::string name;           // "K", "L", "M"
    double netCounts = 0.0;     // fitted net counts of the whole family
    double significance = 0.0;  // of its strongest peak
    // A trace's evidence: its principal line's significance above what the
    // other components, refitted with their shape uncertainty, make of the
    // residual there; 0 where not measured (elements, not traces).
    double evidenceSigma = 0.0;
    // Non-empty for a family taken for a peak above 1 % of the
    // characteristic counts that the rules of evidence left unexplained
    // (its companion hidden under a larger line, say): which peak, and why.
    std::string admittedFor;
    std::vector<LineFound> lines;  // every line of the family that the beam excites, by energy
};

struct ElementFound {
    int z = 0;
    std::string symbol;
    double confidence = 0.0;   // 0..1: from the significance of its evidence and the family's consistency
    bool support = false;      // named by the user as coating or support
    std::vector<FamilyFound> families;  // the families with a detected line, K first
    // A trace of a metal the microscope's chamber is built of (the steel of
    // pole piece, stage and chamber; the aluminium of stub and stage), which
    // the electrons and X-rays the specimen sends back excite there: possibly
    // stray excitation, not the specimen's. Traces only; STRAYREASON says which.
    bool stray = false;
    std::string strayReason;
};

enum class ArtefactKind {
    Escape,                // a parent line minus the detector's K-alpha (Si, or Ge Ka/Kb)
    Sum,                   // pile-up of two photons, parent and partner
    InternalFluorescence,  // the detector's own K-alpha (Si 1.740 keV)
};

struct Artefact {
    ArtefactKind kind = ArtefactKind::Escape;
    std::string name;         // the catalogue's artefact name: "Si-ESC", "Ge-Ka ESC", "Ge-Kb ESC", "Sum"; "Si Ka" for the detector's own
    int parentZ = 0;          // element of the parent line (0: the detector itself)
    std::string parentLine;   // "Ka", "La1", ... (empty for internal fluorescence)
    int partnerZ = 0;         // sums: the element of the second line
    std::string partnerLine;  // sums: the second line
    double energyEv = 0.0;    // where it shows in the spectrum
    double counts = 0.0;      // fitted counts
    double significance = 0.0;
    bool detected = false;    // significance >= the threshold
};

enum class ResolutionSource { Given, Estimated, Default };

struct Resolution {
    double fwhmMnKaEv = 0.0;
    ResolutionSource source = ResolutionSource::Default;
    int peaksUsed = 0;  // Estimated: the isolated peaks it was measured on
};

// A line to draw: one per excited line of each found element whose fitted
// height is visible, and one per detected artefact (z 0 for the detector).
struct Marker {
    int z = 0;
    std::string symbol;      // element symbol; the artefact name for an artefact
    std::string line;        // "Ka", "Lb1", ...; for an artefact its parent, e.g. "Fe Ka" or "Mg Ka + Mg Ka"
    std::string label;       // "Fe Ka", "Si-ESC Fe Ka", "Sum Mg Ka + Mg Ka"
    double energyEv = 0.0;
    double heightCounts = 0.0;  // fitted counts per channel above the background at the line
    bool artefact = false;
    bool major = false;      // the family's principal line, worth a label
};

struct Identification {
    double beamEv = 0.0;
    Detector detector = Detector::Si;
    Resolution resolution;
    CalibrationCorrection calibration;
    WidthLaw widthLaw;  // fitted on the strong peaks after the calibration's correction
    PileUp pileUp;
    double lowCutoffEv = 0.0;
    double thresholdSigma = 0.0;

    std::vector<ElementFound> elements;   // by atomic number
    std::vector<ElementFound> traces;     // significant, below IdentifyOptions::traceShare; by atomic number
    std::vector<Artefact> artefacts;      // detected artefacts, by energy
    // Peaks of the residual that no element or artefact explains, from the
    // look-elsewhere threshold on (a single peak that noise would not give
    // anywhere in the spectrum; about 4.3 sigma for a threshold of 3).
    std::vector<Peak> unexplained;
    std::vector<Peak> peaks;              // every significant peak the search found, by energy

    // Per channel, for plots: channel energies, the counts, the background,
    // and the whole model (background + fitted lines + fitted artefacts).
    std::vector<double> energyEv, counts, background, model;
    std::vector<Marker> markers;  // by energy
    // Channels whose counts are negative: kept in counts, taken as 0 in the analysis.
    std::size_t negativeChannels = 0;

    // The element with atomic number Z, or nullptr.
    const ElementFound* element(int z) const;
    // The net counts of every family of the elements and the traces: what a
    // peak's share of the spectrum's characteristic counts is measured against.
    double characteristicCounts() const;
};

// Which elements are in SPECTRUM. Throws AnalysisError for options that leave
// nothing to analyse (no beam energy, a resolution giving no width, a
// threshold not above 0) and for a spectrum outside velmarin/limits.h (more
// channels, a calibration, beam or counts beyond the limits), which bound its
// work. A spectrum of no channels, or of too few to hold a peak, gives an
// identification with no elements. Elements of EXCLUDE and SUPPORT that the
// catalogue has no lines of (Z 96 to 99) are accepted and change nothing.
Identification identify(const Spectrum& spectrum, const IdentifyOptions& options = {});

// Takes the catalogue snapshot now (see the note at the top).
void loadCatalogue();

// Element symbol of Z from the snapshot ("" outside the catalogue), and the Z
// of a symbol in any case (0 when unknown): for front ends that take lists.
std::string elementSymbol(int z);
int elementZ(const std::string& symbol);

// The steps of identify, for tests and other front ends.

// Background under the peaks by SNIP (statistics-sensitive non-linear
// iterative peak clipping) on the log-log-square-root scale of the counts
// after a three-channel smoothing, with a clipping window that follows the
// detector width: HALFWIDTHS[i] is the clipping half-width in channels at
// channel i (identify uses 1.5 FWHM). Where the widest window exceeds 64
// channels it runs on merged channels and is interpolated back, so that its
// work is linear in the channels whatever their width.
std::vector<double> snipBackground(const std::vector<double>& counts, const std::vector<double>& halfWidths);

// Peaks of COUNTS above BACKGROUND with a significance of at least SIGMA,
// from FIRSTCHANNEL on, through the top-hat filter of the detector width
// that fwhmMnKaEv gives; the variance is Poisson's (the counts).
std::vector<Peak> findPeaks(const Spectrum& spectrum, const std::vector<double>& counts,
                            const std::vector<double>& background, double fwhmMnKaEv, double sigma,
                            std::size_t firstChannel);

// Net counts that a peak needs at ENERGY to reach SIGMA over BACKGROUND
// (counts per channel there): the detection limit.
double detectionLimit(double backgroundPerChannel, double fwhmEv, double evPerChannel, double sigma);

// Detector FWHM at Mn K-alpha from the spectrum's strong isolated peaks;
// nullopt when fewer than one such peak is found.
std::optional<Resolution> estimateResolution(const Spectrum& spectrum, std::size_t firstChannel);

// Lowest energy worth analysing: above the zero-energy noise peak and the
// discriminator's cut-off.
double findLowCutoff(const Spectrum& spectrum);

const char* toString(Detector detector);
// The detector named by toString's names in any letter case ("si", "GE",
// "None"); nullopt for any other text.
std::optional<Detector> detectorNamed(const std::string& name);
const char* toString(ArtefactKind kind);
const char* toString(ResolutionSource source);

}  // namespace velmarin::analysis

#endif

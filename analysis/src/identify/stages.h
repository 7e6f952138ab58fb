// stages.h - identification as stages with explicit inputs and outputs:
//
//   prepare    spectrum, options  -> Prepared  (cut-off, resolution, background, filtered counts, weights)
//   ratios     composition estimate -> each family's line ratios from the physical model
//   fit        Prepared, components -> Model   (non-negative amounts, the model, the residual's peaks)
//   propose    Prepared, Model, peak -> candidates (every family with a line under the peak, artefacts)
//   judge      Prepared, Model, candidates -> the one accepted, or each refused with its reason
//   search     the rounds: explain the largest residual peak, reconsider, re-estimate, prune
//   calibrate  Prepared, Model -> the strong peaks' shift from where the model puts them
//   answer     Prepared, Model -> Identification
//
// Each stage reads what it is given and returns what it makes. Prepared keeps
// only what is derived from the spectrum and the composition estimate (the
// families' columns, made once each); the search's state is the Model.
#ifndef VELMARIN_ANALYSIS_IDENTIFY_STAGES_H
#define VELMARIN_ANALYSIS_IDENTIFY_STAGES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue.h"
#include "model.h"
#include "spectral.h"
#include "velmarin/analysis.h"
#include "velmarin/physics.h"

namespace velmarin::analysis::stages {

// ---------------------------------------------------------------- constants
// Uncertainty of the continuum estimate, as a fraction of it per channel: at
// millions of counts, SNIP's small bias would otherwise make peaks of the continuum.
constexpr double kBackgroundUncertainty = 0.02;
// Uncertainty of the model's peak shapes (ratios within a family, incomplete
// charge collection, calibration): a residual within this fraction of an
// explained peak is not another element.
constexpr double kShapeUncertainty = 0.25;
// A candidate line explains a residual peak within this many FWHM.
constexpr double kMatchFwhm = 0.5;
// Lines nearer than this many FWHM are one peak to the fit.
constexpr double kMergeFwhm = 0.25;
// A line whose ratio the model gives only within a range gets a vertex of the
// family's shape at each end of it that lies farther than this share from the
// model's value (closer, the shape uncertainty holds it).
constexpr double kRatioVertexShare = 0.1;

class Model;
class ShapeBound;

// ---------------------------------------------------------------- ratios
// The physical model's detected intensity of each line of a family, in the
// current estimate of the composition (a candidate not in it enters it as a
// minor element), at the spectrum's beam and take-off angle.
class FamilyRatios {
public:
    // What lineWeights gave, by candidate composition, family, detector and
    // what was asked: one spectrum's conditions are its header's whatever its
    // calibration, so that the calibrations it is identified on share one.
    struct Memo;
    FamilyRatios(const Spectrum& spectrum, double beamEv, std::shared_ptr<Memo> memo = nullptr);
    // Weight per catalogue line code of the lines of E's family SHELL that the
    // beam excites; empty where the model cannot give the principal line.
    // BOUNDS, when given, receives the range of the weight of each line the
    // model cannot place better (one next to an absorption edge of the matrix).
    using WeightBounds = std::map<int, std::pair<double, double>>;
    // THINDETECTOR: with the detector's entrance layers at the thin end of
    // what they may be (the most the soft lines can carry).
    // JOINT, when given, receives the lines whose ranges share one cause and
    // reach their low ends together (one vertex of the family's shape for all).
    std::map<int, double> lineWeights(const CatalogueElement& e, int shell, WeightBounds* bounds = nullptr,
                                      bool thinDetector = false, std::vector<int>* joint = nullptr) const;
    // The exponent a of the charge lost near the detector's entrance for a
    // line of ENERGY (chargeLossComponent) at the longest collection length
    // allowed; 0 without the model's attenuation data.
    double chargeLossExponent(double energyEv) const;
    // The composition from the fitted amounts of MODEL's families.
    void estimate(const Model& model, const Catalogue& catalogue);
    const physics::Composition& matrix() const { return m_matrix; }

private:
    physics::Composition withCandidate(int z) const;
    std::map<int, double> modelWeights(const CatalogueElement& e, int shell, WeightBounds* bounds, bool thinDetector,
                                       std::vector<int>* joint) const;
    physics::Conditions m_conditions;
    physics::Conditions m_thin;  // the detector's entrance layers at their thin end
    physics::Composition m_matrix;  // empty: each family in its pure element
    std::shared_ptr<Memo> m_memo;
};

struct FamilyRatios::Memo {
    struct Made {
        std::map<int, double> weights;
        WeightBounds bounds;
        std::vector<int> joint;
    };
    // (Z, shell, thin detector, bounds asked for, joint asked for) and the candidate's composition.
    using Key = std::pair<std::tuple<int, int, bool, bool, bool>, physics::Composition>;
    std::map<Key, Made> made;
};

// ---------------------------------------------------------------- prepare
// What every later stage reads: the analysed channels, the background, the
// top-hat filtered net counts with their variance and the fit's weights. Not
// copyable: the filter and the fit refer to its axis and vectors.
class Prepared {
public:
    // MEMO, when given, is shared with the other calibrations of the same spectrum.
    Prepared(const Spectrum& spectrum, const IdentifyOptions& options, double beamEv,
             std::shared_ptr<FamilyRatios::Memo> memo = nullptr);
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    const Spectrum& spectrum;
    const IdentifyOptions& options;
    const Catalogue& catalogue;
    double beamEv = 0.0;
    double lowCutoffEv = 0.0;
    Resolution resolution;
    Axis axis;
    std::vector<double> background;
    std::vector<double> net;                // counts - background
    std::vector<double> netF, varianceF;    // filtered, and its variance
    std::vector<double> weights;            // 1 / varianceF on the analysed channels, else 0
    double newElementSigma = 0.0;           // the look-elsewhere threshold for one line
    double countsAboveDetectorEdge = 0.0;   // counts above the Si detector's K edge
    std::vector<Peak> peaks;                // the spectrum's significant peaks
    std::unique_ptr<TopHat> filter;
    std::unique_ptr<Fit> fit;
    FamilyRatios ratios;
    // At most this many rounds of explaining peaks in each pass of the
    // search (0: the search's own limit); a calibration only being tried
    // needs no more to show how well it fits.
    int roundLimit = 0;

    // The analysis can run: enough channels above the cut-off.
    bool analysable() const { return axis.channels >= 3 && axis.first < axis.channels; }
    // C with its filtered column and a fresh cache id.
    Component filtered(Component c) const;
    // C, filtered already, with a fresh cache id: a column made again as it was.
    Component renamed(Component c) const {
        c.id = ++m_nextId;
        return c;
    }
    // The family SHELL of element Z as a filtered component with the
    // physical model's ratios, made once per composition estimate (its cache
    // id stays, so the fit's products are reused).
    const Component& family(int z, int shell) const;
    // The family (Z, SHELL) with each line whose ratio the model gives only
    // within a range at an end of it (kind Shape, amplitude in counts of the
    // family); empty where every line's ratio is the model's.
    const std::vector<Component>& ratioVertices(int z, int shell) const;
    // The physical model's intensity of the whole family SHELL of Z over that
    // of its family HIGHER in the current estimate, at the most the soft
    // family may carry (each line beside an edge at the top of its range, the
    // detector's entrance layers as given or at their thin end, whichever
    // gives more); 0 where the model gives none.
    double familyRatio(int z, int shell, int higher) const;
    // A new composition estimate: the families are made again with it.
    void reestimate(const Model& model);
    // The lines' widths from the fitted width LAW in place of the resolution
    // estimate's: the families are made again with them. The background, the
    // filter and the spectrum's peaks stay as they were made.
    void useWidths(const WidthLaw& law);
    // The shape columns of the family component C (by its cache id), made once.
    const std::vector<Component>& shapesOf(const Component& c, int set,
                                           const std::function<std::vector<Component>()>& make) const;
    // The families (Z, shell) with a strong line the beam excites within
    // TOLERANCE of ENERGY, or above it by as much as the charge lost near the
    // detector's entrance moves the line down, by Z then shell.
    std::vector<std::pair<int, int>> familiesNear(double energyEv, double toleranceEv) const;
    double backgroundNear(double ev) const;
    // Net counts over background in +- 1.2 FWHM, in standard deviations.
    double lineSignificance(double counts, double ev) const;
    bool proposable(int z) const;
    // Where a line of LINEEV shows at most the charge lost near the detector's entrance moves it.
    double lowestApparentEv(double lineEv) const;

private:
    mutable std::uint64_t m_nextId = 0;
    struct LineWeights {
        std::map<int, double> weights;
        FamilyRatios::WeightBounds bounds;
        std::vector<int> joint;
    };
    mutable std::map<std::pair<int, int>, LineWeights> m_lineWeights;
    mutable std::map<std::pair<int, int>, Component> m_families;
    mutable std::map<std::pair<int, int>, std::vector<Component>> m_ratioVertices;
    mutable std::map<std::pair<std::uint64_t, int>, std::vector<Component>> m_shapes;
    mutable std::map<std::tuple<int, int, bool>, double> m_familyIntensity;
    struct StrongLine {
        double energyEv;
        double lowestEv;  // lowestApparentEv
        int z, shell;
    };
    std::vector<StrongLine> m_strongLines;  // by energy
};

// The significance a single peak needs so that, over TRIALS independent
// places where it could have been, noise reaches it no more often than the
// threshold SIGMA allows at one place: Q(t) = Q(sigma) / trials.
double lookElsewhereSigma(double sigma, double trials);

// ---------------------------------------------------------------- fit
// Whether A and B hold the same numbers, bit for bit (0 and -0 apart): what
// a result remembered for A may be given for B.
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The accepted components and their fitted amounts.
class Model {
public:
    explicit Model(const Prepared& prepared);

    const std::vector<Component>& components() const { return m_accepted; }
    const std::vector<double>& amplitudes() const { return m_amplitudes; }
    const std::vector<double>& values() const { return m_model; }      // per channel
    const std::vector<double>& filteredValues() const { return m_modelF; }
    bool empty() const { return m_accepted.empty(); }

    // The accepted set, with EXTRA and without index SKIP, for trial fits.
    std::vector<const Component*> set(const Component* extra = nullptr, std::size_t skip = SIZE_MAX) const;
    // Fits the accepted components, then the pile-up from their counts, then again.
    void refit();
    // Adds C as it is fitted: a soft family line by line, a family with its
    // bounded tail and shape columns.
    void accept(const Component& c);
    // Takes out every column of C's family (or artefact kind) and returns them.
    std::vector<Component> takeOut(const Component& c);
    void putBack(std::vector<Component> removed);
    // Every accepted family made again from PREPARED (after a new composition estimate).
    void rebuildFamilies();

    bool isAccepted(int z, int shell) const;
    bool hasKind(ComponentKind kind) const;
    bool hasElement(int z) const;
    // Fitted counts of the family (Z, SHELL); 0 when it is not accepted.
    double familyCounts(int z, int shell) const;
    // Amplitude of the component K with its family's shape columns.
    double familyAmplitude(std::size_t k) const;
    // The pile-up of the strongest lines found so far.
    Component sumOfFound() const;
    // Whether two of those lines (sumOfFound's parents) sum to within
    // TOLERANCE of ENERGY: what a pile-up peak there needs, told without the column.
    bool sumPairNear(double energyEv, double toleranceEv) const;
    // The pile-up as fitted: its coefficient and what the count rate says of it.
    PileUp pileUp() const;
    // The accepted components refitted with their own shape uncertainty
    // (ShapeBound), made once for the components and amounts as they are.
    std::shared_ptr<const ShapeBound> shapeBound() const;

    // The shape uncertainty's scale per channel: the model's filtered height near each modelled peak.
    std::vector<double> shapeScale() const;
    // Peaks of the residual, most significant first; SHAPED: judged with the
    // shape uncertainty of the modelled peaks beside the data's variance.
    std::vector<Peak> residualPeaks(bool shaped = true) const;

    // What the fitted state is made of: the components' ids, their amounts
    // and the widths. What is made of it alone is kept with it, made again
    // only when it changes (matches is false for a component without an id).
    struct State {
        bool made = false;
        std::vector<std::uint64_t> ids;
        std::vector<double> amplitudes;
        double fwhmMnKaEv = 0.0, fanoSlopeEv = 0.0;
        bool matches(const Model& m) const;
        void take(const Model& m);
    };

    // A family taken out after the fit for want of evidence, and why.
    struct Withdrawn {
        Component family;
        std::string reason;
    };
    void withdraw(Component family, std::string reason) { m_withdrawn.push_back({std::move(family), std::move(reason)}); }
    const std::vector<Withdrawn>& withdrawn() const { return m_withdrawn; }
    // A confirmed trace family's evidence (lackOfEvidence's measure), 0 where not measured.
    void setEvidence(int z, int shell, double sigma) { m_evidence[{z, shell}] = sigma; }
    double evidence(int z, int shell) const {
        const auto it = m_evidence.find({z, shell});
        return it == m_evidence.end() ? 0.0 : it->second;
    }
    // A family taken for a large peak the rules of evidence left unexplained, and why.
    void admit(int z, int shell, std::string why) { m_admitted[{z, shell}] = std::move(why); }
    std::string admittedFor(int z, int shell) const {
        const auto it = m_admitted.find({z, shell});
        return it == m_admitted.end() ? std::string() : it->second;
    }
    bool isWithdrawn(int z, int shell) const {
        return std::any_of(m_withdrawn.begin(), m_withdrawn.end(),
                           [&](const Withdrawn& w) { return w.family.z == z && w.family.shell == shell; });
    }

    // How a family is fitted: whole, or line by line below kFreeRatiosBelowEv.
    std::vector<Component> partsOf(const Component& c) const;
    // The shape columns of a family: its soft lines moved and widened a
    // little (calibration, width law), and its physical ones.
    std::vector<Component> softShapes(const Component& c) const;
    // What the physics bounds: the charge lost near the detector's entrance
    // and the ratio range of the lines beside an edge of the matrix.
    const std::vector<Component>& physicalShapes(const Component& c) const;

private:
    void solve();
    void rebuildSum();
    // Sum of the products of the parents' counts that the pile-up column was made from.
    double sumProducts(std::vector<ComponentPeak>* lines = nullptr, std::vector<double>* counts = nullptr) const;
    const Prepared& m_p;
    double m_recordedCounts = 0.0;  // above the cut-off, for the pile-up's count rate
    double m_sumProducts = 0.0;  // of the column in the model
    // The pile-up column sumOfFound made last and what it was made from (the
    // parents' lines and counts, the widths): the same parents give it again
    // without making it, under a fresh cache id as a column made anew has
    // (the fit's products are taken in the order its sets first ask for them).
    struct SumMade {
        bool made = false;
        std::vector<ComponentPeak> lines;
        std::vector<double> counts;
        double fwhmMnKaEv = 0.0, fanoSlopeEv = 0.0;
        Component sum;
    };
    mutable SumMade m_sumMade;
    mutable State m_boundState, m_scaleState;
    mutable std::shared_ptr<const ShapeBound> m_bound;
    mutable std::vector<double> m_scale;  // shapeScale's
    bool m_sumHeld = false;      // its amount held at the count rate's bound (or at the given resolution)
    std::vector<Component> m_accepted;
    std::vector<double> m_amplitudes, m_model, m_modelF;
    // The channels the last fit's columns covered in m_model and m_modelF (beyond them both are 0).
    std::pair<std::size_t, std::size_t> m_modelSpan{0, 0}, m_modelFSpan{0, 0};
    std::vector<Withdrawn> m_withdrawn;
    std::map<std::pair<int, int>, double> m_evidence;
    std::map<std::pair<int, int>, std::string> m_admitted;
};

// ---------------------------------------------------------------- shape bound
// The accepted components refitted with the shape uncertainty of their own
// peaks in the weights: what their bounded shapes (shift, width, tail), the
// continuum's uncertainty and the artefacts tied to them can make of the
// residual. A peak that stands out of this is evidence of something else.
class ShapeBound {
public:
    ShapeBound(const Prepared& prepared, const Model& model);
    ShapeBound(const ShapeBound&) = delete;
    ShapeBound& operator=(const ShapeBound&) = delete;
    // The residual's largest significance within a quarter FWHM of ENERGY,
    // against the data's variance and the shape uncertainty.
    double standing(double energyEv, double fwhmEv) const { return standingOver(energyEv, energyEv, fwhmEv); }
    // The same over LOW .. HIGH eV and a quarter FWHM beyond.
    double standingOver(double lowEv, double highEv, double fwhmEv) const;

private:
    static std::vector<double> weightsOf(const Prepared& prepared, const Model& model);
    const Prepared& m_p;
    const std::vector<double> m_weights;

public:
    const Fit fit;               // on the data, with these weights
    const Fit::Result refitted;  // the accepted components so fitted

private:
    std::vector<double> m_modelF;
};

// ---------------------------------------------------------------- propose
struct Candidate {
    Component component;
    bool simple = false;  // an artefact, or a family of an element already found
};
// The candidates for P: the detector's K-alpha and the pile-up of the lines
// found, when under P, and the families of proposable elements the beam
// excites with a line within kMatchFwhm of P. StrongLines: families with a
// strong line there whose higher family (K for L, L for M), when well
// excited, is found: what the search tries first, as the judge would refuse
// the others whatever their fit. EveryLine: every family with any catalogue
// line there, each fitted and judged (what a peak the first do not explain
// is tried with, and what an unexplained peak lists).
enum class Reach { StrongLines, EveryLine };
std::vector<Candidate> propose(const Prepared& prepared, const Model& model, const Peak& p, Reach reach);
// Whether a line at LINE shows under a peak at ENERGY: within TOLERANCE, or
// above it by no more than charge lost near the entrance can move it down.
bool lineUnder(const Prepared& prepared, double lineEv, double energyEv, double toleranceEv);
// The families (Z, shell) of proposable elements with a line the beam
// excites under a peak at ENERGY (lineUnder), by Z then shell.
std::vector<std::pair<int, int>> familiesWithLineUnder(const Prepared& prepared, double energyEv, double toleranceEv);

// ---------------------------------------------------------------- judge
// Why a candidate was not taken.
struct Verdict {
    const Candidate* chosen = nullptr;
    std::vector<RefusedCandidate> refused;  // the best refused: with a strong line under the peak first, then most gain
    std::size_t strongRefused = 0;          // how many of them lead with a strong line under the peak
};
// What the judge knows of the search: the residual peaks of this round, and
// whether it proposes new elements (rather than re-explaining a family taken out).
struct Occasion {
    const std::vector<Peak>* roundPeaks = nullptr;
    bool proposing = false;
    // A peak above kLargePeakShare of the characteristic counts that the
    // search left unexplained: the rules of evidence for peaks near the
    // noise (the screening, the look-elsewhere threshold) do not apply to it,
    // and a companion line under a larger line of a family found cannot be
    // shown missing; the physical rules, and explaining half the peak, stand.
    bool largePeak = false;
    // Whether the refused are wanted, ordered by their gain with their
    // reasons (what an unexplained peak lists); the search needs only the
    // one chosen, and fits a refused candidate no further than its refusal.
    bool listRefused = true;
};
// A peak carrying more than this share of the spectrum's characteristic
// counts is not left unexplained while a family the physics admits lies under it.
constexpr double kLargePeakShare = 0.01;
// The candidate that explains P best, a simple one where it does nearly as
// well, or none; with the reasons the others were refused.
Verdict judge(const Prepared& prepared, const Model& model, const Peak& p, const std::vector<Candidate>& candidates,
              const Occasion& occasion);

// C as a candidate for P: its element (or artefact) and its line nearest P.
RefusedCandidate describe(const Prepared& prepared, const Component& c, const Peak& p);
// Whether FAMILY, fitted with the accepted components as it would be
// accepted, shows each companion line its principal line predicts above the
// detection limit.
bool companionsShow(const Prepared& prepared, const Model& model, const Component& family);
// An L family needs the element's K family, an M family its L family, when
// the beam excites that family well and its lines lie in the spectrum.
bool higherFamilyFound(const Prepared& prepared, const Model& model, int z, int shell);
// Whether FAMILY, not in WITHOUT, has evidence beyond what the accepted
// components' bounded shapes, the continuum's uncertainty and the artefacts
// make of the residual: its principal line standing out of that at the
// look-elsewhere threshold (at the ordinary one when another strong line of
// it stands out too), and its companion lines as the physical ratios have
// them. Returns why it has none, "" when it has.
// PRINCIPALEV is where the family, as it was fitted, puts its principal line
// (a soft line sits lower than the catalogue says); 0: the catalogue's place.
// EVIDENCE, when given, receives the principal line's significance so measured.
std::string lackOfEvidence(const Prepared& prepared, const Model& without, const Component& family,
                           double principalEv = 0.0, double* evidence = nullptr);
// A strong line carries at least a tenth of its family's strongest.
bool isStrong(const CatalogueElement& e, const CatalogueLine& line);

// ---------------------------------------------------------------- search
// The rounds: user-named support first, the residual's peaks explained one by
// one, each family reconsidered, the set pruned to the smallest.
// After the first rounds the composition is estimated from the fitted
// amounts, every family is made again with its ratios in that estimate, and
// the rounds go on from there.
void search(Prepared& prepared, Model& model);
// Explains P: proposes, judges and accepts; returns whether a candidate was accepted.
bool explain(const Prepared& prepared, Model& model, const Peak& p, const Occasion& occasion);

// ---------------------------------------------------------------- calibrate
// How far the data's strong peaks sit from where the fitted model puts them:
// data - model = offsetEv + gain x E (E the peak's energy in the file's
// calibration). peaksUsed 0: nothing measured.
struct CalibrationShift {
    double offsetEv = 0.0;
    double gain = 0.0;
    int peaksUsed = 0;
    int peaksUnmatched = 0;            // strong peaks with no model peak of their size near them
    // The significance of the strong peaks measured, summed, and of those unmatched.
    double strongSignificance = 0.0, unmatchedSignificance = 0.0;
    double lowEv = 0.0, highEv = 0.0;  // the range of the peaks used
    // The largest shift over the peaks' range, in FWHM of the detector there.
    double largestFwhm(const Axis& axis) const {
        return std::max(std::abs(offsetEv + gain * lowEv) / axis.fwhm(lowEv),
                        std::abs(offsetEv + gain * highEv) / axis.fwhm(highEv));
    }
};
// Measured on the strong peaks above 1 keV the model matches (counts within
// a factor 1.5, no unmatched strong peak within a FWHM), as the weighted line
// through all of them, or through all but one, that moves the peaks least.
CalibrationShift measureCalibration(const Prepared& prepared, const Model& model);
// Before any fit: the offsets and gains (within the bounds) under which the
// spectrum's strong peaks above 0.8 keV sit on the catalogue's line groups (a
// family's lines merged where the detector cannot part them, its other strong
// lines seen where they would be large), each peak scored by its nearness and
// weighed by the square root of its significance; the best few that score above the file's
// calibration, apart from it and from each other, best first (where the
// strong peaks span less than a keV, the best shift also as a gain alone,
// second). Which is right the identification on each decides.
struct CoarseCalibration {
    std::vector<CalibrationShift> candidates;
    double fileScore = 0.0, bestScore = 0.0;  // the file's calibration's score, and the best one's
};
CoarseCalibration coarseCalibration(const Prepared& prepared);

// The width law (noise and Fano) on the strong isolated peaks the model
// matches: each peak's width as the data show it, less the widening the
// model's own lines give it there (blends of a family's lines, the tail),
// against energy; a straight line through the squares.
WidthLaw measureWidthLaw(const Prepared& prepared, const Model& model);

// ---------------------------------------------------------------- widths
// Whether the fitted width LAW may set the final fit's widths: measured on
// more than one peak and within a tenth of the resolution estimate at Mn K-alpha.
bool widthLawUsable(const WidthLaw& law, const Resolution& resolution);
// The components FROM kept, made again on TO (their Prepared, its widths
// since set by useWidths) and fitted into INTO, with FROM's withdrawn
// families and traces' evidence.
void refitWith(const Model& from, const Prepared& to, Model& into);

// ---------------------------------------------------------------- answer
Identification answer(const Prepared& prepared, const Model& model);

}  // namespace velmarin::analysis::stages

#endif

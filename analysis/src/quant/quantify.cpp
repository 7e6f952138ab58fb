// quantify.cpp - from an unknown's spectrum to its composition: the elements
// and their families, a reference for each (a standard's measured spectrum
// or the model's), the filter fit, k-ratios per unit dose and the matrix
// correction with the sigma of each result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "catalogue.h"
#include "identify/model_lines.h"
#include "model.h"
#include "quant/correction.h"
#include "quant/filter_fit.h"
#include "velmarin/constants.h"
#include "velmarin/physics.h"
#include "velmarin/quant.h"

namespace velmarin::analysis {
namespace {

using quant::Roi;

constexpr double kDefaultFwhmEv = kTypicalFwhmMnKaEv;  // when the unknown shows no isolated peak to measure it on
constexpr int kOxygen = 8;
// A family is quantified where the beam excites it at least this overvoltage
// (K first, then L, then M): below it the ionization rises so steeply with
// energy that a small error of the beam energy moves the result.
constexpr double kQuantOvervoltage = 1.5;
// A standard's channel width within this of the unknown's (relative) is the
// same binning with its gain calibrated anew (tenths of a per cent between
// sessions), aligned onto the unknown's channels; beyond, another binning.
constexpr double kCalibrationTolerance = 0.02;
constexpr double kBeamTolerance = 0.01;  // relative
// Finite-difference step of the k-ratios for the sigma of the mass fractions,
// relative, and the composition iteration's tolerance for them.
constexpr double kJacobianStep = 1e-3;
constexpr double kSolverTolerance = 1e-10;
// Incomplete charge collection near the detector's entrance moves and widens
// the lines below this energy; the shape's columns step by these.
constexpr double kSoftEv = 1000.0;
constexpr double kShapeStepFwhm = 0.1;
constexpr double kShapeStepWidth = 0.1;
// Electrons in a nC: 1e-9 C / 1.602176634e-19 C (the elementary charge, exact in SI).
constexpr double kNanoCoulombElectrons = 1e-9 / 1.602176634e-19;
// Standardless: fit and correction alternate at most this often, until no
// mass fraction moves by more than the tolerance.
constexpr int kStandardlessRounds = 6;
constexpr double kStandardlessTolerance = 1e-4;
// Standards: the families' line ratios and the composition are iterated at
// most this often, until no normalised mass fraction moves by more than this.
constexpr int kLineRatioRounds = 6;
// A standard's lines are moved onto the unknown's where their measured shift
// exceeds this many of its sigma, in at most this many rounds.
constexpr double kAlignSigmas = 3.0;
constexpr int kAlignRounds = 3;
// Below this a measured shift is within what the references' shapes
// themselves miss (a family's lines absorbed unlike the model says, widths):
// the shift columns answer to those too, so smaller shifts are left alone.
// An EDS calibration is good to about this.
constexpr double kAlignMinEv = 1.0;
constexpr double kLineRatioTolerance = 1e-5;

struct FamilyPlan {
    int shell = 0;
    std::vector<Roi> rois;
    bool measured = false;      // from the element's standard
    std::size_t column = 0;     // in the fit
    std::size_t columns = 1;    // the family's columns from there (modelled: its shape's changes after it)
    std::vector<Roi> measuredRois;  // measured: the regions its standard's spectrum gives (the others modelled)
    std::vector<Shape> hard;        // standardless: its hard lines' change with a shift and the resolution
    double detected = 0.0;          // standardless: its lines' detected intensity in its column's composition
    // Measured: the family's lines as the model draws them (filtered, over its regions, their sum
    // scaled to the measured reference), with their intensities in the standard. The unknown's
    // matrix absorbs a family's lines unlike the standard's (Ti takes Ba L-beta2, above its K
    // edge, not Ba L-alpha): these carry that into the fitted scale's meaning.
    struct Part {
        physics::XrayLine line;
        Shape shape;
        double standard = 0.0;  // its detected intensity in the standard
    };
    std::vector<Part> parts;
    std::size_t principalPart = 0;
};

struct ElementPlan {
    int z = 0;
    const CatalogueElement* e = nullptr;
    bool quantified = false;  // else fitted only (excluded, oxygen by stoichiometry, no standard)
    std::string skipReason;
    int quantShell = -1;
    std::optional<std::size_t> standard;
    std::vector<FamilyPlan> families;
    // Standardless: the principal line's detected intensity over its family's in the references'
    // composition, and the pure element's (uncoated) of the principal line.
    double principalShare = 0.0, principalPure = 0.0;
};

double principalLineEv(const CatalogueElement& e, int shell, double beamEv) {
    int best = -1;
    double ev = 0.0;
    for (const CatalogueLine& l : e.lines)
        if (l.shell == shell && l.excitationEv > 0.0 && l.excitationEv <= beamEv && l.intensity > best) {
            best = l.intensity;
            ev = l.energyEv;
        }
    return ev;
}

std::string principalLineName(const CatalogueElement& e, int shell) {
    int best = -1;
    std::string name;
    for (const CatalogueLine& l : e.lines)
        if (l.shell == shell && l.intensity > best) {
            best = l.intensity;
            name = l.name;
        }
    return name;
}

// The families of E whose principal line the beam excites inside the analysed range.
std::vector<int> fittedShells(const Axis& axis, const CatalogueElement& e, double beamEv) {
    std::vector<int> out;
    const double lo = axis.energy(axis.first), hi = std::min(beamEv, axis.energy(axis.channels - 1));
    for (int shell = 0; shell < 3; ++shell) {
        const double ev = principalLineEv(e, shell, beamEv);
        if (ev > lo && ev < hi) out.push_back(shell);
    }
    return out;
}

// K if the beam excites it well, else L, else M; else the highest family fitted.
int quantifiedShell(const CatalogueElement& e, const std::vector<int>& shells, double beamEv) {
    for (int shell : shells)
        if (e.shellEv[shell] > 0.0 && beamEv >= kQuantOvervoltage * e.shellEv[shell]) return shell;
    return shells.empty() ? -1 : shells.front();
}

double fractionOf(const std::vector<ElementMassFraction>& c, const std::string& symbol) {
    for (const ElementMassFraction& e : c)
        if (e.symbol == symbol) return e.massFraction;
    return 0.0;
}

// A standard's other elements may add this share of the element's own counts
// to its reference over the element's regions (per unit mass fraction each:
// the yields of the lines are not weighed): below it the reference is clean.
constexpr double kInterferenceShare = 0.01;
// A coat counts as this share of the specimen per nm of it: a 10 nm carbon
// coat is a few per cent of the mass an electron of tens of keV crosses.
constexpr double kCoatSharePerNm = 0.005;

// The elements a standard holds, by mass fraction; its coat's weighed by thickness.
std::vector<std::pair<const CatalogueElement*, double>> elementsOf(const QuantStandard& s) {
    std::vector<std::pair<const CatalogueElement*, double>> out;
    auto add = [&](const std::vector<ElementMassFraction>& list, double weight) {
        for (const ElementMassFraction& m : list) {
            const CatalogueElement* e = catalogue().element(elementZ(m.symbol));
            if (e && m.massFraction > 0.0) out.emplace_back(e, weight * m.massFraction);
        }
    };
    add(s.composition, 1.0);
    if (s.spectrum.coating)
        add(s.spectrum.coating->elements, std::min(1.0, kCoatSharePerNm * s.spectrum.coating->thicknessNm.value_or(10.0)));
    return out;
}

// Which of the regions ROIS of E's family SHELL the standard S gives clean:
// there its other elements (and its coat) add little to what E itself puts
// there. Judged region by region: a line's escape peak may fall on another
// element's line (S K-alpha's on Fe L in FeS2) while its own peak is clean.
std::vector<bool> cleanRois(const Axis& axis, const QuantStandard& s, const CatalogueElement& e, int shell,
                            const std::vector<Roi>& rois, double beamEv, Detector detector) {
    const std::vector<std::pair<const CatalogueElement*, double>> held = elementsOf(s);
    std::vector<bool> out;
    for (const Roi& roi : rois) {
        const std::vector<Roi> one{roi};
        double own = 0.0, others = 0.0;
        for (const auto& [other, fraction] : held) {
            if (other->z == e.z) {
                own += fraction * quant::overlap(axis, catalogue(), one, e, shell, beamEv, detector);
                continue;
            }
            for (int sh = 0; sh < 3; ++sh)
                others += fraction * quant::overlap(axis, catalogue(), one, *other, sh, beamEv, detector);
        }
        out.push_back(own > 0.0 && others <= kInterferenceShare * own);
    }
    return out;
}

// The region of ROIS holding E's family's principal line (rois.size() if none does).
std::size_t principalRoi(const Axis& axis, const std::vector<Roi>& rois, const CatalogueElement& e, int shell,
                         double beamEv) {
    const double at = axis.channelOf(principalLineEv(e, shell, beamEv));
    for (std::size_t i = 0; i < rois.size(); ++i)
        if (at >= static_cast<double>(rois[i].lo) && at < static_cast<double>(rois[i].hi)) return i;
    return rois.size();
}

// Whether S gives a reference of E's family SHELL over ROIS: its principal line's region is clean.
bool usableFor(const Axis& axis, const QuantStandard& s, const CatalogueElement& e, int shell,
               const std::vector<Roi>& rois, double beamEv, Detector detector) {
    const std::size_t principal = principalRoi(axis, rois, e, shell, beamEv);
    return principal < rois.size() && cleanRois(axis, s, e, shell, rois, beamEv, detector)[principal];
}

std::optional<double> doseOf(const Spectrum& s, bool withCurrent) {
    if (!s.liveTimeS || !(*s.liveTimeS > 0.0)) return std::nullopt;
    if (!withCurrent) return *s.liveTimeS;
    if (!s.probeCurrentNa || !(*s.probeCurrentNa > 0.0)) return std::nullopt;
    return *s.liveTimeS * *s.probeCurrentNa;
}

// COUNTS, of channels of WIDTH whose channel 0 lies at OFFSET, redistributed
// onto the channels of ONTO: each channel's counts spread over the channels
// its energy interval overlaps, in proportion to the overlap (the total kept).
std::vector<double> resampled(const std::vector<double>& counts, double offset, double width, const Spectrum& onto) {
    std::vector<double> out(onto.size(), 0.0);
    const double n = static_cast<double>(onto.size());
    for (std::size_t j = 0; j < counts.size(); ++j) {
        // The channel's interval in the unknown's channels, channel i covering [i - 1/2, i + 1/2).
        const double a = onto.channelOf(offset + (static_cast<double>(j) - 0.5) * width) + 0.5;
        const double b = onto.channelOf(offset + (static_cast<double>(j) + 0.5) * width) + 0.5;
        if (!(b > a) || b <= 0.0 || a >= n) continue;
        for (double i = std::max(std::floor(a), 0.0); i < b && i < n; ++i) {
            const double part = std::min(b, i + 1.0) - std::max(a, i);
            if (part > 0.0) out[static_cast<std::size_t>(i)] += counts[j] * part / (b - a);
        }
    }
    return out;
}

void checkStandard(const Spectrum& unknown, const QuantStandard& s, double beamEv) {
    const Spectrum& x = s.spectrum;
    if (s.composition.empty())
        throw AnalysisError("standard " + s.name + ": no composition (give FILE=COMPOSITION, or a file with ##D2STDCMP)");
    char text[320];
    // Another beam energy is another intensity of every line: the model could carry the standard's to
    // the unknown's, but that would be a standardless correction of a measured standard.
    if (x.beamEv && std::abs(*x.beamEv - beamEv) > kBeamTolerance * beamEv) {
        std::snprintf(text, sizeof text,
                      "standard %s: measured at %.4g kV, the unknown at %.4g kV (a standard must be measured at the "
                      "unknown's beam energy)",
                      s.name.c_str(), *x.beamEv / 1000.0, beamEv / 1000.0);
        throw AnalysisError(text);
    }
    // Channels of another width are another binning, refused; another offset (or a gain within the
    // tolerance) is the same binning placed elsewhere, aligned onto the unknown's channels, provided
    // the standard covers the unknown's range up to the beam energy.
    const double lo = std::max(unknown.offsetEv, 0.0);
    const double hi = std::min(beamEv, unknown.energyEv(static_cast<double>(unknown.size()) - 1.0));
    const double half = 0.5 * unknown.evPerChannel;
    if (std::abs(x.evPerChannel - unknown.evPerChannel) > kCalibrationTolerance * unknown.evPerChannel) {
        std::snprintf(text, sizeof text, "standard %s: channels of %.5g eV, the unknown's of %.5g eV (measure both with one binning)",
                      s.name.c_str(), x.evPerChannel, unknown.evPerChannel);
        throw AnalysisError(text);
    }
    if (x.size() < 2 || x.offsetEv > lo + half || x.energyEv(static_cast<double>(x.size()) - 1.0) < hi - half) {
        std::snprintf(text, sizeof text,
                      "standard %s: its channels (%zu from %.1f eV) do not cover the unknown's range (%.1f to %.0f eV)",
                      s.name.c_str(), x.size(), x.offsetEv, lo, hi);
        throw AnalysisError(text);
    }
    for (const ElementMassFraction& m : s.composition)
        if (elementZ(m.symbol) == 0) throw AnalysisError("standard " + s.name + ": \"" + m.symbol + "\" is not an element");
}

// Mass fractions from k-ratios: those of the quantified elements in their
// order, oxygen by stoichiometry last.
struct Reported {
    std::vector<double> fractions;
    double total = 0.0;
    int iterations = 0;
};

class Quantifier {
public:
    Quantifier(const Spectrum& unknown, const std::vector<QuantStandard>& standards, const QuantOptions& o, double beamEv)
        : m_u(unknown), m_std(standards), m_o(o), m_beam(beamEv) {}

    Quantification run();

private:
    void prepare();
    void chooseElements();
    void planReferences();
    void deadLayerFromSpectrum();
    void referenceShares();
    std::vector<Shape> modelledColumns(const ElementPlan& p, int shell, const physics::Composition& composition,
                                       std::vector<Shape>* hard = nullptr, double* detected = nullptr) const;
    Shape measuredColumn(const ElementPlan& p, const FamilyPlan& f, const std::vector<double>& filtered,
                         const std::vector<bool>& clean) const;
    void lineParts(const ElementPlan& p, FamilyPlan& f, const Shape& reference) const;
    Shape measuredReference(const ElementPlan& p, FamilyPlan& f);
    bool alignStandards();
    void noteAlignment();
    void lineRatios();
    void detectorShape();
    void fit();
    void addPileUp();
    std::vector<const ElementPlan*> quantified() const;
    void doses();
    void kRatios(Eigen::VectorXd& k, Eigen::MatrixXd& cov) const;
    const physics::CompositionSolver& solver(bool precise) const;
    Reported composition(const Eigen::VectorXd& k, bool precise = false) const;
    void iterateStandardless();
    void correct();

    const Spectrum& m_u;
    const std::vector<QuantStandard>& m_std;
    const QuantOptions& m_o;
    double m_beam;
    Quantification m_r;
    Axis m_axis;
    std::unique_ptr<TopHat> m_filter;
    quant::Filtered m_unknown;
    std::vector<quant::Filtered> m_standards;  // filtered once each, as needed
    // The standards' counts on the unknown's channels (aligned where their calibrations differ) and
    // the shift of each one's lines to the unknown's, measured, in eV.
    std::vector<std::vector<double>> m_stdCounts;
    std::vector<double> m_stdShiftEv;
    // Standards: each measured family's change from its reference in the unknown's matrix, per
    // unit of its principal line's scale (by column), as lineRatios last found it.
    std::vector<std::pair<std::size_t, Shape>> m_deviations;
    std::vector<ElementPlan> m_plan;
    std::vector<Shape> m_columns;
    quant::FitScales m_fit;
    physics::Conditions m_conditions;
    // Standardless: the unknown's sum peaks, their column and the counts each family's column lost
    // to them per count of it (by family column).
    struct PileUp {
        std::size_t column = 0;
        std::map<std::size_t, double> lost;
    };
    std::vector<PileUp> m_pileUp;
    physics::Composition m_estimate;  // standardless: the composition the references were made in
    std::optional<std::size_t> m_detectorShape;  // standardless: the columns of the hard lines' shift and width
    bool m_withCurrent = false, m_haveDose = false;
    bool m_standardsWithCurrent = false, m_standardsHaveDose = false;  // every standard used has it
    mutable std::unique_ptr<physics::CompositionSolver> m_solver, m_preciseSolver;
};

void Quantifier::prepare() {
    m_r.method = m_o.standardless ? "standardless" : "standards";
    m_r.beamEv = m_beam;
    m_conditions = quant::conditionsOf(m_u, m_beam, &m_r.notes);
    m_conditions.continuumFluorescence = m_o.continuumFluorescence;
    if (m_o.coating)
        m_conditions.coating = m_o.coating->second > 0.0 ? physics::coatOf(m_o.coating->first, m_o.coating->second)
                                                         : physics::Layer{};
    m_r.takeoffDeg = m_conditions.takeoffDeg;
    if (m_o.beamEv && m_u.beamEv && std::abs(*m_o.beamEv - *m_u.beamEv) > kBeamTolerance * *m_o.beamEv) {
        char text[160];
        std::snprintf(text, sizeof text, "beam energy %.4g kV as given, not the unknown's #BEAMKV %.4g kV", *m_o.beamEv / 1000.0,
                      *m_u.beamEv / 1000.0);
        m_r.notes.emplace_back(text);
    }
    m_r.certified = m_u.composition;
    const double cutoff = findLowCutoff(m_u);
    const double firstChannel = std::ceil(m_u.channelOf(cutoff));
    const std::size_t n = m_u.size();
    const std::size_t first = firstChannel <= 0.0 ? 0 : std::min(n, static_cast<std::size_t>(firstChannel));
    // The resolution sets the filter's widths, the regions and the model's
    // lines: it is measured on the unknown and on each standard (one detector,
    // one calibration), the narrowest estimate taken as the estimator takes its
    // narrowest peak. Summed, their spectra would make blends none of them has
    // (Si K-alpha of a Si standard beside Sr L-alpha of a Sr one reads 178 eV
    // for a 130 eV detector).
    std::vector<Spectrum> measured{m_u};
    if (!m_o.standardless) {
        m_stdShiftEv.assign(m_std.size(), 0.0);
        for (std::size_t k = 0; k < m_std.size(); ++k) {
            const Spectrum& x = m_std[k].spectrum;
            if (x.offsetEv == m_u.offsetEv && x.evPerChannel == m_u.evPerChannel) {
                m_stdCounts.push_back(x.counts);  // the same channels, maybe fewer or more of them
                m_stdCounts.back().resize(n, 0.0);
            } else {
                m_stdCounts.push_back(resampled(x.counts, x.offsetEv, x.evPerChannel, m_u));
                char text[240];
                std::snprintf(text, sizeof text,
                              "standard %s: its channels (from %.4g eV, %.6g eV wide) aligned onto the unknown's (from %.4g "
                              "eV, %.6g eV wide)",
                              m_std[k].name.c_str(), x.offsetEv, x.evPerChannel, m_u.offsetEv, m_u.evPerChannel);
                m_r.notes.emplace_back(text);
            }
            if (!x.beamEv) m_r.notes.push_back("standard " + m_std[k].name + ": no #BEAMKV, taken as measured at the unknown's");
            measured.push_back(m_u);
            measured.back().counts = m_stdCounts[k];
        }
    }
    if (m_o.resolutionEv) m_r.resolution = {*m_o.resolutionEv, ResolutionSource::Given, 0};
    else {
        // No peak lies above the beam energy: the channels there are left out of the search.
        const double top = std::ceil(m_u.channelOf(m_beam)) + 1.0;
        const std::size_t used = top > 16.0 && top < static_cast<double>(n) ? static_cast<std::size_t>(top) : n;
        std::optional<Resolution> best;
        for (Spectrum& s : measured) {
            s.counts.resize(used);
            if (const std::optional<Resolution> e = estimateResolution(s, first))
                if (!best || e->fwhmMnKaEv < best->fwhmMnKaEv) best = e;
        }
        m_r.resolution = best ? *best : Resolution{kDefaultFwhmEv, ResolutionSource::Default, 0};
    }
    m_axis = makeAxis(m_u, m_r.resolution.fwhmMnKaEv, first);
    m_filter = std::make_unique<TopHat>(m_axis);
    m_unknown = quant::filterSpectrum(*m_filter, m_u.counts);
    m_standards.resize(m_std.size());
}

void Quantifier::chooseElements() {
    std::set<int> quantified(m_o.elements.begin(), m_o.elements.end()), fitted;
    const std::set<int> excluded(m_o.exclude.begin(), m_o.exclude.end());
    const bool named = !m_o.elements.empty();
    if (!named) {
        IdentifyOptions io;
        io.beamEv = m_beam;
        io.resolutionEv = m_r.resolution.fwhmMnKaEv;
        io.detector = m_o.detector;
        const Identification id = identify(m_u, io);
        for (const ElementFound& e : id.elements) quantified.insert(e.z);
    }
    // An excluded element is fitted always (absent, its scale comes out near 0).
    for (int z : excluded) {
        quantified.erase(z);
        fitted.insert(z);
    }
    // By stoichiometry oxygen's peak is still fitted, its amount not.
    if (m_o.oxygen == OxygenMode::Stoichiometry && quantified.erase(kOxygen)) fitted.insert(kOxygen);
    for (int z : quantified) {
        ElementPlan p;
        p.z = z;
        p.e = catalogue().element(z);
        if (!p.e) throw AnalysisError("element " + std::to_string(z) + " is not in the catalogue");
        p.quantified = true;
        m_plan.push_back(p);
    }
    for (int z : fitted) {
        ElementPlan p;
        p.z = z;
        p.e = catalogue().element(z);
        if (!p.e) continue;
        p.skipReason = excluded.count(z) ? "excluded" : "by stoichiometry";
        m_plan.push_back(p);
    }
    std::sort(m_plan.begin(), m_plan.end(), [](const ElementPlan& a, const ElementPlan& b) { return a.z < b.z; });
    for (ElementPlan& p : m_plan) {
        const std::vector<int> shells = fittedShells(m_axis, *p.e, m_beam);
        for (int shell : shells) {
            FamilyPlan f;
            f.shell = shell;
            f.rois = quant::familyRois(m_axis, catalogue(), *p.e, shell, m_beam, m_o.detector);
            p.families.push_back(std::move(f));
        }
        p.quantShell = quantifiedShell(*p.e, shells, m_beam);
        if (p.quantified && p.quantShell < 0) {
            if (named) throw AnalysisError(p.e->symbol + ": no line of it in the analysed range at this beam energy");
            p.quantified = false;
            p.skipReason = "no line in range";
        }
    }
    // The measured references are cut to their regions: each must hold its element's counts
    // wherever another element's reference reaches (the computed ones hold them everywhere).
    if (m_o.standardless) return;
    std::vector<quant::FamilyRegions> regions;
    for (const ElementPlan& p : m_plan)
        for (const FamilyPlan& f : p.families) regions.push_back({p.e, f.shell, f.rois});
    quant::shareRegions(m_axis, catalogue(), regions, m_beam, m_o.detector);
    std::size_t i = 0;
    for (ElementPlan& p : m_plan)
        for (FamilyPlan& f : p.families) f.rois = std::move(regions[i++].rois);
}

// Standardless: the detector's dead layer sets the soft lines' efficiency
// against the hard ones' (O K-alpha loses a quarter of its photons in 100 nm
// of Si), and headers rarely know it. Where the unknown's own continuum shows
// the step of the layer's Si K edge (no line of its elements near 1.84 keV),
// that measurement is used; else the header's, else the default.
void Quantifier::deadLayerFromSpectrum() {
    char text[160];
    // The window sets the soft lines' efficiency as much: say where it comes from.
    const physics::Window& w = m_conditions.detector.window;
    auto given = [](const std::optional<double>& cm) { return cm && *cm > 0.0; };
    const bool layers = given(m_u.berylliumWindowCm) || given(m_u.polymerWindowCm) || given(m_u.hydrocarbonWindowCm);
    const char* from = layers                       ? "the header's"
                       : !m_u.detectorType.empty() ? "its type from #EDSDET, its layers the defaults"
                                                    : "the default: the header names none";
    const char* kind = w.type == physics::WindowType::None          ? "none"
                       : w.type == physics::WindowType::Beryllium   ? "Be"
                       : w.type == physics::WindowType::ThinPolymer ? "thin polymer"
                                                                    : "Si3N4";
    if (w.type == physics::WindowType::None)
        std::snprintf(text, sizeof text, "detector window: none (%s)", from);
    else
        std::snprintf(text, sizeof text, "detector window: %s %.0f nm with %.0f nm Al (%s)", kind, w.filmNm, w.aluminiumNm, from);
    m_r.notes.emplace_back(text);
    if (m_o.deadLayerNm) {
        m_conditions.detector.deadLayerNm = *m_o.deadLayerNm;
        std::snprintf(text, sizeof text, "detector dead layer %.0f nm, as given", *m_o.deadLayerNm);
        m_r.notes.emplace_back(text);
        return;
    }
    std::vector<int> zs;
    for (const ElementPlan& p : m_plan) zs.push_back(p.z);
    std::string why;
    const std::optional<physics::DeadLayerMeasurement> m =
        physics::measureDeadLayer(m_u, m_conditions.detector, m_r.resolution.fwhmMnKaEv, zs, m_beam, &why);
    if (m) {
        m_conditions.detector.deadLayerNm = m->thicknessNm;
        std::snprintf(text, sizeof text, "detector dead layer %.0f +- %.0f nm, measured on the continuum's step at the Si K edge",
                      m->thicknessNm, m->sigmaNm);
    } else {
        // The header's #TDEADLYR where the detector took it (a value of no Si crystal is not taken).
        const bool header = m_u.deadLayerCm && *m_u.deadLayerCm > 0.0 &&
                            std::abs(*m_u.deadLayerCm * 1e7 - m_conditions.detector.deadLayerNm) < 1e-6;
        std::snprintf(text, sizeof text, "detector dead layer %.0f nm (%s; not measurable here: %s)",
                      m_conditions.detector.deadLayerNm, header ? "the header's" : "the default", why.c_str());
    }
    m_r.notes.emplace_back(text);
}

void Quantifier::planReferences() {
    const bool named = !m_o.elements.empty();
    for (ElementPlan& p : m_plan) {
        if (m_o.standardless) continue;
        const int shell = p.quantShell;
        const FamilyPlan* q = nullptr;
        for (const FamilyPlan& f : p.families)
            if (f.shell == shell) q = &f;
        // The standard richest in the element that gives its family clean.
        double best = 0.0;
        bool heldAnywhere = false;
        for (std::size_t i = 0; i < m_std.size(); ++i) {
            const double c = fractionOf(m_std[i].composition, p.e->symbol);
            if (c <= 0.0) continue;
            heldAnywhere = true;
            if (q && !usableFor(m_axis, m_std[i], *p.e, q->shell, q->rois, m_beam, m_o.detector)) continue;
            if (c > best) {
                best = c;
                p.standard = i;
            }
        }
        if (p.quantified && !p.standard) {
            const std::string why = heldAnywhere ? "no standard gives its " + principalLineName(*p.e, shell) +
                                                       " line free of the standard's other elements"
                                                 : "no standard holds it";
            if (named) throw AnalysisError(p.e->symbol + ": " + why + " (give one with --standard, or exclude it)");
            p.quantified = false;
            p.skipReason = heldAnywhere ? "no clean standard" : "no standard";
        }
    }
    // One column per family: the standard's filtered spectrum over the
    // family's regions where it is clean there, else the model's lines.
    for (ElementPlan& p : m_plan) {
        for (FamilyPlan& f : p.families) {
            f.column = m_columns.size();
            if (p.standard && !f.rois.empty() && usableFor(m_axis, m_std[*p.standard], *p.e, f.shell, f.rois, m_beam, m_o.detector)) {
                f.measured = true;
                m_columns.push_back(measuredReference(p, f));
            } else {
                for (Shape& c : modelledColumns(p, f.shell, {}, m_o.standardless ? &f.hard : nullptr, &f.detected))
                    m_columns.push_back(std::move(c));
                f.columns = m_columns.size() - f.column;
            }
        }
        // A k-ratio is the scale of a measured reference: without one the element is fitted only.
        if (!m_o.standardless && p.quantified) {
            bool measured = false;
            for (const FamilyPlan& f : p.families) measured = measured || (f.shell == p.quantShell && f.measured);
            if (!measured) {
                p.quantified = false;
                p.skipReason = "no clean standard";
            }
        }
    }
}

// A family's measured reference: the standard's filtered spectrum over the
// family's regions that it gives clean (CLEAN, one flag a region); over the others (a minor line or an
// escape peak on another element's line of the standard) the model's lines,
// scaled to the standard's counts in the clean regions, so that the reference
// still takes the counts it puts there in the unknown.
Shape Quantifier::measuredColumn(const ElementPlan& p, const FamilyPlan& f, const std::vector<double>& filtered,
                                 const std::vector<bool>& clean) const {
    if (std::all_of(clean.begin(), clean.end(), [](bool c) { return c; })) return quant::restrictTo(filtered, f.rois);
    const Shape model = modelledColumns(p, f.shell, {}).front();
    auto modelAt = [&](std::size_t i) {
        return i >= model.start && i - model.start < model.values.size() ? model.values[i - model.start] : 0.0;
    };
    double mm = 0.0, ms = 0.0;
    for (std::size_t r = 0; r < f.rois.size(); ++r)
        if (clean[r])
            for (std::size_t i = f.rois[r].lo; i < f.rois[r].hi && i < filtered.size(); ++i) {
                mm += modelAt(i) * modelAt(i);
                ms += modelAt(i) * filtered[i];
            }
    const double scale = mm > 0.0 ? ms / mm : 0.0;
    std::vector<double> values = filtered;
    for (std::size_t r = 0; r < f.rois.size(); ++r)
        if (!clean[r])
            for (std::size_t i = f.rois[r].lo; i < f.rois[r].hi && i < values.size(); ++i) values[i] = scale * modelAt(i);
    return quant::restrictTo(values, f.rois);
}

// The model's detected intensity of LINE; 0 for a line it has no data for
// (no radiative rate, an edge the beam does not pass).
double detectedOr0(const physics::Composition& c, const physics::XrayLine& l, const physics::Conditions& conditions) {
    try {
        return physics::detectedIntensity(c, l, conditions);
    } catch (const physics::PhysicsError&) {
        return 0.0;
    }
}

// The reference of P's family F from its standard's spectrum (filtered once),
// with its lines' parts and the regions whose counts it measures.
Shape Quantifier::measuredReference(const ElementPlan& p, FamilyPlan& f) {
    quant::Filtered& s = m_standards[*p.standard];
    if (s.counts.empty()) s = quant::filterSpectrum(*m_filter, m_stdCounts[*p.standard]);
    const std::vector<bool> clean = cleanRois(m_axis, m_std[*p.standard], *p.e, f.shell, f.rois, m_beam, m_o.detector);
    Shape column = measuredColumn(p, f, s.filtered, clean);
    lineParts(p, f, column);
    f.measuredRois.clear();
    for (std::size_t r = 0; r < f.rois.size(); ++r)
        if (clean[r]) f.measuredRois.push_back(f.rois[r]);
    return column;
}

// A standard's lines may lie a few eV from the unknown's although the
// headers agree (a calibration that drifted between the two, a chemical
// shift): the filter fit of a displaced reference misses the unknown's peak
// and, under a peak two references share, hands counts from one to the other.
// Each standard's shift is fitted as one more column, the derivative of its
// references weighed by their fitted scales (s c(i - d) = s c(i) - d s c'(i)),
// and where it differs from 0 by more than its own noise (3 sigma) the
// standard is moved onto the unknown's lines and fitted again.
bool Quantifier::alignStandards() {
    // The references as the unknown's matrix makes them (lineRatios), so that a family's
    // lines absorbed unlike the standard's are not taken for a shift.
    std::vector<Shape> columns = m_columns;
    for (const auto& [column, d] : m_deviations) addShape(columns[column], d, 1.0);
    std::vector<std::size_t> which;
    for (std::size_t k = 0; k < m_std.size(); ++k) {
        std::vector<double> slope(m_axis.channels, 0.0);
        bool any = false;
        for (const ElementPlan& p : m_plan)
            for (const FamilyPlan& f : p.families) {
                if (!f.measured || p.standard != k) continue;
                const Eigen::Index j = static_cast<Eigen::Index>(f.column);
                const double scale = m_fit.scale(j), sigma = std::sqrt(std::max(m_fit.covariance(j, j), 0.0));
                if (!(scale > 3.0 * sigma)) continue;
                const Shape& c = m_columns[f.column];
                for (std::size_t i = 1; i + 1 < c.values.size(); ++i)
                    slope[c.start + i] += scale * 0.5 * (c.values[i + 1] - c.values[i - 1]);
                any = true;
            }
        if (!any) continue;
        Shape d;
        std::size_t lo = 0, hi = slope.size();
        while (lo < hi && slope[lo] == 0.0) ++lo;
        while (hi > lo && slope[hi - 1] == 0.0) --hi;
        d.start = lo;
        d.values.assign(slope.begin() + static_cast<std::ptrdiff_t>(lo), slope.begin() + static_cast<std::ptrdiff_t>(hi));
        columns.push_back(std::move(d));
        which.push_back(k);
    }
    if (which.empty()) return false;
    const quant::FitScales shifted = quant::filterFit(m_axis, *m_filter, m_unknown, m_beam, columns, m_columns.size());
    bool moved = false;
    for (std::size_t w = 0; w < which.size(); ++w) {
        const Eigen::Index j = static_cast<Eigen::Index>(m_columns.size() + w);
        const double shift = -shifted.scale(j) * m_axis.evPerChannel;  // eV the unknown's lines lie above the standard's
        const double sigma = std::sqrt(std::max(shifted.covariance(j, j), 0.0)) * m_axis.evPerChannel;
        if (!(std::abs(shift) > std::max(kAlignSigmas * sigma, kAlignMinEv))) continue;
        const std::size_t k = which[w];
        m_stdShiftEv[k] += shift;
        const Spectrum& x = m_std[k].spectrum;
        m_stdCounts[k] = resampled(x.counts, x.offsetEv + m_stdShiftEv[k], x.evPerChannel, m_u);
        m_standards[k] = quant::filterSpectrum(*m_filter, m_stdCounts[k]);
        for (ElementPlan& p : m_plan)
            for (FamilyPlan& f : p.families)
                if (f.measured && p.standard == k) m_columns[f.column] = measuredReference(p, f);
        moved = true;
    }
    return moved;
}

void Quantifier::noteAlignment() {
    for (std::size_t k = 0; k < m_std.size(); ++k)
        if (m_stdShiftEv[k] != 0.0) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "standard %s: its lines lie %+.1f eV from the unknown's (the calibrations differ, or a chemical "
                          "shift): aligned onto the unknown's",
                          m_std[k].name.c_str(), -m_stdShiftEv[k]);
            m_r.notes.emplace_back(text);
        }
}

// The family F's lines one by one, as the model draws them (a Gaussian of
// the detector's width with its escape peaks, filtered, over the family's
// regions), weighed by their detected intensities in the standard and scaled
// together to REFERENCE. Lines the model has no data for are left out: they
// are taken to follow the principal line.
void Quantifier::lineParts(const ElementPlan& p, FamilyPlan& f, const Shape& reference) const {
    f.parts.clear();
    const QuantStandard& s = m_std[*p.standard];
    const physics::Composition standard = quant::compositionOf(s.composition);
    // The lines' ratios within a family: the continuum's fluorescence, nearly alike for lines of one
    // family and costly, is left out of them (here and in the unknown's, lineRatios).
    physics::Conditions conditions = quant::conditionsOf(s.spectrum, m_beam);
    conditions.continuumFluorescence = false;
    const std::string principal = principalLineName(*p.e, f.shell);
    std::vector<double> sum(m_axis.channels, 0.0);
    bool principalFound = false;
    // Every line the standard emits, those the catalogue counts in a neighbour's intensity among them
    // (L-alpha2 beside L-alpha1, a ninth of it): left out, the parts' sum would be scaled up to the
    // reference's, each part with it, and a family's lines absorbed unlike the standard's (Sr L-beta1
    // above the Si K edge in SrSi2) moved by a ninth too much.
    for (const CatalogueLine& l : identificationCatalogue().element(p.z)->lines) {
        if (l.shell != f.shell || l.excitationEv <= 0.0 || l.excitationEv > m_beam || l.intensity <= 0) continue;
        FamilyPlan::Part part;
        try {
            part.line = xrayLineOf(p.z, l);
            part.standard = physics::detectedIntensity(standard, part.line, conditions);
        } catch (const physics::PhysicsError&) {
            continue;
        }
        if (!(part.standard > 0.0) || !std::isfinite(part.standard)) continue;
        std::vector<double> values(m_axis.channels, 0.0);
        auto add = [&](double ev, double share) {
            const Shape g = gaussianShape(m_axis, ev, m_axis.fwhm(ev));
            for (std::size_t k = 0; k < g.values.size() && g.start + k < values.size(); ++k) values[g.start + k] += share * g.values[k];
        };
        add(l.energyEv, 1.0);
        for (const EscapeLine& esc : escapeLines(catalogue(), m_o.detector, l.energyEv)) add(l.energyEv - esc.shiftEv, esc.fraction);
        Shape raw;
        raw.values = std::move(values);
        const Shape filtered = m_filter->apply(raw);
        std::vector<double> full(m_axis.channels, 0.0);
        for (std::size_t k = 0; k < filtered.values.size() && filtered.start + k < full.size(); ++k)
            full[filtered.start + k] = part.standard * filtered.values[k];
        for (std::size_t i = 0; i < full.size(); ++i) sum[i] += full[i];
        part.shape = quant::restrictTo(full, f.rois);
        if (l.name == principal) {
            f.principalPart = f.parts.size();
            principalFound = true;
        }
        f.parts.push_back(std::move(part));
    }
    // The scale that matches the lines' sum to the measured reference.
    double mm = 0.0, ms = 0.0;
    for (std::size_t k = 0; k < reference.values.size(); ++k) {
        const std::size_t i = reference.start + k;
        if (i >= sum.size()) break;
        mm += sum[i] * sum[i];
        ms += sum[i] * reference.values[k];
    }
    const double scale = mm > 0.0 ? ms / mm : 0.0;
    for (FamilyPlan::Part& part : f.parts)
        for (double& v : part.shape.values) v *= scale;
    if (!principalFound || f.parts.size() < 2) f.parts.clear();
}

// The fitted scale of a measured family is the ratio of its lines' counts in
// the unknown to the standard's, weighed as the fit weighs them; the k-ratio
// is that of its principal line. Where the matrices absorb the family's lines
// differently, the unknown's family is the reference with each line scaled by
// its own ratio to the principal's (the model's, in the composition found):
// the deviation D_f from the reference. The fit answers to it linearly,
// fitted = (1 + R) true with R's column f the fit's response to D_f, so the
// principal lines' scales are (1 + R)^-1 fitted, with their covariance; the
// composition and R are iterated together until the composition holds.
void Quantifier::lineRatios() {
    bool any = false;
    for (const ElementPlan& p : m_plan)
        for (const FamilyPlan& f : p.families) any = any || !f.parts.empty();
    if (!any || quantified().empty()) return;
    const Eigen::VectorXd scale = m_fit.scale;
    const Eigen::MatrixXd covariance = m_fit.covariance;
    const Eigen::Index m = scale.size();
    physics::Conditions conditions = m_conditions;
    conditions.continuumFluorescence = false;  // as lineParts
    // Every part's line against its standard, prepared once in the composition's elements: each
    // line's k-ratio is its intensity in the unknown over the standard's.
    std::unique_ptr<physics::MatrixCorrection> correction;
    std::vector<const FamilyPlan::Part*> lines;
    std::vector<physics::Zaf> zaf;
    physics::Composition last;
    for (int round = 0; round < kLineRatioRounds; ++round) {
        Eigen::VectorXd k;
        Eigen::MatrixXd cov;
        kRatios(k, cov);
        const Reported r = composition(k);
        physics::Composition c;
        const std::vector<const ElementPlan*> q = quantified();
        for (std::size_t i = 0; i < q.size() && i < r.fractions.size(); ++i)
            if (!(m_o.oxygen == OxygenMode::Stoichiometry && q[i]->z == kOxygen)) c[q[i]->z] = r.fractions[i];
        if (m_o.oxygen == OxygenMode::Stoichiometry && !r.fractions.empty()) c[kOxygen] = r.fractions.back();
        double total = 0.0, change = 0.0;
        for (const auto& [z, x] : c) total += std::max(x, 0.0);
        if (!(total > 0.0)) return;
        for (auto& [z, x] : c) {
            x = std::max(x, 0.0) / total;
            const auto it = last.find(z);
            change = std::max(change, std::abs(x - (it == last.end() ? 0.0 : it->second)));
        }
        if (change < kLineRatioTolerance) return;
        last = c;
        if (!correction) {
            std::vector<physics::XrayLine> xl;
            std::vector<physics::Composition> standards;
            std::vector<physics::Conditions> standardConditions;
            for (const ElementPlan& p : m_plan) {
                if (!c.count(p.z)) continue;
                for (const FamilyPlan& f : p.families)
                    for (const FamilyPlan::Part& part : f.parts) {
                        const QuantStandard& s = m_std[*p.standard];
                        xl.push_back(part.line);
                        standards.push_back(quant::compositionOf(s.composition));
                        standardConditions.push_back(quant::conditionsOf(s.spectrum, m_beam));
                        standardConditions.back().continuumFluorescence = false;
                        lines.push_back(&part);
                    }
            }
            std::vector<int> elements;
            for (const auto& [z, x] : c) elements.push_back(z);
            try {
                correction = std::make_unique<physics::MatrixCorrection>(xl, elements, conditions, standards, standardConditions);
            } catch (const physics::PhysicsError&) {
                return;  // a line the model cannot carry: the families stay as fitted
            }
        }
        std::vector<double> mass;
        for (int z : correction->elements()) mass.push_back(c.count(z) ? c.at(z) : 0.0);
        correction->corrections(mass, zaf);
        auto ratioOf = [&](const FamilyPlan::Part& part) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i] == &part) return zaf[i].k;
            return 0.0;
        };
        std::vector<Shape> deviations;
        std::vector<std::size_t> of;
        for (const ElementPlan& p : m_plan) {
            if (!c.count(p.z)) continue;
            for (const FamilyPlan& f : p.families) {
                if (f.parts.empty()) continue;
                std::vector<double> ratio(f.parts.size(), 0.0);
                bool known = true;
                for (std::size_t j = 0; j < f.parts.size() && known; ++j) {
                    ratio[j] = ratioOf(f.parts[j]);
                    known = ratio[j] > 0.0 && std::isfinite(ratio[j]);
                }
                if (!known) continue;
                Shape d;
                for (std::size_t j = 0; j < f.parts.size(); ++j)
                    addShape(d, f.parts[j].shape, ratio[j] / ratio[f.principalPart] - 1.0);
                deviations.push_back(std::move(d));
                of.push_back(f.column);
            }
        }
        if (deviations.empty()) return;
        m_deviations.clear();
        for (std::size_t d = 0; d < of.size(); ++d) m_deviations.emplace_back(of[d], deviations[d]);
        const Eigen::MatrixXd response = quant::fitResponse(m_axis, m_unknown, m_beam, m_columns, deviations);
        Eigen::MatrixXd a = Eigen::MatrixXd::Identity(m, m);
        for (std::size_t d = 0; d < of.size(); ++d)
            a.col(static_cast<Eigen::Index>(of[d])) += response.col(static_cast<Eigen::Index>(d));
        const Eigen::MatrixXd inverse = a.partialPivLu().solve(Eigen::MatrixXd::Identity(m, m));
        m_fit.scale = inverse * scale;
        m_fit.covariance = inverse * covariance * inverse.transpose();
    }
}

// The family as the model computes it: each line with its share of the
// family's counts (standardless: the physical model's detected intensity in
// COMPOSITION, the pure element when it holds no Z; else the catalogue's
// relative intensities) as a Gaussian of the detector's width with its
// escape peaks, filtered. Below kSoftEv incomplete charge collection moves
// and widens the lines a little: two more columns, the family's change with
// a shift and with a width of its soft lines, of zero area, let the fit
// follow it without changing the family's counts. HARD (standardless)
// receives the family's change with a shift of its lines from kSoftEv up and
// with the width law's noise term, which the analysis sums over the families
// into one shift and one resolution for all; DETECTED the family's detected
// intensity (standardless: its lines' sum).
std::vector<Shape> Quantifier::modelledColumns(const ElementPlan& p, int shell, const physics::Composition& composition,
                                               std::vector<Shape>* hard, double* detected) const {
    std::vector<std::pair<double, double>> lines;  // energy, share
    double total = 0.0;
    if (m_o.standardless) {
        const physics::Composition pure{{p.z, 1.0}};
        const physics::Composition& in = composition.count(p.z) ? composition : pure;
        for (const physics::XrayLine& l : physics::familyLines(p.z, shell)) {
            if (l.energyEv <= m_axis.energy(m_axis.first) || physics::edgeEnergyEv(p.z, l.subshell) >= m_beam) continue;
            const double i = detectedOr0(in, l, m_conditions);
            if (i > 0.0) lines.emplace_back(l.energyEv, i);
        }
    } else {
        for (const CatalogueLine& l : p.e->lines)
            if (l.shell == shell && l.excitationEv > 0.0 && l.excitationEv <= m_beam && l.intensity > 0)
                lines.emplace_back(static_cast<double>(l.energyEv), static_cast<double>(l.intensity));
    }
    for (const auto& l : lines) total += l.second;
    if (detected) *detected = total;
    std::vector<Shape> out;
    if (total <= 0.0) return {Shape{}};
    bool soft = false, hardLines = false;
    // The family with its soft lines (or its hard ones) moved by SHIFT (in FWHM) and widened by WIDTH.
    auto column = [&](double shift, double width, bool hardOnes = false) {
        std::vector<double> values(m_axis.channels, 0.0);
        auto add = [&](double ev, double share) {
            const bool moved = hardOnes ? ev >= kSoftEv : ev < kSoftEv;
            hardLines = hardLines || ev >= kSoftEv;
            const double fwhm = m_axis.fwhm(ev);
            // The hard lines widen as the detector's resolution does: WIDTH scales the width law's
            // noise term, FWHM(Mn Ka).
            const double f = m_r.resolution.fwhmMnKaEv;
            const double wider = hardOnes ? std::sqrt(std::max(fwhm * fwhm + (width * width - 1.0) * f * f, 0.25 * fwhm * fwhm))
                                          : fwhm * width;
            const Shape g = gaussianShape(m_axis, moved ? ev + shift * fwhm : ev, moved ? wider : fwhm);
            for (std::size_t k = 0; k < g.values.size(); ++k) values[g.start + k] += share * g.values[k];
        };
        for (const auto& [ev, i] : lines) {
            soft = soft || ev < kSoftEv;
            // Standardless, the scale counts the photons the crystal absorbed (the model's detected
            // intensity): those whose Si K-alpha escaped are missing from the line's peak.
            const std::vector<EscapeLine> escapes = escapeLines(catalogue(), m_o.detector, ev);
            double escaped = 0.0;
            if (m_o.standardless)
                for (const EscapeLine& esc : escapes) escaped += esc.fraction;
            add(ev, i / total * (1.0 - escaped));
            for (const EscapeLine& esc : escapes) add(ev - esc.shiftEv, i / total * esc.fraction);
        }
        return values;
    };
    auto shape = [&](const std::vector<double>& values) {
        std::size_t lo = 0, hi = values.size();
        while (lo < hi && values[lo] == 0.0) ++lo;
        while (hi > lo && values[hi - 1] == 0.0) --hi;
        Shape c;
        c.start = lo;
        c.values.assign(values.begin() + static_cast<std::ptrdiff_t>(lo), values.begin() + static_cast<std::ptrdiff_t>(hi));
        return m_filter->apply(c);
    };
    out.push_back(shape(column(0.0, 1.0)));
    if (hard) {
        hard->clear();
        if (hardLines) {
            std::vector<double> up = column(kShapeStepFwhm, 1.0, true), down = column(-kShapeStepFwhm, 1.0, true);
            for (std::size_t i = 0; i < up.size(); ++i) up[i] = 0.5 * (up[i] - down[i]);
            hard->push_back(shape(up));
            std::vector<double> wide = column(0.0, 1.0 + kShapeStepWidth, true), narrow = column(0.0, 1.0 - kShapeStepWidth, true);
            for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = 0.5 * (wide[i] - narrow[i]);
            hard->push_back(shape(wide));
        }
    }
    if (!soft) return out;
    std::vector<double> up = column(kShapeStepFwhm, 1.0), down = column(-kShapeStepFwhm, 1.0);
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = 0.5 * (up[i] - down[i]);
    out.push_back(shape(up));
    std::vector<double> wide = column(0.0, 1.0 + kShapeStepWidth), narrow = column(0.0, 1.0 - kShapeStepWidth);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = 0.5 * (wide[i] - narrow[i]);
    out.push_back(shape(wide));
    return out;
}

// The filter fit, its covariance with the standards' counting statistics beside the unknown's.
void Quantifier::fit() {
    m_fit = quant::filterFit(m_axis, *m_filter, m_unknown, m_beam, m_columns);
    std::vector<quant::MeasuredColumn> measured;
    for (const ElementPlan& p : m_plan)
        for (const FamilyPlan& f : p.families)
            if (f.measured) measured.push_back({f.column, *p.standard, f.measuredRois});
    if (measured.empty()) return;
    m_fit.covariance +=
        quant::referenceCovariance(m_axis, *m_filter, m_unknown, m_beam, m_columns, m_fit.scale, m_stdCounts, measured);
}

// The unknown's pile-up: the sums of its families' principal lines in
// proportion to the products of their counts (from a first fit with the
// model's references), one column of free amplitude. The standards' own sum
// peaks lie outside their regions and do not come along.
void Quantifier::addPileUp() {
    std::vector<Component> families;
    std::vector<Shape> columns;
    std::vector<std::size_t> familyColumn;  // each component's family's column in the fit
    for (const ElementPlan& p : m_plan)
        for (const FamilyPlan& f : p.families) {
            Component c = familyComponent(m_axis, catalogue(), *p.e, f.shell, m_beam, m_o.detector);
            if (c.peaks.empty()) continue;
            columns.push_back(m_filter->apply(c.column));
            families.push_back(std::move(c));
            familyColumn.push_back(f.column);
        }
    if (families.empty()) return;
    const quant::FitScales first = quant::filterFit(m_axis, *m_filter, m_unknown, m_beam, columns);
    std::vector<ComponentPeak> lines;
    std::vector<double> counts;
    std::vector<std::size_t> owner;
    for (std::size_t k = 0; k < families.size(); ++k) {
        const ComponentPeak* top = nullptr;
        for (const ComponentPeak& q : families[k].peaks)
            if (!q.escape && (!top || q.share > top->share)) top = &q;
        const double n = first.scale(static_cast<Eigen::Index>(k));
        if (!top || !(n > 0.0)) continue;
        lines.push_back(*top);
        counts.push_back(n * top->share);
        owner.push_back(familyColumn[k]);
    }
    const Component sum = sumComponent(m_axis, lines, counts);
    if (sum.column.values.empty()) return;
    // Standardless: each sum event took one count from both of its lines (two from a line summed
    // with itself), restored to them: per count of the sum column line i lost
    // 2 c_i sum_j c_j / sum_{i<=j} (2 - [i=j]) c_i c_j.
    if (m_o.standardless) {
        PileUp group;
        group.column = m_columns.size();
        double all = 0.0, pairs = 0.0;
        for (double c : counts) all += c;
        for (std::size_t i = 0; i < counts.size(); ++i)
            for (std::size_t j = i; j < counts.size(); ++j) pairs += counts[i] * counts[j] * (i == j ? 1.0 : 2.0);
        if (pairs > 0.0)
            for (std::size_t i = 0; i < counts.size(); ++i) group.lost[owner[i]] += 2.0 * counts[i] * all / pairs;
        m_pileUp.push_back(std::move(group));
    }
    m_columns.push_back(m_filter->apply(sum.column));
}

const FamilyPlan& quantFamily(const ElementPlan& p) {
    for (const FamilyPlan& f : p.families)
        if (f.shell == p.quantShell) return f;
    throw AnalysisError(p.e->symbol + ": no family to quantify");
}

physics::XrayLine quantLine(const ElementPlan& p) { return physics::findLine(p.z, principalLineName(*p.e, p.quantShell)); }

std::vector<const ElementPlan*> Quantifier::quantified() const {
    std::vector<const ElementPlan*> q;
    for (const ElementPlan& p : m_plan)
        if (p.quantified) q.push_back(&p);
    return q;
}

// A k-ratio is per unit dose. The standards' doses must be known alike (all
// with their probe current, or else all per live time); the unknown's dose
// is common to all its k-ratios, so without its current the composition is
// still right once normalised, provided the standards' currents are used.
void Quantifier::doses() {
    const std::vector<const ElementPlan*> q = quantified();
    m_standardsWithCurrent = true;
    m_standardsHaveDose = true;
    for (const ElementPlan* p : q)
        if (p->standard) {
            m_standardsWithCurrent = m_standardsWithCurrent && doseOf(m_std[*p->standard].spectrum, true).has_value();
            m_standardsHaveDose = m_standardsHaveDose && doseOf(m_std[*p->standard].spectrum, false).has_value();
        }
    m_withCurrent = doseOf(m_u, true).has_value() && (m_o.standardless || m_standardsWithCurrent);
    m_haveDose = doseOf(m_u, m_withCurrent).has_value() && (m_o.standardless || m_standardsHaveDose);
    m_r.perDose = m_withCurrent && m_haveDose;
    m_r.normalized = m_o.standardless || !m_r.perDose;
    if (m_o.standardless || m_r.perDose) return;
    if (m_standardsWithCurrent)
        m_r.notes.push_back("no probe current (#PROBECUR) or live time for the unknown: the standards' k-ratios are per "
                            "unit dose, the unknown's dose is not known, and the composition is normalised to 1");
    else
        m_r.notes.push_back(std::string("no probe current (#PROBECUR) for every standard: the k-ratios are per ") +
                            (m_standardsHaveDose ? "live time" : "spectrum") +
                            " only (the currents assumed equal) and the composition is normalised to 1");
}

// k-ratios of the quantified families (in their order) and their covariance:
// the fit's (the unknown's and the standards' counting statistics), scaled by the doses.
void Quantifier::kRatios(Eigen::VectorXd& k, Eigen::MatrixXd& cov) const {
    const std::vector<const ElementPlan*> q = quantified();
    const Eigen::Index n = static_cast<Eigen::Index>(q.size());
    k.resize(n);
    cov = Eigen::MatrixXd::Zero(n, n);
    std::vector<double> factor(q.size());
    const double doseU = m_haveDose ? *doseOf(m_u, m_withCurrent) : 1.0;
    // A standard's dose, with its current where every standard has one (the unknown's may not).
    const bool standardCurrent = m_withCurrent || m_standardsWithCurrent;
    const bool standardDose = m_haveDose || m_standardsWithCurrent || m_standardsHaveDose;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const ElementPlan& p = *q[i];
        if (m_o.standardless) {
            // The family's fitted counts are its lines' in the references' composition; the k-ratio
            // is that of its principal line against the pure element (uncoated, as the iteration's
            // virtual standard), per electron per steradian, times the electrons (nA s / e) and the
            // solid angle where they are known.
            const double electrons = m_withCurrent ? doseU * kNanoCoulombElectrons : doseU;
            factor[i] = p.principalPure > 0.0
                            ? p.principalShare / (electrons * m_u.solidAngleSr.value_or(1.0) * p.principalPure)
                            : 0.0;
        } else {
            factor[i] = (standardDose ? *doseOf(m_std[*p.standard].spectrum, standardCurrent) : 1.0) / doseU;
        }
    }
    // Each k-ratio as a combination of the fitted scales: its family's (standardless: with the counts
    // its principal line lost to the sum peaks, restored, as the model's photons count them too).
    const Eigen::Index columns = m_fit.scale.size();
    Eigen::MatrixXd weights = Eigen::MatrixXd::Zero(n, columns);
    for (std::size_t i = 0; i < q.size(); ++i) {
        const FamilyPlan& f = quantFamily(*q[i]);
        const Eigen::Index ii = static_cast<Eigen::Index>(i);
        weights(ii, static_cast<Eigen::Index>(f.column)) = factor[i];
        for (const PileUp& g : m_pileUp) {
            // A sum column fitted below 0 holds no pile-up (the noise of a spectrum without any).
            if (!(m_fit.scale(static_cast<Eigen::Index>(g.column)) > 0.0)) continue;
            const auto lost = g.lost.find(f.column);
            if (lost != g.lost.end()) weights(ii, static_cast<Eigen::Index>(g.column)) = factor[i] * lost->second;
        }
    }
    k = weights * m_fit.scale;
    cov = weights * m_fit.covariance * weights.transpose();
    // The doses' precision: the unknown's is common to every k-ratio, each
    // standard's to the k-ratios against it.
    if (!m_o.standardless && m_r.perDose && m_o.probeCurrentRelativeSigma) {
        const double r2 = *m_o.probeCurrentRelativeSigma * *m_o.probeCurrentRelativeSigma;
        for (std::size_t i = 0; i < q.size(); ++i)
            for (std::size_t j = 0; j < q.size(); ++j) {
                const double share = q[i]->standard == q[j]->standard ? 2.0 : 1.0;
                cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) +=
                    share * r2 * k(static_cast<Eigen::Index>(i)) * k(static_cast<Eigen::Index>(j));
            }
    }
}

// The composition of the k-ratios K through the matrix correction:
// unnormalised, or normalised when the analysis is.
// The composition iteration for the quantified lines against their
// standards (standardless: the pure elements, uncoated), prepared once.
// PRECISE: converged far below the Jacobian's step, so that its finite
// differences are not the iteration's noise; else to the model's tolerance.
const physics::CompositionSolver& Quantifier::solver(bool precise) const {
    std::unique_ptr<physics::CompositionSolver>& made = precise ? m_preciseSolver : m_solver;
    if (made) return *made;
    std::vector<physics::KRatioMeasurement> m;
    for (const ElementPlan* p : quantified()) {
        physics::KRatioMeasurement x;
        x.line = quantLine(*p);
        x.k = 1.0;
        if (!m_o.standardless) {
            const QuantStandard& s = m_std[*p->standard];
            x.standard = quant::compositionOf(s.composition);
            x.standardConditions = quant::conditionsOf(s.spectrum, m_beam);
            x.standardConditions.continuumFluorescence = m_o.continuumFluorescence;
        } else {
            x.standardConditions = m_conditions;
            x.standardConditions.coating = physics::Layer{};
        }
        m.push_back(std::move(x));
    }
    physics::IterationOptions io;
    io.oxygen = m_o.oxygen == OxygenMode::Stoichiometry ? physics::Oxygen::Stoichiometry : physics::Oxygen::Measured;
    if (precise) io.tolerance = kSolverTolerance;
    made = std::make_unique<physics::CompositionSolver>(m, m_conditions, io);
    return *made;
}

// The composition of the k-ratios K through the matrix correction:
// unnormalised, or normalised when the analysis is.
Reported Quantifier::composition(const Eigen::VectorXd& k, bool precise) const {
    const std::size_t n = static_cast<std::size_t>(k.size());
    std::vector<double> kv(n), sigma(n, 0.0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        kv[i] = std::max(k(static_cast<Eigen::Index>(i)), 0.0);
        any = any || kv[i] > 0.0;
    }
    Reported r;
    if (!any) {
        r.fractions.assign(n + (m_o.oxygen == OxygenMode::Stoichiometry ? 1 : 0), 0.0);
        return r;
    }
    const physics::CompositionResult c = solver(precise).solve(kv, sigma);
    for (const physics::ElementResult& e : c.elements) r.fractions.push_back(e.massFraction);
    r.total = c.analyticalTotal;
    r.iterations = c.iterations;
    if (m_r.normalized && r.total > 0.0)
        for (double& v : r.fractions) v /= r.total;
    return r;
}

void Quantifier::correct() {
    const std::vector<const ElementPlan*> q = quantified();
    if (q.empty()) throw AnalysisError("no element to quantify");
    const std::size_t n = q.size();
    Eigen::VectorXd k;
    Eigen::MatrixXd cov;
    kRatios(k, cov);
    // Standardless k-ratios have the scale of the dose and solid angle, known
    // or not: the iteration runs on them scaled to a sum of 1.
    double scale = 1.0;
    if (m_o.standardless) {
        double sum = 0.0;
        for (Eigen::Index i = 0; i < k.size(); ++i) sum += std::max(k(i), 0.0);
        if (sum > 0.0) scale = 1.0 / sum;
    }
    const Reported base = composition(k * scale);
    m_r.iterations = base.iterations;
    const bool absolute = !m_o.standardless || (m_r.perDose && m_u.solidAngleSr);
    m_r.analyticalTotal = absolute ? base.total / scale : std::nan("");
    if (m_o.standardless && !absolute)
        m_r.notes.push_back(std::string("no ") + (m_r.perDose ? "solid angle (#SOLIDANGLE)" : "probe current (#PROBECUR)") +
                            ": the raw analytical total is not known");
    const std::size_t out = base.fractions.size();
    // sigma of the results from the k-ratios' covariance, through the correction.
    Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(out), static_cast<Eigen::Index>(n));
    const Reported precise = composition(k * scale, true);
    for (std::size_t j = 0; j < n; ++j) {
        Eigen::VectorXd moved = k * scale;
        const double h = std::max(kJacobianStep * std::abs(moved(static_cast<Eigen::Index>(j))), 1e-6);
        moved(static_cast<Eigen::Index>(j)) += h;
        const Reported r = composition(moved, true);
        for (std::size_t i = 0; i < out && i < r.fractions.size(); ++i)
            jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = (r.fractions[i] - precise.fractions[i]) / h;
    }
    const Eigen::MatrixXd covC = jacobian * (cov * scale * scale) * jacobian.transpose();

    double total = 0.0, moles = 0.0;
    for (double v : base.fractions) total += v;
    // The normalised fractions n = C / sum(C): dn_i/dC_j = (delta_ij - n_i) / sum(C).
    Eigen::MatrixXd normalize = Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(out), static_cast<Eigen::Index>(out));
    for (std::size_t i = 0; i < out; ++i)
        for (std::size_t j = 0; j < out; ++j)
            normalize(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) -= total > 0.0 ? base.fractions[i] / total : 0.0;
    if (total > 0.0) normalize /= total;
    const Eigen::MatrixXd covN = normalize * covC * normalize.transpose();
    std::vector<int> zs;
    for (const ElementPlan* p : q)
        if (!(m_o.oxygen == OxygenMode::Stoichiometry && p->z == kOxygen)) zs.push_back(p->z);
    if (m_o.oxygen == OxygenMode::Stoichiometry) zs.push_back(kOxygen);
    for (std::size_t i = 0; i < out; ++i) moles += base.fractions[i] / physics::atomicWeight(zs[i]);
    for (std::size_t i = 0; i < out; ++i) {
        QuantElement e;
        e.z = zs[i];
        e.symbol = catalogue().element(e.z)->symbol;
        e.byStoichiometry = i >= n;
        if (!e.byStoichiometry) {
            e.line = principalLineName(*q[i]->e, q[i]->quantShell);
            e.kRatio = k(static_cast<Eigen::Index>(i)) * (m_o.standardless && !absolute ? scale : 1.0);
            e.kRatioSigma = std::sqrt(std::max(cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)), 0.0)) *
                            (m_o.standardless && !absolute ? scale : 1.0);
            if (q[i]->standard) e.standard = m_std[*q[i]->standard].name;
        }
        e.massFraction = base.fractions[i];
        e.massFractionSigma = std::sqrt(std::max(covC(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)), 0.0));
        e.normalizedMassFraction = total > 0.0 ? base.fractions[i] / total : 0.0;
        e.normalizedMassFractionSigma =
            std::sqrt(std::max(covN(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)), 0.0));
        e.atomicFraction = moles > 0.0 ? base.fractions[i] / physics::atomicWeight(zs[i]) / moles : 0.0;
        m_r.elements.push_back(e);
    }
    std::sort(m_r.elements.begin(), m_r.elements.end(), [](const QuantElement& a, const QuantElement& b) { return a.z < b.z; });
    for (const ElementPlan& p : m_plan)
        if (!p.quantified && !(m_o.oxygen == OxygenMode::Stoichiometry && p.z == kOxygen))
            m_r.skipped.push_back({p.z, p.e->symbol, p.skipReason});
    // Measured oxygen against the oxygen its cations bind: what an analyst checks first on an oxide.
    if (m_o.standardless && m_o.oxygen == OxygenMode::Measured) {
        physics::Composition cations;
        double oxygen = 0.0;
        for (const QuantElement& e : m_r.elements) {
            if (e.z == kOxygen) oxygen = e.massFraction;
            else cations[e.z] = e.massFraction;
        }
        const double bound = cations.empty() ? 0.0 : physics::oxygenByStoichiometry(cations);
        if (oxygen > 0.0 && bound > 0.0) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "oxygen measured is %.2f times what the cations bind at their default valences (above 1: "
                          "hydroxyl, water or higher valences; off 1 in an anhydrous oxide: a rough or particulate "
                          "specimen, or the detector's soft-line efficiency)",
                          oxygen / bound);
            m_r.notes.emplace_back(text);
        }
    }
    if (m_detectorShape && *m_detectorShape + 1 < static_cast<std::size_t>(m_fit.scale.size())) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the lines from %.0f eV up fitted as with a resolution %+.1f %% off the one measured and %+.2f "
                      "FWHM off their places",
                      kSoftEv, 100.0 * kShapeStepWidth * m_fit.scale(static_cast<Eigen::Index>(*m_detectorShape + 1)),
                      kShapeStepFwhm * m_fit.scale(static_cast<Eigen::Index>(*m_detectorShape)));
        m_r.notes.emplace_back(text);
    }
    if (m_o.standardless && !m_pileUp.empty()) {
        double sums = 0.0, lines = 0.0;
        for (const PileUp& g : m_pileUp) sums += std::max(0.0, m_fit.scale(static_cast<Eigen::Index>(g.column)));
        for (const ElementPlan& p : m_plan)
            for (const FamilyPlan& f : p.families) lines += m_fit.scale(static_cast<Eigen::Index>(f.column));
        char text[160];
        std::snprintf(text, sizeof text, "pile-up: the sum peaks hold %.2f %% of the lines' counts, restored to their lines",
                      lines > 0.0 ? 100.0 * sums / lines : 0.0);
        m_r.notes.emplace_back(text);
    }
    if (m_o.standardless)
        m_r.notes.push_back("standardless: references computed from the model; the composition is normalised to 1");
}

// Standardless: the principal line's share of its family's detected photons in
// the composition the references were made in (the pure element before the
// first estimate), and the pure element's own, once.
void Quantifier::referenceShares() {
    physics::Conditions bare = m_conditions;
    bare.coating = physics::Layer{};
    for (ElementPlan& p : m_plan) {
        if (!p.quantified) continue;
        const physics::Composition one{{p.z, 1.0}};
        const physics::Composition& in = m_estimate.count(p.z) ? m_estimate : one;
        const physics::XrayLine principal = quantLine(p);
        const FamilyPlan& f = quantFamily(p);
        if (!(p.principalPure > 0.0)) p.principalPure = detectedOr0(one, principal, bare);
        p.principalShare = f.detected > 0.0 ? detectedOr0(in, principal, m_conditions) / f.detected : 0.0;
    }
}

// Standardless: the references' widths follow the resolution measured on the
// unknown and the width law, their places its calibration; the filter fit
// of a Gaussian of the wrong width misses its counts (1 % per 1 % of width).
// One shift and one resolution for every hard line of the modelled families
// (their changes weighed by the families' last fitted counts, zero area each)
// let the fit find the detector's own, as the soft lines' columns do theirs.
void Quantifier::detectorShape() {
    std::vector<std::vector<double>> sums(2, std::vector<double>(m_axis.channels, 0.0));
    bool any = false;
    for (const ElementPlan& p : m_plan)
        for (const FamilyPlan& f : p.families) {
            if (f.hard.size() != 2 || f.column >= static_cast<std::size_t>(m_fit.scale.size())) continue;
            const double n = m_fit.scale(static_cast<Eigen::Index>(f.column));
            if (!(n > 0.0)) continue;
            for (std::size_t k = 0; k < 2; ++k)
                for (std::size_t i = 0; i < f.hard[k].values.size(); ++i) sums[k][f.hard[k].start + i] += n * f.hard[k].values[i];
            any = true;
        }
    if (!any) return;
    for (std::size_t k = 0; k < 2; ++k) {
        std::size_t lo = 0, hi = sums[k].size();
        while (lo < hi && sums[k][lo] == 0.0) ++lo;
        while (hi > lo && sums[k][hi - 1] == 0.0) --hi;
        Shape c;
        c.start = lo;
        c.values.assign(sums[k].begin() + static_cast<std::ptrdiff_t>(lo), sums[k].begin() + static_cast<std::ptrdiff_t>(hi));
        if (!m_detectorShape) m_detectorShape = m_columns.size();
        const std::size_t at = *m_detectorShape + k;
        if (at < m_columns.size()) m_columns[at] = std::move(c);
        else m_columns.push_back(std::move(c));
    }
}

// Standardless: the computed references depend on the composition (the
// lines' ratios within each family follow its absorption), so the fit and
// the correction alternate until the composition holds still.
void Quantifier::iterateStandardless() {
    physics::Composition estimate;
    for (int round = 0; round < kStandardlessRounds; ++round) {
        if (round > 0) {
            m_estimate = estimate;
            for (ElementPlan& p : m_plan)
                for (FamilyPlan& f : p.families) {
                    std::vector<Shape> c = modelledColumns(p, f.shell, estimate, &f.hard, &f.detected);
                    for (std::size_t j = 0; j < c.size() && j < f.columns; ++j) m_columns[f.column + j] = std::move(c[j]);
                }
            detectorShape();
            referenceShares();
        }
        fit();
        Eigen::VectorXd k;
        Eigen::MatrixXd cov;
        kRatios(k, cov);
        double sum = 0.0;
        for (Eigen::Index i = 0; i < k.size(); ++i) sum += std::max(k(i), 0.0);
        if (!(sum > 0.0)) return;
        const Reported r = composition(k / sum);
        physics::Composition next;
        const std::vector<const ElementPlan*> q = quantified();
        for (std::size_t i = 0; i < q.size() && i < r.fractions.size(); ++i)
            if (!(m_o.oxygen == OxygenMode::Stoichiometry && q[i]->z == kOxygen)) next[q[i]->z] = r.fractions[i];
        if (m_o.oxygen == OxygenMode::Stoichiometry && !r.fractions.empty()) next[kOxygen] = r.fractions.back();
        double change = 0.0;
        for (const auto& [z, c] : next) {
            const auto it = estimate.find(z);
            change = std::max(change, std::abs(c - (it == estimate.end() ? 0.0 : it->second)));
        }
        estimate = next;
        if (change < kStandardlessTolerance) return;
    }
}

Quantification Quantifier::run() {
    prepare();
    chooseElements();
    if (m_o.standardless) deadLayerFromSpectrum();
    planReferences();
    if (m_o.standardless) referenceShares();
    addPileUp();
    doses();
    if (m_o.standardless) iterateStandardless();
    else {
        fit();
        lineRatios();
        for (int round = 0; round < kAlignRounds && alignStandards(); ++round) {
            fit();
            lineRatios();
        }
        noteAlignment();
    }
    correct();
    return m_r;
}

}  // namespace

Quantification quantify(const Spectrum& unknown, const std::vector<QuantStandard>& standards, const QuantOptions& options) {
    const std::optional<double> beam = options.beamEv ? options.beamEv : unknown.beamEv;
    if (!beam) throw AnalysisError("no beam energy: the spectrum gives none and none was given");
    if (!(*beam > 0.0) || !std::isfinite(*beam)) throw AnalysisError("the beam energy must be above 0 eV");
    if (options.resolutionEv && !(*options.resolutionEv > 0.0 && *options.resolutionEv <= 1000.0))
        throw AnalysisError("the resolution at Mn Ka must lie above 0 and up to 1000 eV");
    if (unknown.size() < 16 || !(unknown.evPerChannel > 0.0))
        throw AnalysisError("the unknown's spectrum has too few channels to quantify");
    for (const std::vector<int>* list : {&options.elements, &options.exclude})
        for (int z : *list)
            if (!catalogue().element(z)) throw AnalysisError("element " + std::to_string(z) + " is not in the catalogue");
    if (options.coating && !(std::isfinite(options.coating->second) && options.coating->second >= 0.0))
        throw AnalysisError("the coat's thickness must be a number of nm from 0 up");
    if (options.probeCurrentRelativeSigma &&
        !(std::isfinite(*options.probeCurrentRelativeSigma) && *options.probeCurrentRelativeSigma >= 0.0 &&
          *options.probeCurrentRelativeSigma < 1.0))
        throw AnalysisError("the probe current's relative sigma must lie from 0 up to below 1");
    if (options.deadLayerNm && !(std::isfinite(*options.deadLayerNm) && *options.deadLayerNm >= 0.0 && *options.deadLayerNm <= 10000.0))
        throw AnalysisError("the detector's dead layer must be a thickness from 0 to 10000 nm");
    if (options.coating && elementZ(options.coating->first) == 0)
        throw AnalysisError("the coat's element \"" + options.coating->first + "\" is not an element");
    if (!options.standardless) {
        if (standards.empty()) throw AnalysisError("no standard: give at least one, or ask for a standardless analysis");
        for (const QuantStandard& s : standards) checkStandard(unknown, s, *beam);
    }
    Quantifier q(unknown, standards, options, *beam);
    try {
        return q.run();
    } catch (const physics::PhysicsError& e) {
        throw AnalysisError(e.what());
    }
}

}  // namespace velmarin::analysis


// quantify.cpp - from an unknown's spectrum to its composition: the elements
// and their families, a reference for each (a standard's measured spectrum
// or the model's), the filter fit, k-ratios per unit dose and the matrix
// correction with the sigma of each result.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "catalogue.h"
#include "model.h"
#include "quant/correction.h"
#include "quant/filter_fit.h"
#include "velmarin/quant.h"

namespace velmarin::analysis {
namespace {

using quant::Roi;

constexpr double kDefaultFwhmEv = 130.0;  // when the unknown shows no isolated peak to measure it on
constexpr int kOxygen = 8;
// A family is quantified where the beam excites it at least this overvoltage
// (K first, then L, then M): below it the ionization rises so steeply with
// energy that a small error of the beam energy moves the result.
constexpr double kQuantOvervoltage = 1.5;
// A standard and the unknown share the energy calibration within these.
constexpr double kCalibrationTolerance = 1e-3;  // of the channel width, relative
constexpr double kOffsetToleranceChannels = 0.5;
constexpr double kBeamTolerance = 0.01;  // relative
// Finite-difference step of the k-ratios for the sigma of the mass fractions, relative.
constexpr double kJacobianStep = 1e-4;

struct FamilyPlan {
    int shell = 0;
    std::vector<Roi> rois;
    bool measured = false;      // from the element's standard
    std::size_t column = 0;     // in the fit
    double standardVariance = 0.0;  // relative variance of the standard's intensity (measured)
};

struct ElementPlan {
    int z = 0;
    const CatalogueElement* e = nullptr;
    bool quantified = false;  // else fitted only (excluded, oxygen by stoichiometry, no standard)
    std::string skipReason;
    int quantShell = -1;
    std::optional<std::size_t> standard;
    std::vector<FamilyPlan> families;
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

// Whether the standard S gives a clean reference of E's family over ROIS:
// its other elements (and its coat) add little there.
bool cleanIn(const Axis& axis, const QuantStandard& s, const CatalogueElement& e, const std::vector<Roi>& rois,
             double beamEv, Detector detector) {
    double own = 0.0, others = 0.0;
    for (const auto& [other, fraction] : elementsOf(s)) {
        if (other->z == e.z) {
            own += fraction;
            continue;
        }
        for (int shell = 0; shell < 3; ++shell)
            others += fraction * quant::overlap(axis, catalogue(), rois, *other, shell, beamEv, detector);
    }
    return others <= kInterferenceShare * own;
}

std::optional<double> doseOf(const Spectrum& s, bool withCurrent) {
    if (!s.liveTimeS || !(*s.liveTimeS > 0.0)) return std::nullopt;
    if (!withCurrent) return *s.liveTimeS;
    if (!s.probeCurrentNa || !(*s.probeCurrentNa > 0.0)) return std::nullopt;
    return *s.liveTimeS * *s.probeCurrentNa;
}

void checkStandard(const Spectrum& unknown, const QuantStandard& s, double beamEv) {
    const Spectrum& x = s.spectrum;
    if (s.composition.empty())
        throw AnalysisError("standard " + s.name + ": no composition (give FILE=COMPOSITION, or a file with ##D2STDCMP)");
    if (x.size() != unknown.size() ||
        std::abs(x.evPerChannel - unknown.evPerChannel) > kCalibrationTolerance * unknown.evPerChannel ||
        std::abs(x.offsetEv - unknown.offsetEv) > kOffsetToleranceChannels * unknown.evPerChannel)
        throw AnalysisError("standard " + s.name + ": its channels (" + std::to_string(x.size()) + " of " +
                            std::to_string(x.evPerChannel) + " eV from " + std::to_string(x.offsetEv) +
                            " eV) are not the unknown's (" + std::to_string(unknown.size()) + " of " +
                            std::to_string(unknown.evPerChannel) + " eV from " + std::to_string(unknown.offsetEv) +
                            " eV)");
    if (x.beamEv && std::abs(*x.beamEv - beamEv) > kBeamTolerance * beamEv)
        throw AnalysisError("standard " + s.name + ": measured at " + std::to_string(*x.beamEv / 1000.0) +
                            " kV, the unknown at " + std::to_string(beamEv / 1000.0) + " kV");
    for (const ElementMassFraction& m : s.composition)
        if (elementZ(m.symbol) == 0) throw AnalysisError("standard " + s.name + ": \"" + m.symbol + "\" is not an element");
}

class Quantifier {
public:
    Quantifier(const Spectrum& unknown, const std::vector<QuantStandard>& standards, const QuantOptions& o, double beamEv)
        : m_u(unknown), m_std(standards), m_o(o), m_beam(beamEv) {}

    Quantification run();

private:
    void prepare();
    void chooseElements();
    void planReferences();
    void fit();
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
    std::vector<ElementPlan> m_plan;
    std::vector<Shape> m_columns;
    quant::FitScales m_fit;
    quant::Measurement m_measurement;
};

void Quantifier::prepare() {
    m_r.method = m_o.standardless ? "standardless" : "standards";
    m_r.beamEv = m_beam;
    m_r.takeoffDeg = quant::takeoffDeg(m_u);
    m_r.certified = m_u.composition;
    m_measurement = {m_beam, m_r.takeoffDeg, m_u.coating};
    const double cutoff = findLowCutoff(m_u);
    const double firstChannel = std::ceil(m_u.channelOf(cutoff));
    const std::size_t n = m_u.size();
    const std::size_t first = firstChannel <= 0.0 ? 0 : std::min(n, static_cast<std::size_t>(firstChannel));
    // The resolution sets the filter's widths, which must not move from one
    // unknown to the next: it is measured on the unknown and the standards
    // together (one detector, one calibration), many more counts than one has.
    Spectrum all = m_u;
    if (!m_o.standardless)
        for (const QuantStandard& s : m_std)
            for (std::size_t i = 0; i < n; ++i) all.counts[i] += s.spectrum.counts[i];
    if (m_o.resolutionEv) m_r.resolution = {*m_o.resolutionEv, ResolutionSource::Given, 0};
    else if (const std::optional<Resolution> e = estimateResolution(all, first)) m_r.resolution = *e;
    else m_r.resolution = {kDefaultFwhmEv, ResolutionSource::Default, 0};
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
        for (int shell : shells)
            p.families.push_back({shell, quant::familyRois(m_axis, catalogue(), *p.e, shell, m_beam, m_o.detector)});
        p.quantShell = quantifiedShell(*p.e, shells, m_beam);
        if (p.quantified && p.quantShell < 0) {
            if (named) throw AnalysisError(p.e->symbol + ": no line of it in the analysed range at this beam energy");
            p.quantified = false;
            p.skipReason = "no line in range";
        }
    }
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
            if (q && !cleanIn(m_axis, m_std[i], *p.e, q->rois, m_beam, m_o.detector)) continue;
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
            if (p.standard && cleanIn(m_axis, m_std[*p.standard], *p.e, f.rois, m_beam, m_o.detector) && !f.rois.empty()) {
                quant::Filtered& s = m_standards[*p.standard];
                if (s.counts.empty()) s = quant::filterSpectrum(*m_filter, m_std[*p.standard].spectrum.counts);
                f.measured = true;
                m_columns.push_back(quant::restrictTo(s.filtered, f.rois));
                // The standard's own counting statistics: its fit to itself.
                const quant::FitScales self =
                    quant::filterFit(m_axis, *m_filter, s, m_beam, std::vector<Shape>{m_columns.back()});
                f.standardVariance = self.covariance(0, 0);
            } else {
                const Component c = familyComponent(m_axis, catalogue(), *p.e, f.shell, m_beam, m_o.detector);
                m_columns.push_back(m_filter->apply(c.column));
            }
        }
    }
}

void Quantifier::fit() { m_fit = quant::filterFit(m_axis, *m_filter, m_unknown, m_beam, m_columns); }

// The reported mass fractions of K (the quantified elements' k-ratios, in
// plan order) and, by stoichiometry, oxygen's last; normalised when the
// analysis is.
struct Reported {
    std::vector<double> fractions;
    double total = 0.0;
    int iterations = 0;
};

void Quantifier::correct() {
    std::vector<const ElementPlan*> q;
    for (const ElementPlan& p : m_plan)
        if (p.quantified) q.push_back(&p);
    if (q.empty()) throw AnalysisError("no element to quantify");
    const std::size_t n = q.size();
    // Doses: live time x probe current of every spectrum used, else live time alone.
    bool withCurrent = doseOf(m_u, true).has_value();
    for (const ElementPlan* p : q)
        if (p->standard && !doseOf(m_std[*p->standard].spectrum, true)) withCurrent = false;
    bool haveDose = doseOf(m_u, withCurrent).has_value();
    for (const ElementPlan* p : q)
        if (p->standard && !doseOf(m_std[*p->standard].spectrum, withCurrent)) haveDose = false;
    m_r.perDose = withCurrent && haveDose;
    m_r.normalized = m_o.standardless || !m_r.perDose;
    if (!m_o.standardless && !m_r.perDose)
        m_r.notes.push_back(std::string("no probe current (#PROBECUR) for every spectrum: the k-ratios are per ") +
                            (haveDose ? "live time" : "spectrum") + " only and the composition is normalised to 1");

    // k-ratios and their covariance.
    std::vector<quant::KRatio> kr(n);
    Eigen::VectorXd k(static_cast<Eigen::Index>(n));
    Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    std::vector<double> factor(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ElementPlan& p = *q[i];
        const FamilyPlan* f = nullptr;
        for (const FamilyPlan& x : p.families)
            if (x.shell == p.quantShell) f = &x;
        kr[i].z = p.z;
        kr[i].shell = p.quantShell;
        double doseU = haveDose ? *doseOf(m_u, withCurrent) : 1.0;
        if (m_o.standardless) {
            const quant::FamilyEmission e = quant::pureEmission(p.z, p.quantShell, m_measurement, m_u);
            const double solidAngle = m_u.solidAngleSr.value_or(1.0);
            // Electrons: nA x s / (e in nC); live time alone without a current.
            const double electrons = withCurrent ? doseU * 1e-9 / 1.602176634e-19 : doseU;
            factor[i] = e.photonsPerElectronSr > 0.0 ? 1.0 / (electrons * solidAngle * e.photonsPerElectronSr) : 0.0;
            kr[i].standard = {{p.e->symbol, 1.0}};
        } else {
            const QuantStandard& s = m_std[*p.standard];
            factor[i] = (haveDose ? *doseOf(s.spectrum, withCurrent) : 1.0) / doseU;
            kr[i].standard = s.composition;
            kr[i].standardMeasurement = {m_beam, quant::takeoffDeg(s.spectrum), s.spectrum.coating};
        }
        const Eigen::Index c = static_cast<Eigen::Index>(f->column);
        k(static_cast<Eigen::Index>(i)) = factor[i] * m_fit.scale(c);
        kr[i].k = k(static_cast<Eigen::Index>(i));
        for (std::size_t j = 0; j < n; ++j) {
            const FamilyPlan* g = nullptr;
            for (const FamilyPlan& x : q[j]->families)
                if (x.shell == q[j]->quantShell) g = &x;
            cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                factor[i] * factor[j] * m_fit.covariance(c, static_cast<Eigen::Index>(g->column));
        }
        cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) += kr[i].k * kr[i].k * f->standardVariance;
    }

    const bool stoichiometry = m_o.oxygen == OxygenMode::Stoichiometry;
    auto reported = [&](const Eigen::VectorXd& kv) {
        std::vector<quant::KRatio> x = kr;
        for (std::size_t i = 0; i < n; ++i) x[i].k = std::max(kv(static_cast<Eigen::Index>(i)), 0.0);
        const quant::Corrected c = quant::compositionFromKRatios(x, m_measurement, m_o.oxygen);
        Reported r;
        r.fractions = c.massFractions;
        if (stoichiometry) r.fractions.push_back(c.oxygen);
        for (double v : r.fractions) r.total += v;
        r.iterations = c.iterations;
        if (m_r.normalized && r.total > 0.0)
            for (double& v : r.fractions) v /= r.total;
        return r;
    };
    const Reported base = reported(k);
    m_r.iterations = base.iterations;
    m_r.analyticalTotal = base.total;
    const std::size_t out = base.fractions.size();
    Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(out), static_cast<Eigen::Index>(n));
    for (std::size_t j = 0; j < n; ++j) {
        Eigen::VectorXd moved = k;
        const double h = std::max(kJacobianStep * std::abs(k(static_cast<Eigen::Index>(j))), 1e-9);
        moved(static_cast<Eigen::Index>(j)) += h;
        const Reported r = reported(moved);
        for (std::size_t i = 0; i < out; ++i)
            jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = (r.fractions[i] - base.fractions[i]) / h;
    }
    const Eigen::MatrixXd covC = jacobian * cov * jacobian.transpose();

    // Normalised mass fractions and atomic fractions.
    double total = 0.0, moles = 0.0;
    for (double v : base.fractions) total += v;
    std::vector<int> zs;
    for (const ElementPlan* p : q) zs.push_back(p->z);
    if (stoichiometry) zs.push_back(kOxygen);
    for (std::size_t i = 0; i < out; ++i) moles += base.fractions[i] / quant::atomicWeight(zs[i]);
    for (std::size_t i = 0; i < out; ++i) {
        QuantElement e;
        e.z = zs[i];
        e.symbol = catalogue().element(e.z)->symbol;
        e.byStoichiometry = i >= n;
        if (!e.byStoichiometry) {
            e.line = principalLineName(*q[i]->e, q[i]->quantShell);
            e.kRatio = kr[i].k;
            e.kRatioSigma = std::sqrt(std::max(cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)), 0.0));
            if (q[i]->standard) e.standard = m_std[*q[i]->standard].name;
        }
        e.massFraction = base.fractions[i];
        e.massFractionSigma = std::sqrt(std::max(covC(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)), 0.0));
        e.normalizedMassFraction = total > 0.0 ? base.fractions[i] / total : 0.0;
        e.atomicFraction = moles > 0.0 ? base.fractions[i] / quant::atomicWeight(zs[i]) / moles : 0.0;
        m_r.elements.push_back(e);
    }
    std::sort(m_r.elements.begin(), m_r.elements.end(), [](const QuantElement& a, const QuantElement& b) { return a.z < b.z; });
    for (const ElementPlan& p : m_plan)
        if (!p.quantified && !(stoichiometry && p.z == kOxygen)) m_r.skipped.push_back({p.z, p.e->symbol, p.skipReason});
    if (m_o.standardless)
        m_r.notes.push_back("standardless: references computed from the model; the composition is normalised to 1");
}

Quantification Quantifier::run() {
    prepare();
    chooseElements();
    planReferences();
    fit();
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
    if (!options.standardless) {
        if (standards.empty()) throw AnalysisError("no standard: give at least one, or ask for a standardless analysis");
        for (const QuantStandard& s : standards) checkStandard(unknown, s, *beam);
    }
    Quantifier q(unknown, standards, options, *beam);
    return q.run();
}

}  // namespace velmarin::analysis


// identify.cpp - which elements explain the spectrum's peaks: the smallest set
// of line families (with their escape peaks), pile-up sums and the detector's
// own fluorescence whose non-negative fit leaves no significant peak.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "catalogue.h"
#include "velmarin/constants.h"
#include "model.h"
#include "core/image_format.h"
#include "velmarin/analysis.h"
#include "velmarin/limits.h"

namespace velmarin::analysis {
namespace {

constexpr double kMaxFwhmEv = 1000.0;
// Uncertainty of the continuum estimate, as a fraction of it per channel: at
// millions of counts, SNIP's small bias would otherwise make peaks of the continuum.
constexpr double kBackgroundUncertainty = 0.02;
// Uncertainty of the model's peak shapes (catalogue ratios within a family,
// incomplete charge collection, calibration): a residual within this fraction
// of an explained peak is not another element.
constexpr double kShapeUncertainty = 0.25;
// A candidate line explains a residual peak within this many FWHM.
constexpr double kMatchFwhm = 0.5;
// A candidate must explain this share of what a free Gaussian at the peak would.
constexpr double kExplainedShare = 0.5;
// A simpler explanation (an artefact, a family of an element already found)
// wins over a new element when it explains this share of what the new one does.
constexpr double kSimplerShare = 0.8;
// A companion line predicted above the detection limit must show, above the
// limit, with at least this share of its predicted counts: absorption,
// overvoltage and the detector's efficiency move the ratios by factors of a
// few, an absent line leaves next to nothing.
constexpr double kCompanionShare = 0.1;
// The higher family (K for an L line, L for an M line) must be found when
// the beam excites it at least this overvoltage.
constexpr double kRequiredOvervoltage = 1.25;
// Internal fluorescence: at most this fraction of the photons absorbed above
// the detector's K edge shows as its K-alpha (in Si detectors of the order of
// a per cent, an apparent fraction of a per cent of silicon).
constexpr double kFluorescenceShare = 0.02;
// Lines taken into the pile-up model: the strongest few.
constexpr std::size_t kSumParents = 8;
constexpr int kMaxRounds = 60;
// Candidates fitted in full for one peak, after screening (simple ones always).
constexpr std::size_t kScreened = 8;

// An L or M family below this energy has its lines fitted each with its own
// amplitude once its element is found: self-absorption at the element's own
// L (M) edges and the detector window change the ratios between its lines by
// factors of several (Ti L-alpha, at Ti's L3 edge, is weaker than Ti L-l).
constexpr double kFreeRatiosBelowEv = 1000.0;
// Lines nearer than this many FWHM are one peak to the fit.
constexpr double kMergeFwhm = 0.25;
// A family fitted whole may have its lines below 1 keV up to this many FWHM
// off their catalogue energies (the calibration's offset either way, and
// incomplete charge collection near the entrance, which loses part of the
// charge and moves soft lines down) and up to this share wider or narrower
// than the detector's law: within what the fit cannot tell from one peak,
// and the shape uncertainty.
constexpr double kShapeShiftFwhm = kMergeFwhm;
constexpr double kShapeWidth = kShapeUncertainty;
// Incomplete charge collection near the entrance puts at most this share of
// a line's counts into its low-energy tail (of the order of a per cent for
// a good detector above 1 keV, more for the softest lines).
constexpr double kMaxTailShare = 0.03;
// A lower family (L under K, M under L) carries at most this many times the
// counts of the higher one when the beam excites both well.
constexpr double kLowerFamilyRatio = 10.0;

// Probability that a standard normal variable exceeds Z.
double upperTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// The significance a single peak needs so that, over TRIALS independent
// places where it could have been, noise reaches it no more often than the
// threshold SIGMA allows at one place: Q(t) = Q(sigma) / trials.
double lookElsewhereSigma(double sigma, double trials) {
    if (!(trials > 1.0)) return sigma;
    const double target = upperTail(sigma) / trials;
    double lo = sigma, hi = sigma + 10.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (upperTail(mid) > target ? lo : hi) = mid;
    }
    return hi;
}

// The strong-line rule (constants.h) against the family's strongest: the
// catalogue scales most families to 1000, not those without their principal line.
bool isStrong(const CatalogueElement& e, const CatalogueLine& line) {
    int strongest = 0;
    for (const CatalogueLine& l : e.lines)
        if (l.shell == line.shell) strongest = std::max(strongest, l.intensity);
    return isStrongLine(line.intensity, strongest);
}

// Elements without a stable or long-lived isotope: technetium, promethium,
// polonium to actinium, protactinium, and neptunium onwards.
bool isUnstable(int z) { return z == 43 || z == 61 || (z >= 84 && z <= 89) || z == 91 || z >= 93; }

// An artefact whose fitted counts reach the threshold.
Artefact detectedArtefact(ArtefactKind kind, const std::string& name, int parentZ, const std::string& parentLine,
                          int partnerZ, const std::string& partnerLine, double energyEv, double counts,
                          double significance) {
    Artefact art;
    art.kind = kind;
    art.name = name;
    art.parentZ = parentZ;
    art.parentLine = parentLine;
    art.partnerZ = partnerZ;
    art.partnerLine = partnerLine;
    art.energyEv = energyEv;
    art.counts = counts;
    art.significance = significance;
    art.detected = true;
    return art;
}

struct Masked {
    double energyEv;
    double fwhmEv;
};

class Identifier {
public:
    Identifier(const Spectrum& s, const IdentifyOptions& o, double beamEv);
    Identification run();

private:
    // Setup
    void prepare();
    // The fit of the accepted components, and what it leaves.
    void refit();
    std::vector<Peak> residualPeaks() const;
    // The shape uncertainty's scale per channel: the model's filtered height near each modelled peak.
    std::vector<double> shapeScale() const;
    bool independentlySeen(const Component& family, const Peak& p) const;
    // Candidates for the residual peak P; returns whether one was accepted.
    bool explain(const Peak& p);
    bool consistent(const Component& family, std::size_t parts, const std::vector<const Component*>& set,
                    const Fit::Result& r) const;
    std::vector<Component> partsOf(const Component& c) const;
    const ComponentPeak* principalLine(const Component& family) const;
    double familyCounts(int z, int shell) const;
    // Amplitude of the family component K with its shape columns.
    double familyAmplitude(std::size_t k) const;
    // The soft lines' shape columns of a family fitted whole (see accept).
    std::vector<Component> softShapes(const Component& c) const;
    bool higherFamilyFound(int z, int shell) const;
    void rebuildSum();
    void prune();
    void explainAll();
    std::vector<Component> takeOut(const Component& c);
    void refitAll();
    std::vector<const Component*> acceptedSet(const Component* extra = nullptr, std::size_t skip = SIZE_MAX) const;
    bool isAccepted(int z, int shell) const;
    bool proposable(int z) const {
        if (std::find(m_o.exclude.begin(), m_o.exclude.end(), z) != m_o.exclude.end()) return false;
        const bool named = std::find(m_o.support.begin(), m_o.support.end(), z) != m_o.support.end();
        return named || !m_o.excludeUnstable || !isUnstable(z);
    }
    void accept(const Component& c);
    void reconsider();
    Component filtered(Component c) const {
        c.filtered = m_filter->apply(c.column);
        c.id = ++m_nextId;
        return c;
    }
    double backgroundNear(double ev) const;
    double lineSignificance(double counts, double ev) const;
    Identification result() const;

    const Spectrum& m_s;
    const IdentifyOptions& m_o;
    const Catalogue& m_cat;
    double m_beam;
    Identification m_r;
    Axis m_axis;
    std::vector<double> m_net;                 // counts - background
    std::vector<double> m_netF, m_varianceF;   // filtered, and its variance
    std::vector<double> m_weights, m_model, m_modelF;
    std::unique_ptr<TopHat> m_filter;
    std::unique_ptr<Fit> m_fit;
    std::vector<Component> m_accepted;
    std::vector<double> m_amplitudes;
    std::vector<Masked> m_masked;
    // The residual peaks of the present round, and whether explain() is
    // proposing elements (rather than re-explaining a family taken out).
    std::vector<Peak> m_roundPeaks;
    bool m_proposing = false;
    double m_newElementSigma = 0.0;  // the look-elsewhere threshold for one line
    std::vector<double> m_judgeWeights;
    double m_countsAboveEdge = 0.0;
    mutable std::uint64_t m_nextId = 0;
};

Identifier::Identifier(const Spectrum& s, const IdentifyOptions& o, double beamEv)
    : m_s(s), m_o(o), m_cat(catalogue()), m_beam(beamEv) {}

void Identifier::prepare() {
    const std::size_t n = m_s.size();
    m_r.beamEv = m_beam;
    m_r.detector = m_o.detector;
    m_r.thresholdSigma = m_o.thresholdSigma;
    m_r.counts = m_s.counts;
    m_r.energyEv.resize(n);
    for (std::size_t i = 0; i < n; ++i) m_r.energyEv[i] = m_s.energyEv(static_cast<double>(i));
    m_r.lowCutoffEv = m_o.lowCutoffEv ? *m_o.lowCutoffEv : findLowCutoff(m_s);
    const double firstChannel = std::ceil(m_s.channelOf(m_r.lowCutoffEv));
    const std::size_t first = !(firstChannel > 0.0) ? 0
                              : firstChannel >= static_cast<double>(n) ? n
                                                                       : static_cast<std::size_t>(firstChannel);
    if (m_o.resolutionEv) {
        m_r.resolution = {*m_o.resolutionEv, ResolutionSource::Given, 0};
    } else if (const std::optional<Resolution> e = estimateResolution(m_s, first)) {
        m_r.resolution = *e;
    } else {
        m_r.resolution = {kTypicalFwhmMnKaEv, ResolutionSource::Default, 0};
    }
    m_axis = makeAxis(m_s, m_r.resolution.fwhmMnKaEv, first);
    // Below the cut-off the spectrum is mirrored at it, so that neither the
    // noise peak lifts the background nor its steep rise above the cut-off
    // reads as a peak.
    std::vector<double> clipped(m_s.counts);
    for (std::size_t i = 0; i < first && first < n; ++i)
        clipped[i] = m_s.counts[std::min(n - 1, 2 * first - i)];
    m_r.background = snipBackground(clipped, snipHalfWidths(m_axis));
    for (std::size_t i = 0; i < first; ++i) m_r.background[i] = std::min(m_r.background[i], m_s.counts[i]);
    m_net.resize(n);
    std::vector<double> variance(n);
    for (std::size_t i = 0; i < n; ++i) {
        m_net[i] = m_s.counts[i] - m_r.background[i];
        const double b = kBackgroundUncertainty * m_r.background[i];
        variance[i] = std::max(m_s.counts[i], 1.0) + b * b;
    }
    m_filter = std::make_unique<TopHat>(m_axis);
    m_netF = m_filter->apply(m_net);
    m_varianceF = m_filter->applyVariance(variance);
    // Where the continuum is not straight over the kernel (the step at the
    // detector's own K edge, the sample's edges, the window's cut-off) its
    // estimate is uncertain by about its own filtered value.
    const std::vector<double> curvature = m_filter->apply(m_r.background);
    for (std::size_t i = 0; i < n; ++i) m_varianceF[i] += curvature[i] * curvature[i];
    m_weights.assign(n, 0.0);
    for (std::size_t i = first; i < n && m_axis.energy(i) <= m_beam; ++i) m_weights[i] = 1.0 / m_varianceF[i];
    // Independent places a peak could be: resolution elements (one FWHM)
    // over the analysed channels.
    double trials = 0.0;
    for (std::size_t i = first; i < n; ++i)
        if (m_weights[i] > 0.0) trials += m_axis.evPerChannel / m_axis.fwhm(m_axis.energy(i));
    m_newElementSigma = lookElsewhereSigma(m_o.thresholdSigma, trials);
    m_model.assign(n, 0.0);
    m_modelF.assign(n, 0.0);
    m_fit = std::make_unique<Fit>(m_axis, m_netF, m_weights);
    m_r.peaks = m_filter->peaks(m_netF, m_varianceF, m_o.thresholdSigma);
    const CatalogueElement* si = m_cat.element(kSiKa.z);
    const double edge = m_o.detector == Detector::Si && si ? si->shellEv[0] : 0.0;
    for (std::size_t i = first; i < n; ++i)
        if (edge > 0.0 && m_axis.energy(i) > edge) m_countsAboveEdge += m_s.counts[i];
}

std::vector<const Component*> Identifier::acceptedSet(const Component* extra, std::size_t skip) const {
    std::vector<const Component*> set;
    for (std::size_t i = 0; i < m_accepted.size(); ++i)
        if (i != skip) set.push_back(&m_accepted[i]);
    if (extra) set.push_back(extra);
    return set;
}

void Identifier::refit() {
    const Fit::Result r = m_fit->solve(acceptedSet());
    m_amplitudes = r.amplitudes;
    std::fill(m_model.begin(), m_model.end(), 0.0);
    std::fill(m_modelF.begin(), m_modelF.end(), 0.0);
    for (std::size_t i = 0; i < m_accepted.size(); ++i) {
        addTo(m_model, m_accepted[i], m_amplitudes[i]);
        addFilteredTo(m_modelF, m_accepted[i], m_amplitudes[i]);
    }
}

std::vector<double> Identifier::shapeScale() const {
    // The shape uncertainty reaches one FWHM beside each modelled peak: a
    // peak a little wider or shifted leaves its residual on the flanks.
    const std::size_t n = m_netF.size();
    std::vector<double> scale(n, 0.0);
    for (std::size_t k = 0; k < m_accepted.size() && k < m_amplitudes.size(); ++k) {
        for (const ComponentPeak& p : m_accepted[k].peaks) {
            const double c = m_axis.channelOf(p.apparentEv);
            if (c < 0.0 || c >= static_cast<double>(n)) continue;
            const std::size_t at = static_cast<std::size_t>(c);
            if (!(m_amplitudes[k] * p.share > 0.0)) continue;
            // The model's largest filtered value within a FWHM (the peaks it
            // overlaps, the filter's negative sides), spread a FWHM further.
            const std::size_t reach = static_cast<std::size_t>(m_axis.fwhm(p.apparentEv) / m_axis.evPerChannel);
            double height = 0.0;
            for (std::size_t j = at > reach ? at - reach : 0; j < std::min(n, at + reach + 1); ++j)
                height = std::max(height, std::abs(m_modelF[j]));
            for (std::size_t j = at > 2 * reach ? at - 2 * reach : 0; j < std::min(n, at + 2 * reach + 1); ++j)
                scale[j] = std::max(scale[j], height);
        }
    }
    return scale;
}

std::vector<Peak> Identifier::residualPeaks() const {
    const std::size_t n = m_netF.size();
    const std::vector<double> scale = shapeScale();
    std::vector<double> residual(n), variance(n);
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = m_weights[i] > 0.0 ? m_netF[i] - m_modelF[i] : 0.0;
        const double shape = kShapeUncertainty * scale[i];
        variance[i] = m_varianceF[i] + shape * shape;
    }
    std::vector<Peak> peaks = m_filter->peaks(residual, variance, m_o.thresholdSigma);
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.significance > b.significance; });
    return peaks;
}

// Whether a strong line of FAMILY other than the one at P explains another
// significant residual peak of this round, a full FWHM away from P: two
// lines seen independently.
bool Identifier::independentlySeen(const Component& family, const Peak& p) const {
    int strongest = 0;
    for (const ComponentPeak& line : family.peaks)
        if (!line.escape) strongest = std::max(strongest, line.intensity);
    for (const ComponentPeak& line : family.peaks) {
        // A weak line's peak would be as likely noise as the line.
        if (line.escape || !isStrongLine(line.intensity, strongest) || std::abs(line.apparentEv - p.energyEv) < p.fwhmEv)
            continue;
        for (const Peak& q : m_roundPeaks)
            if (std::abs(q.energyEv - p.energyEv) >= p.fwhmEv &&
                std::abs(q.energyEv - line.apparentEv) <= kMatchFwhm * q.fwhmEv)
                return true;
    }
    return false;
}

bool Identifier::isAccepted(int z, int shell) const {
    return std::any_of(m_accepted.begin(), m_accepted.end(), [&](const Component& c) {
        return c.kind == ComponentKind::Family && c.z == z && c.shell == shell;
    });
}

// An L family needs the element's K family, an M family its L family, when
// the beam excites that family well and its lines lie in the spectrum.
bool Identifier::higherFamilyFound(int z, int shell) const {
    if (shell == 0) return true;
    const CatalogueElement* e = m_cat.element(z);
    const int higher = shell - 1;
    const double edge = e->shellEv[higher];
    if (edge <= 0.0 || m_beam < kRequiredOvervoltage * edge) return true;
    const double top = m_axis.energy(m_axis.channels - 1);
    bool inRange = false;
    for (const CatalogueLine& l : e->lines)
        if (l.shell == higher && isStrong(*e, l) && l.energyEv < top) inRange = true;
    return !inRange || isAccepted(z, higher);
}

double Identifier::backgroundNear(double ev) const {
    const double c = std::clamp(m_axis.channelOf(ev), 0.0, static_cast<double>(m_axis.channels - 1));
    return m_r.background[static_cast<std::size_t>(c)];
}

// Net counts over background in +- 1.2 FWHM, in standard deviations.
double Identifier::lineSignificance(double counts, double ev) const {
    const double b = std::max(backgroundNear(ev), 0.0) * 2.4 * m_axis.fwhm(ev) / m_axis.evPerChannel;
    return counts > 0.0 ? counts / std::sqrt(b + counts + 1.0) : 0.0;
}

// The lines whose presence a family's principal line demands: K-beta with
// K-alpha, L-beta1 and L-gamma1 with L-alpha1, M-beta with M-alpha.
bool isCheckedLine(const std::string& name) {
    static const char* const names[] = {"Ka", "Ka1", "Kb", "Kb1", "La1", "Lb1", "Lg1", "Ma1", "Mb"};
    return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; }) != std::end(names);
}

// Family consistency: from the fitted counts of FAMILY's principal line,
// every checked line whose predicted counts exceed the detection limit must
// show in the data with at least a share of them. A family fitted whole
// (PARTS = 1) is fitted again with the checked line set free; a soft family
// (fitted line by line) has the line's own amplitude already.
bool Identifier::consistent(const Component& family, std::size_t parts, const std::vector<const Component*>& set,
                            const Fit::Result& r) const {
    const std::size_t first = set.size() - parts;
    const ComponentPeak* principal = principalLine(family);
    if (!principal) return true;
    auto countsOf = [&](const std::string& line, const std::vector<const Component*>& s, const Fit::Result& f,
                        std::size_t from) {
        double counts = 0.0;
        for (std::size_t k = from; k < s.size(); ++k)
            for (const ComponentPeak& p : s[k]->peaks)
                if (!p.escape && p.line == line) counts += f.amplitudes[k] * p.share;
        return counts;
    };
    const double principalCounts = countsOf(principal->line, set, r, first);
    if (principalCounts <= 0.0) return false;
    const double low = m_axis.energy(m_axis.first), top = std::min(m_axis.energy(m_axis.channels - 1), m_beam);
    for (const ComponentPeak& p : family.peaks) {
        if (p.escape || !isCheckedLine(p.line) || p.line == principal->line) continue;
        const double fwhm = m_axis.fwhm(p.lineEv);
        if (p.lineEv < low + fwhm || p.lineEv > top - fwhm) continue;
        // Lines the fit cannot tell from the principal line prove nothing.
        if (std::abs(p.lineEv - principal->lineEv) < kMergeFwhm * fwhm) continue;
        const double predicted = principalCounts * p.share / principal->share;
        const double limit = detectionLimit(backgroundNear(p.lineEv), fwhm, m_axis.evPerChannel, m_o.thresholdSigma);
        if (predicted < limit) continue;
        double observed = 0.0;
        if (parts > 1) {
            observed = countsOf(p.line, set, r, first);
        } else {
            const Component rest = filtered(withoutLine(m_axis, family, p.line));
            const Component alone = filtered(lineComponent(m_axis, family, p.line));
            std::vector<const Component*> free(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(first));
            free.push_back(&rest);
            free.push_back(&alone);
            observed = m_fit->solve(free).amplitudes.back();
        }
        if (observed < kCompanionShare * predicted || observed < limit) return false;
    }
    return true;
}

// The family's principal line: the strongest of its checked lines, else its strongest.
const ComponentPeak* Identifier::principalLine(const Component& family) const {
    const ComponentPeak* best = nullptr;
    for (const ComponentPeak& p : family.peaks)
        if (!p.escape && isCheckedLine(p.line) && (!best || p.intensity > best->intensity)) best = &p;
    if (best) return best;
    for (const ComponentPeak& p : family.peaks)
        if (!p.escape && (!best || p.intensity > best->intensity)) best = &p;
    return best;
}

void Identifier::rebuildSum() {
    auto it = std::find_if(m_accepted.begin(), m_accepted.end(),
                           [](const Component& c) { return c.kind == ComponentKind::Sum; });
    if (it == m_accepted.end()) return;
    std::vector<ComponentPeak> lines;
    std::vector<double> counts;
    for (std::size_t k = 0; k < m_accepted.size(); ++k) {
        if (m_accepted[k].kind != ComponentKind::Family) continue;
        for (const ComponentPeak& p : m_accepted[k].peaks) {
            if (p.escape) continue;
            lines.push_back(p);
            counts.push_back(familyAmplitude(k) * p.share);
        }
    }
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    std::vector<ComponentPeak> top;
    std::vector<double> topCounts;
    for (std::size_t i = 0; i < order.size() && i < kSumParents; ++i) {
        top.push_back(lines[order[i]]);
        topCounts.push_back(counts[order[i]]);
    }
    *it = filtered(sumComponent(m_axis, top, topCounts));
}

bool Identifier::explain(const Peak& p) {
    const double tolerance = kMatchFwhm * p.fwhmEv;
    const std::vector<const Component*> base = acceptedSet();
    // What a candidate gains is judged with the shape uncertainty of the
    // peaks already modelled in the weights: a family whose lines lie under
    // a large peak would otherwise gain most by refining that peak's shape
    // (a shift, a width, a tail a few per cent off), whatever the peak it
    // was proposed for.
    const std::vector<double> scale = shapeScale();
    m_judgeWeights.assign(m_weights.size(), 0.0);
    for (std::size_t i = 0; i < m_weights.size(); ++i) {
        if (!(m_weights[i] > 0.0)) continue;
        const double shape = kShapeUncertainty * scale[i];
        m_judgeWeights[i] = 1.0 / (m_varianceF[i] + shape * shape);
    }
    const Fit judge(m_axis, m_netF, m_judgeWeights);
    const Fit::Result refitted = judge.solve(base);
    const double baseReduction = refitted.reduction;
    // The peak as it stands against the present components refitted so: a
    // residual that their shapes' freedom takes up is no evidence of a new element.
    double standing = 0.0;
    {
        std::vector<double> modelF(m_netF.size(), 0.0);
        for (std::size_t k = 0; k < base.size(); ++k) addFilteredTo(modelF, *base[k], refitted.amplitudes[k]);
        const double c = m_axis.channelOf(p.energyEv);
        const double reach = 0.25 * p.fwhmEv / m_axis.evPerChannel;
        const double last = static_cast<double>(m_netF.size() - 1);
        const std::size_t lo = static_cast<std::size_t>(std::clamp(c - reach, 0.0, last));
        const std::size_t hi = static_cast<std::size_t>(std::clamp(c + reach, 0.0, last));
        for (std::size_t i = lo; i <= hi; ++i)
            if (m_judgeWeights[i] > 0.0)
                standing = std::max(standing, (m_netF[i] - modelF[i]) * std::sqrt(m_judgeWeights[i]));
    }
    const Component probe = filtered(probeComponent(m_axis, p.energyEv));
    const double ideal = judge.solve(acceptedSet(&probe)).reduction - baseReduction;
    if (ideal <= 0.0) return false;

    struct Option {
        Component component;
        double gain = 0.0;
        bool simple = false;  // an artefact, or a family of an element already found
    };
    std::vector<Option> options;
    // Lines of every element family that the beam excites.
    for (const CatalogueElement& e : m_cat.elements) {
        if (!proposable(e.z)) continue;
        for (int shell = 0; shell < 3; ++shell) {
            if (isAccepted(e.z, shell)) continue;
            bool near = false;
            for (const CatalogueLine& l : e.lines)
                if (l.shell == shell && isStrong(e, l) && l.excitationEv > 0.0 &&
                    l.excitationEv <= m_beam && std::abs(l.energyEv - p.energyEv) <= tolerance)
                    near = true;
            if (!near || !higherFamilyFound(e.z, shell)) continue;
            Option o;
            o.component = filtered(familyComponent(m_axis, m_cat, e, shell, m_beam, m_o.detector));
            if (o.component.peaks.empty()) continue;
            o.simple = std::any_of(m_accepted.begin(), m_accepted.end(),
                                   [&](const Component& c) { return c.kind == ComponentKind::Family && c.z == e.z; });
            options.push_back(std::move(o));
        }
    }
    // The detector's own K-alpha.
    const bool haveFluorescence = std::any_of(m_accepted.begin(), m_accepted.end(), [](const Component& c) {
        return c.kind == ComponentKind::Fluorescence;
    });
    const double ka = detectorKaEv(m_cat, m_o.detector);
    if (m_o.detector == Detector::Si && !haveFluorescence && std::abs(ka - p.energyEv) <= tolerance)
        options.push_back({filtered(fluorescenceComponent(m_axis, m_cat, m_o.detector)), 0.0, true});
    // Pile-up of the strongest lines found so far.
    const bool haveSum = std::any_of(m_accepted.begin(), m_accepted.end(),
                                     [](const Component& c) { return c.kind == ComponentKind::Sum; });
    if (!haveSum && !m_accepted.empty()) {
        m_accepted.push_back(Component{ComponentKind::Sum, 0, 0, {}, {}, {}});
        m_amplitudes.push_back(0.0);
        rebuildSum();
        Component sum = m_accepted.back();
        m_accepted.pop_back();
        m_amplitudes.pop_back();
        const bool near = std::any_of(sum.peaks.begin(), sum.peaks.end(), [&](const ComponentPeak& s) {
            return std::abs(s.apparentEv - p.energyEv) <= tolerance;
        });
        if (near) options.push_back({std::move(sum), 0.0, true});
    }

    // Screening: what each option alone would take from the residual of the
    // present fit; only the most promising, and every simple one, are fitted.
    std::vector<double> screen(options.size(), 0.0);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const Component& c = options[i].component;
        double r = m_fit->cachedProject(c);
        for (std::size_t k = 0; k < m_accepted.size() && k < m_amplitudes.size(); ++k)
            if (m_amplitudes[k] > 0.0) r -= m_amplitudes[k] * m_fit->cachedDot(c, m_accepted[k]);
        const double norm = m_fit->cachedDot(c, c);
        screen[i] = r > 0.0 && norm > 0.0 ? r * r / norm : 0.0;
    }
    std::vector<double> ranked(screen);
    std::sort(ranked.begin(), ranked.end(), std::greater<double>());
    const double cut = ranked.size() > kScreened ? ranked[kScreened - 1] : 0.0;

    const Option* best = nullptr;
    const Option* bestSimple = nullptr;
    for (std::size_t i = 0; i < options.size(); ++i) {
        Option& o = options[i];
        if (!o.simple && screen[i] < cut) continue;
        // A family fitted line by line would say little about an element not
        // yet found: its candidacy is tested at the catalogue's ratios.
        const std::vector<Component> parts = o.simple ? partsOf(o.component) : std::vector<Component>{o.component};
        std::vector<const Component*> set = acceptedSet();
        for (const Component& c : parts) set.push_back(&c);
        const Fit::Result r = m_fit->solve(set);
        // Judged with the shape freedom it will have once accepted: a soft
        // line sits lower and wider than the catalogue says.
        const std::vector<Component> shapes =
            o.component.kind == ComponentKind::Family && parts.size() == 1 ? softShapes(o.component)
                                                                          : std::vector<Component>{};
        std::vector<const Component*> shaped = set;
        for (const Component& c : shapes) shaped.push_back(&c);
        o.gain = judge.solve(shaped).reduction - baseReduction;
        const bool family = o.component.kind == ComponentKind::Family;
        bool ok = !family || consistent(o.component, parts.size(), set, r);
        if (ok && family && o.component.shell > 0) {
            double counts = 0.0;
            for (std::size_t k = set.size() - parts.size(); k < set.size(); ++k) counts += r.amplitudes[k];
            const double higher = familyCounts(o.component.z, o.component.shell - 1);
            if (higher > 0.0 && counts > kLowerFamilyRatio * higher) ok = false;
        }
        // A new element resting on this one peak must stand out of the noise
        // of every place a peak could have been; one whose other lines show
        // as peaks of their own needs the ordinary threshold.
        if (ok && family && !o.simple && m_proposing && standing < m_newElementSigma &&
            !independentlySeen(o.component, p))
            ok = false;
        if (o.gain < kExplainedShare * ideal || !ok) continue;
        if (o.component.kind == ComponentKind::Fluorescence && r.amplitudes.back() > kFluorescenceShare * m_countsAboveEdge)
            continue;
        if (!best || o.gain > best->gain) best = &o;
        if (o.simple && (!bestSimple || o.gain > bestSimple->gain)) bestSimple = &o;
    }
    if (bestSimple && bestSimple->gain >= kSimplerShare * best->gain) best = bestSimple;
    if (!best) return false;
    accept(best->component);
    return true;
}

// A soft family (an L or M family whose lines lie below kFreeRatiosBelowEv)
// is fitted line by line, the others as one.
std::vector<Component> Identifier::partsOf(const Component& c) const {
    if (c.kind != ComponentKind::Family || c.shell == 0) return {c};
    double strongestEv = 0.0;
    int strongest = -1;
    for (const ComponentPeak& p : c.peaks)
        if (!p.escape && p.intensity > strongest) {
            strongest = p.intensity;
            strongestEv = p.lineEv;
        }
    if (strongestEv >= kFreeRatiosBelowEv) return {c};
    std::vector<Component> out;
    for (const Component& g : lineGroups(m_axis, c, kMergeFwhm)) out.push_back(filtered(g));
    return out;
}

// Fitted counts of the accepted family (Z, SHELL), 0 when it is not accepted.
double Identifier::familyCounts(int z, int shell) const {
    double counts = 0.0;
    for (std::size_t k = 0; k < m_accepted.size() && k < m_amplitudes.size(); ++k)
        if ((m_accepted[k].kind == ComponentKind::Family || m_accepted[k].kind == ComponentKind::Shape) &&
            m_accepted[k].z == z && m_accepted[k].shell == shell)
            counts += m_amplitudes[k];
    return counts;
}

double Identifier::familyAmplitude(std::size_t k) const {
    double a = m_amplitudes[k];
    for (std::size_t j = 0; j < m_accepted.size() && j < m_amplitudes.size(); ++j)
        if (m_accepted[j].kind == ComponentKind::Shape && m_accepted[j].z == m_accepted[k].z &&
            m_accepted[j].shell == m_accepted[k].shell)
            a += m_amplitudes[j];
    return a;
}

std::vector<Component> Identifier::softShapes(const Component& c) const {
    std::vector<Component> out;
    for (const auto& [shift, width] : {std::pair{kShapeShiftFwhm, 1.0}, std::pair{-kShapeShiftFwhm, 1.0},
                                       std::pair{0.0, 1.0 + kShapeWidth}, std::pair{0.0, 1.0 - kShapeWidth}}) {
        Component shape = shapeComponent(m_axis, c, shift, width);
        if (!shape.column.values.empty()) out.push_back(filtered(std::move(shape)));
    }
    return out;
}

void Identifier::accept(const Component& c) {
    std::vector<Component> parts = partsOf(c);
    const bool whole = parts.size() == 1;
    for (Component& part : parts) m_accepted.push_back(std::move(part));
    if (c.kind == ComponentKind::Family) {
        Component tail = tailComponent(m_axis, c);
        if (whole && !tail.column.values.empty()) {
            // The tail as a share of the family's own counts, at most
            // kMaxTailShare: a free tail would take up a peak's misfit width
            // as tens of per cent of its counts, and bend the continuum below it.
            Component vertex = tailVertex(c, tail, kMaxTailShare);
            m_accepted.push_back(filtered(std::move(vertex)));
        } else if (!tail.column.values.empty()) {
            m_accepted.push_back(filtered(std::move(tail)));
        }
        // A family fitted whole may sit a little off and be a little wider or
        // narrower: its residual beside a large peak is then not another
        // element's line. (A family fitted line by line has that freedom.)
        if (whole)
            for (Component& shape : softShapes(c)) m_accepted.push_back(std::move(shape));
    }
}

// Takes out the components of family (Z, SHELL), or of the artefact kind of
// C; returns them.
std::vector<Component> Identifier::takeOut(const Component& c) {
    std::vector<Component> out, kept;
    for (Component& k : m_accepted) {
        const bool family = c.kind == ComponentKind::Family;
        const bool same = family ? (k.kind == ComponentKind::Family || k.kind == ComponentKind::Tail ||
                                    k.kind == ComponentKind::Shape) && k.z == c.z &&
                                       k.shell == c.shell
                                 : k.kind == c.kind;
        (same ? out : kept).push_back(std::move(k));
    }
    m_accepted = std::move(kept);
    return out;
}

void Identifier::refitAll() {
    refit();
    rebuildSum();
    refit();
}

// The smallest set: drop each family or artefact without which no
// significant residual peak shows at any of its peaks.
void Identifier::prune() {
    std::vector<Component> units;
    for (const Component& c : m_accepted) {
        if (c.kind == ComponentKind::Tail || c.kind == ComponentKind::Shape) continue;
        const bool seen = std::any_of(units.begin(), units.end(), [&](const Component& u) {
            return u.kind == c.kind && (u.kind != ComponentKind::Family || (u.z == c.z && u.shell == c.shell));
        });
        if (!seen) units.push_back(c);
    }
    for (std::size_t k = units.size(); k-- > 0;) {
        const Component& unit = units[k];
        // A family that another of its element's families depends on stays.
        if (unit.kind == ComponentKind::Family && isAccepted(unit.z, unit.shell + 1)) continue;
        std::vector<Component> removed = takeOut(unit);
        refitAll();
        bool missed = false;
        for (const Peak& p : residualPeaks())
            for (const Component& r : removed)
                for (const ComponentPeak& c : r.peaks)
                    if (std::abs(c.apparentEv - p.energyEv) <= kMatchFwhm * p.fwhmEv) missed = true;
        if (missed) {
            for (Component& r : removed) m_accepted.push_back(std::move(r));
            refitAll();
        }
    }
}

// A family accepted early may have taken a peak that a family found later
// explains better (an M peak taken by another element's L family before the
// element's own L family was found): each family is taken out in turn and
// its strongest peak explained afresh.
void Identifier::reconsider() {
    std::vector<std::pair<int, int>> families;
    for (const Component& c : m_accepted)
        if (c.kind == ComponentKind::Family &&
            std::find(families.begin(), families.end(), std::make_pair(c.z, c.shell)) == families.end())
            families.emplace_back(c.z, c.shell);
    for (const auto& [z, shell] : families) {
        if (!isAccepted(z, shell)) continue;
        Component key;
        key.kind = ComponentKind::Family;
        key.z = z;
        key.shell = shell;
        std::vector<Component> removed = takeOut(key);
        refitAll();
        const Peak* strongest = nullptr;
        const std::vector<Peak> peaks = residualPeaks();
        for (const Peak& p : peaks)
            for (const Component& r : removed)
                for (const ComponentPeak& c : r.peaks)
                    if (!c.escape && std::abs(c.apparentEv - p.energyEv) <= kMatchFwhm * p.fwhmEv &&
                        (!strongest || p.significance > strongest->significance))
                        strongest = &p;
        if (!strongest || !explain(*strongest)) {
            for (Component& r : removed) m_accepted.push_back(std::move(r));
        }
        refitAll();
    }
}

}  // namespace

void Identifier::explainAll() {
    for (int round = 0; round < kMaxRounds; ++round) {
        if (m_o.checkpoint) m_o.checkpoint();
        refitAll();
        std::vector<Peak> peaks = residualPeaks();
        m_roundPeaks = peaks;
        const Peak* next = nullptr;
        for (const Peak& p : peaks) {
            const bool masked = std::any_of(m_masked.begin(), m_masked.end(), [&](const Masked& m) {
                return std::abs(m.energyEv - p.energyEv) < 0.5 * m.fwhmEv;
            });
            if (!masked) {
                next = &p;
                break;
            }
        }
        if (!next) break;
        const std::size_t before = m_accepted.size();
        m_proposing = true;
        const bool explained = explain(*next);
        m_proposing = false;
        if (explained) {
            // A new family can make a peak set aside explicable (an L family waits for its K).
            if (m_accepted.size() > before) m_masked.clear();
        } else {
            m_masked.push_back({next->energyEv, next->fwhmEv});
        }
    }
    refitAll();
}

Identification Identifier::run() {
    prepare();
    if (m_axis.channels < 3 || m_axis.first >= m_axis.channels) return result();
    // Coating and support elements the user names are tried first.
    for (int z : m_o.support) {
        for (int shell = 0; shell < 3; ++shell) {
            const Component c = filtered(familyComponent(m_axis, m_cat, *m_cat.element(z), shell, m_beam, m_o.detector));
            if (c.peaks.empty()) continue;
            const std::vector<Component> parts = partsOf(c);
            std::vector<const Component*> set = acceptedSet();
            for (const Component& part : parts) set.push_back(&part);
            const Fit::Result r = m_fit->solve(set);
            if (consistent(c, parts.size(), set, r)) accept(c);
        }
    }
    explainAll();
    reconsider();
    m_masked.clear();
    explainAll();
    prune();
    refitAll();
    return result();
}

Identification Identifier::result() const {
    Identification r = m_r;
    r.model = r.background;
    for (std::size_t i = 0; i < m_model.size(); ++i) r.model[i] += m_model[i];
    if (m_accepted.empty() && m_model.empty()) return r;
    // Elements
    std::map<int, ElementFound> elements;
    for (std::size_t k = 0; k < m_accepted.size(); ++k) {
        const Component& c = m_accepted[k];
        const double a = c.kind == ComponentKind::Family ? familyAmplitude(k) : m_amplitudes[k];
        if (c.kind == ComponentKind::Family) {
            FamilyFound f;
            f.shell = c.shell;
            f.name = std::string(1, "KLM"[c.shell]);
            f.netCounts = a;
            for (const ComponentPeak& p : c.peaks) {
                const double counts = a * p.share;
                const double sig = lineSignificance(counts, p.apparentEv);
                if (p.escape) {
                    if (sig < m_o.thresholdSigma) continue;
                    r.artefacts.push_back(detectedArtefact(ArtefactKind::Escape, m_cat.lineName(p.escapeCode), p.z,
                                                           p.line, 0, "", p.apparentEv, counts, sig));
                    continue;
                }
                LineFound l;
                l.name = p.line;
                l.code = p.code;
                l.energyEv = static_cast<int>(p.lineEv);
                l.intensity = p.intensity;
                l.netCounts = counts;
                l.significance = sig;
                l.detected = sig >= m_o.thresholdSigma;
                f.significance = std::max(f.significance, sig);
                f.lines.push_back(l);
            }
            ElementFound& e = elements[c.z];
            e.z = c.z;
            e.symbol = m_cat.element(c.z)->symbol;
            e.support = std::find(m_o.support.begin(), m_o.support.end(), c.z) != m_o.support.end();
            // The subshell groups of one family make one family.
            auto same = std::find_if(e.families.begin(), e.families.end(),
                                     [&](const FamilyFound& g) { return g.shell == f.shell; });
            if (same == e.families.end()) {
                e.families.push_back(f);
                same = e.families.end() - 1;
            } else {
                same->netCounts += f.netCounts;
                same->significance = std::max(same->significance, f.significance);
                same->lines.insert(same->lines.end(), f.lines.begin(), f.lines.end());
            }
            std::sort(same->lines.begin(), same->lines.end(),
                      [](const LineFound& x, const LineFound& y) { return x.energyEv < y.energyEv; });
        } else if (c.kind == ComponentKind::Sum || c.kind == ComponentKind::Fluorescence) {
            for (const ComponentPeak& p : c.peaks) {
                const double counts = a * p.share;
                const double sig = lineSignificance(counts, p.apparentEv);
                if (sig < m_o.thresholdSigma) continue;
                const bool sum = c.kind == ComponentKind::Sum;
                r.artefacts.push_back(detectedArtefact(sum ? ArtefactKind::Sum : ArtefactKind::InternalFluorescence,
                                                       sum ? m_cat.lineName(p.code) : elementSymbol(p.z) + " " + p.line,
                                                       sum ? p.z : 0,
                                                       sum ? p.line : "", p.partnerZ, p.partnerLine, p.apparentEv,
                                                       counts, sig));
            }
        }
    }
    double characteristic = 0.0;
    for (const auto& [z, e] : elements)
        for (const FamilyFound& f : e.families) characteristic += f.netCounts;
    for (auto& [z, e] : elements) {
        std::sort(e.families.begin(), e.families.end(),
                  [](const FamilyFound& a, const FamilyFound& b) { return a.shell < b.shell; });
        double best = 0.0, counts = 0.0;
        for (const FamilyFound& f : e.families) {
            best = std::max(best, f.significance);
            counts += f.netCounts;
        }
        const double t = m_o.thresholdSigma;
        e.confidence = best * best / (best * best + t * t);
        if (best < t) continue;
        const bool trace = counts < m_o.traceShare * characteristic && !e.support;
        (trace ? r.traces : r.elements).push_back(e);
    }
    std::sort(r.artefacts.begin(), r.artefacts.end(),
              [](const Artefact& a, const Artefact& b) { return a.energyEv < b.energyEv; });
    // Noise alone reaches the ordinary threshold somewhere among the
    // spectrum's resolution elements: a residual peak is reported as
    // unexplained from the look-elsewhere threshold on.
    for (const Peak& p : residualPeaks())
        if (p.significance >= m_newElementSigma) r.unexplained.push_back(p);
    std::sort(r.unexplained.begin(), r.unexplained.end(),
              [](const Peak& a, const Peak& b) { return a.energyEv < b.energyEv; });
    // Markers: every line of the elements found, every artefact found.
    const double perChannel = 1.0 / std::sqrt(2.0 * kPi);
    for (const ElementFound& e : r.elements) {
        for (const FamilyFound& f : e.families) {
            int strongest = 0;
            for (const LineFound& l : f.lines) strongest = std::max(strongest, l.intensity);
            for (const LineFound& l : f.lines) {
                if (kMarkedLineRatio * l.intensity < strongest && !l.detected) continue;
                Marker m;
                m.z = e.z;
                m.symbol = e.symbol;
                m.line = l.name;
                m.label = e.symbol + " " + l.name;
                m.energyEv = l.energyEv;
                m.heightCounts = l.netCounts * perChannel * m_axis.evPerChannel / m_axis.sigma(l.energyEv);
                m.major = l.intensity == strongest;
                r.markers.push_back(m);
            }
        }
    }
    for (const Artefact& a : r.artefacts) {
        Marker m;
        m.z = a.parentZ;
        m.symbol = a.name;
        const std::string parent = a.parentZ > 0 ? m_cat.element(a.parentZ)->symbol + " " + a.parentLine : "detector";
        m.line = a.partnerZ > 0 ? parent + " + " + m_cat.element(a.partnerZ)->symbol + " " + a.partnerLine : parent;
        m.label = a.name + " " + m.line;
        m.energyEv = a.energyEv;
        m.heightCounts = a.counts * perChannel * m_axis.evPerChannel / m_axis.sigma(a.energyEv);
        m.artefact = true;
        m.major = true;
        r.markers.push_back(m);
    }
    std::sort(r.markers.begin(), r.markers.end(),
              [](const Marker& a, const Marker& b) { return a.energyEv < b.energyEv; });
    return r;
}

const ElementFound* Identification::element(int z) const {
    for (const ElementFound& e : elements)
        if (e.z == z) return &e;
    return nullptr;
}

Identification identify(const Spectrum& spectrum, const IdentifyOptions& options) {
    const std::optional<double> beam = options.beamEv ? options.beamEv : spectrum.beamEv;
    if (!beam) throw AnalysisError("no beam energy: the spectrum gives none and none was given");
    if (const std::optional<std::string> p = limits::beamProblem(*beam)) throw AnalysisError(*p);
    if (spectrum.size() > 0)
        if (const std::optional<std::string> p =
                limits::calibrationProblem(spectrum.offsetEv, spectrum.evPerChannel, spectrum.size()))
            throw AnalysisError(*p);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        if (const std::optional<std::string> p = limits::countsProblem(spectrum.counts[i]))
            throw AnalysisError("channel " + std::to_string(i) + ": " + *p);
    if (options.resolutionEv && !(*options.resolutionEv > 0.0 && *options.resolutionEv <= kMaxFwhmEv))
        throw AnalysisError("the resolution at Mn Ka must lie above 0 and up to 1000 eV");
    if (!(options.thresholdSigma > 0.0) || !std::isfinite(options.thresholdSigma))
        throw AnalysisError("the significance threshold must be above 0");
    if (!(options.traceShare >= 0.0 && options.traceShare < 1.0))
        throw AnalysisError("the trace share must lie from 0 up to 1");
    if (options.lowCutoffEv && !std::isfinite(*options.lowCutoffEv))
        throw AnalysisError("the low-energy cut-off must be a number");
    // Elements the catalogue has no lines of are never found: naming them changes nothing.
    IdentifyOptions o = options;
    for (std::vector<int>* list : {&o.exclude, &o.support}) {
        for (int z : *list)
            if (z < 1 || z > image::kElements)
                throw AnalysisError("element " + std::to_string(z) + " is not an element (Z 1 to " +
                                    std::to_string(image::kElements) + ")");
        list->erase(std::remove_if(list->begin(), list->end(), [](int z) { return !catalogue().element(z); }),
                    list->end());
    }
    if (options.checkpoint) options.checkpoint();
    // Negative counts (processed spectra) are taken as 0 and kept in the result.
    const std::size_t negative = spectrum.negativeChannels();
    if (negative == 0) return Identifier(spectrum, o, *beam).run();
    Spectrum clipped = spectrum;
    for (double& c : clipped.counts) c = std::max(c, 0.0);
    Identification r = Identifier(clipped, o, *beam).run();
    r.counts = spectrum.counts;
    r.negativeChannels = negative;
    return r;
}

}  // namespace velmarin::analysis

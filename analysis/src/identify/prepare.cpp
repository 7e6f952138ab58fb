// prepare.cpp - the first stage of identification: the analysed channels
// (low cut-off), the detector's width, the background, and the top-hat
// filtered net counts with their variance and weights.
#include <algorithm>
#include <cmath>

#include "identify/model_lines.h"
#include "identify/stages.h"
#include "velmarin/constants.h"

namespace velmarin::analysis::stages {
namespace {

// Probability that a standard normal variable exceeds Z.
double upperTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// Lines with a ratio range nearer each other than this are one line to the
// fit: their ranges, of one cause (the same edge), reach their ends together.
constexpr double kJointLinesEv = 5.0;

// Elements without a stable or long-lived isotope: technetium, promethium,
// polonium to actinium, protactinium, and neptunium onwards.
bool isUnstable(int z) { return z == 43 || z == 61 || (z >= 84 && z <= 89) || z == 91 || z >= 93; }

}  // namespace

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

Prepared::Prepared(const Spectrum& s, const IdentifyOptions& o, double beam, std::shared_ptr<FamilyRatios::Memo> memo)
    : spectrum(s), options(o), catalogue(identificationCatalogue()), beamEv(beam), ratios(s, beam, std::move(memo)) {
    const std::size_t n = s.size();
    lowCutoffEv = o.lowCutoffEv ? *o.lowCutoffEv : findLowCutoff(s);
    const double firstChannel = std::ceil(s.channelOf(lowCutoffEv));
    // Compared as doubles before the conversion: a cut-off beyond the spectrum
    // (or a channel width next to nothing) gives a channel no size_t holds.
    const std::size_t first = !(firstChannel > 0.0) ? 0
                              : firstChannel >= static_cast<double>(n) ? n
                                                                       : static_cast<std::size_t>(firstChannel);
    if (o.resolutionEv) {
        resolution = {*o.resolutionEv, ResolutionSource::Given, 0};
    } else if (const std::optional<Resolution> e = estimateResolution(s, first)) {
        resolution = *e;
    } else {
        resolution = {kTypicalFwhmMnKaEv, ResolutionSource::Default, 0};
    }
    axis = makeAxis(s, resolution.fwhmMnKaEv, first);
    // Below the cut-off the spectrum is mirrored at it, so that neither the
    // noise peak lifts the background nor its steep rise above the cut-off
    // reads as a peak.
    std::vector<double> clipped(s.counts);
    for (std::size_t i = 0; i < first && first < n; ++i) clipped[i] = s.counts[std::min(n - 1, 2 * first - i)];
    background = snipBackground(clipped, snipHalfWidths(axis));
    for (std::size_t i = 0; i < first; ++i) background[i] = std::min(background[i], s.counts[i]);
    net.resize(n);
    std::vector<double> variance(n);
    for (std::size_t i = 0; i < n; ++i) {
        net[i] = s.counts[i] - background[i];
        const double b = kBackgroundUncertainty * background[i];
        variance[i] = std::max(s.counts[i], 1.0) + b * b;
    }
    filter = std::make_unique<TopHat>(axis);
    netF = filter->apply(net);
    varianceF = filter->applyVariance(variance);
    // Where the continuum is not straight over the kernel (the step at the
    // detector's own K edge, the sample's edges, the window's cut-off) its
    // estimate is uncertain by about its own filtered value.
    const std::vector<double> curvature = filter->apply(background);
    for (std::size_t i = 0; i < n; ++i) varianceF[i] += curvature[i] * curvature[i];
    weights.assign(n, 0.0);
    for (std::size_t i = first; i < n && axis.energy(i) <= beamEv; ++i) weights[i] = 1.0 / varianceF[i];
    // Independent places a peak could be: resolution elements (one FWHM)
    // over the analysed channels.
    double trials = 0.0;
    for (std::size_t i = first; i < n; ++i)
        if (weights[i] > 0.0) trials += axis.evPerChannel / axis.fwhm(axis.energy(i));
    newElementSigma = lookElsewhereSigma(o.thresholdSigma, trials);
    fit = std::make_unique<Fit>(axis, netF, weights);
    for (const CatalogueElement& e : catalogue.elements) {
        if (!proposable(e.z)) continue;
        for (const CatalogueLine& l : e.lines)
            if (l.shell <= 2 && isStrong(e, l) && l.excitationEv > 0.0 && l.excitationEv <= beamEv)
                m_strongLines.push_back({static_cast<double>(l.energyEv), lowestApparentEv(l.energyEv), e.z, l.shell});
    }
    std::sort(m_strongLines.begin(), m_strongLines.end(), [](const StrongLine& a, const StrongLine& b) {
        return a.energyEv < b.energyEv || (a.energyEv == b.energyEv && (a.z < b.z || (a.z == b.z && a.shell < b.shell)));
    });
    peaks = filter->peaks(netF, varianceF, o.thresholdSigma);
    const CatalogueElement* si = catalogue.element(kSiKa.z);
    const double edge = o.detector == Detector::Si && si ? si->shellEv[0] : 0.0;
    for (std::size_t i = first; i < n; ++i)
        if (edge > 0.0 && axis.energy(i) > edge) countsAboveDetectorEdge += s.counts[i];
}

double Prepared::lowestApparentEv(double lineEv) const {
    // The mean lost share a / (1 + a) of the longest collection length, where
    // chargeLossComponent moves lines (below 1 keV); at most a half.
    if (lineEv >= 1000.0) return lineEv;
    const double a = ratios.chargeLossExponent(lineEv);
    return lineEv * (1.0 - std::min(0.5, a / (1.0 + a)));
}

Component Prepared::filtered(Component c) const {
    c.filtered = filter->apply(c.column);
    c.id = ++m_nextId;
    return c;
}

const Component& Prepared::family(int z, int shell) const {
    const auto key = std::make_pair(z, shell);
    auto it = m_families.find(key);
    if (it == m_families.end()) {
        const CatalogueElement& e = *catalogue.element(z);
        // The model's ratios, once per composition estimate (new widths keep them).
        auto w = m_lineWeights.find(key);
        if (w == m_lineWeights.end()) {
            LineWeights made;
            made.weights = ratios.lineWeights(e, shell, &made.bounds, false, &made.joint);
            w = m_lineWeights.emplace(key, std::move(made)).first;
        }
        const FamilyRatios::WeightBounds& bounds = w->second.bounds;
        const std::vector<int>& joint = w->second.joint;
        const std::map<int, double>& lineWeights = w->second.weights;
        it = m_families.emplace(key, filtered(familyComponent(axis, catalogue, e, shell, beamEv, options.detector,
                                                              lineWeights.empty() ? nullptr : &lineWeights))).first;
        // The family with each line the model cannot place at either end of
        // its range: non-negative amounts of these and of the family keep
        // every such line within its range and the others at the model's ratios.
        std::vector<Component>& vertices = m_ratioVertices[key];
        vertices.clear();
        // Lines whose ranges have one cause reach their ends together: those
        // the ratios name joint, and those within the edge's width of each
        // other (L-alpha1 and L-alpha2 below an L3 edge are one line to the fit).
        std::vector<std::pair<int, double>> bounded;  // code, energy
        for (const auto& [code, range] : bounds)
            for (const CatalogueLine& l : e.lines)
                if (l.code == code && l.shell == shell) bounded.emplace_back(code, l.energyEv);
        const auto isJoint = [&](int code) { return std::find(joint.begin(), joint.end(), code) != joint.end(); };
        std::vector<int> group(bounded.size());
        for (std::size_t i = 0; i < bounded.size(); ++i) group[i] = static_cast<int>(i);
        for (std::size_t i = 0; i < bounded.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if ((isJoint(bounded[i].first) && isJoint(bounded[j].first)) ||
                    std::abs(bounded[i].second - bounded[j].second) <= kJointLinesEv) {
                    const int from = group[i], to = group[j];
                    for (int& g : group)
                        if (g == from) g = to;
                }
        for (std::size_t g = 0; g < bounded.size(); ++g)
            for (const bool high : {false, true}) {
                std::map<int, double> moved = lineWeights;
                bool far = false;
                for (std::size_t i = 0; i < bounded.size(); ++i) {
                    if (group[i] != static_cast<int>(g)) continue;
                    const int code = bounded[i].first;
                    const double nominal = lineWeights.at(code);
                    const double bound = high ? bounds.at(code).second : bounds.at(code).first;
                    far = far || std::abs(bound - nominal) > kRatioVertexShare * nominal;
                    moved[code] = bound;
                }
                if (!far) continue;
                Component v = familyComponent(axis, catalogue, e, shell, beamEv, options.detector, &moved);
                if (v.peaks.empty()) continue;
                v.kind = ComponentKind::Shape;
                vertices.push_back(filtered(std::move(v)));
            }
    }
    return it->second;
}

const std::vector<Component>& Prepared::ratioVertices(int z, int shell) const {
    family(z, shell);
    return m_ratioVertices.at(std::make_pair(z, shell));
}

double Prepared::familyRatio(int z, int shell, int higher) const {
    const auto intensity = [&](int s, bool thin) {
        const auto key = std::make_tuple(z, s, thin);
        auto it = m_familyIntensity.find(key);
        if (it == m_familyIntensity.end()) {
            FamilyRatios::WeightBounds bounds;
            double sum = 0.0;
            for (const auto& [code, w] : ratios.lineWeights(*catalogue.element(z), s, &bounds, thin)) {
                const auto b = bounds.find(code);
                sum += b == bounds.end() ? w : std::max(w, b->second.second);
            }
            it = m_familyIntensity.emplace(key, sum).first;
        }
        return it->second;
    };
    double ratio = 0.0;
    for (const bool thin : {false, true}) {
        const double lower = intensity(shell, thin), upper = intensity(higher, thin);
        if (lower > 0.0 && upper > 0.0) ratio = std::max(ratio, lower / upper);
    }
    return ratio;
}

void Prepared::reestimate(const Model& model) {
    ratios.estimate(model, catalogue);
    m_lineWeights.clear();
    m_families.clear();
    m_ratioVertices.clear();
    m_familyIntensity.clear();
}

void Prepared::useWidths(const WidthLaw& law) {
    // The filter keeps the kernels it was made with: the search's.
    axis.fwhmMnKaEv = law.fwhmMnKaEv;
    axis.fanoSlopeEv = (law.fwhmMnKaEv * law.fwhmMnKaEv - law.noiseEv * law.noiseEv) / kMnKaEv;
    m_families.clear();
    m_ratioVertices.clear();
    m_shapes.clear();
}

const std::vector<Component>& Prepared::shapesOf(const Component& c, int set,
                                                 const std::function<std::vector<Component>()>& make) const {
    const auto key = std::make_pair(c.id, set);
    auto it = m_shapes.find(key);
    if (it == m_shapes.end() || c.id == 0) it = m_shapes.insert_or_assign(key, make()).first;
    return it->second;
}

std::vector<std::pair<int, int>> Prepared::familiesNear(double energyEv, double toleranceEv) const {
    std::vector<std::pair<int, int>> out;
    auto it = std::lower_bound(m_strongLines.begin(), m_strongLines.end(), energyEv - toleranceEv,
                               [](const StrongLine& l, double e) { return l.energyEv < e; });
    // A soft line shows as low as the charge lost near the entrance takes it
    // (at most half its energy: lowestApparentEv).
    for (; it != m_strongLines.end() && it->energyEv <= 2.0 * (energyEv + toleranceEv); ++it)
        if (it->energyEv <= energyEv + toleranceEv || it->lowestEv - toleranceEv <= energyEv) out.emplace_back(it->z, it->shell);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

double Prepared::backgroundNear(double ev) const {
    const double c = std::clamp(axis.channelOf(ev), 0.0, static_cast<double>(axis.channels - 1));
    return background[static_cast<std::size_t>(c)];
}

double Prepared::lineSignificance(double counts, double ev) const {
    const double b = std::max(backgroundNear(ev), 0.0) * 2.4 * axis.fwhm(ev) / axis.evPerChannel;
    return counts > 0.0 ? counts / std::sqrt(b + counts + 1.0) : 0.0;
}

bool Prepared::proposable(int z) const {
    if (std::find(options.exclude.begin(), options.exclude.end(), z) != options.exclude.end()) return false;
    const bool named = std::find(options.support.begin(), options.support.end(), z) != options.support.end();
    return named || !options.excludeUnstable || !isUnstable(z);
}

}  // namespace velmarin::analysis::stages

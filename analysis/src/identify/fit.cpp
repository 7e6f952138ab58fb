// fit.cpp - the fit stage: the accepted components' non-negative amounts,
// the pile-up rebuilt from the fitted parents, and the residual's peaks.
#include <algorithm>
#include <cmath>

#include "identify/stages.h"
#include "nnls.h"

namespace velmarin::analysis::stages {
namespace {

// Lines taken into the pile-up model: the strongest few.
constexpr std::size_t kSumParents = 8;
// A family may have its lines below 1 keV up to this many FWHM off their
// catalogue energies either way: the calibration's offset, which is corrected
// only from 0.15 FWHM on (identify.cpp); and up to this share wider or
// narrower than the width law estimated from the strong peaks (the measured
// peaks are a few per cent wider). Charge lost near the entrance, which moves
// soft lines down and widens them, is a column of its own (chargeLossComponent).
constexpr double kShapeShiftFwhm = 0.15;
constexpr double kShapeWidth = 0.1;
// Incomplete charge collection near the entrance puts at most this share of
// a line's counts into its low-energy tail (of the order of a per cent for
// a good detector above 1 keV, more for the softest lines).
constexpr double kMaxTailShare = 0.03;

bool sameFamily(const Component& k, int z, int shell) {
    return (k.kind == ComponentKind::Family || k.kind == ComponentKind::Tail || k.kind == ComponentKind::Shape) &&
           k.z == z && k.shell == shell;
}

// The recorded counts above the cut-off.
double recordedCounts(const Prepared& pr);

}  // namespace

Model::Model(const Prepared& prepared) : m_p(prepared), m_recordedCounts(recordedCounts(prepared)) {
    m_model.assign(prepared.spectrum.size(), 0.0);
    m_modelF.assign(prepared.spectrum.size(), 0.0);
}

std::vector<const Component*> Model::set(const Component* extra, std::size_t skip) const {
    std::vector<const Component*> out;
    for (std::size_t i = 0; i < m_accepted.size(); ++i)
        if (i != skip) out.push_back(&m_accepted[i]);
    if (extra) out.push_back(extra);
    return out;
}

namespace {

// The recorded counts (above the cut-off) and the file's times.
struct CountRate {
    double counts = 0.0, liveS = 0.0, realS = 0.0;
};
double recordedCounts(const Prepared& pr) {
    double counts = 0.0;
    for (std::size_t i = pr.axis.first; i < pr.spectrum.size(); ++i) counts += pr.spectrum.counts[i];
    return counts;
}
// RECORDED: recordedCounts, summed once per model.
CountRate countRate(const Prepared& pr, double recorded) {
    CountRate r;
    r.counts = recorded;
    if (pr.spectrum.liveTimeS && *pr.spectrum.liveTimeS > 0.0) r.liveS = *pr.spectrum.liveTimeS;
    if (r.liveS > 0.0 && pr.spectrum.realTimeS && *pr.spectrum.realTimeS > r.liveS) r.realS = *pr.spectrum.realTimeS;
    return r;
}

// The pile-up coefficient the spectrum fixes (the given resolution time over
// the live time), or the most it allows (the dead time per count over the
// live time); 0: neither is known.
double pileUpLimit(const Prepared& pr, double recorded, bool& given) {
    const CountRate r = countRate(pr, recorded);
    given = false;
    if (r.liveS <= 0.0 || !(r.counts > 0.0)) return 0.0;
    if (pr.options.pulsePairS && *pr.options.pulsePairS > 0.0) {
        given = true;
        return *pr.options.pulsePairS / r.liveS;
    }
    return r.realS > 0.0 ? (r.realS - r.liveS) / r.counts / r.liveS : 0.0;
}

}  // namespace

void Model::solve() {
    const Fit::Result r = m_p.fit->solve(set(), &m_amplitudes);
    m_amplitudes = r.amplitudes;
    // The pile-up's amount is its coefficient times the parents' products:
    // held at the given resolution, or at the most the count rate allows.
    m_sumHeld = false;
    const auto sum = std::find_if(m_accepted.begin(), m_accepted.end(),
                                  [](const Component& c) { return c.kind == ComponentKind::Sum; });
    bool given = false;
    const double limit = sum == m_accepted.end() ? 0.0 : pileUpLimit(m_p, m_recordedCounts, given);
    if (limit > 0.0 && m_sumProducts > 0.0) {
        const std::size_t s = static_cast<std::size_t>(sum - m_accepted.begin());
        const double held = limit * m_sumProducts;
        if (given || m_amplitudes[s] > held) {
            // The others fitted to what the held pile-up leaves.
            std::vector<const Component*> free;
            for (std::size_t i = 0; i < m_accepted.size(); ++i)
                if (i != s) free.push_back(&m_accepted[i]);
            const Eigen::Index n = static_cast<Eigen::Index>(free.size());
            Eigen::MatrixXd g(n, n);
            Eigen::VectorXd b(n);
            for (Eigen::Index i = 0; i < n; ++i) {
                const Component& ci = *free[static_cast<std::size_t>(i)];
                b(i) = m_p.fit->cachedProject(ci) - held * m_p.fit->cachedDot(ci, *sum);
                for (Eigen::Index j = 0; j <= i; ++j)
                    g(i, j) = g(j, i) = m_p.fit->cachedDot(ci, *free[static_cast<std::size_t>(j)]);
                if (g(i, i) <= 0.0) g(i, i) = 1.0;
            }
            const Eigen::VectorXd x = n > 0 ? nonNegativeLeastSquares(g, b) : Eigen::VectorXd();
            for (std::size_t i = 0, k = 0; i < m_accepted.size(); ++i)
                m_amplitudes[i] = i == s ? held : x(static_cast<Eigen::Index>(k++));
            m_sumHeld = true;
        }
    }
    // The model is zero but where the last fit's columns lay.
    for (std::size_t i = m_modelSpan.first; i < m_modelSpan.second; ++i) m_model[i] = 0.0;
    for (std::size_t i = m_modelFSpan.first; i < m_modelFSpan.second; ++i) m_modelF[i] = 0.0;
    m_modelSpan = m_modelFSpan = {m_model.size(), 0};
    const auto cover = [](std::pair<std::size_t, std::size_t>& span, const Shape& s) {
        if (!s.values.empty()) span = {std::min(span.first, s.start), std::max(span.second, s.start + s.values.size())};
    };
    for (std::size_t i = 0; i < m_accepted.size(); ++i) {
        addTo(m_model, m_accepted[i], m_amplitudes[i]);
        addFilteredTo(m_modelF, m_accepted[i], m_amplitudes[i]);
        cover(m_modelSpan, m_accepted[i].column);
        cover(m_modelFSpan, m_accepted[i].filtered);
    }
}

void Model::refit() {
    solve();
    // With the detector's resolution time given, the sums of what is found
    // are predicted from the start, not proposed.
    bool given = false;
    if (pileUpLimit(m_p, m_recordedCounts, given) > 0.0 && given && !hasKind(ComponentKind::Sum) &&
        std::any_of(m_accepted.begin(), m_accepted.end(), [](const Component& c) { return c.kind == ComponentKind::Family; }))
        m_accepted.push_back(sumOfFound());
    rebuildSum();
    solve();
}

double Model::sumProducts(std::vector<ComponentPeak>* topLines, std::vector<double>* topCounts) const {
    std::vector<ComponentPeak> lines;
    std::vector<double> counts;
    for (std::size_t k = 0; k < m_accepted.size(); ++k) {
        if (m_accepted[k].kind != ComponentKind::Family) continue;
        const double a = k < m_amplitudes.size() ? familyAmplitude(k) : 0.0;
        for (const ComponentPeak& p : m_accepted[k].peaks) {
            if (p.escape) continue;
            lines.push_back(p);
            counts.push_back(a * p.share);
        }
    }
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    // Every pair of the strongest lines: (sum of their counts)^2 over the pairs a <= b, twice for a != b.
    double total = 0.0;
    for (std::size_t i = 0; i < order.size() && i < kSumParents; ++i) {
        total += counts[order[i]];
        if (topLines) topLines->push_back(lines[order[i]]);
        if (topCounts) topCounts->push_back(counts[order[i]]);
    }
    return total * total;
}

bool Model::sumPairNear(double energyEv, double toleranceEv) const {
    std::vector<ComponentPeak> top;
    sumProducts(&top);
    for (std::size_t i = 0; i < top.size(); ++i)
        for (std::size_t j = i; j < top.size(); ++j)
            if (std::abs(top[i].lineEv + top[j].lineEv - energyEv) <= toleranceEv) return true;
    return false;
}

Component Model::sumOfFound() const {
    std::vector<ComponentPeak> top;
    std::vector<double> topCounts;
    sumProducts(&top, &topCounts);
    // The column depends on the parents' energies and names, their counts and the widths.
    const auto sameLine = [](const ComponentPeak& a, const ComponentPeak& b) {
        return a.z == b.z && a.lineEv == b.lineEv && a.line == b.line;
    };
    SumMade& last = m_sumMade;
    if (last.made && sameBits(last.counts, topCounts) && last.fwhmMnKaEv == m_p.axis.fwhmMnKaEv &&
        last.fanoSlopeEv == m_p.axis.fanoSlopeEv &&
        std::equal(top.begin(), top.end(), last.lines.begin(), last.lines.end(), sameLine))
        return m_p.renamed(last.sum);
    last.sum = m_p.filtered(sumComponent(m_p.axis, top, topCounts));
    last.lines = std::move(top);
    last.counts = std::move(topCounts);
    last.fwhmMnKaEv = m_p.axis.fwhmMnKaEv;
    last.fanoSlopeEv = m_p.axis.fanoSlopeEv;
    last.made = true;
    return last.sum;
}

void Model::rebuildSum() {
    auto it = std::find_if(m_accepted.begin(), m_accepted.end(),
                           [](const Component& c) { return c.kind == ComponentKind::Sum; });
    if (it == m_accepted.end()) return;
    *it = sumOfFound();
    m_sumProducts = sumProducts();
}

PileUp Model::pileUp() const {
    PileUp out;
    const CountRate rate = countRate(m_p, m_recordedCounts);
    if (rate.liveS > 0.0) out.countRateCps = rate.counts / rate.liveS;
    if (rate.realS > 0.0 && rate.counts > 0.0) {
        out.deadFraction = 1.0 - rate.liveS / rate.realS;
        out.maxPulsePairS = (rate.realS - rate.liveS) / rate.counts;
    }
    bool given = false;
    pileUpLimit(m_p, m_recordedCounts, given);
    out.given = given;
    for (std::size_t k = 0; k < m_accepted.size() && k < m_amplitudes.size(); ++k) {
        if (m_accepted[k].kind != ComponentKind::Sum) continue;
        out.modelled = true;
        out.coefficient = m_sumProducts > 0.0 ? m_amplitudes[k] / m_sumProducts : 0.0;
        out.atBound = m_sumHeld && !given;
    }
    if (out.modelled && rate.liveS > 0.0) out.pulsePairS = out.coefficient * rate.liveS;
    return out;
}

bool Model::isAccepted(int z, int shell) const {
    return std::any_of(m_accepted.begin(), m_accepted.end(), [&](const Component& c) {
        return c.kind == ComponentKind::Family && c.z == z && c.shell == shell;
    });
}

bool Model::hasKind(ComponentKind kind) const {
    return std::any_of(m_accepted.begin(), m_accepted.end(), [&](const Component& c) { return c.kind == kind; });
}

bool Model::hasElement(int z) const {
    return std::any_of(m_accepted.begin(), m_accepted.end(),
                       [&](const Component& c) { return c.kind == ComponentKind::Family && c.z == z; });
}

double Model::familyCounts(int z, int shell) const {
    double counts = 0.0;
    for (std::size_t k = 0; k < m_accepted.size() && k < m_amplitudes.size(); ++k)
        if ((m_accepted[k].kind == ComponentKind::Family || m_accepted[k].kind == ComponentKind::Shape) &&
            m_accepted[k].z == z && m_accepted[k].shell == shell)
            counts += m_amplitudes[k];
    return counts;
}

double Model::familyAmplitude(std::size_t k) const {
    double a = m_amplitudes[k];
    for (std::size_t j = 0; j < m_accepted.size() && j < m_amplitudes.size(); ++j)
        if (m_accepted[j].kind == ComponentKind::Shape && m_accepted[j].z == m_accepted[k].z &&
            m_accepted[j].shell == m_accepted[k].shell)
            a += m_amplitudes[j];
    return a;
}

std::vector<double> Model::shapeScale() const {
    // The shape uncertainty of each modelled peak reaches two FWHM beside it,
    // in proportion to the filtered height of its own family (its lines, its
    // shape and tail columns) within a FWHM: a family a little wider or
    // shifted leaves its residual on its flanks. A small peak beside a large
    // one of another family does not lend it that one's uncertainty.
    // (The residual's peaks and the shape bound ask for it at the same state.)
    if (m_scaleState.matches(*this)) return m_scale;
    const Axis& axis = m_p.axis;
    const std::size_t n = m_p.netF.size();
    std::vector<double> scale(n, 0.0), own(n, 0.0);
    std::vector<bool> done(m_accepted.size(), false);
    std::pair<std::size_t, std::size_t> touched{0, 0};
    const std::size_t fitted = std::min(m_accepted.size(), m_amplitudes.size());
    for (std::size_t k = 0; k < fitted; ++k) {
        if (done[k]) continue;
        const Component& head = m_accepted[k];
        const bool family = head.kind == ComponentKind::Family || head.kind == ComponentKind::Tail ||
                            head.kind == ComponentKind::Shape;
        std::vector<std::size_t> members;
        for (std::size_t j = k; j < fitted; ++j)
            if (!done[j] && (j == k || (family && sameFamily(m_accepted[j], head.z, head.shell)))) {
                members.push_back(j);
                done[j] = true;
            }
        // OWN is zero but where the last members' columns lay.
        for (std::size_t i = touched.first; i < touched.second; ++i) own[i] = 0.0;
        touched = {n, 0};
        for (std::size_t j : members) {
            const Shape& f = m_accepted[j].filtered;
            if (f.values.empty()) continue;
            addFilteredTo(own, m_accepted[j], m_amplitudes[j]);
            touched = {std::min(touched.first, f.start), std::max(touched.second, f.start + f.values.size())};
        }
        for (std::size_t j : members) {
            for (const ComponentPeak& p : m_accepted[j].peaks) {
                const double c = axis.channelOf(p.apparentEv);
                if (c < 0.0 || c >= static_cast<double>(n)) continue;
                if (!(m_amplitudes[j] * p.share > 0.0)) continue;
                const std::size_t at = static_cast<std::size_t>(c);
                const std::size_t reach = static_cast<std::size_t>(axis.fwhm(p.apparentEv) / axis.evPerChannel);
                double height = 0.0;
                for (std::size_t i = at > reach ? at - reach : 0; i < std::min(n, at + reach + 1); ++i)
                    height = std::max(height, std::abs(own[i]));
                for (std::size_t i = at > 2 * reach ? at - 2 * reach : 0; i < std::min(n, at + 2 * reach + 1); ++i)
                    scale[i] = std::max(scale[i], height);
            }
        }
    }
    m_scale = scale;
    m_scaleState.take(*this);
    return scale;
}

std::vector<Peak> Model::residualPeaks(bool shaped) const {
    const std::size_t n = m_p.netF.size();
    const std::vector<double> scale = shaped ? shapeScale() : std::vector<double>(n, 0.0);
    std::vector<double> residual(n), variance(n);
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = m_p.weights[i] > 0.0 ? m_p.netF[i] - m_modelF[i] : 0.0;
        const double shape = kShapeUncertainty * scale[i];
        variance[i] = m_p.varianceF[i] + shape * shape;
    }
    std::vector<Peak> peaks = m_p.filter->peaks(residual, variance, m_p.options.thresholdSigma);
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.significance > b.significance; });
    return peaks;
}

std::vector<Component> Model::partsOf(const Component& c) const { return {c}; }

std::vector<Component> Model::softShapes(const Component& c) const {
    std::vector<Component> out = m_p.shapesOf(c, 0, [&] {
        std::vector<Component> moved;
        for (const auto& [shift, width] : {std::pair{kShapeShiftFwhm, 1.0}, std::pair{-kShapeShiftFwhm, 1.0},
                                           std::pair{0.0, 1.0 + kShapeWidth}, std::pair{0.0, 1.0 - kShapeWidth}}) {
            Component shape = shapeComponent(m_p.axis, c, shift, width);
            if (!shape.column.values.empty()) moved.push_back(m_p.filtered(std::move(shape)));
        }
        return moved;
    });
    const std::vector<Component>& physical = physicalShapes(c);
    out.insert(out.end(), physical.begin(), physical.end());
    return out;
}

const std::vector<Component>& Model::physicalShapes(const Component& c) const {
    return m_p.shapesOf(c, 1, [&] {
        std::vector<Component> out;
        // Charge lost near the detector's entrance: soft lines lower, spread
        // into a tail or moved whole.
        for (const bool spread : {true, false}) {
            Component loss = chargeLossComponent(
                m_p.axis, c, [&](double ev) { return m_p.ratios.chargeLossExponent(ev); }, spread);
            if (!loss.column.values.empty()) out.push_back(m_p.filtered(std::move(loss)));
        }
        // The lines whose ratio the physical model gives only within a range
        // (next to an edge of the matrix) at the ends of that range.
        if (c.kind == ComponentKind::Family)
            for (const Component& v : m_p.ratioVertices(c.z, c.shell)) out.push_back(v);
        return out;
    });
}

void Model::accept(const Component& c) {
    m_accepted.push_back(c);
    if (c.kind != ComponentKind::Family) return;
    // The tail as a share of the family's own counts, at most kMaxTailShare:
    // a free tail would take up a peak's misfit width as tens of per cent of
    // its counts, and bend the continuum below it.
    const Component tail = tailComponent(m_p.axis, c);
    if (!tail.column.values.empty()) m_accepted.push_back(m_p.filtered(tailVertex(c, tail, kMaxTailShare)));
    // The family may sit a little off, be a little wider or narrower, and
    // have the lines the model cannot place anywhere in their range: its
    // residual beside a large peak is then not another element's line.
    for (const Component& shape : softShapes(c)) m_accepted.push_back(shape);
}

std::vector<Component> Model::takeOut(const Component& c) {
    std::vector<Component> out, kept;
    for (Component& k : m_accepted) {
        const bool same = c.kind == ComponentKind::Family ? sameFamily(k, c.z, c.shell) : k.kind == c.kind;
        (same ? out : kept).push_back(std::move(k));
    }
    m_accepted = std::move(kept);
    return out;
}

void Model::rebuildFamilies() {
    std::vector<std::pair<int, int>> families;
    for (const Component& c : m_accepted)
        if (c.kind == ComponentKind::Family &&
            std::find(families.begin(), families.end(), std::make_pair(c.z, c.shell)) == families.end())
            families.emplace_back(c.z, c.shell);
    for (const auto& [z, shell] : families) {
        Component key;
        key.kind = ComponentKind::Family;
        key.z = z;
        key.shell = shell;
        takeOut(key);
        const Component& fresh = m_p.family(z, shell);
        if (!fresh.peaks.empty()) accept(fresh);
    }
    m_amplitudes.clear();
    refit();
}

void Model::putBack(std::vector<Component> removed) {
    // One pile-up column: a predicted one may have come back meanwhile.
    for (Component& r : removed)
        if (r.kind != ComponentKind::Sum || !hasKind(ComponentKind::Sum)) m_accepted.push_back(std::move(r));
}

}  // namespace velmarin::analysis::stages

// model.cpp - components of the fitted model and the weighted fit.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "velmarin/constants.h"
#include "VelmarinFacts.h"
#include "nnls.h"

namespace velmarin::analysis {
namespace {

// Reed and Ware's escape model: a photon absorbed at depth x in the crystal
// leaves the K-alpha of the absorbing atom escaping from the front face with
// 0.5 (1 - 1/r) w [1 - (mu_K / mu_E) ln(1 + mu_E / mu_K)], r the K-edge
// jump ratio, w the K fluorescence yield, mu_E the absorption of the parent,
// mu_K that of the escaping K-alpha. mu_E falls as E^-2.7 above the edge.
struct EscapeModel {
    double jumpRatio, fluorescenceYield;
    double muEdge;   // cm^2/g just above the K edge
    double muKa;     // cm^2/g of the K-alpha in the crystal (below the edge)
};
// Just above the silicon edge x = 3300 / 330 = 10, so 1 - ln(11) / 10 = 0.76 and the fraction is
// 0.0226 * 0.76, about 0.017. Germanium, with its higher yield, reaches about 0.15 at its own
// edge.
constexpr EscapeModel kSiliconEscape{10.4, 0.050, 3300.0, 330.0};
constexpr EscapeModel kGermaniumEscape{7.3, 0.535, 200.0, 37.0};
constexpr double kAbsorptionExponent = 2.7;
constexpr double kGeKbShare = 0.13;  // Ge K-beta of Ge's K emission

double escapeFraction(const EscapeModel& m, double edgeEv, double energyEv) {
    // At or below the edge no K vacancy can be made. Above it the ratio edge / energy stays under
    // 1, so muE never exceeds muEdge and x is positive, as the division by x needs.
    if (energyEv <= edgeEv) return 0.0;
    const double muE = m.muEdge * std::pow(edgeEv / energyEv, kAbsorptionExponent);
    const double x = muE / m.muKa;
    // ln(1 + x) / x tends to 1 as x falls, so the fraction dies away at high energy, where photons
    // are absorbed too deep for the K-alpha to get out. log1p keeps its accuracy for those small
    // x.
    return 0.5 * (1.0 - 1.0 / m.jumpRatio) * m.fluorescenceYield * (1.0 - std::log1p(x) / x);
}


// Column and peak list grow together: a peak whose Gaussian has no values on the axis enters
// neither. The shares of the others are not rescaled for it, so a line off the axis still counts
// in whatever total the caller divided by.
void addPeak(const Axis& axis, Component& c, const ComponentPeak& p, double fwhmEv) {
    if (p.share <= 0.0) return;
    const Shape g = gaussianShape(axis, p.apparentEv, fwhmEv);
    if (g.values.empty()) return;
    addShape(c.column, g, p.share);
    c.peaks.push_back(p);
}

}  // namespace

// 0 stands for a detector without a K-alpha entry; fluorescenceComponent takes it as no peak.
double detectorKaEv(const Catalogue& catalogue, Detector detector) {
    const DetectorLine* ka = detectorKa(detector);
    return ka ? detectorLineEv(catalogue, *ka) : 0.0;
}

// The fraction is worked out once from the photon's energy and then split over the crystal's
// escape lines. An empty list means no escape: the crystal is not in the catalogue, or the energy
// does not exceed its K edge. A detector other than Ge gets the silicon constants.
std::vector<EscapeLine> escapeLines(const Catalogue& catalogue, Detector detector, double energyEv) {
    std::vector<EscapeLine> out;
    const CatalogueElement* crystal = catalogue.element(detectorZ(detector));
    if (!crystal) return out;
    const double f =
        escapeFraction(detector == Detector::Ge ? kGermaniumEscape : kSiliconEscape, crystal->shellEv[0], energyEv);
    if (!(f > 0.0)) return out;
    const std::vector<DetectorLine> lines = escapeLinesOf(detector);
    for (const DetectorLine& line : lines) {
        // Germanium's escapes share its K emission: K-beta1 its K-beta part.
        const double share = lines.size() == 1 ? 1.0 : line.artefactCode == kGeKb1.artefactCode ? kGeKbShare : 1.0 - kGeKbShare;
        // The shift is the energy the escaping photon carries off, which familyComponent subtracts
        // from the parent line. For germanium a fraction of 0.15 splits into 0.15 * 0.87 = 0.13
        // for K-alpha and 0.15 * 0.13 = 0.02 for K-beta.
        out.push_back({line.artefactCode, static_cast<double>(detectorLineEv(catalogue, line)), f * share});
    }
    return out;
}

// Parent lines have shares summing to 1 over what the beam can excite, and escape peaks come on
// top of that without being taken off the parent. With WEIGHTS given they replace the catalogue
// intensities, and a line missing from the map weighs 0 and so leaves no peak.
Component familyComponent(const Axis& axis, const Catalogue& catalogue, const CatalogueElement& e, int shell,
                          double beamEv, Detector detector, const std::map<int, double>* weights) {
    Component c;
    c.kind = ComponentKind::Family;
    c.z = e.z;
    c.shell = shell;
    const auto weightOf = [&](const CatalogueLine& l) {
        if (!weights) return static_cast<double>(l.intensity);
        const auto it = weights->find(l.code);
        return it == weights->end() ? 0.0 : it->second;
    };
    double total = 0.0;
    // This condition must stay the exact opposite of the skip in the loop below; if one admits a
    // line the other refuses, the parents' shares no longer sum to 1.
    for (const CatalogueLine& l : e.lines)
        if (l.shell == shell && l.excitationEv > 0.0 && l.excitationEv <= beamEv && l.intensity > 0) total += weightOf(l);
    // No excitable line in this shell: the component goes back with its z and shell but an empty
    // column and no peaks, which callers have to expect.
    if (!(total > 0.0)) return c;
    for (const CatalogueLine& l : e.lines) {
        if (l.shell != shell || l.excitationEv <= 0.0 || l.excitationEv > beamEv || l.intensity <= 0) continue;
        ComponentPeak p;
        p.z = e.z;
        p.line = l.name;
        p.code = l.code;
        p.intensity = l.intensity;
        p.model = l.model;
        p.lineEv = p.apparentEv = l.energyEv;
        p.share = weightOf(l) / total;
        addPeak(axis, c, p, axis.fwhm(l.energyEv));
        for (const EscapeLine& esc : escapeLines(catalogue, detector, l.energyEv)) {
            ComponentPeak q = p;
            q.escape = true;
            q.escapeCode = esc.code;
            // Escapes exist only above the K edge, and a K line lies below its edge, so the
            // shifted energy stays positive. The width is then taken at this energy, not at the
            // parent's.
            q.apparentEv = l.energyEv - esc.shiftEv;
            q.share = p.share * esc.fraction;
            addPeak(axis, c, q, axis.fwhm(q.apparentEv));
        }
    }
    return c;
}

// Each group becomes a component of its own, with the shares of its parent lines rescaled to sum
// to 1, so that the amplitudes of a family's groups can be fitted independently.
std::vector<Component> lineGroups(const Axis& axis, const Component& family, double mergeFwhm) {
    // Lines by energy; a line within MERGEFWHM of the group's first joins it.
    std::vector<const ComponentPeak*> lines;
    for (const ComponentPeak& p : family.peaks)
        if (!p.escape) lines.push_back(&p);
    std::sort(lines.begin(), lines.end(),
              [](const ComponentPeak* a, const ComponentPeak* b) { return a->lineEv < b->lineEv; });
    std::vector<std::vector<const ComponentPeak*>> groups;
    for (const ComponentPeak* p : lines) {
        // Measuring from the group's first line stops a chain of close lines from growing without
        // limit. With MERGEFWHM 1 and a width of 100 eV, lines at 1000, 1080 and 1150 eV give
        // {1000, 1080} and {1150}, though the last two are only 70 eV apart. Only the latest group
        // is looked at, hence the sort.
        if (groups.empty() || p->lineEv - groups.back().front()->lineEv > mergeFwhm * axis.fwhm(p->lineEv))
            groups.emplace_back();
        groups.back().push_back(p);
    }
    std::vector<Component> out;
    for (const auto& group : groups) {
        double total = 0.0;
        for (const ComponentPeak* p : group) total += p->share;
        if (total <= 0.0) continue;
        Component g;
        g.kind = family.kind;
        g.z = family.z;
        g.shell = family.shell;
        // Escape peaks were left out of the grouping but carry their parent's line name, so this
        // pass over all the peaks brings them into the parent's group. Dividing them by the same
        // total keeps their ratio to the parent.
        for (const ComponentPeak& p : family.peaks) {
            const bool member = std::any_of(group.begin(), group.end(), [&](const ComponentPeak* m) {
                return m->line == p.line;
            });
            if (!member) continue;
            ComponentPeak q = p;
            q.share /= total;
            addPeak(axis, g, q, axis.fwhm(q.apparentEv));
        }
        out.push_back(std::move(g));
    }
    return out;
}

// The line's escape peaks bear its name and go with it. The remaining shares are not rescaled, so
// an amplitude means the same as for the whole family.
Component withoutLine(const Axis& axis, const Component& family, const std::string& line) {
    Component c;
    c.kind = family.kind;
    c.z = family.z;
    c.shell = family.shell;
    for (const ComponentPeak& p : family.peaks)
        if (p.line != line) addPeak(axis, c, p, axis.fwhm(p.apparentEv));
    return c;
}

// The counterpart of withoutLine: for a family from familyComponent, its column equals withoutLine
// plus the line's share times this one. A line of share 0.2 with an escape of 0.002 becomes 1 and
// 0.01.
Component lineComponent(const Axis& axis, const Component& family, const std::string& line) {
    Component c;
    c.kind = ComponentKind::Probe;
    c.z = family.z;
    c.shell = family.shell;
    double share = 0.0;
    for (const ComponentPeak& p : family.peaks)
        if (p.line == line && !p.escape) share = p.share;
    // Only the parent peak sets the scale. Without it among the family's peaks the result is
    // empty, even if an escape of the line is there.
    if (share <= 0.0) return c;
    for (ComponentPeak p : family.peaks) {
        if (p.line != line) continue;
        p.share /= share;
        addPeak(axis, c, p, axis.fwhm(p.apparentEv));
    }
    return c;
}

// Each parent line gets a low-energy exponential folded with the detector's Gaussian; escape peaks
// get none. The tails are normalised one by one and then together, so the column sums to 1, and
// the peak list stays empty.
Component tailComponent(const Axis& axis, const Component& family) {
    Component c;
    c.kind = ComponentKind::Tail;
    c.z = family.z;
    c.shell = family.shell;
    double total = 0.0;
    for (const ComponentPeak& p : family.peaks) {
        if (p.escape || p.share <= 0.0) continue;
        const double fwhm = axis.fwhm(p.lineEv);
        const double sigma = fwhm / kFwhmPerSigma, beta = fwhm;
        // The exponential's decay length is one FWHM, so six of them below the line it is down to
        // exp(-6), about 0.25 per cent. Above the line the Gaussian ends it, and 3 sigma are
        // enough.
        const double lo = std::max(0.0, std::ceil(axis.channelOf(p.lineEv - 6.0 * beta)));
        const double hi = std::min(static_cast<double>(axis.channels) - 1.0, std::floor(axis.channelOf(p.lineEv + 3.0 * sigma)));
        if (!(hi >= lo)) continue;
        Shape t;
        t.start = static_cast<std::size_t>(lo);
        for (double i = lo; i <= hi; i += 1.0) {
            const double x = axis.energy(static_cast<std::size_t>(i)) - p.lineEv;
            t.values.push_back(std::exp(x / beta) * 0.5 *
                               std::erfc(x / (std::sqrt(2.0) * sigma) + sigma / (std::sqrt(2.0) * beta)));
        }
        double area = 0.0;
        for (double v : t.values) area += v;
        if (area <= 0.0) continue;
        // Dividing by the area found on the axis gives a tail cut off at channel 0 its full share
        // in the channels that remain.
        addShape(c.column, t, p.share / area);
        total += p.share;
    }
    // TOTAL holds only the shares of lines that did leave a tail, so lines whose range misses the
    // axis do not lower the sum.
    if (total > 0.0)
        for (double& v : c.column.values) v /= total;
    return c;
}

namespace {
// Incomplete charge collection near the detector's entrance moves and widens
// the lines below this energy; above it the calibration and the resolution
// estimate hold to a few eV and per cent, which the shape uncertainty covers.
constexpr double kSoftEv = 1000.0;
}  // namespace

// A full replacement for the family's column, not a correction to add: lines from 1 keV up are
// drawn again unchanged. With a SHIFTFWHM of -0.1 and a width of 60 eV, a line at 500 eV is drawn
// at 494 eV. The peak list keeps the unshifted energies.
Component shapeComponent(const Axis& axis, const Component& family, double shiftFwhm, double widthFactor) {
    Component c;
    c.kind = ComponentKind::Shape;
    c.z = family.z;
    c.shell = family.shell;
    bool moved = false;
    for (const ComponentPeak& p : family.peaks) {
        if (p.share <= 0.0) continue;
        const double fwhm = axis.fwhm(p.apparentEv);
        // Incomplete charge collection moves the lines below 1 keV most.
        const bool soft = p.apparentEv < kSoftEv;
        const Shape g = soft ? gaussianShape(axis, p.apparentEv + shiftFwhm * fwhm, fwhm * widthFactor)
                             : gaussianShape(axis, p.apparentEv, fwhm);
        moved = moved || soft;
        if (g.values.empty()) continue;
        addShape(c.column, g, p.share);
        c.peaks.push_back(p);
    }
    // Without a peak below the limit the shape would only repeat the family, so an empty component
    // tells the caller there is no alternative.
    if (!moved) return Component{ComponentKind::Shape, family.z, family.shell, {}, {}, {}};
    return c;
}

// The lost share u of a soft line's energy follows the distribution u^a on 0 .. 1, with a from
// EXPONENT at the line's energy. With SPREAD the whole distribution is drawn, otherwise one
// Gaussian at its mean. Like shapeComponent it returns a whole column, or an empty component where
// no line is affected.
Component chargeLossComponent(const Axis& axis, const Component& family, const std::function<double(double)>& exponent,
                              bool spread) {
    Component c;
    c.kind = ComponentKind::Shape;
    c.z = family.z;
    c.shell = family.shell;
    bool affected = false;
    for (const ComponentPeak& p : family.peaks) {
        if (p.share <= 0.0) continue;
        const double fwhm = axis.fwhm(p.apparentEv);
        // Escape peaks are exempt here whatever their energy, unlike in shapeComponent. An
        // exponent that is zero, negative, NaN or infinite leaves the line as it was.
        const double a = p.escape || p.apparentEv >= kSoftEv ? 0.0 : exponent(p.lineEv);
        if (!(a > 0.0) || !std::isfinite(a)) {
            addShape(c.column, gaussianShape(axis, p.apparentEv, fwhm), p.share);
            c.peaks.push_back(p);
            continue;
        }
        affected = true;
        ComponentPeak q = p;
        // The mean of u under u^a is a / (1 + a), which leaves 1 / (1 + a) of the energy: with a =
        // 0.05 a line at 500 eV is recorded at 476 eV on average.
        q.apparentEv = p.apparentEv / (1.0 + a);  // lowered by the mean lost share
        c.peaks.push_back(q);
        if (!spread) {
            addShape(c.column, gaussianShape(axis, q.apparentEv, fwhm), p.share);
            continue;
        }
        // The lost share in bins of recorded energy, each of probability
        // u2^a - u1^a, as a Gaussian of the line's width at the bin's centre;
        // bins no narrower than an eighth of the width (the shape does not
        // change within them) nor than a channel.
        const double bin = std::max(axis.evPerChannel, fwhm / 8.0) / p.apparentEv;
        // The bin masses telescope to 1^a - 0^a = 1, so the line keeps its share. With a = 0.05
        // and bins of 0.02, the first holds 0.02^0.05 = 82 per cent of the line, at 499.5 eV for a
        // line at 500 eV; the rest forms the long low tail.
        for (double u1 = 0.0; u1 < 1.0; u1 += bin) {
            const double u2 = std::min(1.0, u1 + bin);
            const double mass = std::pow(u2, a) - std::pow(u1, a);
            if (!(mass > 0.0)) continue;
            // The bin's mean lost share under that distribution.
            const double mean = a / (a + 1.0) * (std::pow(u2, a + 1.0) - std::pow(u1, a + 1.0)) / mass;
            addShape(c.column, gaussianShape(axis, p.apparentEv * (1.0 - mean), fwhm), p.share * mass);
        }
    }
    if (!affected) return Component{ComponentKind::Shape, family.z, family.shell, {}, {}, {}};
    return c;
}

// A blend of the two columns in which SHARE moves from peak to tail; it has to lie in 0 .. 1 for
// both parts to stay non-negative. The family's escape peaks shrink with the rest, while the
// listed peaks keep their old shares.
Component tailVertex(const Component& family, const Component& tail, double share) {
    Component c;
    c.kind = ComponentKind::Shape;
    c.z = family.z;
    c.shell = family.shell;
    c.peaks = family.peaks;
    addShape(c.column, family.column, 1.0 - share);
    addShape(c.column, tail.column, share);
    return c;
}

Component probeComponent(const Axis& axis, double energyEv) {
    Component c;
    c.kind = ComponentKind::Probe;
    ComponentPeak p;
    p.lineEv = p.apparentEv = energyEv;
    p.share = 1.0;
    addPeak(axis, c, p, axis.fwhm(energyEv));
    return c;
}

Component fluorescenceComponent(const Axis& axis, const Catalogue& catalogue, Detector detector) {
    Component c;
    c.kind = ComponentKind::Fluorescence;
    const double ka = detector == Detector::Si ? detectorKaEv(catalogue, detector) : 0.0;
    if (ka <= 0.0) return c;
    ComponentPeak p;
    p.z = kSiKa.z;
    p.line = kSiKa.name;
    p.lineEv = p.apparentEv = ka;
    p.share = 1.0;
    addPeak(axis, c, p, axis.fwhm(ka));
    return c;
}

// COUNTS runs parallel to LINES. Each unordered pair, a line with itself included, gives one peak
// at the sum of the two energies, and its share follows the product of the counts.
Component sumComponent(const Axis& axis, const std::vector<ComponentPeak>& lines, const std::vector<double>& counts) {
    Component c;
    c.kind = ComponentKind::Sum;
    double total = 0.0;
    std::vector<ComponentPeak> pairs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = i; j < lines.size(); ++j) {
            ComponentPeak p;
            p.z = lines[i].z;
            p.line = lines[i].line;
            p.lineEv = lines[i].lineEv;
            p.partnerZ = lines[j].z;
            p.partnerLine = lines[j].line;
            p.apparentEv = lines[i].lineEv + lines[j].lineEv;
            p.code = facts::kCodeSum;
            // Two different lines can pile up in either order, hence the factor 2. Counts of 3 and
            // 1 give 9, 6 and 1, together (3 + 1)^2 = 16, so shares of 0.5625, 0.375 and 0.0625.
            p.share = counts[i] * counts[j] * (i == j ? 1.0 : 2.0);
            total += p.share;
            pairs.push_back(p);
        }
    }
    if (total <= 0.0) return c;
    for (ComponentPeak& p : pairs) {
        // The total includes pairs beyond the end of the axis, which addPeak then drops, so the
        // visible sums keep their true proportion to all the pile-up.
        p.share /= total;
        // Two pulses piled up carry both lines' noise.
        const double fwhm = std::hypot(axis.fwhm(p.lineEv), axis.fwhm(p.apparentEv - p.lineEv));
        addPeak(axis, c, p, fwhm);
    }
    return c;
}

// NET and WEIGHTS are indexed by channel with no bounds check, so both must reach the end of every
// shape later passed to dot or project.
Fit::Fit(const Axis& axis, const std::vector<double>& net, const std::vector<double>& weights)
    : m_axis(axis), m_net(net), m_weights(weights) {
}

// A hash table with linear probing in which key 0 marks a free slot, so 0 must never be inserted.
// An existing key has its value overwritten.
void KeyedNumbers::insert(std::uint64_t key, double value) {
    // At most half the slots are ever filled, which guarantees that the probe below meets a free
    // one and ends: 1024 slots take 512 keys before the table doubles.
    if (2 * (m_count + 1) > m_keys.size()) {
        // A search fits some hundreds of columns in thousands of pairs.
        const std::size_t size = m_keys.empty() ? 1024 : 2 * m_keys.size();
        std::vector<std::uint64_t> keys(size, 0);
        std::vector<double> values(size, 0.0);
        keys.swap(m_keys);
        values.swap(m_values);
        m_shift = 64;
        // SIZE is a power of two, so the shift ends at 64 - log2(size), 54 for 1024 slots; the
        // wrap-around mask in the probe relies on the same property.
        for (std::size_t s = size; s > 1; s >>= 1) --m_shift;
        // Reinsertion counts the keys afresh. They fill at most a quarter of the doubled table, so
        // the nested calls cannot trigger another growth.
        m_count = 0;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != 0) insert(keys[i], values[i]);
    }
    std::size_t i = slot(key);
    while (m_keys[i] != 0 && m_keys[i] != key) i = (i + 1) & (m_keys.size() - 1);
    if (m_keys[i] == 0) ++m_count;
    m_keys[i] = key;
    m_values[i] = value;
}

// Only channels covered by both shapes and not below the axis' first count. Shapes that do not
// overlap, or an empty one, leave lo >= hi and give 0.
double Fit::dot(const Shape& a, const Shape& b) const {
    const std::size_t lo = std::max({a.start, b.start, m_axis.first});
    const std::size_t hi = std::min(a.start + a.values.size(), b.start + b.values.size());
    double s = 0.0;
    for (std::size_t i = lo; i < hi; ++i) s += m_weights[i] * a.values[i - a.start] * b.values[i - b.start];
    return s;
}

// The weighted product with the net spectrum, which forms the right-hand side of the normal
// equations as dot forms their matrix.
double Fit::project(const Shape& a) const {
    double s = 0.0;
    for (std::size_t i = std::max(a.start, m_axis.first); i < a.start + a.values.size(); ++i)
        s += m_weights[i] * a.values[i - a.start] * m_net[i];
    return s;
}

// Results are kept by id alone, so a component whose filtered shape changes needs a new id or it
// gets the old product. Id 0 means no identity and is computed each time.
double Fit::cachedDot(const Component& a, const Component& b) const {
    if (a.id == 0 || b.id == 0 || a.id > UINT32_MAX || b.id > UINT32_MAX) return dot(a.filtered, b.filtered);
    const auto [low, high] = std::minmax(a.id, b.id);
    // The product is symmetric, so the smaller id goes first: 3 with 7 and 7 with 3 share one key.
    // Each id has 32 bits, hence the detour for larger ones, and as neither is 0 the key never
    // equals the free-slot mark.
    const std::uint64_t key = low << 32 | high;
    if (const double* known = m_dots.find(key)) return *known;
    const double value = dot(a.filtered, b.filtered);
    m_dots.insert(key, value);
    return value;
}

double Fit::cachedProject(const Component& a) const {
    if (a.id == 0) return project(a.filtered);
    if (const double* known = m_projections.find(a.id)) return *known;
    const double value = project(a.filtered);
    m_projections.insert(a.id, value);
    return value;
}

// Although const, this writes the stored solutions, products and last matrix, with no lock here:
// one Fit serves one thread at a time. Amplitudes come back in the order of COMPONENTS, so the
// same columns in another order are a separate entry.
Fit::Result Fit::solve(const std::vector<const Component*>& components, const std::vector<double>* hint) const {
    // The same columns from the same start give the same answer: the search
    // fits many sets more than once (a refit of an unchanged model, a trial
    // made again). Columns are known by their ids; one without is not kept.
    std::vector<std::uint64_t> key;
    key.reserve(2 * components.size() + 1);
    for (const Component* c : components) {
        if (c->id == 0) {
            key.clear();
            break;
        }
        key.push_back(c->id);
    }
    const bool remembered = !key.empty() || components.empty();
    if (remembered && hint) {
        // No id in the key is 0, so this 0 cleanly parts ids from start flags: ids 5 and 9 with a
        // hint of {2.0, 0.0} give 5 9 0 1 0, without a hint just 5 9. Entries missing from a short
        // hint count as positive, as in solveAfresh.
        key.push_back(0);
        for (std::size_t i = 0; i < components.size(); ++i) key.push_back(i >= hint->size() || (*hint)[i] > 0.0 ? 1 : 0);
    }
    if (remembered) {
        const auto it = m_solved.find(key);
        if (it != m_solved.end()) return it->second;
    }
    bool selfStart = false;
    Result r = solveAfresh(components, hint, &selfStart);
    if (remembered && selfStart && !components.empty()) {
        // Started from its own positive amplitudes (a refit of what was just
        // fitted) the search gives this solution again: it is remembered so.
        std::vector<std::uint64_t> own;
        own.reserve(2 * components.size() + 1);
        for (const Component* c : components) own.push_back(c->id);
        own.push_back(0);
        for (double a : r.amplitudes) own.push_back(a > 0.0 ? 1 : 0);
        m_solved.emplace(std::move(own), r);
    }
    if (remembered) m_solved.emplace(std::move(key), r);
    return r;
}

// Sets up the normal equations from the cached products, solves them under the bound of no
// negative amplitude, and leaves the matrix behind for the next call to start from.
Fit::Result Fit::solveAfresh(const std::vector<const Component*>& components, const std::vector<double>* hint,
                             bool* selfStart) const {
    const std::size_t count = components.size();
    const Eigen::Index n = static_cast<Eigen::Index>(count);
    // The rows and columns of the leading columns this set shares with the
    // last one are the same products; only the others are looked up.
    std::size_t same = 0;
    while (same < count && same < m_gramIds.size() && components[same]->id != 0 &&
           components[same]->id == m_gramIds[same])
        ++same;
    Eigen::MatrixXd g(n, n);
    Eigen::VectorXd b(n);
    // The stored matrix is row-major with the last set's size as its stride. It has to be read and
    // copied out before the resizes below change that size.
    const std::size_t stride = m_gramIds.size();
    for (std::size_t i = 0; i < same; ++i) {
        b(static_cast<Eigen::Index>(i)) = m_rhs[i];
        for (std::size_t j = 0; j < same; ++j)
            g(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = m_gram[i * stride + j];
    }
    // Only rows from the first differing column on are computed, each up to the diagonal and
    // mirrored, which also fills the new columns of the reused rows.
    for (Eigen::Index i = static_cast<Eigen::Index>(same); i < n; ++i) {
        const Component& ci = *components[static_cast<std::size_t>(i)];
        b(i) = cachedProject(ci);
        for (Eigen::Index j = 0; j <= i; ++j) g(i, j) = g(j, i) = cachedDot(ci, *components[static_cast<std::size_t>(j)]);
        if (g(i, i) <= 0.0) g(i, i) = 1.0;  // a column outside the analysed channels: no information, amplitude 0
    }
    m_gramIds.resize(count);
    m_gram.resize(count * count);
    m_rhs.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_gramIds[i] = components[i]->id;
        m_rhs[i] = b(static_cast<Eigen::Index>(i));
        for (std::size_t j = 0; j < count; ++j)
            m_gram[i * count + j] = g(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    }
    Result r;
    std::vector<bool> start;
    if (hint) {
        start.assign(components.size(), true);
        for (std::size_t i = 0; i < hint->size() && i < start.size(); ++i) start[i] = (*hint)[i] > 0.0;
    }
    const Eigen::VectorXd x = n > 0 ? nonNegativeLeastSquares(g, b, hint ? &start : nullptr, selfStart) : Eigen::VectorXd();
    r.amplitudes.assign(x.data(), x.data() + x.size());
    // The drop in weighted chi-square from the empty model to this one. For a single column with g
    // = 4 and b = 8, x is 2 and the reduction 2 * 16 - 16 = 16.
    r.reduction = n > 0 ? 2.0 * x.dot(b) - x.dot(g * x) : 0.0;
    return r;
}

// MODEL must already reach the end of the component's column; nothing is resized or checked.
void addTo(std::vector<double>& model, const Component& c, double amplitude) {
    for (std::size_t i = 0; i < c.column.values.size(); ++i) model[c.column.start + i] += amplitude * c.column.values[i];
}

// The same in the filtered domain; it adds nothing until the component's filtered shape has been
// filled in.
void addFilteredTo(std::vector<double>& model, const Component& c, double amplitude) {
    for (std::size_t i = 0; i < c.filtered.values.size(); ++i) model[c.filtered.start + i] += amplitude * c.filtered.values[i];
}

}  // namespace velmarin::analysis

// judge.cpp - which candidate explains a residual peak: each is fitted with
// the accepted components, and taken only when it explains most of what a
// free peak there would, its family's companion lines show, its higher
// family is found, and a new element on one line stands out of the noise of
// the whole spectrum. The refused keep their reason.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "identify/stages.h"
#include "velmarin/constants.h"

namespace velmarin::analysis::stages {
namespace {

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
// Candidates fitted in full for one peak, after screening (simple ones always).
constexpr std::size_t kScreened = 8;
// A lower family (L under K, M under L) carries at most this many times the
// counts of the higher one that the physical model predicts for the two (or,
// where it predicts none, this many times the higher one's counts).
constexpr double kLowerFamilyRatio = 10.0;
// A companion line nearer its principal line than this many FWHM is not
// told from it by the fit (two columns that alike share the counts as the
// noise has it): it proves nothing either way.
constexpr double kResolvedFwhm = 0.6;
// Refused candidates kept for an unexplained peak.
constexpr std::size_t kRefusedKept = 6;

// The lines whose presence a family's principal line demands: K-beta with
// K-alpha, L-beta1 and L-gamma1 with L-alpha1, M-beta with M-alpha.
bool isCheckedLine(const std::string& name) {
    static const char* const names[] = {"Ka", "Ka1", "Kb", "Kb1", "La1", "Lb1", "Lg1", "Ma1", "Mb"};
    return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; }) != std::end(names);
}

// The family's principal line: the strongest of its checked lines, else its strongest.
const ComponentPeak* principalLine(const Component& family) {
    const ComponentPeak* best = nullptr;
    for (const ComponentPeak& p : family.peaks)
        if (!p.escape && isCheckedLine(p.line) && (!best || p.intensity > best->intensity)) best = &p;
    if (best) return best;
    for (const ComponentPeak& p : family.peaks)
        if (!p.escape && (!best || p.intensity > best->intensity)) best = &p;
    return best;
}

// Whether a strong line of FAMILY other than the one at P explains another
// significant residual peak of this round, a full FWHM away from P: two
// lines seen independently.
bool independentlySeen(const Component& family, const Peak& p, const std::vector<Peak>& roundPeaks) {
    int strongest = 0;
    for (const ComponentPeak& line : family.peaks)
        if (!line.escape) strongest = std::max(strongest, line.intensity);
    for (const ComponentPeak& line : family.peaks) {
        // A weak line's peak would be as likely noise as the line.
        if (line.escape || !isStrongLine(line.intensity, strongest) || std::abs(line.apparentEv - p.energyEv) < p.fwhmEv)
            continue;
        for (const Peak& q : roundPeaks)
            if (std::abs(q.energyEv - p.energyEv) >= p.fwhmEv &&
                std::abs(q.energyEv - line.apparentEv) <= kMatchFwhm * q.fwhmEv)
                return true;
    }
    return false;
}

// Whether a line of the first FIRST components of SET, as fitted in R, lies
// within TOLERANCE of ENERGY with more than COUNTS.
bool coveredBy(const std::vector<const Component*>& set, std::size_t first, const Fit::Result& r, double energyEv,
               double toleranceEv, double counts) {
    for (std::size_t k = 0; k < first && k < r.amplitudes.size(); ++k) {
        if (set[k]->kind != ComponentKind::Family) continue;
        for (const ComponentPeak& l : set[k]->peaks)
            if (!l.escape && std::abs(l.apparentEv - energyEv) <= toleranceEv && r.amplitudes[k] * l.share > counts)
                return true;
    }
    return false;
}

// Family consistency: from the fitted counts of FAMILY's principal line
// (over its PARTS columns, the last of SET: the family and its shapes),
// every checked line whose predicted counts exceed the detection limit must
// show in the data with at least a share of them, the family fitted again
// with the checked line set free. Returns the missing line ("" when consistent).
// HIDDEN: a checked line under a line of the components before the family
// in SET (the accepted ones) carrying more than the line's prediction is
// not judged: the fit cannot tell its counts from that line's.
std::string missingCompanion(const Prepared& pr, const Component& family, std::size_t parts,
                             const std::vector<const Component*>& set, const Fit::Result& r, bool hidden = false) {
    const std::size_t first = set.size() - parts;
    const ComponentPeak* principal = principalLine(family);
    if (!principal) return "";
    auto countsOf = [&](const std::string& line) {
        double counts = 0.0;
        for (std::size_t k = first; k < set.size(); ++k)
            for (const ComponentPeak& p : set[k]->peaks)
                if (!p.escape && p.line == line) counts += r.amplitudes[k] * p.share;
        return counts;
    };
    const double principalCounts = countsOf(principal->line);
    if (principalCounts <= 0.0) return principal->line;
    const Axis& axis = pr.axis;
    const double low = axis.energy(axis.first), top = std::min(axis.energy(axis.channels - 1), pr.beamEv);
    for (const ComponentPeak& p : family.peaks) {
        if (p.escape || !isCheckedLine(p.line) || p.line == principal->line) continue;
        const double fwhm = axis.fwhm(p.lineEv);
        if (p.lineEv < low + fwhm || p.lineEv > top - fwhm) continue;
        // Lines the fit cannot tell from the principal line prove nothing.
        if (std::abs(p.lineEv - principal->lineEv) < kResolvedFwhm * fwhm) continue;
        const double predicted = principalCounts * p.share / principal->share;
        const double limit = detectionLimit(pr.backgroundNear(p.lineEv), fwhm, axis.evPerChannel, pr.options.thresholdSigma);
        if (predicted < limit) continue;
        if (hidden && coveredBy(set, first, r, p.lineEv, kMatchFwhm * fwhm, predicted)) continue;
        const Component rest = pr.filtered(withoutLine(axis, family, p.line));
        const Component alone = pr.filtered(lineComponent(axis, family, p.line));
        std::vector<const Component*> free(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(first));
        free.push_back(&rest);
        free.push_back(&alone);
        const double observed = pr.fit->solve(free, &r.amplitudes).amplitudes.back();
        // What the principal line's own shape uncertainty leaves within half
        // a FWHM of the companion: a weak companion a FWHM from a strong line
        // (Al K-beta beside K-alpha) is lost in its flank when few channels
        // span the two.
        const double sigma = axis.sigma(principal->lineEv), apart = std::abs(p.lineEv - principal->lineEv);
        const double flank = 0.5 * std::abs(std::erf((apart + 0.5 * fwhm) / (std::sqrt(2.0) * sigma)) -
                                            std::erf((apart - 0.5 * fwhm) / (std::sqrt(2.0) * sigma)));
        const double shapeLimit = kShapeUncertainty * principalCounts * flank;
        // Missing: short of the prediction by more than the factors the ratios
        // may be off, and by more than the noise (the detection limit) and
        // the principal line's shape allow.
        if (observed < kCompanionShare * predicted && predicted - observed > limit + shapeLimit) return p.line;
    }
    return "";
}

// Counts of column C over channels LO .. HI (inclusive).
double columnCounts(const Component& c, std::size_t lo, std::size_t hi) {
    double sum = 0.0;
    const std::size_t from = std::max(lo, c.column.start), to = std::min(hi + 1, c.column.start + c.column.values.size());
    for (std::size_t i = from; i < to; ++i) sum += c.column.values[i - c.column.start];
    return sum;
}

// Whether the fit R of SET puts clearly more counts at FAMILY's principal
// line (within half a FWHM) than the spectrum has there above the
// background: beyond the noise and the background's uncertainty, and beyond
// the shape uncertainty of what the family itself puts there. Counts the spectrum
// does not have are no line, whatever residual elsewhere the family takes up.
bool overshoots(const Prepared& pr, const Component& family, std::size_t parts,
                const std::vector<const Component*>& set, const Fit::Result& r) {
    // A pile-up column's principal peak is its largest pair.
    const ComponentPeak* principal = nullptr;
    if (family.kind == ComponentKind::Sum) {
        for (const ComponentPeak& p : family.peaks)
            if (!principal || p.share > principal->share) principal = &p;
    } else {
        principal = principalLine(family);
    }
    if (!principal) return false;
    const Axis& axis = pr.axis;
    const double half = 0.5 * axis.fwhm(principal->apparentEv) / axis.evPerChannel;
    const double c = axis.channelOf(principal->apparentEv);
    const double last = static_cast<double>(axis.channels - 1);
    if (c < 0.0 || c > last) return false;
    const std::size_t lo = static_cast<std::size_t>(std::clamp(std::ceil(c - half), 0.0, last));
    const std::size_t hi = static_cast<std::size_t>(std::clamp(std::floor(c + half), 0.0, last));
    double data = 0.0, variance = 0.0, background = 0.0;
    for (std::size_t i = lo; i <= hi; ++i) {
        data += pr.net[i];
        variance += std::max(pr.spectrum.counts[i], 1.0);
        background += pr.background[i];
    }
    double model = 0.0, own = 0.0;
    for (std::size_t k = 0; k < set.size(); ++k) {
        const double counts = r.amplitudes[k] * columnCounts(*set[k], lo, hi);
        model += counts;
        if (k + parts >= set.size()) own += counts;
    }
    // The noise and the background's uncertainty are random, the shape's a bound.
    const double b = kBackgroundUncertainty * background;
    return model - data > pr.options.thresholdSigma * std::sqrt(variance + b * b) + kShapeUncertainty * own;
}

// A lower family (L, M) whose higher family (K, L) is not found, though the
// beam excites it and its principal line lies in the spectrum: the physical
// model's ratio predicts the higher family's counts from COUNTS, and they
// must show, fitted free beside SET, like a companion line (at least a share
// of the prediction, or short of it by no more than the detection limit).
// WELLEXCITED (the present fit's bounded shapes), when the beam excites it
// with the required overvoltage and its strong lines lie in the spectrum
// (higherFamilyFound is false): then it must also be seen itself, as a peak
// standing out of them, whatever the prediction.
// Returns the reason for refusal, "" when nothing is missing.
std::string missingHigherFamily(const Prepared& pr, const Model& model, const Component& family, double counts,
                                const std::vector<const Component*>& set, const ShapeBound* wellExcited) {
    const int higher = family.shell - 1;
    if (higher < 0 || model.isAccepted(family.z, higher)) return "";
    const std::string refusal = std::string("its ") + "KLM"[higher] + " family" + (wellExcited ? ", well excited," : "") +
                                " does not show";
    const double ratio = pr.familyRatio(family.z, family.shell, higher);
    const Component& up = pr.family(family.z, higher);
    const ComponentPeak* principal = principalLine(up);
    const Axis& axis = pr.axis;
    const double top = std::min(axis.energy(axis.channels - 1), pr.beamEv);
    if (!principal || principal->lineEv > top - axis.fwhm(principal->lineEv))
        return wellExcited ? refusal : "";
    const double fwhm = axis.fwhm(principal->lineEv);
    const double predicted = ratio > 0.0 && counts > 0.0 ? counts / ratio * principal->share : 0.0;
    const double limit =
        detectionLimit(pr.backgroundNear(principal->lineEv), fwhm, axis.evPerChannel, pr.options.thresholdSigma);
    if (predicted < limit && !wellExcited) return "";
    std::vector<const Component*> withUp = set;
    withUp.push_back(&up);
    const double observed = pr.fit->solve(withUp, &model.amplitudes()).amplitudes.back() * principal->share;
    // A higher family the beam excites well must itself be seen: its
    // principal line a peak of its own that stands out of the present fit's
    // bounded shapes at the look-elsewhere threshold, and fitted free above
    // the detection limit (a line of it fitted free beside other peaks takes
    // up a little by chance). Either way, what the model predicts must show.
    if (wellExcited && (observed < limit || wellExcited->standing(principal->apparentEv, fwhm) < pr.newElementSigma))
        return refusal;
    if (predicted >= limit && observed < kCompanionShare * predicted && predicted - observed > limit) return refusal;
    return "";
}

// Whether the principal line of FAMILY's higher family (K for L, L for M)
// stands out of the present fit's bounded shapes at the look-elsewhere
// threshold: a peak of its own.
bool higherFamilyStands(const Prepared& pr, const ShapeBound& bound, const Component& family) {
    if (family.shell < 1) return true;
    const ComponentPeak* principal = principalLine(pr.family(family.z, family.shell - 1));
    return principal && bound.standing(principal->apparentEv, pr.axis.fwhm(principal->apparentEv)) >= pr.newElementSigma;
}

// Whether every higher family (K above L, L above M) of FAMILY's element that
// the beam excites shows: found, or its principal line a peak of its own
// standing out of the present fit's bounded shapes (BOUND) at the
// look-elsewhere threshold. A lower family whose higher one is excited but
// not seen (too little overvoltage to rise above the noise, or beyond the
// spectrum's end) rests on lines that nothing else of its element confirms.
bool familiesComplete(const Prepared& pr, const Model& model, const ShapeBound& bound, const Component& family) {
    if (family.kind != ComponentKind::Family) return true;
    const CatalogueElement* e = pr.catalogue.element(family.z);
    if (!e) return true;
    for (int higher = 0; higher < family.shell; ++higher) {
        const bool excited = std::any_of(e->lines.begin(), e->lines.end(), [&](const CatalogueLine& l) {
            return l.shell == higher && l.excitationEv > 0.0 && l.excitationEv <= pr.beamEv;
        });
        if (!excited || model.isAccepted(family.z, higher)) continue;
        const ComponentPeak* principal = principalLine(pr.family(family.z, higher));
        if (!principal || bound.standing(principal->apparentEv, pr.axis.fwhm(principal->apparentEv)) < pr.newElementSigma)
            return false;
    }
    return true;
}

}  // namespace

std::vector<double> ShapeBound::weightsOf(const Prepared& pr, const Model& model) {
    const std::vector<double> scale = model.shapeScale();
    std::vector<double> w(pr.weights.size(), 0.0);
    for (std::size_t i = 0; i < pr.weights.size(); ++i) {
        if (!(pr.weights[i] > 0.0)) continue;
        const double shape = kShapeUncertainty * scale[i];
        w[i] = 1.0 / (pr.varianceF[i] + shape * shape);
    }
    return w;
}

ShapeBound::ShapeBound(const Prepared& pr, const Model& model)
    : m_p(pr),
      m_weights(weightsOf(pr, model)),
      fit(pr.axis, pr.netF, m_weights),
      refitted(fit.solve(model.set(), &model.amplitudes())),
      m_modelF(pr.netF.size(), 0.0) {
    const std::vector<const Component*> base = model.set();
    for (std::size_t k = 0; k < base.size(); ++k) addFilteredTo(m_modelF, *base[k], refitted.amplitudes[k]);
}

double ShapeBound::standingOver(double lowEv, double highEv, double fwhmEv) const {
    const double a = m_p.axis.channelOf(lowEv), b = m_p.axis.channelOf(highEv);
    const double reach = 0.25 * fwhmEv / m_p.axis.evPerChannel;
    const double last = static_cast<double>(m_p.netF.size() - 1);
    if (m_p.netF.empty() || b + reach < 0.0 || a - reach > last) return 0.0;
    const std::size_t lo = static_cast<std::size_t>(std::clamp(a - reach, 0.0, last));
    const std::size_t hi = static_cast<std::size_t>(std::clamp(b + reach, 0.0, last));
    double standing = 0.0;
    for (std::size_t i = lo; i <= hi; ++i)
        if (m_weights[i] > 0.0) standing = std::max(standing, (m_p.netF[i] - m_modelF[i]) * std::sqrt(m_weights[i]));
    return standing;
}

bool Model::State::matches(const Model& m) const {
    return made && sameBits(amplitudes, m.m_amplitudes) && fwhmMnKaEv == m.m_p.axis.fwhmMnKaEv &&
           fanoSlopeEv == m.m_p.axis.fanoSlopeEv &&
           std::equal(m.m_accepted.begin(), m.m_accepted.end(), ids.begin(), ids.end(),
                      [](const Component& c, std::uint64_t id) { return c.id != 0 && c.id == id; });
}

void Model::State::take(const Model& m) {
    ids.clear();
    for (const Component& c : m.m_accepted) ids.push_back(c.id);
    amplitudes = m.m_amplitudes;
    fwhmMnKaEv = m.m_p.axis.fwhmMnKaEv;
    fanoSlopeEv = m.m_p.axis.fanoSlopeEv;
    made = true;
}

std::shared_ptr<const ShapeBound> Model::shapeBound() const {
    if (!m_bound || !m_boundState.matches(*this)) {
        m_bound = std::make_shared<const ShapeBound>(m_p, *this);
        m_boundState.take(*this);
    }
    return m_bound;
}

RefusedCandidate describe(const Prepared& pr, const Component& c, const Peak& p) {
    RefusedCandidate r;
    const ComponentPeak* nearest = nullptr;
    for (const ComponentPeak& q : c.peaks)
        if (!nearest || std::abs(q.apparentEv - p.energyEv) < std::abs(nearest->apparentEv - p.energyEv)) nearest = &q;
    const auto symbolOf = [&](int z) {
        const CatalogueElement* e = pr.catalogue.element(z);
        return e ? e->symbol : std::string();
    };
    if (c.kind == ComponentKind::Family) {
        r.z = c.z;
        r.symbol = symbolOf(c.z);
        if (nearest) r.line = nearest->escape ? pr.catalogue.lineName(nearest->escapeCode) + " " + nearest->line : nearest->line;
    } else if (c.kind == ComponentKind::Sum) {
        r.symbol = "Sum";
        if (nearest) r.line = symbolOf(nearest->z) + " " + nearest->line + " + " + symbolOf(nearest->partnerZ) + " " + nearest->partnerLine;
    } else {
        r.symbol = symbolOf(kSiKa.z) + " " + kSiKa.name;
        r.line = "detector";
    }
    if (nearest) r.energyEv = nearest->apparentEv;
    return r;
}

bool companionsShow(const Prepared& pr, const Model& model, const Component& family) {
    const std::vector<Component> parts = model.partsOf(family);
    std::vector<const Component*> set = model.set();
    for (const Component& part : parts) set.push_back(&part);
    return missingCompanion(pr, family, parts.size(), set, pr.fit->solve(set, &model.amplitudes())).empty();
}

bool higherFamilyFound(const Prepared& pr, const Model& model, int z, int shell) {
    if (shell == 0) return true;
    const CatalogueElement* e = pr.catalogue.element(z);
    const int higher = shell - 1;
    const double edge = e->shellEv[higher];
    if (edge <= 0.0 || pr.beamEv < kRequiredOvervoltage * edge) return true;
    const double top = pr.axis.energy(pr.axis.channels - 1);
    bool inRange = false;
    for (const CatalogueLine& l : e->lines)
        if (l.shell == higher && isStrong(*e, l) && l.energyEv < top) inRange = true;
    return !inRange || model.isAccepted(z, higher);
}

std::string lackOfEvidence(const Prepared& pr, const Model& without, const Component& family, double principalEv,
                           double* evidence) {
    const ComponentPeak* principal = principalLine(family);
    if (!principal) return "has no line in the spectrum";
    const Axis& axis = pr.axis;
    const std::shared_ptr<const ShapeBound> held = without.shapeBound();
    const ShapeBound& bound = *held;
    // Where the fitted family puts its principal line.
    const double at = bound.standing(principalEv > 0.0 ? principalEv : principal->apparentEv,
                                     axis.fwhm(principal->apparentEv));
    if (evidence) *evidence = at;
    const double threshold = pr.options.thresholdSigma;
    bool seconded = false;
    int strongest = 0;
    for (const ComponentPeak& line : family.peaks)
        if (!line.escape) strongest = std::max(strongest, line.intensity);
    for (const ComponentPeak& line : family.peaks) {
        const double fwhm = axis.fwhm(line.apparentEv);
        if (line.escape || !isStrongLine(line.intensity, strongest) ||
            std::abs(line.apparentEv - principal->apparentEv) < fwhm)
            continue;
        // Anywhere from as low as charge loss moves it to its catalogue place.
        if (bound.standingOver(std::min(line.apparentEv, pr.lowestApparentEv(line.lineEv)), line.apparentEv, fwhm) >=
            threshold)
            seconded = true;
    }
    const double needed = seconded ? threshold : pr.newElementSigma;
    if (at < needed) {
        char text[160];
        std::snprintf(text, sizeof text, "its %s stands at %.1f sigma above them, below %.1f",
                      principal->line.c_str(), at, needed);
        return text;
    }
    // Its companions, from its principal line's counts fitted with the shape
    // columns it has once accepted (a soft line sits low: the catalogue's
    // column alone would find it missing).
    const std::vector<Component> parts = without.partsOf(family);
    const std::vector<Component> shapes = parts.size() == 1 ? without.softShapes(family) : std::vector<Component>{};
    std::vector<const Component*> set = without.set();
    for (const Component& c : parts) set.push_back(&c);
    for (const Component& c : shapes) set.push_back(&c);
    const std::string missing =
        missingCompanion(pr, family, parts.size() + shapes.size(), set, pr.fit->solve(set, &without.amplitudes()));
    if (!missing.empty()) return "its " + missing + " line does not show as its ratios predict";
    return "";
}

Verdict judge(const Prepared& pr, const Model& model, const Peak& p, const std::vector<Candidate>& candidates,
              const Occasion& occasion) {
    Verdict verdict;
    const std::vector<const Component*> base = model.set();
    // What a candidate gains is judged with the shape uncertainty of the
    // peaks already modelled in the weights: a family whose lines lie under
    // a large peak would otherwise gain most by refining that peak's shape
    // (a shift, a width, a tail a few per cent off), whatever the peak it
    // was proposed for.
    const std::shared_ptr<const ShapeBound> held = model.shapeBound();
    const ShapeBound& bound = *held;
    const Fit& judgeFit = bound.fit;
    const Fit::Result& refitted = bound.refitted;
    const double baseReduction = refitted.reduction;
    // The peak as it stands against the present components refitted so: a
    // residual that their shapes' freedom takes up is no evidence of a new element.
    const double standing = bound.standing(p.energyEv, p.fwhmEv);
    const Component probe = pr.filtered(probeComponent(pr.axis, p.energyEv));
    const double ideal = judgeFit.solve(model.set(&probe), &refitted.amplitudes).reduction - baseReduction;
    if (ideal <= 0.0) return verdict;

    // Screening: what each candidate alone would take from the residual of
    // the present fit; only the most promising, and every simple one, are fitted.
    const std::vector<Component>& accepted = model.components();
    const std::vector<double>& amplitudes = model.amplitudes();
    std::vector<double> screen(candidates.size(), 0.0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Component& c = candidates[i].component;
        double r = pr.fit->cachedProject(c);
        for (std::size_t k = 0; k < accepted.size() && k < amplitudes.size(); ++k)
            if (amplitudes[k] > 0.0) r -= amplitudes[k] * pr.fit->cachedDot(c, accepted[k]);
        const double norm = pr.fit->cachedDot(c, c);
        screen[i] = r > 0.0 && norm > 0.0 ? r * r / norm : 0.0;
    }
    std::vector<double> ranked(screen);
    std::sort(ranked.begin(), ranked.end(), std::greater<double>());
    const double cut = ranked.size() > kScreened ? ranked[kScreened - 1] : 0.0;

    struct Judged {
        double gain = 0.0;
        std::string reason;  // empty: acceptable
    };
    std::vector<Judged> judged(candidates.size());
    const Candidate* best = nullptr;
    const Candidate* bestSimple = nullptr;
    double bestGain = 0.0, bestSimpleGain = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& o = candidates[i];
        Judged& j = judged[i];
        if (!o.simple && screen[i] < cut && !occasion.largePeak) {
            j.reason = "takes less of the residual than the candidates fitted";
            j.gain = screen[i];
            continue;
        }
        // A lower family whose higher family the beam excites well but which
        // is not found is judged by that family's evidence, which no fit of
        // its own changes: where the higher family's principal line stands
        // out of nothing, it is refused on its screening value.
        if (o.component.kind == ComponentKind::Family &&
            !higherFamilyFound(pr, model, o.component.z, o.component.shell) &&
            !higherFamilyStands(pr, bound, o.component)) {
            j.reason = std::string("its ") + "KLM"[o.component.shell - 1] + " family, well excited, does not show";
            j.gain = screen[i];
            continue;
        }
        const std::vector<Component> parts = model.partsOf(o.component);
        // A new element is fitted and judged with the shape freedom it will
        // have once accepted: a soft line sits lower and wider than the
        // catalogue says, a line beside an edge of the matrix anywhere in its
        // range. A family of an element already found, which wins over a new
        // element on 80 % of its gain, earns that with what the physics
        // bounds (charge loss, the ratio range), not with the freedom of
        // position and width that would let it stand in for a line tens of
        // eV away.
        const bool ofFamily = o.component.kind == ComponentKind::Family;
        const std::vector<Component> shapes = !ofFamily ? std::vector<Component>{}
                                              : o.simple ? model.physicalShapes(o.component)
                                                         : model.softShapes(o.component);
        std::vector<const Component*> set = model.set();
        for (const Component& c : parts) set.push_back(&c);
        for (const Component& c : shapes) set.push_back(&c);
        const std::size_t columns = parts.size() + shapes.size();
        const Fit::Result r = pr.fit->solve(set, &model.amplitudes());
        const auto gain = [&] { return judgeFit.solve(set, &refitted.amplitudes).reduction - baseReduction; };
        if (occasion.listRefused) j.gain = gain();
        const bool family = o.component.kind == ComponentKind::Family;
        if (family) {
            const std::string missing = missingCompanion(pr, o.component, columns, set, r, occasion.largePeak);
            if (!missing.empty()) j.reason = "its " + missing + " line does not show";
        }
        // An artefact never makes a peak its parents cannot: the pile-up's
        // one coefficient may not put its largest pair above the spectrum.
        if (j.reason.empty() && (family || o.component.kind == ComponentKind::Sum) &&
            overshoots(pr, o.component, columns, set, r))
            j.reason = family ? "would put more counts at its principal line than the spectrum has"
                              : "would put more counts at its largest pair than the spectrum has";
        if (j.reason.empty() && family && o.component.shell > 0) {
            double counts = 0.0;
            for (std::size_t k = set.size() - columns; k < set.size(); ++k) counts += r.amplitudes[k];
            const double higher = model.familyCounts(o.component.z, o.component.shell - 1);
            if (higher > 0.0) {
                const double predicted = pr.familyRatio(o.component.z, o.component.shell, o.component.shell - 1);
                if (counts > kLowerFamilyRatio * (predicted > 0.0 ? predicted : 1.0) * higher)
                    j.reason = "would carry more than ten times the counts its higher family predicts";
            } else if (const std::string missing =
                           missingHigherFamily(pr, model, o.component, counts, set,
                                               higherFamilyFound(pr, model, o.component.z, o.component.shell)
                                                   ? nullptr
                                                   : &bound);
                       !missing.empty()) {
                j.reason = missing;
            }
        }
        // A new element resting on this one peak must stand out of the noise
        // of every place a peak could have been; one whose other lines show
        // as peaks of their own needs the ordinary threshold.
        if (j.reason.empty() && family && !o.simple && occasion.proposing && !occasion.largePeak &&
            standing < pr.newElementSigma &&
            !(occasion.roundPeaks && independentlySeen(o.component, p, *occasion.roundPeaks)))
            j.reason = "rests on this one peak, below the look-elsewhere threshold";
        if (j.reason.empty() && !occasion.listRefused) j.gain = gain();
        if (j.reason.empty() && j.gain < kExplainedShare * ideal) j.reason = "explains less than half of the peak";
        if (j.reason.empty() && o.component.kind == ComponentKind::Fluorescence &&
            r.amplitudes.back() > kFluorescenceShare * pr.countsAboveDetectorEdge)
            j.reason = "more than the detector's own fluorescence can give";
        if (!j.reason.empty()) continue;
        if (!best || j.gain > bestGain) {
            best = &o;
            bestGain = j.gain;
        }
        if (o.simple && (!bestSimple || j.gain > bestSimpleGain)) {
            bestSimple = &o;
            bestSimpleGain = j.gain;
        }
    }
    // Between new elements the fit cannot tell apart (a light element's K
    // line under a heavier one's L line), the one whose excited families all
    // show is the simpler explanation: the other's missing higher family is
    // a second coincidence.
    if (best && !best->simple && !familiesComplete(pr, model, bound, best->component)) {
        const Candidate* complete = nullptr;
        double completeGain = 0.0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& o = candidates[i];
            if (&o == best || o.simple || !judged[i].reason.empty() || judged[i].gain < kSimplerShare * bestGain ||
                (complete && judged[i].gain <= completeGain) || !familiesComplete(pr, model, bound, o.component))
                continue;
            complete = &o;
            completeGain = judged[i].gain;
        }
        if (complete) best = complete;
    }
    if (bestSimple && bestSimpleGain >= kSimplerShare * bestGain) best = bestSimple;
    verdict.chosen = best;
    if (!occasion.listRefused) return verdict;
    // The refused: those with a strong line under the peak first (a family
    // there by a weak line alone is the less likely), the largest gain first.
    const auto strongUnder = [&](const Component& c) {
        int strongest = 0;
        for (const ComponentPeak& l : c.peaks)
            if (!l.escape) strongest = std::max(strongest, l.intensity);
        return c.kind != ComponentKind::Family ||
               std::any_of(c.peaks.begin(), c.peaks.end(), [&](const ComponentPeak& l) {
                   return !l.escape && isStrongLine(l.intensity, strongest) &&
                          lineUnder(pr, l.lineEv, p.energyEv, kMatchFwhm * p.fwhmEv);
               });
    };
    std::vector<char> strong(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) strong[i] = strongUnder(candidates[i].component);
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return strong[a] != strong[b] ? strong[a] > strong[b] : judged[a].gain > judged[b].gain;
    });
    for (std::size_t i = 0; i < order.size() && verdict.refused.size() < kRefusedKept; ++i) {
        if (&candidates[order[i]] == best) continue;
        RefusedCandidate r = describe(pr, candidates[order[i]].component, p);
        r.reason = judged[order[i]].reason.empty() ? "another candidate explains more" : judged[order[i]].reason;
        verdict.refused.push_back(std::move(r));
        if (strong[order[i]]) ++verdict.strongRefused;
    }
    return verdict;
}

}  // namespace velmarin::analysis::stages

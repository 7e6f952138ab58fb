// ratios.cpp - the ratios of a family's lines from the physical model: each
// line's detected intensity (subshell ionization, relaxation, absorption on
// the way out of the current estimate of the composition, the detector's
// efficiency) in place of the catalogue's fixed relative intensities, and the
// composition estimated from the fitted amounts.
#include <algorithm>
#include <cmath>

#include "identify/model_lines.h"
#include "identify/stages.h"
#ifdef VELMARIN_ANALYSIS_PHYSICS
#include "physics/atomic.h"
#include "quant/correction.h"
#endif

namespace velmarin::analysis::stages {

namespace {

// Charge lost near the detector's entrance: the collection efficiency of a
// photon absorbed at depth x rising as 1 - exp(-x / L) beyond the dead layer,
// the form that explains the low-energy tails and peak shifts of silicon
// detectors measured with synchrotron radiation (Campbell et al., Nucl.
// Instrum. Methods A 418 (1998) 394). L is of the order of the entrance
// layers of a drift detector, some 10 nm; the fit takes any share of the
// family between L = 0 and L = 10 nm. The mean lost share is a / (1 + a),
// a = L / D with D the line's absorption length in the crystal: at 10 nm
// C K (D = 130 nm) sits up to 7 % low, Cl L (57 nm) 15 %, Ti L (280 nm)
// 3.5 %, O K (570 nm) 1.7 %, Al K (8 um) 0.1 %. The NIST spectra measured at
// 10 kV show about these: Ti L 14 eV low, the contamination's C K some 20 eV.
constexpr double kMaxCollectionLengthNm = 10.0;
constexpr double kSiliconDensity = 2.329;  // g/cm^3

// Silicon's mass attenuation (cm^2/g) from 0.1 to 1.1 keV, xraylib's
// CS_Total_Kissel at these energies (eV), as the physical model reads it: a
// table, so that the charge lost near the entrance is the same in every
// build, the page's without xraylib among them. Read log-log between points,
// the L1 edge (0.149 keV) between the points beside it.
constexpr std::pair<double, double> kSiliconAttenuation[] = {
    {100, 45963},  {110, 74543},  {120, 1.1311e+05}, {130, 1.0911e+05}, {140, 1.0674e+05}, {149, 1.1312e+05},
    {151, 1.116e+05}, {160, 1.0378e+05}, {180, 86757}, {200, 72139},  {225, 57400},  {250, 46002},
    {275, 37388},  {300, 30819},  {350, 21642},  {400, 15798},  {450, 11906},  {500, 9201.3},
    {600, 5844.7}, {700, 3952.8}, {800, 2805.2}, {900, 2066.8}, {1000, 1569.5}, {1100, 1221.6}};

double siliconAttenuation(double energyEv) {
    const auto* first = std::begin(kSiliconAttenuation);
    const auto* last = std::end(kSiliconAttenuation) - 1;
    if (!(energyEv > first->first) || energyEv >= last->first) return 0.0;
    const auto* hi = std::upper_bound(first, last + 1, energyEv,
                                      [](double e, const std::pair<double, double>& p) { return e < p.first; });
    const auto* lo = hi - 1;
    const double t = std::log(energyEv / lo->first) / std::log(hi->first / lo->first);
    return std::exp(std::log(lo->second) + t * std::log(hi->second / lo->second));
}

}  // namespace

#ifdef VELMARIN_ANALYSIS_PHYSICS
namespace {

// The share a candidate element is given in the current estimate when its
// ratios are asked for: a minor element in that matrix.
constexpr double kCandidateShare = 0.05;
// How far from an absorption edge of the matrix a line's absorption is not
// known. The tables' edges are steps at one energy; in a solid the edge is a
// few eV wide, a line from the valence band is itself a few eV wide, and at
// the L2,3 edges of the elements with empty d states (the M4,5 edges of those
// with empty f states) the absorption rises to a "white line" several times
// the step, which the tables do not hold: the L-alpha of Ti to Cu, 2 to 4 eV
// below their L3 edges, are self-absorbed by factors of several. Such a line
// may carry from the lower of what the model gives on either side of the
// edge, over the white line's absorption (kWhiteLine), to the larger.
constexpr double kEdgeUncertaintyEv = 5.0;
// The most a white line absorbs, against the absorption just above its
// edge: the L2,3 white lines of the 3d metals and the M4,5 ones of the
// lanthanides peak at several times, up to about ten times, the edge's step
// in their absorption spectra. A line within the edge's width (above) is
// absorbed at most so much more than the model has it above the edge, and
// a strongly absorbed line's intensity falls as its absorption rises: it
// carries at least this share of the lower of the model's values either
// side. Its range is wide but never reaches nothing.
constexpr double kWhiteLine = 10.0;
// The detector's entrance layers (window film and its Al, front contact,
// dead layer) are known from the header or the defaults to within a factor
// of about two; below 0.5 keV, where they absorb most, the efficiency and so
// a soft family's counts against a harder one's are then uncertain by
// factors. The thinner detector, every layer this share of its thickness,
// bounds that ratio from above.
constexpr double kThinDetector = 0.5;
// Scanning microscopes accelerate to 30 kV, a few to 40; transmission
// microscopes from 60 kV on (mostly 200 and 300 kV), and their specimens
// (lamellae, particles on a support film) are tens of nm thick, thin beside
// the absorption length of even the soft lines: above this beam energy the
// family ratios are a thin film's. The film's mass thickness scales every
// line alike (ratios only need it positive): 10 ug/cm^2, 50 nm at 2 g/cm^3.
constexpr double kTransmissionBeamEv = 50000.0;
constexpr double kThinFilmGcm2 = 1e-5;

// Whether an L2, L3, M4 or M5 edge (those with white lines) of an element of
// COMPOSITION lies within kEdgeUncertaintyEv of ENERGY.
bool nearEdge(const physics::Composition& composition, double energyEv) {
    using physics::Subshell;
    for (const auto& [z, share] : composition)
        for (const Subshell sub : {Subshell::L2, Subshell::L3, Subshell::M4, Subshell::M5}) {
            const int s = static_cast<int>(sub);
            const double edge = physics::edgeEnergyEv(z, s);
            if (edge > 0.0 && std::abs(edge - energyEv) <= kEdgeUncertaintyEv) return true;
        }
    return false;
}

// Whether SUBSHELL is M4 or M5 of an element whose tables give its 3d
// vacancies no 4f transition (M5-N7, M4-N6): 4f empty in the free atom.
bool withoutFourF(int z, int subshell) {
    using physics::Subshell;
    if (subshell != static_cast<int>(Subshell::M4) && subshell != static_cast<int>(Subshell::M5)) return false;
    return !(physics::detail::radiativeRate(z, physics::detail::transitionMacro("M5N7")) > 0.0) &&
           !(physics::detail::radiativeRate(z, physics::detail::transitionMacro("M4N6")) > 0.0);
}

}  // namespace

// The conditions as quantification reads them from the header: take-off
// angle, coat, window and crystal.
FamilyRatios::FamilyRatios(const Spectrum& s, double beamEv, std::shared_ptr<Memo> memo)
    : m_conditions(quant::conditionsOf(s, beamEv)), m_memo(std::move(memo)) {
    // Fluorescence by the continuum adds a few per cent to a line, alike for
    // the lines of one family, within the family's shape uncertainty; it
    // would cost most of the model's time here.
    m_conditions.continuumFluorescence = false;
    // Beams above a scanning microscope's are a transmission microscope's,
    // whose specimens are thin: the lines leave them unabsorbed.
    if (beamEv > kTransmissionBeamEv) m_conditions.thinFilmGcm2 = kThinFilmGcm2;
    m_thin = m_conditions;
    physics::DetectorModel& d = m_thin.detector;
    d.window.filmNm *= kThinDetector;
    d.window.aluminiumNm *= kThinDetector;
    d.contactNm *= kThinDetector;
    d.deadLayerNm *= kThinDetector;
}

physics::Composition FamilyRatios::withCandidate(int z) const {
    physics::Composition c = m_matrix;
    if (c.empty()) return {{z, 1.0}};
    if (c.count(z)) return c;
    for (auto& [element, share] : c) share *= 1.0 - kCandidateShare;
    c[z] = kCandidateShare;
    return c;
}

std::map<int, double> FamilyRatios::lineWeights(const CatalogueElement& e, int shell, WeightBounds* bounds,
                                                bool thinDetector, std::vector<int>* joint) const {
    if (!m_memo) return modelWeights(e, shell, bounds, thinDetector, joint);
    Memo::Key key{{e.z, shell, thinDetector, bounds != nullptr, joint != nullptr}, withCandidate(e.z)};
    auto it = m_memo->made.find(key);
    if (it == m_memo->made.end()) {
        Memo::Made made;
        made.weights = modelWeights(e, shell, bounds ? &made.bounds : nullptr, thinDetector, joint ? &made.joint : nullptr);
        it = m_memo->made.emplace(std::move(key), std::move(made)).first;
    }
    if (bounds) *bounds = it->second.bounds;
    if (joint) *joint = it->second.joint;
    return it->second.weights;
}

std::map<int, double> FamilyRatios::modelWeights(const CatalogueElement& e, int shell, WeightBounds* bounds,
                                                 bool thinDetector, std::vector<int>* joint) const {
    std::map<int, double> out;
    const physics::Conditions& conditions = thinDetector ? m_thin : m_conditions;
    if (bounds) bounds->clear();
    if (joint) joint->clear();
    const physics::Composition composition = withCandidate(e.z);
    // Lines the model does not know (no initial subshell it handles) keep
    // their catalogue ratio to the family's principal line.
    int principal = -1;
    for (const CatalogueLine& l : e.lines)
        if (l.shell == shell && (principal < 0 || l.intensity > e.lines[static_cast<std::size_t>(principal)].intensity))
            principal = static_cast<int>(&l - e.lines.data());
    if (principal < 0) return out;
    double perIntensity = 0.0;
    std::vector<const CatalogueLine*> unknown;
    for (const CatalogueLine& l : e.lines) {
        if (l.shell != shell || l.excitationEv <= 0.0 || l.excitationEv > m_conditions.beamEv || l.intensity <= 0)
            continue;
        try {
            const physics::XrayLine line = xrayLineOf(e.z, l);
            const double w = physics::detectedIntensity(composition, line, conditions);
            if (!(w >= 0.0) || !std::isfinite(w)) throw physics::PhysicsError("no intensity");
            out[l.code] = w;
            // Next to an edge of the matrix the line's absorption is known
            // only between what the model gives on either side of it.
            if (bounds && nearEdge(composition, line.energyEv)) {
                double high = w, low = w;
                for (const double d : {-kEdgeUncertaintyEv, kEdgeUncertaintyEv}) {
                    physics::XrayLine moved = line;
                    moved.energyEv += d;
                    const double v = physics::detectedIntensity(composition, moved, conditions);
                    if (v >= 0.0 && std::isfinite(v)) {
                        high = std::max(high, v);
                        low = std::min(low, v);
                    }
                }
                (*bounds)[l.code] = {low / kWhiteLine, high};
            }
            // A model line from a 3d vacancy of an element whose tables hold
            // no 4f -> 3d transition: its rate is a share of the radiative
            // decay among the transitions the free atom has, while in the
            // solid the 3d hole pulls empty 4f states down and they emit too
            // (barium's 0.78 keV peak, which its catalogue's M4-O2 stands
            // for). What the tables give it is then its most, not its value.
            // The missing channel takes its share from every such line alike:
            // they reach their low ends together.
            if (bounds && l.model && withoutFourF(e.z, l.subshell)) {
                const auto b = bounds->find(l.code);
                (*bounds)[l.code] = {0.0, b == bounds->end() ? w : std::max(w, b->second.second)};
                if (joint) joint->push_back(l.code);
            }
            if (&l == &e.lines[static_cast<std::size_t>(principal)] && w > 0.0) perIntensity = w / l.intensity;
        } catch (const physics::PhysicsError&) {
            unknown.push_back(&l);
        }
    }
    if (perIntensity <= 0.0) {
        // Without the principal line the model says nothing usable of this family.
        out.clear();
        if (bounds) bounds->clear();
        if (joint) joint->clear();
        return out;
    }
    for (const CatalogueLine* l : unknown) out[l->code] = perIntensity * l->intensity;
    return out;
}


void FamilyRatios::estimate(const Model& model, const Catalogue& catalogue) {
    // Each element's share in proportion to its strongest family's fitted
    // counts over what the pure element gives of that family: the first
    // standardless estimate, enough for the absorption the ratios need.
    std::map<int, double> share;
    std::map<int, double> counts;
    std::map<int, int> shellOf;
    const std::vector<Component>& cs = model.components();
    for (std::size_t k = 0; k < cs.size() && k < model.amplitudes().size(); ++k) {
        if (cs[k].kind != ComponentKind::Family) continue;
        const double a = model.familyAmplitude(k);
        if (a > counts[cs[k].z]) {
            counts[cs[k].z] = a;
            shellOf[cs[k].z] = cs[k].shell;
        }
    }
    double total = 0.0;
    for (const auto& [z, c] : counts) {
        const CatalogueElement* e = catalogue.element(z);
        if (!e || !(c > 0.0)) continue;
        const physics::Composition pure{{z, 1.0}};
        double pureCounts = 0.0;
        for (const CatalogueLine& l : e->lines) {
            if (l.shell != shellOf[z] || l.excitationEv <= 0.0 || l.excitationEv > m_conditions.beamEv) continue;
            try {
                pureCounts += physics::detectedIntensity(pure, xrayLineOf(z, l), m_conditions);
            } catch (const physics::PhysicsError&) {
            }
        }
        if (!(pureCounts > 0.0)) continue;
        share[z] = c / pureCounts;
        total += share[z];
    }
    m_matrix.clear();
    if (!(total > 0.0)) return;
    for (const auto& [z, s] : share) m_matrix[z] = s / total;
}

#else  // built without the physical model (a cross build): the catalogue's ratios

FamilyRatios::FamilyRatios(const Spectrum&, double beamEv, std::shared_ptr<Memo> memo) : m_memo(std::move(memo)) {
    m_conditions.beamEv = beamEv;
}
physics::Composition FamilyRatios::withCandidate(int z) const { return {{z, 1.0}}; }
std::map<int, double> FamilyRatios::lineWeights(const CatalogueElement&, int, WeightBounds* bounds, bool,
                                                std::vector<int>* joint) const {
    if (bounds) bounds->clear();
    if (joint) joint->clear();
    return {};
}
void FamilyRatios::estimate(const Model&, const Catalogue&) {}

#endif

// Silicon crystals only: the table is silicon's (a germanium detector's soft
// lines are left where they are).
double FamilyRatios::chargeLossExponent(double energyEv) const {
    if (m_conditions.detector.crystalZ != 14) return 0.0;
    return kMaxCollectionLengthNm * 1e-7 * siliconAttenuation(energyEv) * kSiliconDensity;
}

}  // namespace velmarin::analysis::stages

// correction.cpp - a line's generated, emitted and detected intensity and its k-ratio: Bote-Salvat
// ionization, the Coster-Kronig cascade, XPP's phi(rho z) with the absorption of the line, Reed's
// characteristic fluorescence, the continuum's fluorescence (continuum.cpp), the coat's transmission
// and the detector's efficiency.
#include "physics/correction.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "physics/atomic.h"

namespace velmarin::physics {
namespace detail {
namespace {

// Splits the work into what depends on the elements and conditions and what depends on the mass
// fractions. makePlan() does the first part once for a line, and evaluate() then turns the plan
// and one set of fractions into depth-averaged values. lineIntensity() scales those values to
// photons per electron and steradian, while zafOf() divides the unknown's by the standard's to get
// a k-ratio. MatrixCorrection keeps the plans and the standards' values, so corrections() repeats
// only the evaluation. Fractions are passed as bare arrays that must follow the order of the
// plan's zs and sum to one.
constexpr double kPi = 3.14159265358979323846;

// Shell of subshell s: 0 K, 1 L, 2 M.
int shellOf(int s) { return s == 0 ? 0 : s <= 3 ? 1 : 2; }
// Subshells run 0 for K, 1 to 3 for L and 4 to 8 for M; both bounds are inclusive, so loops over a
// shell use <=.
int firstSubshell(int shell) { return shell == 0 ? 0 : shell == 1 ? 1 : 4; }
int lastSubshell(int shell) { return shell == 0 ? 0 : shell == 1 ? 3 : 8; }

// Falls to zero at u = 1 without a jump, so the cut below threshold is continuous; u = 2 gives 2 x
// 0.693 - 2 + 1 = 0.386.
double greenCosslett(double u) { return u > 1.0 ? u * std::log(u) - u + 1.0 : 0.0; }

// Reed's ratio of the ionization constants of shell a (measured) and shell b (the exciting line's).
double reedP(int a, int b) {
    // Must come first: an M line exciting an M subshell gets 1 here and would otherwise fall
    // through to the 0.02 below.
    if (a == b) return 1.0;
    if (a == 0 && b == 1) return 1.0 / 0.24;
    if (a == 1 && b == 0) return 0.24;
    if (a == 2) return 0.02;
    return 1.0;  // an M line above a K or L edge: no published constant, taken as one
}

// The comparisons are negated so that a NaN fails them too. A take-off angle of zero is refused
// because the path length divides by its sine.
void checkConditions(const Conditions& c) {
    if (!(c.beamEv > 0.0) || !std::isfinite(c.beamEv)) throw PhysicsError("the beam energy must be positive");
    if (!(c.takeoffDeg > 0.0) || !(c.takeoffDeg <= 90.0)) throw PhysicsError("the take-off angle must be in (0, 90] degrees");
    if (!(c.thinFilmGcm2 >= 0.0) || !std::isfinite(c.thinFilmGcm2))
        throw PhysicsError("a film's mass thickness must be finite and >= 0");
}

// Vacancies in each subshell of Z's SHELL at E0 (cm^2): direct ionization and the cascade from deeper subshells.
std::vector<double> vacancies(int z, int shell, double e0Ev) {
    const Cascade& t = costerKronigCascade(z);
    std::vector<double> n(kSubshells, 0.0);
    // Starts at K whatever the shell, since a deeper vacancy feeds the outer subshells through the
    // cascade; the entries of deeper subshells are filled as well.
    for (int i = 0; i <= lastSubshell(shell); ++i) {
        // An edge energy of zero or less marks a subshell without data, which adds nothing, as
        // does an edge at or above the beam energy.
        const double s = edgeEnergyEv(z, i) > 0.0 && edgeEnergyEv(z, i) < e0Ev ? ionizationCrossSection(z, i, e0Ev) : 0.0;
        // Vacancies only move outward, so j starts at i, and the diagonal term t[i][i] carries the
        // direct ionizations.
        for (int j = i; j <= lastSubshell(shell); ++j) n[static_cast<std::size_t>(j)] += s * t[i][j];
    }
    return n;
}

// Collects, element by element and shell by shell, the lines energetic enough to ionize the
// measured subshell. Needs p.line and p.zs filled in, and C with the beam energy already reduced
// by the coat.
void addExcitingLines(LinePlan& p, const Conditions& c) {
    const int a = p.line.subshell;
    const int za = p.line.z;
    const double eca = edgeEnergyEv(za, a);
    if (eca <= 0.0) return;
    for (std::size_t bi = 0; bi < p.zs.size(); ++bi) {
        const int zb = p.zs[bi];
        if (zb == za) continue;
        for (int shell = 0; shell <= 2; ++shell) {
            // The shell's ionizations at E0 and the photons of each of its lines per ionization.
            const int principal = shell == 0 ? 0 : shell == 1 ? 3 : 8;
            // K, L3 or M5 stands for its shell: it has the shell's lowest edge, so if the beam
            // cannot reach it, no other subshell of the shell is ionized either.
            const double ecb = edgeEnergyEv(zb, principal);
            if (ecb <= 0.0 || ecb >= c.beamEv) continue;
            // These vacancies include the ones passed on from deeper shells, whereas direct below
            // counts only the beam's own ionizations of this shell. Their quotient is the yield
            // per direct ionization.
            const std::vector<double> n = vacancies(zb, shell, c.beamEv);
            double direct = 0.0;
            for (int i = firstSubshell(shell); i <= lastSubshell(shell); ++i)
                direct += edgeEnergyEv(zb, i) < c.beamEv ? ionizationCrossSection(zb, i, c.beamEv) : 0.0;
            if (direct <= 0.0) continue;
            std::vector<ExcitingLine> found;
            // Transitions already claimed by a line of this shell. A later line sharing even one
            // of them is dropped whole, so no photons are counted twice.
            std::set<int> used;
            double strongest = 0.0;
            for (const XrayLine& l : familyLines(zb, shell)) {
                // A photon below the measured edge cannot ionize that subshell.
                if (l.energyEv < eca) continue;
                double y = 0.0;
                bool repeated = false;
                for (int t : l.transitions) {
                    repeated = repeated || used.count(t);
                    const int s = subshellOfTransition(t);
                    if (s >= 0) y += n[static_cast<std::size_t>(s)] * fluorescenceYield(zb, s) * radiativeRate(zb, t);
                }
                if (repeated || y <= 0.0) continue;
                used.insert(l.transitions.begin(), l.transitions.end());
                ExcitingLine e;
                e.element = bi;
                e.yield = y / direct;
                // Kept in the order of p.zs, because evaluate() pairs these entries with the mass
                // fractions by index.
                for (int z : p.zs) e.mu.push_back(massAttenuation(z, l.energyEv));
                e.generation = greenCosslett(c.beamEv / ecb);
                e.pab = reedP(shellOf(a), shell);
                e.absorbedByA = massAttenuation(za, l.energyEv) * absorptionShare(za, a, l.energyEv);
                e.weightRatio = atomicWeight(za) / atomicWeight(zb);
                strongest = std::max(strongest, e.yield);
                found.push_back(std::move(e));
            }
            // The cut needs the strongest yield of the shell, known only after the loop above.
            // With a strongest yield of 0.4, lines under 0.004 are left out.
            for (ExcitingLine& e : found)
                if (e.yield >= 0.01 * strongest && e.absorbedByA > 0.0) p.exciting.push_back(std::move(e));
        }
    }
}

}  // namespace

// The beam energy under the coat: E0 less the energy lost on the coat's thickness at normal incidence,
// one step of XPP's stopping power (PAP eq. 5 and 8) in the coat's material, as NIST's codes do with
// theirs (20 nm of carbon at 15 keV: about 58 eV).
double beamInSpecimen(const Conditions& c) {
    const double massThickness = c.coating.massThickness();
    // An uncoated specimen, or a coat without a composition, leaves the beam energy untouched.
    if (!(massThickness > 0.0) || c.coating.composition.empty()) return c.beamEv;
    // The coat's fractions need not sum to one, so they are divided by their sum before entering
    // the matrix sums.
    double sum = 0.0;
    for (const auto& [z, w] : c.coating.composition) sum += w;
    if (!(sum > 0.0)) return c.beamEv;
    XppMatrixBuilder b;
    for (const auto& [z, w] : c.coating.composition)
        if (w > 0.0) b.add(z, w / sum, atomicWeight(z));
    // The builder holds the weighted sum of ln J, so dividing by m and taking the exponential
    // gives the mean ionization potential as a logarithmic average.
    const double j = std::exp(b.lnJ / b.m);  // keV
    const double e0 = c.beamEv / 1000.0, v = e0 / j;
    // Evaluated once at the entry energy, which holds only while the loss is small against E0.
    const double f = 6.6e-6 * std::pow(v, 0.78) + 1.12e-5 * (1.35 - 0.45 * j * j) * std::pow(v, 0.1) +
                     2.2e-6 / j * std::pow(v, -0.5 + 0.25 * j);
    const double lossKeV = b.m / j / f * massThickness;  // keV cm^2/g x g/cm^2
    // A coat thick enough to stop the beam gives 0 instead of a negative energy; makePlan() then
    // finds no excited subshell and throws, and continuumIntensity() returns zeros.
    return std::fmax(0.0, c.beamEv - 1000.0 * lossKeV);
}

LinePlan makePlan(const XrayLine& line, const std::vector<int>& zs, const Conditions& given,
                  std::shared_ptr<const ContinuumGrid> grid) {
    // Checked before the coat's loss is computed, since that takes powers of the beam energy. From
    // here on only the copy c may be used for energies, because given still holds the energy above
    // the coat.
    checkConditions(given);
    Conditions c = given;
    c.beamEv = beamInSpecimen(given);
    LinePlan p;
    p.line = line;
    p.zs = zs;
    // The order of zs fixes the order of every per-element vector in the plan, and self is the
    // measured element's place in it.
    const auto self = std::find(zs.begin(), zs.end(), line.z);
    if (self == zs.end()) throw PhysicsError(line.label() + ": the element is not in the specimen");
    p.self = static_cast<std::size_t>(self - zs.begin());
    for (int z : zs) p.weights.push_back(atomicWeight(z));
    p.e0KeV = c.beamEv / 1000.0;
    p.csc = 1.0 / std::sin(c.takeoffDeg * kPi / 180.0);
    for (int z : zs) p.muLine.push_back(massAttenuation(z, line.energyEv));
    // Sources: each subshell of the line's shell ionized by the beam, weighted by the photons of the
    // line that its vacancies give after the Coster-Kronig cascade.
    // The deeper shells count too: a K vacancy leaves L vacancies by its decay. Each subshell keeps
    // the depth distribution of its own edge.
    const Cascade& t = costerKronigCascade(line.z);
    const int shell = line.family;
    bool excited = false;
    for (int i = 0; i <= lastSubshell(shell); ++i) {
        const double ec = edgeEnergyEv(line.z, i);
        // Subshells without an edge, or with one at or above the reduced beam energy, are not
        // ionized.
        if (ec <= 0.0 || ec >= c.beamEv) continue;
        double photons = 0.0;
        for (int tr : line.transitions) {
            const int s = subshellOfTransition(tr);
            // The test s >= i keeps to vacancies that can move outward from i, and also drops
            // transitions with a negative subshell before they are used as an index.
            if (s >= i) photons += t[i][s] * fluorescenceYield(line.z, s) * radiativeRate(line.z, tr);
        }
        const double sigma = ionizationCrossSection(line.z, i, c.beamEv);
        // Set even when photons is zero. That separates a line the beam cannot excite, which
        // throws below, from one without a radiative rate, which yields a plan with no sources.
        excited = excited || (sigma > 0.0 && i >= firstSubshell(shell));
        if (photons > 0.0 && sigma > 0.0) p.sources.push_back({line.z, shellOf(i), ec / 1000.0, sigma * photons});
    }
    if (!excited)
        throw PhysicsError(line.label() + ": a beam of " + std::to_string(c.beamEv / 1000.0) + " keV does not excite it");
    const double eca = edgeEnergyEv(line.z, line.subshell);
    // Divides each exciting line's generation in evaluate(), so it uses the same overvoltage
    // function and the same reduced beam energy.
    p.generationA = greenCosslett(c.beamEv / eca);
    // Heinrich's Lenard coefficient for the depth of primary generation (E in keV).
    const double e1 = std::pow(p.e0KeV, 1.65) - std::pow(eca / 1000.0, 1.65);
    // For E0 = 15 keV and an edge at 7.112 keV, e1 is about 87.2 - 25.5 = 61.7 and the coefficient
    // about 7290 cm^2/g. Zero switches off the matching depth term in evaluate().
    p.lenard = e1 > 0.0 ? 4.5e5 / e1 : 0.0;
    addExcitingLines(p, c);
    if (c.continuumFluorescence) {
        // A shared grid is taken only if its energy and element order match exactly; the energies
        // compare equal because both come from beamInSpecimen() divided by 1000. Otherwise the
        // plan builds its own grid from this line's edge up.
        if (!grid || grid->e0KeV != p.e0KeV || grid->zs != zs) grid = makeContinuumGrid(zs, eca / 1000.0, p.e0KeV);
        p.continuum = makeContinuumLine(line, std::move(grid));
    }
    // The line leaves the coat at the take-off angle, so the path is the thickness times csc: at
    // 30 degrees it is twice the thickness.
    p.coatTransmission = c.coating.thicknessNm > 0.0
                             ? std::exp(-massAttenuation(c.coating.composition, line.energyEv) *
                                        c.coating.massThickness() * p.csc)
                             : 1.0;
    p.efficiency = detectorEfficiency(c.detector, line.energyEv);
    return p;
}

// Without sources sumWeight stays zero, and zafOf() would divide by it, so k-ratio callers must
// pass this check first.
void requireRate(const LinePlan& p) {
    if (p.sources.empty()) throw PhysicsError(p.line.label() + ": xraylib has no radiative rate for it");
}

// Reads only the plan's elements and atomic weights, so one matrix serves all plans made for the
// same elements. Absent elements are skipped.
XppMatrix matrixOf(const LinePlan& p, const double* c) {
    XppMatrixBuilder b;
    for (std::size_t k = 0; k < p.zs.size(); ++k)
        if (c[k] > 0.0) b.add(p.zs[k], c[k], p.weights[k]);
    return b.finish();
}

// MX must be built from the same fractions C, which are normalised and in the order of p.zs.
LineValues evaluate(const LinePlan& p, const double* c, const XppMatrix& mx, const ContinuumState* continuum) {
    const std::size_t n = p.zs.size();
    double muLine = 0.0;
    for (std::size_t k = 0; k < n; ++k) muLine += c[k] * p.muLine[k];
    // The mixture's mass attenuation times csc, so absorption can be applied per unit of mass
    // depth along the surface normal.
    const double chi = muLine * p.csc;
    LineValues v;
    for (const Source& s : p.sources) {
        // Each source has its own edge and therefore its own depth profile, so the profiles are
        // averaged by weight rather than computed once for the line.
        const XppProfile f = xppProfile(mx, s.z, s.family, s.ecKeV, p.e0KeV);
        v.sumWeight += s.weight;
        v.area += s.weight * f.area;
        v.emitted += s.weight * f.emitted(chi);
    }
    if (v.sumWeight <= 0.0) return v;  // a line without a radiative rate: no photons
    // Turns the sums into weighted means: weights 3 and 1 with areas 2 and 6 give 12 / 4 = 3.
    // Callers multiply by sumWeight to get the totals back.
    v.area /= v.sumWeight;
    v.emitted /= v.sumWeight;
    // Reed: secondary over primary emission of the measured subshell.
    double f = 0.0;
    for (const ExcitingLine& e : p.exciting) {
        const double cb = c[e.element];
        if (cb <= 0.0) continue;
        double mu = 0.0;
        for (std::size_t k = 0; k < n; ++k) mu += c[k] * e.mu[k];
        const double u = chi / mu;
        const double vv = p.lenard / mu;
        // ln(1 + u) / u tends to 1 as u goes to 0, so that limit replaces a division by zero; the
        // Lenard term is left out when its coefficient is zero.
        const double depth = (u > 0.0 ? std::log(1.0 + u) / u : 1.0) + (vv > 0.0 ? std::log(1.0 + vv) / vv : 0.0);
        // A ratio to the primary emission, in which the measured element's own fraction cancels;
        // only the exciting element's fraction cb appears.
        f += e.pab * 0.5 * cb * (e.absorbedByA / mu) * e.yield * e.weightRatio * (e.generation / p.generationA) * depth;
    }
    v.fluorescence = f;
    if (p.continuum.grid) {
        ContinuumState own;
        // A state passed in is used only if it belongs to this plan's grid and starts at or below
        // the line's first node. Otherwise one is computed into own, which has to outlive the call
        // below because the pointer then refers to it.
        if (!continuum || continuum->grid != p.continuum.grid.get() || continuum->from > p.continuum.first) {
            continuumState(*p.continuum.grid, c, mx, p.continuum.first, own);
            continuum = &own;
        }
        v.continuum = continuumFluorescence(p.continuum, *continuum, chi, p.weights[p.self], v.sumWeight * v.emitted);
    }
    return v;
}

}  // namespace detail

namespace {

// zs and c run in parallel; sum is the total before normalising.
struct Normalised {
    std::vector<int> zs;
    std::vector<double> c;
    double sum = 0.0;
};

// Elements with a zero fraction stay in the list, which lets zafCorrection() plan a line of an
// element that is absent.
Normalised normalise(const Composition& comp) {
    Normalised n;
    for (const auto& [z, w] : comp) {
        detail::checkZ(z);
        if (!std::isfinite(w) || w < 0.0) throw PhysicsError("a mass fraction must be finite and >= 0");
        n.zs.push_back(z);
        n.c.push_back(w);
        n.sum += w;
    }
    if (!(n.sum > 0.0)) throw PhysicsError("the composition has no positive mass fraction");
    for (double& w : n.c) w /= n.sum;
    return n;
}

// An empty standard means the pure element of the line.
Composition pureOr(const Composition& c, int z) { return c.empty() ? Composition{{z, 1.0}} : c; }

struct Evaluated {
    detail::LinePlan plan;
    detail::LineValues values;
};

// No grid is handed over, so the plan makes its own if the conditions ask for the continuum's
// fluorescence.
Evaluated evaluated(const Composition& comp, const XrayLine& line, const Conditions& c) {
    const Normalised n = normalise(comp);
    Evaluated e{detail::makePlan(line, n.zs, c), {}};
    e.values = detail::evaluate(e.plan, n.c.data(), detail::matrixOf(e.plan, n.c.data()));
    return e;
}

}  // namespace

LineIntensity lineIntensity(const Composition& composition, const XrayLine& line, const Conditions& conditions) {
    const auto it = composition.find(line.z);
    // The fraction is used as given to scale the intensity, while the matrix effects are computed
    // from normalised fractions.
    if (it == composition.end() || !(it->second > 0.0))
        throw PhysicsError(line.label() + ": the element is not in the composition");
    const Evaluated e = evaluated(composition, line, conditions);
    if (e.values.sumWeight <= 0.0) return LineIntensity{};  // xraylib has no radiative rate for it
    // Ionizations per electron: N_A C / A x sigma x F; photons per steradian: / 4 pi.
    const double perAtom = detail::kAvogadro * it->second / atomicWeight(line.z) / (4.0 * 3.14159265358979323846);
    LineIntensity r;
    // The film's mass thickness takes the place of the profile's area, both in g/cm^2. The
    // fluorescence fields keep their defaults here.
    if (conditions.thinFilmGcm2 > 0.0) {
        // A thin film: sigma(E0) x the mass thickness, nothing absorbed on the way out.
        r.generated = perAtom * e.values.sumWeight * conditions.thinFilmGcm2;
        r.absorption = 1.0;
        r.emitted = r.generated;
        r.coatTransmission = e.plan.coatTransmission;
        r.efficiency = e.plan.efficiency;
        r.detected = r.emitted * r.coatTransmission * r.efficiency;
        return r;
    }
    r.generated = perAtom * e.values.sumWeight * e.values.area;
    // The absorbed profile over the unabsorbed one, the share of primary photons that gets out of
    // the specimen.
    r.absorption = e.values.emitted / e.values.area;
    r.fluorescence = e.values.fluorescence;
    r.continuumFluorescence = e.values.continuum;
    // Both fluorescence terms are fractions of the primary emission, so they add to one: 0.05 and
    // 0.01 raise it by a factor of 1.06.
    r.emitted = perAtom * e.values.sumWeight * e.values.emitted * (1.0 + e.values.fluorescence + e.values.continuum);
    r.coatTransmission = e.plan.coatTransmission;
    r.efficiency = e.plan.efficiency;
    r.detected = r.emitted * r.coatTransmission * r.efficiency;
    return r;
}

double detectedIntensity(const Composition& composition, const XrayLine& line, const Conditions& conditions) {
    return lineIntensity(composition, line, conditions).detected;
}

ContinuumIntensity continuumIntensity(const Composition& composition, double energyEv, const Conditions& conditions) {
    // No plan is made on this path, so the conditions have to be checked here.
    detail::checkConditions(conditions);
    if (!(energyEv > 0.0) || !std::isfinite(energyEv)) throw PhysicsError("a photon energy must be positive");
    const Normalised n = normalise(composition);
    const double e0 = detail::beamInSpecimen(conditions);
    ContinuumIntensity r;
    // No bremsstrahlung photon can carry more than the electron's energy under the coat, so the
    // result stays zero.
    if (energyEv >= e0) return r;
    const double csc = 1.0 / std::sin(conditions.takeoffDeg * 3.14159265358979323846 / 180.0);
    const detail::ContinuumAt at = detail::continuumAt(n.zs, n.c.data(), energyEv / 1000.0, e0 / 1000.0, csc);
    // Per keV over 4 pi -> per eV per steradian.
    r.generated = at.generated / (1000.0 * 4.0 * 3.14159265358979323846);
    r.emitted = r.generated * at.absorption;
    const double coat = conditions.coating.thicknessNm > 0.0
                            ? std::exp(-massAttenuation(conditions.coating.composition, energyEv) *
                                       conditions.coating.massThickness() * csc)
                            : 1.0;
    r.detected = r.emitted * coat * detectorEfficiency(conditions.detector, energyEv);
    return r;
}

namespace detail {
namespace {

// The Zaf of the unknown's values against the standard's.
Zaf zafOf(const LineValues& u, double coatU, double cu, const LineValues& s, double coatS, double cs) {
    Zaf z;
    // Depends only on the line and the beam energy inside the specimen, so it is 1 when both
    // specimens are hit at the same energy under their coats.
    z.generation = u.sumWeight / s.sumWeight;
    z.z = u.area / s.area;
    // Dividing by the area separates absorption from generation depth; the product with z above is
    // the ratio of the emitted values.
    z.a = (u.emitted / u.area) / (s.emitted / s.area);
    z.f = (1.0 + u.fluorescence + u.continuum) / (1.0 + s.fluorescence + s.continuum);
    z.coating = coatU / coatS;
    // Comes last because the product needs the factors set above. Fractions of 0.2 and 1 with a
    // product of 0.9 give k = 0.18.
    z.k = cu / cs * z.zaf();
    return z;
}

}  // namespace
}  // namespace detail

Zaf zafCorrection(const Composition& unknown, const XrayLine& line, const Conditions& unknownConditions,
                  const Composition& standard, const Conditions& standardConditions) {
    // This local is the standard's composition, not the namespace; std:: still works beside it
    // because a name before :: is looked up only among namespaces and types.
    const Composition std = pureOr(standard, line.z);
    const auto cs = std.find(line.z);
    if (cs == std.end() || !(cs->second > 0.0))
        throw PhysicsError(line.label() + ": the standard does not contain the element");
    const auto cu = unknown.find(line.z);
    const double cUnknown = cu == unknown.end() ? 0.0 : cu->second;
    Composition u = unknown;
    if (cUnknown <= 0.0) u[line.z] = 0.0;  // the element absent: k = 0, the matrix still defined by the others
    const Normalised nu = normalise(u);
    detail::LinePlan pu = detail::makePlan(line, nu.zs, unknownConditions);
    // Has to precede zafOf(), which divides by the weights of the sources.
    detail::requireRate(pu);
    const detail::LineValues vu = detail::evaluate(pu, nu.c.data(), detail::matrixOf(pu, nu.c.data()));
    const Evaluated es = evaluated(std, line, standardConditions);
    // Takes the fraction as given, not the normalised one, so k follows the caller's total.
    return detail::zafOf(vu, pu.coatTransmission, cUnknown, es.values, es.plan.coatTransmission, cs->second);
}

double kRatio(const Composition& unknown, const XrayLine& line, const Conditions& conditions,
              const Composition& standard) {
    return zafCorrection(unknown, line, conditions, standard, conditions).k;
}

// ---- MatrixCorrection ----

struct MatrixCorrection::Impl {
    // The order corrections() expects its mass fractions in.
    std::vector<int> elements;
    // plans, standards, standardCoat and standardFraction hold one entry per line, in the order of
    // the constructor's lines, and must grow together.
    std::vector<detail::LinePlan> plans;
    std::vector<detail::LineValues> standards;
    std::vector<double> standardCoat, standardFraction;
    std::shared_ptr<const detail::ContinuumGrid> continuum;  // the unknown's, shared by its lines
    std::size_t continuumFrom = 0;                           // the first node a line reads
};

MatrixCorrection::MatrixCorrection(const std::vector<XrayLine>& lines, const std::vector<int>& elements,
                                   const Conditions& unknownConditions, const std::vector<Composition>& standards,
                                   const std::vector<Conditions>& standardConditions)
    : m_impl(std::make_unique<Impl>()) {
    if (standards.size() != lines.size() || standardConditions.size() != lines.size())
        throw PhysicsError("one standard and its conditions per line");
    std::set<int> seen;
    for (int z : elements) {
        detail::checkZ(z);
        // Each fraction belongs to one element by index, and makePlan() finds only the first
        // match, so a repeated element would be ambiguous.
        if (!seen.insert(z).second) throw PhysicsError("an element is listed twice");
    }
    m_impl->elements = elements;
    if (unknownConditions.continuumFluorescence && !lines.empty()) {
        // One grid from the lowest measured edge up, so that every line's nodes are the same ones.
        double lowest = 0.0;
        for (const XrayLine& l : lines) {
            const double e = edgeEnergyEv(l.z, l.subshell);
            // Zero means that no edge has been found yet. Edges at 7.1 and 1.8 keV start the grid
            // at 1.8.
            if (e > 0.0 && (lowest == 0.0 || e < lowest)) lowest = e;
        }
        m_impl->continuum = detail::makeContinuumGrid(elements, lowest / 1000.0,
                                                      detail::beamInSpecimen(unknownConditions) / 1000.0);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        m_impl->plans.push_back(detail::makePlan(lines[i], elements, unknownConditions, m_impl->continuum));
        detail::requireRate(m_impl->plans.back());
        // Keeps the smallest first node of all lines, so the one state computed in corrections()
        // reaches low enough for each of them.
        if (i == 0 || m_impl->plans.back().continuum.first < m_impl->continuumFrom)
            m_impl->continuumFrom = m_impl->plans.back().continuum.first;
        const Composition std = pureOr(standards[i], lines[i].z);
        const auto cs = std.find(lines[i].z);
        if (cs == std.end() || !(cs->second > 0.0))
            throw PhysicsError(lines[i].label() + ": the standard does not contain the element");
        // The standard has its own elements and conditions, so it is evaluated without the shared
        // grid. Its values do not depend on the unknown and are computed only here.
        const Evaluated es = evaluated(std, lines[i], standardConditions[i]);
        m_impl->standards.push_back(es.values);
        m_impl->standardCoat.push_back(es.plan.coatTransmission);
        m_impl->standardFraction.push_back(cs->second);
    }
}

// Defined here because Impl is complete only in this file. After a move the source has no Impl and
// may only be destroyed or assigned to.
MatrixCorrection::~MatrixCorrection() = default;
MatrixCorrection::MatrixCorrection(MatrixCorrection&&) noexcept = default;
MatrixCorrection& MatrixCorrection::operator=(MatrixCorrection&&) noexcept = default;

const std::vector<int>& MatrixCorrection::elements() const { return m_impl->elements; }

// MASS follows elements() and need not sum to one. OUT is resized to one entry per line and
// overwritten.
void MatrixCorrection::corrections(const std::vector<double>& mass, std::vector<Zaf>& out) const {
    const Impl& m = *m_impl;
    if (mass.size() != m.elements.size()) throw PhysicsError("one mass fraction per element");
    double sum = 0.0;
    for (double w : mass) {
        if (!std::isfinite(w) || w < 0.0) throw PhysicsError("a mass fraction must be finite and >= 0");
        sum += w;
    }
    if (!(sum > 0.0)) throw PhysicsError("the composition has no positive mass fraction");
    // Only this copy is normalised. For masses 0.4 and 0.4 the matrix is computed with 0.5 and
    // 0.5, while k below still scales with 0.4.
    std::vector<double> c(mass);
    for (double& w : c) w /= sum;
    out.resize(m.plans.size());
    if (m.plans.empty()) return;
    // Any plan would do, as all were made for the same elements; the empty case has to return
    // before front() is called.
    const detail::XppMatrix mx = detail::matrixOf(m.plans.front(), c.data());
    detail::ContinuumState continuum;
    // Computed once for all lines, since it depends on the composition and grid but not on the
    // line.
    if (m.continuum) detail::continuumState(*m.continuum, c.data(), mx, m.continuumFrom, continuum);
    for (std::size_t i = 0; i < m.plans.size(); ++i) {
        const detail::LinePlan& p = m.plans[i];
        const detail::LineValues v = detail::evaluate(p, c.data(), mx, m.continuum ? &continuum : nullptr);
        out[i] = detail::zafOf(v, p.coatTransmission, mass[p.self], m.standards[i], m.standardCoat[i],
                               m.standardFraction[i]);
    }
}

}  // namespace velmarin::physics

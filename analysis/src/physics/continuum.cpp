// continuum.cpp - the continuum of a bulk specimen (Kramers' cross section along XPP's electron path)
// and the fluorescence it excites (Henoc 1968, Springer 1967); see continuum.h and
// docs/quantification.md for the equations.
#include "physics/continuum.h"

#include <xraylib.h>

#include <algorithm>
#include <cmath>

#include "physics/atomic.h"

namespace velmarin::physics::detail {
namespace {

// Kramers' constant (8 pi / 3 sqrt 3) alpha r_e^2 (cm^2) and the electron's rest energy (keV), CODATA 2018.
constexpr double kPi = 3.14159265358979323846;
constexpr double kAlpha = 7.2973525693e-3;
constexpr double kElectronRadiusCm = 2.8179403262e-13;
constexpr double kRestEnergyKeV = 510.99895;
const double kKramers = 8.0 * kPi / (3.0 * std::sqrt(3.0)) * kAlpha * kElectronRadiusCm * kElectronRadiusCm;
// The continuum that leaves the specimen is absorbed as XPP's phi(rho z) for an edge at E has it, with
// XPP's exponent of the cross section's fall above threshold for L shells (m = 0.82, between the K
// shells' 0.86 and the M shells' 0.78): family 1 in xppProfile, which reads no atomic number for it.
constexpr int kContinuumFamily = 1;

// Gauss-Legendre abscissae and weights on [-1, 1] (positive half; the rule is symmetric).
constexpr double kX2[] = {0.5773502691896257};
constexpr double kW2[] = {1.0};
constexpr double kX4[] = {0.3399810435848563, 0.8611363115940526};
constexpr double kW4[] = {0.6521451548625461, 0.3478548451374538};
// Each stretch between edges gets the 4-point rule, cut into equal parts no wider than this in ln E;
// the narrowest (the gaps of an L or M triplet) the 2-point rule. Against 8 points on parts 0.01
// wide, the continuum's fluorescence of pure Fe, Cu, Au and of K412's lines moves by under 1 % of itself.
constexpr double kLongestPiece = 0.6;
constexpr double kShortestPiece = 0.02;

void addPiece(ContinuumGrid& g, double lo, double hi) {
    const double width = std::log(hi / lo);
    if (!(width > 0.0)) return;
    const int parts = static_cast<int>(std::ceil(width / kLongestPiece));
    const bool narrow = width < kShortestPiece;
    const double* x = narrow ? kX2 : kX4;
    const double* w = narrow ? kW2 : kW4;
    const int n = narrow ? 1 : 2;
    for (int part = 0; part < parts; ++part) {
        const double a = std::log(lo) + width * part / parts, b = std::log(lo) + width * (part + 1) / parts;
        const double half = 0.5 * (b - a), mid = 0.5 * (a + b);
        for (int i = -n; i < n; ++i) {
            const int k = i < 0 ? -i - 1 : i;
            const double lnE = mid + (i < 0 ? -x[k] : x[k]) * half;
            const double e = std::exp(lnE);
            g.lnE.push_back(lnE);
            g.eKeV.push_back(e);
            g.weight.push_back(w[k] * half * e);  // dE = E d(ln E)
        }
    }
}

double lnOnePlusOver(double x) { return x > 1e-8 ? std::log1p(x) / x : 1.0 - 0.5 * x; }

// Kramers' 1/T integrated over the electron's path from E0 down to E with XPP's stopping power
// (PAP eq. 5 and 8), dT / |dT / d rho s|, in closed form: (J/M) sum_k D_k J^-P_k (E0^P_k - E^P_k) / P_k
// (g/cm^2/keV). E^P for the first two terms come with the node; the third's power depends on J.
struct PathIntegral {
    double d[3], p3, e0Power[3], scale;
    PathIntegral(const XppMatrix& x, double e0) {
        const double j = x.jKeV;
        const double p[3] = {0.78, 0.1, -0.5 + 0.25 * j};
        d[0] = 6.6e-6, d[1] = 1.12e-5 * (1.35 - 0.45 * j * j), d[2] = 2.2e-6 / j;
        for (int k = 0; k < 3; ++k) {
            d[k] *= std::pow(j, -p[k]) / p[k];
            e0Power[k] = std::pow(e0, p[k]);
        }
        p3 = p[2];
        scale = j / x.m;
    }
    double at(double pow078, double pow010, double lnE) const {
        return scale * (d[0] * (e0Power[0] - pow078) + d[1] * (e0Power[1] - pow010) +
                        d[2] * (e0Power[2] - std::exp(p3 * lnE)));
    }
};

// XPP's backscatter factor R at overvoltage U0 = exp(LN_U0) (PAP Appendix 1, as xpp.cpp has it).
double backscatter(const XppMatrix& x, double lnU0) {
    const double u0 = std::exp(lnU0);
    const double q = x.q;
    const double ju0 = 1.0 + u0 * (lnU0 - 1.0);
    const double g = (u0 - 1.0 - (1.0 - std::exp(-(1.0 + q) * lnU0)) / (1.0 + q)) / ((2.0 + q) * ju0);
    return 1.0 - x.eta * x.w * (1.0 - g);
}

// Heinrich's Lenard coefficient for radiation made by electrons above E (keV), cm^2/g, as Reed's
// correction has it.
double lenardOf(double eKeV, double e0KeV) {
    const double d = std::pow(e0KeV, 1.65) - std::pow(eKeV, 1.65);
    return d > 0.0 ? 4.5e5 / d : 0.0;
}

// Continuum photons per electron per keV over 4 pi, over Avogadro's number.
double kramers(double zzOverA, const XppMatrix& x, const PathIntegral& path, double eKeV, double lnU0,
               double pow078, double pow010, double lnE) {
    return std::fmax(0.0, backscatter(x, lnU0) * zzOverA * kKramers * kRestEnergyKeV / eKeV *
                              path.at(pow078, pow010, lnE));
}

double zzOverA(const std::vector<int>& zs, const double* c) {
    double s = 0.0;
    for (std::size_t k = 0; k < zs.size(); ++k) s += c[k] * static_cast<double>(zs[k] * zs[k]) / atomicWeight(zs[k]);
    return s;
}

XppMatrix matrixOfSpecimen(const std::vector<int>& zs, const double* c) {
    XppMatrixBuilder b;
    for (std::size_t k = 0; k < zs.size(); ++k)
        if (c[k] > 0.0) b.add(zs[k], c[k], atomicWeight(zs[k]));
    return b.finish();
}

}  // namespace

std::shared_ptr<const ContinuumGrid> makeContinuumGrid(const std::vector<int>& zs, double fromKeV, double e0KeV) {
    auto g = std::make_shared<ContinuumGrid>();
    g->e0KeV = e0KeV;
    g->zs = zs;
    for (int z : zs) g->zzOverA.push_back(static_cast<double>(z * z) / atomicWeight(z));
    if (!(fromKeV > 0.0) || !(fromKeV < e0KeV)) return g;
    std::vector<double> edges{fromKeV, e0KeV};
    for (int z : zs)
        for (int s = 0; s < kSubshells; ++s) {
            const double e = edgeEnergyEv(z, s) / 1000.0;
            if (e > fromKeV && e < e0KeV) edges.push_back(e);
        }
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) addPiece(*g, edges[i], edges[i + 1]);
    for (std::size_t node = 0; node < g->eKeV.size(); ++node) {
        const double e = g->eKeV[node];
        g->pow078.push_back(std::pow(e, 0.78));
        g->pow010.push_back(std::pow(e, 0.1));
        g->lnU0.push_back(std::log(e0KeV / e));
        g->lenard.push_back(lenardOf(e, e0KeV));
    }
    const std::size_t n = zs.size();
    g->mu.resize(g->eKeV.size() * n);
    for (std::size_t node = 0; node < g->eKeV.size(); ++node)
        for (std::size_t k = 0; k < n; ++k) g->mu[node * n + k] = massAttenuation(zs[k], 1000.0 * g->eKeV[node]);
    return g;
}

ContinuumLine makeContinuumLine(const XrayLine& line, std::shared_ptr<const ContinuumGrid> grid) {
    ContinuumLine c;
    if (!grid) return c;
    // Photons of the line per vacancy in each subshell of its shell and the deeper ones.
    const Cascade& t = costerKronigCascade(line.z);
    const int last = line.family == 0 ? 0 : line.family == 1 ? 3 : 8;
    double photons[kSubshells] = {};
    double lowest = 0.0;
    for (int i = 0; i <= last; ++i) {
        const double ec = edgeEnergyEv(line.z, i) / 1000.0;
        if (!(ec > 0.0) || ec >= grid->e0KeV) continue;
        for (int tr : line.transitions) {
            const int s = subshellOfTransition(tr);
            if (s >= i) photons[i] += t[i][s] * fluorescenceYield(line.z, s) * radiativeRate(line.z, tr);
        }
        if (photons[i] > 0.0 && (lowest == 0.0 || ec < lowest)) lowest = ec;
    }
    if (lowest == 0.0) return c;
    while (c.first < grid->eKeV.size() && grid->eKeV[c.first] <= lowest) ++c.first;
    bool any = false;
    for (std::size_t node = c.first; node < grid->eKeV.size(); ++node) {
        double a = 0.0;
        for (int i = 0; i <= last; ++i) {
            if (photons[i] <= 0.0) continue;
            // Kissel's partial photoelectric cross section of the subshell (xraylib), 0 below its edge.
            const double tau = CS_Photo_Partial(line.z, i, grid->eKeV[node], nullptr);
            if (std::isfinite(tau) && tau > 0.0) a += tau * photons[i];
        }
        c.absorbed.push_back(a);
        any = any || a > 0.0;
    }
    if (any) c.grid = std::move(grid);
    else c.absorbed.clear();
    return c;
}

void continuumState(const ContinuumGrid& g, const double* c, const XppMatrix& mx, std::size_t from, ContinuumState& out) {
    const std::size_t nodes = g.eKeV.size(), n = g.zs.size();
    out.grid = &g;
    out.from = std::min(from, nodes);
    const std::size_t m = nodes - out.from;
    out.photonsOverMu.assign(m, 0.0);
    out.mu.assign(m, 0.0);
    out.sigma.assign(m, 0.0);
    out.depthV.assign(m, 0.0);
    double zz = 0.0;
    for (std::size_t k = 0; k < n; ++k) zz += c[k] * g.zzOverA[k];
    const PathIntegral path(mx, g.e0KeV);
    for (std::size_t node = out.from; node < nodes; ++node) {
        const std::size_t i = node - out.from;
        double mu = 0.0;
        for (std::size_t k = 0; k < n; ++k) mu += c[k] * g.mu[node * n + k];
        if (!(mu > 0.0)) continue;
        const double photons = kramers(zz, mx, path, g.eKeV[node], g.lnU0[node], g.pow078[node], g.pow010[node],
                                       g.lnE[node]) * g.weight[node];
        out.mu[i] = mu;
        out.photonsOverMu[i] = photons / mu;
        out.sigma[i] = g.lenard[node];
        out.depthV[i] = lnOnePlusOver(g.lenard[node] / mu);
    }
}

double depthIntegral(double sigma, double mu, double chi) {
    return 0.5 * sigma / (sigma + chi) * (lnOnePlusOver(chi / mu) + lnOnePlusOver(sigma / mu));
}

double continuumFluorescence(const ContinuumLine& line, const ContinuumState& s, double chi, double atomicWeight,
                             double primary) {
    if (!line.grid || !(primary > 0.0)) return 0.0;
    double sum = 0.0;
    for (std::size_t j = 0; j < line.absorbed.size(); ++j) {
        const std::size_t node = line.first + j;
        if (node < s.from) continue;
        const std::size_t i = node - s.from;
        if (i >= s.mu.size() || !(s.photonsOverMu[i] > 0.0)) continue;
        const double sigma = s.sigma[i];
        // Reed's depth integral with ln(1 + v)/v of the node kept in the state.
        const double depth = 0.5 * sigma / (sigma + chi) * (lnOnePlusOver(chi / s.mu[i]) + s.depthV[i]);
        sum += s.photonsOverMu[i] * line.absorbed[j] * depth;
    }
    return atomicWeight * sum / primary;
}

ContinuumAt continuumAt(const std::vector<int>& zs, const double* c, double eKeV, double e0KeV, double csc) {
    ContinuumAt r;
    if (!(eKeV > 0.0) || !(eKeV < e0KeV)) return r;
    const XppMatrix mx = matrixOfSpecimen(zs, c);
    const PathIntegral path(mx, e0KeV);
    const double lnE = std::log(eKeV);
    r.generated = kramers(zzOverA(zs, c), mx, path, eKeV, std::log(e0KeV / eKeV), std::pow(eKeV, 0.78),
                          std::pow(eKeV, 0.1), lnE) * kAvogadro;
    const XppProfile f = xppProfile(mx, 0, kContinuumFamily, eKeV, e0KeV);
    double mu = 0.0;
    for (std::size_t k = 0; k < zs.size(); ++k) mu += c[k] * massAttenuation(zs[k], 1000.0 * eKeV);
    r.absorption = f.area > 0.0 && std::isfinite(f.area) ? f.emitted(mu * csc) / f.area : 1.0;
    return r;
}

}  // namespace velmarin::physics::detail

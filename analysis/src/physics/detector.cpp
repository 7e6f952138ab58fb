// detector.cpp - what reaches and is absorbed in the detector's crystal (window, front contact, dead
// layer, crystal thickness), the coat on the specimen, and the take-off angle of a tilted stage.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "physics/atomic.h"

namespace velmarin::physics {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSiliconDensity = 2.33;       // g/cm^3
constexpr double kGermaniumDensity = 5.323;
constexpr double kAluminiumDensity = 2.70;
constexpr double kPolymerDensity = 1.39;       // the polyimide-like film C10H8O4N of thin windows
constexpr double kNitrideDensity = 3.44;       // Si3N4
constexpr double kBerylliumDensity = 1.848;
constexpr double kCarbonCoatDensity = 2.0;     // evaporated carbon

// Mass fractions of a formula given as (Z, atoms) pairs.
Composition byAtoms(std::initializer_list<std::pair<int, double>> atoms) {
    double total = 0.0;
    for (const auto& [z, n] : atoms) total += n * atomicWeight(z);
    Composition c;
    for (const auto& [z, n] : atoms) c[z] = n * atomicWeight(z) / total;
    return c;
}

double transmission(const Composition& c, double densityGcm3, double thicknessNm, double energyEv) {
    if (thicknessNm <= 0.0) return 1.0;
    return std::exp(-massAttenuation(c, energyEv) * densityGcm3 * thicknessNm * 1e-7);
}

double windowTransmission(const Window& w, double energyEv) {
    const Composition si{{14, 1.0}}, al{{13, 1.0}};
    double t = 1.0;
    switch (w.type) {
        case WindowType::None:
            return 1.0;
        case WindowType::ThinPolymer:
            t = transmission(byAtoms({{6, 10}, {1, 8}, {8, 4}, {7, 1}}), kPolymerDensity, w.filmNm, energyEv);
            break;
        case WindowType::Beryllium:
            t = transmission({{4, 1.0}}, kBerylliumDensity, w.filmNm, energyEv);
            break;
        case WindowType::SiliconNitride:
            t = transmission(byAtoms({{14, 3}, {7, 4}}), kNitrideDensity, w.filmNm, energyEv);
            break;
    }
    t *= transmission(al, kAluminiumDensity, w.aluminiumNm, energyEv);
    const double open = std::fmin(1.0, std::fmax(0.0, w.gridOpenFraction));
    if (open < 1.0)
        t *= open + (1.0 - open) * transmission(si, kSiliconDensity, w.gridThicknessUm * 1000.0, energyEv);
    return t;
}

void checkLength(double v, const char* what) {
    if (!(v >= 0.0) || !std::isfinite(v)) throw PhysicsError(std::string(what) + " must be a finite length >= 0");
}

// The dead layer's step in the continuum, fitted over the Si K edge +- this.
constexpr double kStepHalfRangeEv = 500.0;
// Specimen lines, escape peaks, sum peaks and edges this many FWHM outside
// the range still reach into it.
constexpr double kClearFwhm = 2.0;
constexpr double kFinePitchEv = 2.0;
constexpr double kLargestDeadLayerNm = 1000.0;
// The scan starts below 0 so that a layer thinner than its sigma still has a minimum to find.
constexpr double kSmallestScanNm = -200.0;
constexpr double kDeadLayerStepNm = 2.0;
// A thickness measured less precisely than this is not used.
constexpr double kLargestDeadLayerSigmaNm = 40.0;
constexpr int kBackgroundTerms = 4;  // the continuum as a cubic over the range
// Channels over the range beyond this (narrower than 0.5 eV) are not a spectrum this fit is for.
constexpr double kMostChannels = 2000.0;
constexpr double kMnKaEv = 5898.7;
constexpr double kFanoSlope = 2.45;  // eV of FWHM^2 per eV in Si
constexpr double kSiKaEv = 1739.9, kAlKaEv = 1486.6;

double fwhmAt(double fwhmMnKaEv, double ev) {
    return std::sqrt(std::fmax(fwhmMnKaEv * fwhmMnKaEv + kFanoSlope * (ev - kMnKaEv), 400.0));
}

}  // namespace

// Thin polymer window of a silicon drift detector: 300 nm polymer with 40 nm Al on a 380 um Si grid
// open 77 %, the layers NIST's models give the common thin-window detectors.
Window berylliumWindow(double thicknessUm) {
    checkLength(thicknessUm, "a Be window's thickness");
    Window w;
    w.type = WindowType::Beryllium;
    w.filmNm = thicknessUm * 1000.0;
    w.aluminiumNm = 0.0;
    w.gridOpenFraction = 1.0;
    w.gridThicknessUm = 0.0;
    return w;
}

Window siliconNitrideWindow() {
    Window w;
    w.type = WindowType::SiliconNitride;
    w.filmNm = 40.0;
    w.aluminiumNm = 30.0;
    w.gridOpenFraction = 0.80;
    w.gridThicknessUm = 15.0;
    return w;
}

Window noWindow() {
    Window w;
    w.type = WindowType::None;
    w.filmNm = w.aluminiumNm = w.gridThicknessUm = 0.0;
    w.gridOpenFraction = 1.0;
    return w;
}

double detectorEfficiency(const DetectorModel& d, double energyEv) {
    if (!std::isfinite(energyEv)) throw PhysicsError("a photon energy must be finite");
    if (energyEv < 20.0) return 0.0;
    checkLength(d.contactNm, "the front contact");
    checkLength(d.deadLayerNm, "the dead layer");
    checkLength(d.crystalUm, "the crystal");
    if (d.crystalZ != 14 && d.crystalZ != 32) throw PhysicsError("the crystal must be Si (14) or Ge (32)");
    const Composition crystal{{d.crystalZ, 1.0}};
    const double density = d.crystalZ == 14 ? kSiliconDensity : kGermaniumDensity;
    double t = windowTransmission(d.window, energyEv);
    if (d.contactNm > 0.0) t *= transmission({{d.contactZ, 1.0}}, detail::elementDensity(d.contactZ), d.contactNm, energyEv);
    t *= transmission(crystal, density, d.deadLayerNm, energyEv);
    // Only photoabsorption leaves the photon's energy in the crystal; a scattered photon mostly leaves.
    const double absorbed = 1.0 - std::exp(-detail::photoabsorption(d.crystalZ, energyEv) * density * d.crystalUm * 1e-4);
    return t * absorbed;
}

std::optional<DeadLayerMeasurement> measureDeadLayer(const analysis::Spectrum& s, const DetectorModel& detector,
                                                     double fwhmMnKaEv, const std::vector<int>& elements,
                                                     double beamEv, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<DeadLayerMeasurement> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (detector.crystalZ != 14) return refuse("the crystal is not silicon");
    if (!(fwhmMnKaEv > 0.0) || !(s.evPerChannel > 0.0)) return refuse("no detector resolution or calibration");
    const double edge = edgeEnergyEv(14, 0);
    const double lo = edge - kStepHalfRangeEv, hi = edge + kStepHalfRangeEv;
    if (!(beamEv > hi + kStepHalfRangeEv)) return refuse("the beam energy is too low for the continuum above the Si K edge");
    // The range must hold nothing of the specimen: no line, escape or sum peak, no absorption edge.
    const double reach = kClearFwhm * fwhmAt(fwhmMnKaEv, edge);
    auto inRange = [&](double ev) { return ev > lo - reach && ev < hi + reach; };
    std::vector<double> principal;
    for (int z : elements) {
        for (int i = 0; i < kSubshells; ++i)
            if (edgeEnergyEv(z, i) > lo && edgeEnergyEv(z, i) < hi) return refuse(elementSymbol(z) + " has an absorption edge near the Si K edge");
        for (int family = 0; family < 3; ++family) {
            double strongest = 0.0, strongestEv = 0.0;
            for (const XrayLine& l : familyLines(z, family)) {
                const double ec = edgeEnergyEv(z, l.subshell);
                if (!(ec > 0.0 && ec < beamEv)) continue;
                if (inRange(l.energyEv) || (l.energyEv > edge && inRange(l.energyEv - kSiKaEv)))
                    return refuse(l.label() + " or its escape peak lies near the Si K edge");
                const double y = lineYield(l);
                if (y > strongest) strongest = y, strongestEv = l.energyEv;
            }
            // Pile-up of soft lines is weak (their counts are few): only lines from 1 keV are summed.
            if (strongestEv >= 1000.0) principal.push_back(strongestEv);
        }
    }
    for (std::size_t i = 0; i < principal.size(); ++i)
        for (std::size_t j = i; j < principal.size(); ++j)
            if (inRange(principal[i] + principal[j])) return refuse("a sum peak lies near the Si K edge");
    // Channels over the range.
    const double c0 = std::ceil(s.channelOf(lo)), c1 = std::floor(s.channelOf(hi));
    if (!(c0 >= 0.0) || !(c1 < static_cast<double>(s.size())) || c1 - c0 < 3.0 * (kBackgroundTerms + 2))
        return refuse("the spectrum does not cover the Si K edge");
    if (c1 - c0 > kMostChannels) return refuse("the channels are too narrow for the continuum's step");
    const std::size_t first = static_cast<std::size_t>(c0), n = static_cast<std::size_t>(c1 - c0) + 1;
    // The efficiency without the dead layer and the dead layer's attenuation on a fine grid, each
    // channel the grid's Gaussian average over the detector's width there.
    DetectorModel bare = detector;
    bare.deadLayerNm = 0.0;
    const double sigmaHi = fwhmAt(fwhmMnKaEv, hi) / 2.3548200450309493;
    std::vector<double> fineEv, bareEff, mu;
    for (double e = lo - 4.0 * sigmaHi; e <= hi + 4.0 * sigmaHi; e += kFinePitchEv) {
        fineEv.push_back(e);
        bareEff.push_back(detectorEfficiency(bare, e));
        mu.push_back(massAttenuation(14, e) * kSiliconDensity * 1e-7);  // per nm
    }
    Eigen::MatrixXd smear = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(fineEv.size()));
    Eigen::VectorXd y(static_cast<Eigen::Index>(n)), w(static_cast<Eigen::Index>(n));
    Eigen::MatrixXd fixed(static_cast<Eigen::Index>(n), kBackgroundTerms + 4);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Index r = static_cast<Eigen::Index>(i);
        const double ev = s.energyEv(static_cast<double>(first + i));
        const double sg = fwhmAt(fwhmMnKaEv, ev) / 2.3548200450309493;
        double sum = 0.0;
        for (std::size_t j = 0; j < fineEv.size(); ++j) {
            const double u = (fineEv[j] - ev) / sg;
            const double g = u * u < 36.0 ? std::exp(-0.5 * u * u) : 0.0;
            smear(r, static_cast<Eigen::Index>(j)) = g;
            sum += g;
        }
        smear.row(r) /= sum;
        const double c = s.counts[first + i];
        if (!std::isfinite(c)) return refuse("the spectrum has counts that are not numbers near the Si K edge");
        y(r) = c;
        w(r) = 1.0 / std::fmax(c, 1.0);
        total += c;
        // The detector's own Si and Al K-alpha (fluorescence of its dead layer, grid, window and
        // contact): free amplitudes, and a shift each (the peak's derivative) for the calibration.
        for (int k = 0; k < 2; ++k) {
            const double at = k == 0 ? kSiKaEv : kAlKaEv, sa = fwhmAt(fwhmMnKaEv, at) / 2.3548200450309493;
            const double u = (ev - at) / sa;
            fixed(r, kBackgroundTerms + 2 * k) = std::exp(-0.5 * u * u);
            fixed(r, kBackgroundTerms + 2 * k + 1) = u * std::exp(-0.5 * u * u);
        }
    }
    if (total < 1e4) return refuse("too few counts in the continuum near the Si K edge");
    // chi^2 of the best linear fit (continuum cubic x efficiency, the two peaks) for a dead layer T nm.
    auto chiSquare = [&](double t) {
        Eigen::VectorXd trans(static_cast<Eigen::Index>(fineEv.size()));
        for (std::size_t j = 0; j < fineEv.size(); ++j) trans(static_cast<Eigen::Index>(j)) = bareEff[j] * std::exp(-mu[j] * t);
        const Eigen::VectorXd eff = smear * trans;
        Eigen::MatrixXd a = fixed;
        for (Eigen::Index r = 0; r < a.rows(); ++r) {
            const double x = (s.energyEv(static_cast<double>(first) + static_cast<double>(r)) - edge) / kStepHalfRangeEv;
            double p = eff(r);
            for (int k = 0; k < kBackgroundTerms; ++k, p *= x) a(r, k) = p;
        }
        const Eigen::MatrixXd aw = w.cwiseSqrt().asDiagonal() * a;
        const Eigen::VectorXd yw = w.cwiseSqrt().cwiseProduct(y);
        const Eigen::VectorXd coef = aw.colPivHouseholderQr().solve(yw);
        return (aw * coef - yw).squaredNorm();
    };
    std::vector<double> chis;
    std::size_t k = 0;
    for (int i = 0; kSmallestScanNm + i * kDeadLayerStepNm <= kLargestDeadLayerNm + 1e-9; ++i) {
        chis.push_back(chiSquare(kSmallestScanNm + i * kDeadLayerStepNm));
        if (chis.back() < chis[k]) k = chis.size() - 1;
    }
    if (k == 0 || k + 1 >= chis.size()) return refuse("the dead layer's step lies outside -200 to 1000 nm");
    const double best = kSmallestScanNm + static_cast<double>(k) * kDeadLayerStepNm, bestChi = chis[k];
    // The minimum and the curvature of a parabola through the three points about it.
    const double c2 = (chis[k + 1] - 2.0 * chis[k] + chis[k - 1]) / (kDeadLayerStepNm * kDeadLayerStepNm);
    if (!(c2 > 0.0)) return refuse("the dead layer's step is not defined by the spectrum");
    const double shift = -(chis[k + 1] - chis[k - 1]) / (2.0 * kDeadLayerStepNm) / c2;
    const double dof = static_cast<double>(n) - (kBackgroundTerms + 5);
    DeadLayerMeasurement m;
    m.thicknessNm = std::fmax(0.0, best + shift);
    m.chiSquarePerDof = bestChi / dof;
    // chi^2 rises by 1 at one sigma; a fit worse than its counts say widens it.
    m.sigmaNm = std::sqrt(2.0 / c2) * std::sqrt(std::fmax(1.0, m.chiSquarePerDof));
    if (m.sigmaNm > kLargestDeadLayerSigmaNm) return refuse("the continuum's step at the Si K edge is measured too imprecisely");
    return m;
}

double takeoffAngleDeg(double elevationDeg, double tiltXDeg, double tiltYDeg, double azimuthDeg) {
    for (double v : {elevationDeg, tiltXDeg, tiltYDeg, azimuthDeg})
        if (!std::isfinite(v)) throw PhysicsError("angles must be finite");
    const double rad = kPi / 180.0;
    const double e = elevationDeg * rad, az = azimuthDeg * rad, tx = tiltXDeg * rad, ty = tiltYDeg * rad;
    // Specimen normal: (0, 0, 1) turned about x by tiltX, then about y by tiltY.
    const double n[3] = {std::sin(ty) * std::cos(tx), -std::sin(tx), std::cos(ty) * std::cos(tx)};
    const double d[3] = {std::cos(e) * std::cos(az), std::cos(e) * std::sin(az), std::sin(e)};
    const double s = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    return std::asin(std::fmax(-1.0, std::fmin(1.0, s))) / rad;
}

Layer carbonCoat(double thicknessNm) {
    checkLength(thicknessNm, "a coat");
    return Layer{{{6, 1.0}}, kCarbonCoatDensity, thicknessNm};
}

Layer coatOf(const std::string& symbol, double thicknessNm) {
    const int z = elementZ(symbol);
    if (z == 0) throw PhysicsError("unknown coat element \"" + symbol + "\"");
    if (z == 6) return carbonCoat(thicknessNm);
    checkLength(thicknessNm, "a coat");
    return Layer{{{z, 1.0}}, detail::elementDensity(z), thicknessNm};
}

}  // namespace velmarin::physics

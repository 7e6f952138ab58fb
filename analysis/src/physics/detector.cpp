// detector.cpp - what reaches and is absorbed in the detector's crystal (window, front contact, dead
// layer, crystal thickness), the coat on the specimen, and the take-off angle of a tilted stage.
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

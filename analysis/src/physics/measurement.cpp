// measurement.cpp - the measurement conditions a spectrum's header gives: the detector's layers, the
// take-off angle, a standard's composition and the conductive coat.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "physics/atomic.h"

namespace velmarin::physics {
namespace {

constexpr double kDefaultBerylliumUm = 8.0;
constexpr double kLargestFilmCm = 1e-4;  // 1 um: thicker Al coats and dead layers are not believed

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0; }

}  // namespace

DetectorModel detectorOf(const analysis::Spectrum& s) {
    DetectorModel d = sddThinPolymer();
    const std::string type = upper(s.detectorType);
    if (type.rfind("GE", 0) == 0) d.crystalZ = 32;
    if (endsWith(type, "BEW")) d.window = berylliumWindow(kDefaultBerylliumUm);
    else if (endsWith(type, "WLS")) d.window = noWindow();
    if (positive(s.berylliumWindowCm)) {
        d.window = berylliumWindow(*s.berylliumWindowCm * 1e4);
    } else if (positive(s.polymerWindowCm) || positive(s.hydrocarbonWindowCm)) {
        d.window = thinPolymerWindow();
        d.window.filmNm = (positive(s.polymerWindowCm) ? *s.polymerWindowCm : *s.hydrocarbonWindowCm) * 1e7;
    }
    // An Al coat over 1 um would hide every soft line: a header that writes one (the K412 set's
    // standards give 0.003 "cm" on thin-window detectors) means another unit, and is not used.
    if (s.windowCm && *s.windowCm >= 0.0 && *s.windowCm <= kLargestFilmCm && d.window.type != WindowType::None)
        d.window.aluminiumNm = *s.windowCm * 1e7;
    if (positive(s.goldLayerCm)) {
        d.contactZ = 79;
        d.contactNm = *s.goldLayerCm * 1e7;
    }
    // A dead layer of 0 is what headers write when they do not know it: a Si crystal's entrance always
    // loses some of the soft photons, so the default stands then.
    if (positive(s.deadLayerCm) && *s.deadLayerCm <= kLargestFilmCm) d.deadLayerNm = *s.deadLayerCm * 1e7;
    if (positive(s.activeLayerCm)) d.crystalUm = *s.activeLayerCm * 1e4;
    return d;
}

std::optional<double> takeoffOf(const analysis::Spectrum& s) {
    if (!s.elevationDeg) return std::nullopt;
    return takeoffAngleDeg(*s.elevationDeg, s.xTiltDeg.value_or(0.0), s.yTiltDeg.value_or(0.0),
                           s.azimuthDeg.value_or(0.0));
}

Composition compositionOf(const analysis::HeaderMaterial& m) {
    if (m.elements.empty()) throw PhysicsError("\"" + m.text + "\": no element and mass fraction could be read");
    Composition c;
    for (const analysis::ElementMassFraction& e : m.elements) {
        const int z = elementZ(e.symbol);
        if (z == 0) throw PhysicsError("\"" + m.text + "\": unknown element \"" + e.symbol + "\"");
        if (!std::isfinite(e.massFraction) || e.massFraction < 0.0)
            throw PhysicsError("\"" + m.text + "\": a mass fraction must be finite and >= 0");
        c[z] += e.massFraction;
    }
    return c;
}

std::optional<Layer> coatingOf(const analysis::HeaderMaterial& m) {
    if (!positive(m.thicknessNm)) return std::nullopt;
    const Composition c = compositionOf(m);
    const auto main = std::max_element(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    Layer layer = main->first == 6 ? carbonCoat(*m.thicknessNm) : coatOf(elementSymbol(main->first), *m.thicknessNm);
    layer.composition = c;
    if (positive(m.densityGPerCm3)) layer.densityGcm3 = *m.densityGPerCm3;
    return layer;
}

}  // namespace velmarin::physics

// conditions.cpp - the measurement conditions a spectrum's header gives, for
// the physical model.
#include <cctype>
#include <cmath>

#include "quant/correction.h"

namespace velmarin::analysis::quant {
namespace {

constexpr double kNmPerCm = 1e7;
constexpr double kUmPerCm = 1e4;
// What detectors have: thicknesses outside these (in cm as the format gives
// them) were written in another unit.
constexpr double kMaxWindowCoatNm = 500.0;
constexpr double kMaxContactNm = 500.0;
constexpr double kMaxDeadLayerNm = 2000.0;
constexpr double kMinCrystalUm = 10.0, kMaxCrystalUm = 10000.0;
constexpr double kMinBerylliumUm = 0.5, kMaxBerylliumUm = 500.0;

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void note(std::vector<std::string>* notes, const std::string& text) {
    if (notes) notes->push_back(text);
}

// A layer keyword in cm, as nm when it lies within [LO, HI] nm; else NOTE and nothing.
std::optional<double> plausibleNm(const std::optional<double>& cm, double lo, double hi, const char* keyword,
                                  std::vector<std::string>* notes) {
    if (!cm) return std::nullopt;
    const double nm = *cm * kNmPerCm;
    if (nm >= lo && nm <= hi) return nm;
    note(notes, std::string(keyword) + " " + std::to_string(*cm) + " cm is no thickness a detector has: the default is used");
    return std::nullopt;
}

}  // namespace

physics::Composition compositionOf(const std::vector<ElementMassFraction>& c) {
    physics::Composition out;
    for (const ElementMassFraction& e : c) {
        const int z = physics::elementZ(e.symbol);
        if (z > 0 && e.massFraction > 0.0) out[z] += e.massFraction;
    }
    return out;
}

physics::DetectorModel detectorOf(const Spectrum& s, std::vector<std::string>* notes) {
    physics::DetectorModel d = physics::sddThinPolymer();
    const std::string type = upper(s.detectorType);
    const bool beryllium = type.find("BEW") != std::string::npos ||
                           (s.berylliumWindowCm && *s.berylliumWindowCm > 0.0 && type.find("UTW") == std::string::npos &&
                            type.find("WLS") == std::string::npos);
    if (type.find("WLS") != std::string::npos) {
        d.window = physics::noWindow();
    } else if (beryllium) {
        double um = 8.0;  // a common Be window
        if (s.berylliumWindowCm && *s.berylliumWindowCm * kUmPerCm >= kMinBerylliumUm &&
            *s.berylliumWindowCm * kUmPerCm <= kMaxBerylliumUm)
            um = *s.berylliumWindowCm * kUmPerCm;
        else
            note(notes, "no plausible #TBEWIND: a Be window of 8 um is assumed");
        d.window = physics::berylliumWindow(um);
    }
    if (d.window.type != physics::WindowType::None && d.window.type != physics::WindowType::Beryllium)
        if (const auto nm = plausibleNm(s.windowCm, 0.0, kMaxWindowCoatNm, "#TALWIND", notes)) d.window.aluminiumNm = *nm;
    if (s.goldLayerCm && *s.goldLayerCm > 0.0)
        if (const auto nm = plausibleNm(s.goldLayerCm, 0.0, kMaxContactNm, "#TAUWIND", notes)) {
            d.contactNm = *nm;
            d.contactZ = 79;
        }
    if (const auto nm = plausibleNm(s.deadLayerCm, 0.0, kMaxDeadLayerNm, "#TDEADLYR", notes)) d.deadLayerNm = *nm;
    if (s.activeLayerCm) {
        const double um = *s.activeLayerCm * kUmPerCm;
        if (um >= kMinCrystalUm && um <= kMaxCrystalUm) d.crystalUm = um;
        else note(notes, "#TACTLYR " + std::to_string(*s.activeLayerCm) + " cm is no crystal a detector has: the default is used");
    }
    return d;
}

physics::Conditions conditionsOf(const Spectrum& s, double beamEv, std::vector<std::string>* notes) {
    physics::Conditions c;
    c.beamEv = beamEv;
    if (s.elevationDeg) {
        c.takeoffDeg = physics::takeoffAngleDeg(*s.elevationDeg, s.xTiltDeg.value_or(0.0), s.yTiltDeg.value_or(0.0),
                                                s.azimuthDeg.value_or(0.0));
    } else {
        note(notes, "no #ELEVANGLE: a take-off angle of " + std::to_string(static_cast<int>(c.takeoffDeg)) +
                        " deg is assumed");
    }
    if (s.coating && s.coating->thicknessNm && *s.coating->thicknessNm > 0.0) {
        const physics::Composition coat = compositionOf(s.coating->elements);
        if (coat.size() == 1 && !s.coating->densityGPerCm3) {
            c.coating = physics::coatOf(physics::elementSymbol(coat.begin()->first), *s.coating->thicknessNm);
        } else if (!coat.empty()) {
            c.coating = physics::Layer{coat, s.coating->densityGPerCm3.value_or(2.0), *s.coating->thicknessNm};
        }
    }
    c.detector = detectorOf(s, notes);
    return c;
}

}  // namespace velmarin::analysis::quant

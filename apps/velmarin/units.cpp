// units.cpp - parsing of energies with unit suffixes.
#include "units.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace velmarin_app {
namespace {

// Turns a typed energy such as "6.4keV" into eV. One routine, energyOf, reads the number, scales
// it by its unit and reports trouble as a message; energyProblem hands that message back without
// throwing, while parseEnergyEv puts the option's name before it and throws. Both therefore accept
// exactly the same input.
std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Factor from the unit to eV, or 0 for a unit this kind does not take.
double unitFactor(const std::string& unit, EnergyKind kind) {
    if (unit.empty()) return 1000.0;  // bare number: keV, or kV for the beam
    if (unit == "kev") return 1000.0;
    if (unit == "ev") return 1.0;
    if (kind == EnergyKind::Beam && unit == "kv") return 1000.0;
    if (kind == EnergyKind::Beam && unit == "v") return 1.0;
    return 0.0;
}

std::string expectedUnits(EnergyKind kind) {
    return kind == EnergyKind::Beam ? "kV, keV, V or eV (a bare number is kV)"
                                    : "keV or eV (a bare number is keV)";
}

// TEXT in eV, or NaN with PROBLEM set.
double energyOf(const std::string& text, EnergyKind kind, std::string& problem) {
    const std::string s = trimmed(text);
    double number = 0.0;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // Reads the longest numeric prefix and leaves stop at the unit. In "5eV" the e is not taken as
    // an exponent, as no digits follow it, so the number is 5 and the unit "eV".
    const auto [stop, ec] = std::from_chars(begin, end, number);
    // from_chars also accepts "inf" and "nan", which the isfinite test turns away.
    if (ec != std::errc() || stop == begin || !std::isfinite(number)) {
        problem = "'" + text + "' is not an energy; expected a number with unit " + expectedUnits(kind);
        return std::nan("");
    }
    const double factor = unitFactor(lowered(trimmed(std::string(stop, end))), kind);
    if (factor == 0.0) {
        problem = "unknown unit in '" + text + "'; expected " + expectedUnits(kind);
        return std::nan("");
    }
    const double ev = number * factor;
    if (ev < 0.0) problem = "energy '" + text + "' is negative";
    // This bound keeps the narrowing to int in parseEnergyEvInt within range, rounding included.
    if (ev > static_cast<double>(INT_MAX)) problem = "energy '" + text + "' is too large";
    // Relies on problem being empty on entry; both callers pass a fresh string.
    return problem.empty() ? ev : std::nan("");
}

}  // namespace

std::string energyProblem(const std::string& text, EnergyKind kind) {
    std::string problem;
    energyOf(text, kind, problem);
    return problem;
}

double parseEnergyEv(const std::string& text, EnergyKind kind, const std::string& option) {
    std::string problem;
    const double ev = energyOf(text, kind, problem);
    if (!problem.empty()) throw UsageError(option + ": " + problem);
    return ev;
}

int parseEnergyEvInt(const std::string& text, EnergyKind kind, const std::string& option) {
    return static_cast<int>(std::lround(parseEnergyEv(text, kind, option)));
}

}  // namespace velmarin_app

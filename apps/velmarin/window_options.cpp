// window_options.cpp - energy window and beam options.
#include "window_options.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "checks.h"
#include "units.h"

namespace velmarin_app {

// Carries the energy window and beam from the command line to text and JSON output. The options
// are kept as typed strings; once they are parsed, resolveWindow turns them into whole eV and
// fills in defaults, and the remaining functions write out the result. The default texts passed
// here appear only in the help, so they have to agree with the numbers given to resolveWindow.
void addWindowOptions(CLI::App& sub, WindowOptions& o, const std::string& toDefault, const std::string& beamDefault) {
    sub.add_option("--from", o.from, std::string("Lower end of the energy window (default 0). ") + kEnergyHelp)
        ->type_name("ENERGY")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub.add_option("--to", o.to, "Upper end of the energy window (default " + toDefault + "). " + kEnergyHelp)
        ->type_name("ENERGY")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub.add_option("--beam", o.beam, "Beam energy (default " + beamDefault + "). " + kBeamHelp)
        ->type_name("BEAM")
        ->check(energyValue(EnergyKind::Beam));
}

EnergyWindow resolveWindow(const WindowOptions& o, int defaultToEv, int defaultBeamEv) {
    EnergyWindow w;
    w.fromEv = o.from.empty() ? 0 : parseEnergyEvInt(o.from, EnergyKind::LineEnergy, "--from");
    w.toEv = o.to.empty() ? defaultToEv : parseEnergyEvInt(o.to, EnergyKind::LineEnergy, "--to");
    w.beamEv = o.beam.empty() ? defaultBeamEv : parseEnergyEvInt(o.beam, EnergyKind::Beam, "--beam");
    // INT_MAX stands for no limit; the flags spare the output functions that test.
    w.toLimited = w.toEv != INT_MAX;
    w.beamLimited = w.beamEv != INT_MAX;
    // Compared after defaults are filled in, so --from 30keV alone fails against a default end of
    // 20000 eV. Equal ends pass.
    if (w.fromEv > w.toEv)
        throw UsageError(fmt::format("the window's ends are swapped: --from {:.3f} keV is above --to {:.3f} keV",
                                     w.fromEv / 1000.0, w.toEv / 1000.0));
    return w;
}

std::string describeWindow(const EnergyWindow& w) {
    return fmt::format("window {:.3f} keV .. {}, beam {}", w.fromEv / 1000.0,
                       w.toLimited ? fmt::format("{:.3f} keV", w.toEv / 1000.0) : "no limit",
                       w.beamLimited ? fmt::format("{:g} kV", w.beamEv / 1000.0) : "no limit");
}

void addWindowJson(Json& doc, const EnergyWindow& w) {
    doc["from_eV"] = w.fromEv;
    // A default-constructed Json is null, so the key is present even without a limit.
    doc["to_eV"] = w.toLimited ? Json(w.toEv) : Json();
    doc["beam_eV"] = w.beamLimited ? Json(w.beamEv) : Json();
}

}  // namespace velmarin_app

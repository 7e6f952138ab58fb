// window_options.cpp - energy window and beam options.
#include "window_options.h"

#include <CLI/CLI.hpp>
#include <climits>

#include "commands.h"
#include "json.h"
#include "units.h"

namespace velmarin_app {

void addWindowOptions(CLI::App& sub, WindowOptions& o, const std::string& toDefault, const std::string& beamDefault) {
    sub.add_option("--from", o.from, std::string("Lower end of the energy window (default 0). ") + kEnergyHelp);
    sub.add_option("--to", o.to, "Upper end of the energy window (default " + toDefault + "). " + kEnergyHelp);
    sub.add_option("--beam", o.beam, "Beam energy (default " + beamDefault + "). " + kBeamHelp);
}

EnergyWindow resolveWindow(const WindowOptions& o, int defaultToEv, int defaultBeamEv) {
    EnergyWindow w;
    w.fromEv = o.from.empty() ? 0 : parseEnergyEvInt(o.from, EnergyKind::LineEnergy, "--from");
    w.toEv = o.to.empty() ? defaultToEv : parseEnergyEvInt(o.to, EnergyKind::LineEnergy, "--to");
    w.beamEv = o.beam.empty() ? defaultBeamEv : parseEnergyEvInt(o.beam, EnergyKind::Beam, "--beam");
    w.toLimited = w.toEv != INT_MAX;
    w.beamLimited = w.beamEv != INT_MAX;
    if (w.fromEv > w.toEv)
        throw UsageError("the window's ends are swapped: --from " + formatKeV(w.fromEv) + " keV is above --to " +
                         formatKeV(w.toEv) + " keV");
    return w;
}

std::string describeWindow(const EnergyWindow& w) {
    return "window " + formatKeV(w.fromEv) + " keV .. " + (w.toLimited ? formatKeV(w.toEv) + " keV" : "no limit") +
           ", beam " +
           (w.beamLimited ? formatBeam(w.beamEv) : "no limit");
}

void addWindowJson(Json& doc, const EnergyWindow& w) {
    doc.set("from_eV", w.fromEv)
        .set("to_eV", w.toLimited ? Json(w.toEv) : Json())
        .set("beam_eV", w.beamLimited ? Json(w.beamEv) : Json());
}

}  // namespace velmarin_app

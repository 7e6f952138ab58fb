// window_options.h - the --from, --to and --beam options that lines and
// markers share, and their check and description.
#ifndef VELMARIN_APP_WINDOW_OPTIONS_H
#define VELMARIN_APP_WINDOW_OPTIONS_H

#include <string>

#include "commands.h"

namespace velmarin_app {

struct WindowOptions {
    std::string from, to, beam;  // as typed; empty when not given
};

struct EnergyWindow {
    int fromEv = 0;
    int toEv = 0;
    int beamEv = 0;
    bool toLimited = false, beamLimited = false;
};

void addWindowOptions(CLI::App& sub, WindowOptions& o, const std::string& toDefault, const std::string& beamDefault);

// Parses the options; a missing --to or --beam takes the given default in eV
// (INT_MAX reads as "no limit"). Throws UsageError for a window whose ends are swapped.
EnergyWindow resolveWindow(const WindowOptions& o, int defaultToEv, int defaultBeamEv);

// "window 0.000 keV .. 7.100 keV, beam 20 kV"
std::string describeWindow(const EnergyWindow& w);
void addWindowJson(Json& doc, const EnergyWindow& w);

}  // namespace velmarin_app

#endif

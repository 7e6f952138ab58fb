// main.cpp - velmarin: asks the X-ray reference-data library questions from
// the command line, through CVelmarin::Instance() as a host does.
#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "units.h"

namespace velmarin_app {

const char* const kEnergyHelp = "Takes a unit, 6.4keV or 6398eV; a bare number is keV.";
const char* const kBeamHelp = "Takes a unit, 20kV, 20keV or 20000V; a bare number is kV.";

// CLI11 keeps a reference to json, so the variable has to outlive the parsing.
void addJsonFlag(CLI::App& sub, bool& json) {
    sub.add_flag("--json", json, "Machine-readable output")->check(flagValue());
}

std::string jsonText(const Json& document) {
    return document.dump(2, ' ', true, Json::error_handler_t::replace);
}

// The JSON text ends without a newline and gets one here; the plain text is printed as it is and
// has to bring its own.
void emit(bool json, const Json& document, const std::string& text) {
    if (json)
        std::cout << jsonText(document) << "\n";
    else
        std::cout << text;
}

}  // namespace velmarin_app

namespace {

constexpr int kBadInput = 2;

// CLI11's messages and ours, on one line.
int reportError(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n') c = ' ';
    std::cerr << "velmarin: error: " << line << "\n";
    return kBadInput;
}

bool isSubcommand(CLI::App& app, const std::string& name) {
    // The filter that accepts everything matters: without one, get_subcommands returns only those
    // already parsed, and none are at this point.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->check_name(name)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmarin_app;
    CLI::App app{"velmarin - X-ray reference data for EDS: elements, lines, peak identification, formulas, "
                 "pulse-pair tables and KLM markers, the elements of a measured spectrum and its composition. Energies take a unit "
                 "(6.4keV, 6398eV; beam 20kV); a bare number is keV (kV for the beam).",
                 "velmarin"};
    app.set_version_flag("--version", std::string("velmarin ") + VELMARIN_VERSION, "The tool's version");
    app.require_subcommand(1);
    addInfoCommand(app);
    addLinesCommand(app);
    addPeakIdCommand(app);
    addLineCommand(app);
    addFormulaCommand(app);
    addPulsePairCommand(app);
    addMarkersCommand(app);
    addIdentifyCommand(app);
    addPlotCommand(app);
#ifdef VELMARIN_QUANT
    addQuantCommand(app);
#endif
    addMapCommand(app);

    int status = 0;
    try {
        // CLI11 would only say that a subcommand is required.
        if (argc > 1 && argv[1][0] != '-' && !isSubcommand(app, argv[1]))
            throw UsageError(std::string("unknown subcommand '") + argv[1] +
                             "'; expected info, lines, peakid, line, formula, pulsepair, markers, identify, plot or quant");
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        // CLI::Success derives from CLI::ParseError, so its handler has to come first; otherwise
        // --help would be reported as an error with status 2.
        status = app.exit(e);
    } catch (const CLI::ParseError& e) {
        status = reportError(e.what());
    } catch (const UsageError& e) {
        status = reportError(e.what());
    }
    // Reached after success and after the errors handled above. Nothing may use the instance from
    // here on.
    CVelmarin::ReleaseInstance();
    return status;
}

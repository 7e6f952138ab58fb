// cmd_markers.cpp - "velmarin markers ELEMENT... -o FILE.svg": the KLM marker
// plot of the elements' excitable lines in a window.
#include <CLI/CLI.hpp>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "VelmarinFacts.h"
#include "elements.h"
#include "svg_markers.h"
#include "units.h"
#include "window_options.h"

namespace velmarin_app {
namespace {

// Looks up the requested elements' lines in an energy window through the shared CVelmarin object,
// writes them as an SVG plot and reports the result as text or JSON. addMarkersCommand binds the
// options and leaves a callback that runs runMarkers. One loop fills both the plot and the JSON
// array, so the two hold the same markers in the same order. This constant is in eV and equals the
// "20kV" text passed to addWindowOptions, so change both together.
constexpr int kDefaultBeamEv = 20000;

struct MarkersOptions {
    std::vector<std::string> elements;
    WindowOptions window;
    std::string output;
    bool json = false;
};

void runMarkers(const MarkersOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    const std::vector<int> zs = resolveElements(v, o.elements);
    // Nothing above the beam energy is excited: by default the axis ends there.
    const int beamEv = o.window.beam.empty() ? kDefaultBeamEv
                                             : parseEnergyEvInt(o.window.beam, EnergyKind::Beam, "--beam");
    const EnergyWindow w = resolveWindow(o.window, beamEv, beamEv);

    MarkerPlot plot;
    plot.fromEv = w.fromEv;
    plot.toEv = w.toEv;
    Json markers = Json::array();
    for (std::size_t i = 0; i < zs.size(); ++i) {
        plot.legend.push_back(symbolOf(v, zs[i]));
        // getLines is given no array size, so kOutputRecords has to cover the most lines it can
        // return. Entries from n on are not read. With n at zero the element adds no markers but
        // keeps its legend entry.
        ELEMENT_LINE lines[velmarin::facts::kOutputRecords];
        const int n = v.getLines(zs[i], w.fromEv, w.toEv, w.beamEv, false, lines);
        for (int k = 0; k < n; ++k) {
            const std::string label = symbolOf(v, zs[i]) + " " + lines[k].name;
            // The first field is the element's position in plot.legend, not its atomic number.
            plot.markers.push_back({static_cast<int>(i), label, lines[k].energy, lines[k].intensity});
            markers.push_back({{"element", symbolOf(v, zs[i])},
                               {"line", lines[k].name},
                               {"energy_eV", lines[k].energy},
                               {"intensity", lines[k].intensity}});
        }
    }
    std::ofstream out(o.output, std::ios::binary);
    out << markerSvg(plot);
    // Closing before the test flushes buffered data, so a full disk is caught as well as a file
    // that did not open.
    out.close();
    if (!out) throw UsageError("-o: cannot write '" + o.output + "'");

    Json doc = {{"file", o.output}};
    addWindowJson(doc, w);
    doc["markers"] = markers;
    emit(o.json, doc,
         "wrote " + o.output + ": " + std::to_string(plot.markers.size()) + " markers, " + describeWindow(w) + "\n");
}

}  // namespace

void addMarkersCommand(CLI::App& app) {
    auto o = std::make_shared<MarkersOptions>();
    CLI::App* sub = app.add_subcommand(
        "markers", "Draw the KLM marker plot of the elements' excitable lines as SVG: one coloured stick per "
                   "line, its height the relative intensity, labelled with element and line");
    sub->add_option("ELEMENT", o->elements, "Symbols in any case or atomic numbers")->required();
    addWindowOptions(*sub, o->window, "the beam energy", "20kV");
    sub->add_option("-o,--output", o->output, "The SVG file to write")->required()->check(fileName());
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runMarkers(*o); });
}

}  // namespace velmarin_app

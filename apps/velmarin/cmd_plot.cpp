// cmd_plot.cpp - "velmarin plot FILE -o FILE.svg": the measured spectrum with
// its background, the fitted model and its residual, and the identified
// elements' lines as labelled markers: the picture an identification is checked with.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "checks.h"
#include "commands.h"
#include "spectrum_options.h"

namespace velmarin_app {
namespace {

// Draws an analysed spectrum to an SVG file and reports what was marked. runPlot passes the
// SpectrumOptions to analyse, builds a SpectrumPlot from the result and writes the SVG before it
// emits any report, so a failure that throws on the way leaves no "wrote" message. The report is
// taken from the same plot that was drawn, so its elements and markers match the picture.
// addPlotCommand keeps the options in a shared pointer that the callback holds until parsing is
// done.
struct PlotOptions {
    SpectrumOptions spectrum;
    std::string output;
    std::vector<std::string> elements;
    bool log = false;
    bool json = false;
};

void runPlot(const PlotOptions& o) {
    const Analysis a = analyse(o.spectrum);
    // An empty element list means that the identified elements are marked; a given list replaces
    // them.
    const SpectrumPlot plot = spectrumPlot(a, o.elements, o.log);
    writeSvgFile(o.output, spectrumSvg(plot), "--output", o.spectrum.file);

    Json elements = Json::array(), markers = Json::array();
    for (const std::string& symbol : plot.legend) elements.push_back(symbol);
    // A marker's element is an index into plot.legend. A negative index means an artefact that
    // belongs to no element: it gets a null element and "artefact" true, and the test keeps the
    // index from being used.
    for (const SpectrumMarker& m : plot.markers)
        markers.push_back({{"label", m.label},
                           {"element", m.element < 0 ? Json() : Json(plot.legend[static_cast<std::size_t>(m.element)])},
                           {"artefact", m.element < 0},
                           {"energy_eV", m.energyEv},
                           {"height_counts", m.heightCounts}});
    const Json doc = {{"file", o.output}, {"spectrum", o.spectrum.file}, {"log", o.log},
                      {"elements", elements}, {"markers", markers}};
    std::string names;
    for (const std::string& s : plot.legend) names += (names.empty() ? "" : ", ") + s;
    emit(o.json, doc,
         fmt::format("wrote {}: {} channels, {} markers, elements {}\n", o.output, a.spectrum.size(),
                     plot.markers.size(), names.empty() ? "none" : names));
}

}  // namespace

void addPlotCommand(CLI::App& app) {
    auto o = std::make_shared<PlotOptions>();
    CLI::App* sub = app.add_subcommand(
        "plot", "Draw a measured spectrum as SVG with its background, the fitted model and its residual, and the "
                "identified elements' lines (or those of --elements) as labelled markers");
    addSpectrumOptions(*sub, o->spectrum);
    sub->add_option("-o,--output", o->output, "The SVG file to write")->required()->check(fileName());
    // The delimiter splits one argument, so "Fe,Ni" arrives as two entries.
    sub->add_option("--elements", o->elements,
                    "Mark these elements' lines instead of the identified ones (symbols or atomic numbers, "
                    "comma-separated)")
        ->type_name("LIST")
        ->delimiter(',');
    sub->add_flag("--log", o->log, "Counts on a logarithmic axis")->check(flagValue());
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runPlot(*o); });
}

}  // namespace velmarin_app

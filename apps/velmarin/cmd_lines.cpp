// cmd_lines.cpp - "velmarin lines ELEMENT": the element's lines that a window
// and a beam energy select, as getLines lists them.
#include <CLI/CLI.hpp>
#include <climits>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "commands.h"
#include "elements.h"
#include "text_table.h"
#include "checks.h"
#include "window_options.h"

namespace velmarin_app {
namespace {

// Lists the lines of one element that lie in an energy window and that the beam can excite. The
// window options are resolved to eV limits, getLines fills a fixed array with the matches, and one
// loop turns each record into a JSON object and a table row. The window is repeated in both
// outputs, so a result can be read without the command that made it.
struct LinesOptions {
    std::string element;
    WindowOptions window;
    bool klm = false;
    bool json = false;
};

void runLines(const LinesOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    const int z = resolveElement(v, o.element);
    const EnergyWindow w = resolveWindow(o.window, INT_MAX, INT_MAX);
    // A fixed buffer that getLines fills; its return value says how many records are set, so
    // nothing past n may be read.
    ELEMENT_LINE lines[velmarin::facts::kOutputRecords];
    const int n = v.getLines(z, w.fromEv, w.toEv, w.beamEv, o.klm, lines);

    Json list = Json::array();
    TextTable table({"line", "keV", "code", "shell", "intensity"});
    for (int i = 0; i < n; ++i) {
        const ELEMENT_LINE& l = lines[i];
        list.push_back({{"name", l.name},
                        {"energy_eV", l.energy},
                        {"code", l.lineCode},
                        {"shell", shellLetter(l.shell)},
                        {"intensity", l.intensity}});
        // The table shows keV where the JSON keeps eV: 6400 becomes "6.400".
        table.add({l.name, fmt::format("{:.3f}", l.energy / 1000.0), std::to_string(l.lineCode), shellLetter(l.shell),
                   std::to_string(l.intensity)});
    }
    Json doc = {{"element", symbolOf(v, z)}, {"z", z}};
    addWindowJson(doc, w);
    doc["klm_only"] = o.klm;
    doc["lines"] = list;
    std::string text = fmt::format("{} ({}): {} line{}, {}{}\n", symbolOf(v, z), z, n, n == 1 ? "" : "s",
                                   describeWindow(w), o.klm ? ", K, L and M only" : "");
    // With no match the summary line stands alone, without a table header.
    if (n > 0) text += table.str();
    emit(o.json, doc, text);
}

}  // namespace

void addLinesCommand(CLI::App& app) {
    // Shared with the callback, because parsing fills these options after this function has
    // returned.
    auto o = std::make_shared<LinesOptions>();
    CLI::App* sub = app.add_subcommand("lines", "An element's lines in an energy window that a beam excites "
                                                "(name, energy, code, shell, intensity), in catalogue order");
    sub->add_option("ELEMENT", o->element, "Symbol in any case or atomic number")->required();
    addWindowOptions(*sub, o->window, "no limit", "no limit");
    sub->add_flag("--klm", o->klm, "K, L and M lines only")->check(flagValue());
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runLines(*o); });
}

}  // namespace velmarin_app

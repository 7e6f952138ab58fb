// cmd_info.cpp - "velmarin info ELEMENT": symbol, Z, weight, principal lines,
// edges and shell excitation energies.
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>

#include "Velmarin.h"
#include "commands.h"
#include "elements.h"
#include "json.h"
#include "units.h"

namespace velmarin_app {
namespace {

const char* const kEdgeNames[9] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
const char* const kPrincipalNames[3] = {"Ka", "La", "Ma"};

struct InfoOptions {
    std::string element;
    bool json = false;
};

Json keVOrNull(double keV) { return keV > 0.0 ? Json(keV) : Json(); }

std::string shortest(double x) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

// "Ka 6.400  La 0.704  Ma none" and the matching JSON object.
void addKeVRow(std::string& text, Json& json, const char* const* names, const double* values, int count) {
    for (int i = 0; i < count; ++i) {
        text += std::string(i ? "  " : "") + names[i] + " " + formatKeVOrNone(values[i]);
        json.set(names[i], keVOrNull(values[i]));
    }
    text += "\n";
}

void runInfo(const InfoOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    const int z = resolveElement(v, o.element);
    const double weight = v.getAtomicWeight(z);
    double principal[3], edges[9], shells[5];
    for (int k = 0; k < 3; ++k) principal[k] = v.getPrincipleLinekeV(z, k);
    v.getEdgeEnergieskeV(z, edges);
    for (int s = 0; s < 5; ++s) shells[s] = v.getShellEnergykeV(z, s);

    Json doc = Json::object();
    doc.set("symbol", symbolOf(v, z)).set("z", z).set("atomic_weight", weight > 0 ? Json(weight) : Json());
    std::string text = "element         " + symbolOf(v, z) + "\natomic number   " + std::to_string(z) +
                       "\natomic weight   " + (weight > 0 ? shortest(weight) : "none") + "\n";
    Json principalJson = Json::object(), edgesJson = Json::object(), shellsJson = Json::object();
    text += "principal lines (keV)  ";
    addKeVRow(text, principalJson, kPrincipalNames, principal, 3);
    text += "edges (keV)            ";
    addKeVRow(text, edgesJson, kEdgeNames, edges, 9);
    text += "shell excitation (keV) ";
    static const char* const kShells[5] = {"K", "L", "M", "N", "O"};
    addKeVRow(text, shellsJson, kShells, shells, 5);
    doc.set("principal_lines_keV", principalJson).set("edges_keV", edgesJson).set("shell_energies_keV", shellsJson);
    emit(o.json, doc, text);
}

}  // namespace

void addInfoCommand(CLI::App& app) {
    auto o = std::make_shared<InfoOptions>();
    CLI::App* sub = app.add_subcommand("info", "An element's symbol, atomic number and weight, principal lines, "
                                               "absorption edges and shell excitation energies");
    sub->add_option("ELEMENT", o->element, "Symbol in any case (Fe, fe) or atomic number (26)")->required();
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runInfo(*o); });
}

}  // namespace velmarin_app

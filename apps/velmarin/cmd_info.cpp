// cmd_info.cpp - "velmarin info ELEMENT": symbol, Z, weight, principal lines,
// edges and shell excitation energies.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "commands.h"
#include "VelmarinFacts.h"
#include "elements.h"

namespace velmarin_app {
namespace {

using velmarin::facts::kEdgesPerElement;
using velmarin::facts::kPrincipalPerElement;
constexpr int kShells = 5;  // K, L, M, N, O

const char* const kEdgeNames[kEdgesPerElement] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
const char* const kPrincipalNames[kPrincipalPerElement] = {"Ka", "La", "Ma"};
const char* const kShellNames[kShells] = {"K", "L", "M", "N", "O"};

struct InfoOptions {
    std::string element;
    bool json = false;
};

// "Ka 6.400  La 0.704  Ma none" and the matching JSON object. A value that
// is not positive is missing: the library's 0.0 and -1.0 sentinels, and the
// negative N and O values of shells that cannot be excited.
void addKeVRow(std::string& text, Json& json, const char* const* names, const double* values, int count) {
    for (int i = 0; i < count; ++i) {
        const bool known = values[i] > 0.0;
        text += fmt::format("{}{} {}", i ? "  " : "", names[i], known ? fmt::format("{:.3f}", values[i]) : "none");
        json[names[i]] = known ? Json(values[i]) : Json();
    }
    text += "\n";
}

void runInfo(const InfoOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    const int z = resolveElement(v, o.element);
    const double weight = v.getAtomicWeight(z);
    double principal[kPrincipalPerElement], edges[kEdgesPerElement], shells[kShells];
    for (int k = 0; k < kPrincipalPerElement; ++k) principal[k] = v.getPrincipleLinekeV(z, k);
    v.getEdgeEnergieskeV(z, edges);
    for (int s = 0; s < kShells; ++s) shells[s] = v.getShellEnergykeV(z, s);

    Json doc = {{"symbol", symbolOf(v, z)}, {"z", z}, {"atomic_weight", weight > 0 ? Json(weight) : Json()}};
    // The weight as the tables give it: the shortest text that reads back as the same double.
    std::string text = fmt::format("element         {}\natomic number   {}\natomic weight   {}\n", symbolOf(v, z),
                                   z, weight > 0 ? fmt::format("{}", weight) : "none");
    Json principalJson = Json::object(), edgesJson = Json::object(), shellsJson = Json::object();
    text += "principal lines (keV)  ";
    addKeVRow(text, principalJson, kPrincipalNames, principal, kPrincipalPerElement);
    text += "edges (keV)            ";
    addKeVRow(text, edgesJson, kEdgeNames, edges, kEdgesPerElement);
    text += "shell excitation (keV) ";
    addKeVRow(text, shellsJson, kShellNames, shells, kShells);
    doc["principal_lines_keV"] = principalJson;
    doc["edges_keV"] = edgesJson;
    doc["shell_energies_keV"] = shellsJson;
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

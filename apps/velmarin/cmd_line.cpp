// cmd_line.cpp - "velmarin line ELEMENT NAME": the energy of one named line.
#include <CLI/CLI.hpp>
#include <cctype>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "commands.h"
#include "VelmarinFacts.h"
#include "elements.h"
#include "units.h"

namespace velmarin_app {
namespace {

// Looks up one line of one element, given either by name or by numeric code, and reports its
// energy. Both routes in runLine end in the same name and energy, which feed the text and the
// JSON. An unknown name or code is a usage error, while a known line that the element lacks is a
// normal result, shown as "none" or null.
struct LineOptions {
    std::string element, name;
    bool json = false;
};

// One to three digits count as a code. The limit keeps std::stoi within range, 999 at most; longer
// digit strings are looked up as names. The cast is needed because isdigit is undefined for
// negative char values.
bool isCode(const std::string& s) {
    if (s.empty() || s.size() > 3) return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void runLine(const LineOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    const int z = resolveElement(v, o.element);
    double keV = 0.0;
    std::string name = o.name;
    if (isCode(o.name)) {
        const int code = std::stoi(o.name);
        // Only the upper end needs a test, since isCode lets no minus sign through.
        if (code > velmarin::facts::kLastLineCode)
            throw UsageError(
                fmt::format("unknown line code {}: codes run from 0 to {}", o.name, velmarin::facts::kLastLineCode));
        name = v.getLineName(code);
        keV = v.getLineEnergy(z, code);
    } else {
        // Checked first because an energy of 0.0 could not tell a misspelt name from a line the
        // element lacks.
        if (v.getLineCode(o.name.c_str()) < 0)
            throw UsageError("unknown line name '" + o.name + "' (names are case-sensitive: Ka, Kb1, La1, M2-N1)");
        keV = v.getLineEnergy(z, o.name.c_str());
    }
    const Json doc = {
        {"element", symbolOf(v, z)}, {"z", z}, {"line", name}, {"energy_keV", keV > 0 ? Json(keV) : Json()}};
    // 0.0 from the library: the element has no such line.
    emit(o.json, doc,
         fmt::format("{} {}  {}\n", symbolOf(v, z), name, keV > 0 ? fmt::format("{:.3f} keV", keV) : "none"));
}

}  // namespace

void addLineCommand(CLI::App& app) {
    auto o = std::make_shared<LineOptions>();
    CLI::App* sub = app.add_subcommand(
        "line", "The energy of one named line of an element, searched near its shell's excitation energy");
    sub->add_option("ELEMENT", o->element, "Symbol in any case or atomic number")->required();
    sub->add_option("NAME", o->name, "Line name, case-sensitive (Ka, Ka1, Kb1, La1, Lb3, M2-N1), or a line code")
        ->required();
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runLine(*o); });
}

}  // namespace velmarin_app

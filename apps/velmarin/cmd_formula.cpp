// cmd_formula.cpp - "velmarin formula FORMULA": elements, counts and weight of
// a formula of one or two elements.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "Velmarin.h"
#include "commands.h"
#include "velmarin/formula.h"
#include "elements.h"
#include "text_table.h"

namespace velmarin_app {
namespace {

struct FormulaOptions {
    std::string formula;
    bool json = false;
};

// One element of the result; Z -1 (not recognised) and 0 (nothing there) print as none.
void describe(const CVelmarin& v, const char* role, int z, int count, TextTable& table, Json& doc) {
    if (z > 0) {
        doc[role] = {{"symbol", symbolOf(v, z)}, {"z", z}, {"count", count}};
        table.add({role, symbolOf(v, z), std::to_string(z), std::to_string(count)});
    } else {
        doc[role] = nullptr;
        table.add({role, "none"});
    }
}

void runFormula(const FormulaOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    // analyzeFormula is handed a writable buffer, so it gets a copy and o.formula stays as typed
    // for the output. The vector adds no terminator of its own, hence the '\0'.
    std::vector<char> copy(o.formula.begin(), o.formula.end());
    copy.push_back('\0');
    // Zeroed first, so a part that the analysis leaves unset has Z 0 and prints as none.
    stoichData r{};
    const bool recognised = v.analyzeFormula(copy.data(), &r);

    Json doc = {{"formula", o.formula}, {"recognised", recognised}};
    std::string text = "formula " + o.formula + (recognised ? ", recognised\n" : ", not recognised\n");
    TextTable table({"part", "element", "Z", "atoms"});
    describe(v, "first", r.z1, r.count1, table, doc);
    describe(v, "second", r.z2, r.count2, table, doc);
    text += table.str();
    const bool known = velmarin::analysis::formulaWeightKnown(v, r);
    // An unknown weight becomes JSON null, not 0. A known one goes into the JSON unrounded, while
    // the text shows four decimals.
    doc["weight"] = known ? Json(r.weight) : Json();
    text += "weight " + (known ? fmt::format("{:.4f}", r.weight) : "none") + "\n";
    emit(o.json, doc, text);
}

}  // namespace

void addFormulaCommand(CLI::App& app) {
    // The options are bound by reference and read when the callback runs, after this function has
    // returned. The callback's copy of the shared pointer keeps them alive until then.
    auto o = std::make_shared<FormulaOptions>();
    CLI::App* sub = app.add_subcommand("formula", "Elements, atom counts and weight of a formula of one or two "
                                                  "elements (Fe2O3, SiO2, NaCl)");
    sub->add_option("FORMULA", o->formula, "The formula; letter case decides CO (carbon, oxygen) from Co (cobalt)")
        ->required();
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runFormula(*o); });
}

}  // namespace velmarin_app

// cmd_pulsepair.cpp - "velmarin pulsepair": the crossover points and tables of
// both pulse-pair sets as the library reads them, or the best table for a value.
#include <CLI/CLI.hpp>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "Velmarin.h"
#include "commands.h"
#include "json.h"
#include "pulsepair_view.h"
#include "text_table.h"
#include "units.h"

namespace velmarin_app {
namespace {

struct PulsePairOptions {
    std::string board, file;
    std::optional<double> value;
    bool json = false;
};

std::string fixed(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4g", x);
    return buffer;
}

// Thresholds are whole numbers: 200000, not 2e+05.
std::string threshold(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, x == std::floor(x) && std::fabs(x) < 1e15 ? "%.0f" : "%g", x);
    return buffer;
}

EDSBoardType boardFrom(const std::string& text) {
    if (text == "single") return EDS_BOARD_SINGLE_SET;
    if (text == "dual") return EDS_BOARD_DUAL_SET;
    try {
        std::size_t used = 0;
        const long long n = std::stoll(text, &used);
        if (used == text.size() && n >= INT_MIN && n <= INT_MAX) return static_cast<EDSBoardType>(n);
    } catch (const std::exception&) {
    }
    throw UsageError("--board: '" + text + "' is no board type; expected single, dual or a 32-bit integer");
}

std::string rangeText(const TableRange& r) {
    const bool fromAny = r.fromValue == INT_MIN;
    if (fromAny) return r.belowValue ? "values below " + threshold(*r.belowValue) : "every value";
    return "values from " + threshold(r.fromValue) + (r.belowValue ? " to below " + threshold(*r.belowValue) : " up");
}

Json tableJson(const PULSE_PAIR_TBL& t, int size) {
    Json rows = Json::array();
    for (int r = 0; r < size; ++r) {
        Json row = Json::array();
        for (int c = 0; c < size; ++c) row.push(t.values[c][r]);  // stored column first
        rows.push(row);
    }
    return rows;
}

std::vector<std::string> rowText(const PULSE_PAIR_TBL& t, int row, int size) {
    std::vector<std::string> cells;
    for (int c = 0; c < size; ++c) cells.push_back(fixed(t.values[c][row]));
    return cells;
}

std::string tableText(const PULSE_PAIR_TBL& t, int size) {
    if (size == 0) return "";
    TextTable table(rowText(t, 0, size));
    for (int r = 1; r < size; ++r) table.add(rowText(t, r, size));
    return table.str(4);
}

void describeSet(CVelmarin& v, const PulsePairOptions& o, int set, std::string& text, Json& sets) {
    const SetView view = viewSet(v, set);
    Json points = Json::array();
    std::string pointsText;
    for (const double p : view.pointsKeV) {
        points.push(p);
        pointsText += " " + fixed(p);
    }
    Json j = Json::object();
    j.set("set", set).set("crossover_count", view.crossovers).set("crossover_points_keV", points);
    text += "set " + std::to_string(set) + ": " + std::to_string(view.crossovers) + " crossover points (keV):" +
            (pointsText.empty() ? " none" : pointsText) + "\n";
    Json tables = Json::array();
    int listed = 0;
    for (const TableRange& r : view.ranges) {
        const bool shown = !o.value || bestTableIndex(v, *o.value, set) == r.index;
        if (!shown) continue;
        ++listed;
        tables.push(Json::object()
                        .set("index", r.index)
                        .set("from_value", r.fromValue == INT_MIN ? Json() : Json(r.fromValue))
                        .set("below_value", r.belowValue ? Json(*r.belowValue) : Json())
                        .set("rows", tableJson(*r.table, view.size)));
        text += "  table " + std::to_string(r.index) + ", " + rangeText(r) + ":\n" + tableText(*r.table, view.size);
    }
    if (listed == 0)
        text += o.value ? "  no table for the value " + threshold(*o.value) + "\n" : "  no tables\n";
    j.set("tables", tables);
    sets.push(j);
}

void runPulsePair(const PulsePairOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    if (!o.board.empty()) v.setHardwareType(boardFrom(o.board));
    std::string path = o.file;
    if (path.empty()) {
        char buffer[4096] = {};
        v.getPulsePairFilePath(buffer, sizeof buffer);
        path = buffer;
    }
    // Read again from the chosen file with the current board type: the
    // object's own read at creation reports no failure.
    if (!v.readPulsePairDataFile(path.c_str())) throw UsageError("cannot open the pulse-pair file '" + path + "'");

    std::string text = "file " + path + "\n";
    Json sets = Json::array();
    for (int set = 0; set < 2; ++set) describeSet(v, o, set, text, sets);
    Json doc = Json::object();
    doc.set("file", path);
    if (o.value) doc.set("value", *o.value);
    doc.set("sets", sets);
    emit(o.json, doc, text);
}

}  // namespace

void addPulsePairCommand(CLI::App& app) {
    auto o = std::make_shared<PulsePairOptions>();
    CLI::App* sub = app.add_subcommand(
        "pulsepair", "The crossover points and tables of both pulse-pair sets, read from PulsePairTables.csv beside "
                     "the library or from --file; each table with the values that select it");
    sub->add_option("--board", o->board, "Board type: single (1), dual (2) or any other integer; default 1");
    sub->add_option("--value", o->value, "Show only the table that this value selects in each set");
    sub->add_option("--file", o->file, "Read this file instead of the one beside the library");
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runPulsePair(*o); });
}

}  // namespace velmarin_app

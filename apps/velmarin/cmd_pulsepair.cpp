// cmd_pulsepair.cpp - "velmarin pulsepair": the crossover points and tables of
// both pulse-pair sets as the library reads them, or the best table for a value.
#include <CLI/CLI.hpp>
#include <climits>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "pulsepair_view.h"
#include "text_table.h"
#include "units.h"

namespace velmarin_app {
namespace {

// Loads a pulse-pair file into the shared CVelmarin object and prints its two sets. runPulsePair
// sets the board type, finds the path and reads the file, in that order, since the read depends on
// the board type; describeSet then adds each set to the text and the JSON side by side. With a
// value given, each set is narrowed to the table that bestTableIndex picks. boardFrom serves both
// the option check and the run, so the two agree on what a board type is.
struct PulsePairOptions {
    std::string board, file;
    // Optional, so that a value of 0 can be told from no value at all.
    std::optional<double> value;
    bool json = false;
};

// Thresholds and values as the user reads them: whole numbers in full
// (200000, not 2e+05), others in the shortest form of %g.
std::string valueText(double x) {
    // 200000 prints in full and 2.5 as "2.5". A whole number of 1e15 or more fails the size test
    // and prints as "1e+15".
    return x == std::floor(x) && std::fabs(x) < 1e15 ? fmt::format("{:.0f}", x) : fmt::format("{:g}", x);
}

// The board type that TEXT names, or none.
std::optional<EDSBoardType> boardFrom(const std::string& text) {
    if (text == "single") return EDS_BOARD_SINGLE_SET;
    if (text == "dual") return EDS_BOARD_DUAL_SET;
    try {
        std::size_t used = 0;
        const long long n = std::stoll(text, &used);
        // used must reach the end of the text, or "12abc" would pass as 12. The range test comes
        // before the cast, so 3000000000 is refused instead of being cut to 32 bits. Text without
        // a number, or too large for long long, makes stoll throw and ends in nullopt.
        if (used == text.size() && n >= INT_MIN && n <= INT_MAX) return static_cast<EDSBoardType>(n);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

CLI::Validator boardValue() {
    // CLI11 takes an empty string as acceptance and any other text as the error message.
    return CLI::Validator(
        [](std::string& text) {
            return boardFrom(text) ? std::string()
                                   : "'" + text + "' is no board type; expected single, dual or a 32-bit integer";
        },
        "");
}

std::string rangeText(const TableRange& r) {
    // INT_MIN as the start marks a range with no lower end. The start belongs to the range and the
    // end does not: 1000 and 5000 give "values from 1000 to below 5000".
    const bool fromAny = r.fromValue == INT_MIN;
    if (fromAny) return r.belowValue ? "values below " + valueText(*r.belowValue) : "every value";
    return "values from " + valueText(r.fromValue) +
           (r.belowValue ? " to below " + valueText(*r.belowValue) : " up");
}

Json tableJson(const PULSE_PAIR_TBL& t, int size) {
    Json rows = Json::array();
    for (int r = 0; r < size; ++r) {
        Json row = Json::array();
        for (int c = 0; c < size; ++c) row.push_back(t.values[c][r]);  // stored column first
        rows.push_back(row);
    }
    return rows;
}

// Swaps the indexes as tableJson does, so that text and JSON show the same orientation. The text
// is rounded to four significant digits; the JSON keeps the stored values.
std::vector<std::string> rowText(const PULSE_PAIR_TBL& t, int row, int size) {
    std::vector<std::string> cells;
    for (int c = 0; c < size; ++c) cells.push_back(fmt::format("{:.4g}", t.values[c][row]));
    return cells;
}

std::string tableText(const PULSE_PAIR_TBL& t, int size) {
    // Row 0 is used as the table's header below, so an empty table has to leave before that row is
    // read.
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
        points.push_back(p);
        pointsText += fmt::format(" {:.4g}", p);
    }
    Json j = {{"set", set}, {"crossover_count", view.crossovers}, {"crossover_points_keV", points}};
    text += fmt::format("set {}: {} crossover points (keV):{}\n", set, view.crossovers,
                        pointsText.empty() ? " none" : pointsText);
    Json tables = Json::array();
    int listed = 0;
    for (const TableRange& r : view.ranges) {
        // Without a value every range is shown and no lookup is made. With one, the range whose
        // index equals the chosen table's is kept; if none matches, listed stays 0 and the text
        // says so.
        const bool shown = !o.value || bestTableIndex(v, *o.value, set) == r.index;
        if (!shown) continue;
        ++listed;
        // Open ends become null, so INT_MIN does not reach a JSON reader as if it were a real
        // threshold.
        tables.push_back({{"index", r.index},
                          {"from_value", r.fromValue == INT_MIN ? Json() : Json(r.fromValue)},
                          {"below_value", r.belowValue ? Json(*r.belowValue) : Json()},
                          {"rows", tableJson(*r.table, view.size)}});
        text += fmt::format("  table {}, {}:\n", r.index, rangeText(r)) + tableText(*r.table, view.size);
    }
    if (listed == 0)
        text += o.value ? "  no table for the value " + valueText(*o.value) + "\n" : "  no tables\n";
    // The array is copied into j, and j into sets, so both steps must wait until the loop has
    // finished.
    j["tables"] = tables;
    sets.push_back(j);
}

void runPulsePair(const PulsePairOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    // The dereference relies on boardValue having refused text that boardFrom cannot convert.
    // Without --board the object keeps its current type.
    if (!o.board.empty()) v.setHardwareType(*boardFrom(o.board));
    std::string path = o.file;
    if (path.empty()) {
        // Zero-filled, so the buffer is a valid empty string even if nothing is written to it.
        char buffer[4096] = {};
        v.getPulsePairFilePath(buffer, sizeof buffer);
        path = buffer;
    }
    // Read again from the chosen file with the current board type: the
    // object's own read at creation reports no failure.
    if (!v.readPulsePairDataFile(path.c_str())) throw UsageError("cannot open the pulse-pair file '" + path + "'");

    std::string text = "file " + path + "\n";
    Json sets = Json::array();
    // Both sets go into the same text and array, set 0 first.
    for (int set = 0; set < 2; ++set) describeSet(v, o, set, text, sets);
    Json doc = {{"file", path}};
    if (o.value) doc["value"] = *o.value;
    doc["sets"] = sets;
    emit(o.json, doc, text);
}

}  // namespace

void addPulsePairCommand(CLI::App& app) {
    auto o = std::make_shared<PulsePairOptions>();
    CLI::App* sub = app.add_subcommand(
        "pulsepair", "The crossover points and tables of both pulse-pair sets, read from PulsePairTables.csv beside "
                     "the library or from --file; each table with the values that select it");
    sub->add_option("--board", o->board, "Board type: single (1), dual (2) or any other integer; default 1")
        ->type_name("TYPE")
        ->check(boardValue());
    sub->add_option("--value", o->value, "Show only the table that this value selects in each set")
        ->type_name("V")
        ->check(finiteNumber());
    sub->add_option("--file", o->file, "Read this file instead of the one beside the library")
        ->type_name("PATH")
        ->check(fileName());
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runPulsePair(*o); });
}

}  // namespace velmarin_app

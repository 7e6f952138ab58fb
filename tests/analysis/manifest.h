// manifest.h - the measured fixtures' manifest (tests/fixtures/spectra/MANIFEST.csv):
// per file the stated composition and what else the sample carries (coat,
// surface, the minor elements of a natural mineral), as "Symbol: why" parts.
// Shared by the identification tests and the survey tools that run over the
// same fixtures.
#pragma once

#include <algorithm>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmarin::analysis::testing {

struct ManifestRow {
    std::string file;
    std::set<std::string> composition, alsoPresent;
    bool simulated = false;  // drawn by a model, not measured
};

// One CSV record from IN (quoted fields may hold commas and doubled quotes).
inline bool csvRecord(std::istream& in, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    bool quoted = false, any = false;
    char ch;
    while (in.get(ch)) {
        any = true;
        if (quoted) {
            if (ch == '"' && in.peek() == '"') field += static_cast<char>(in.get());
            else if (ch == '"') quoted = false;
            else field += ch;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            fields.push_back(field);
            field.clear();
        } else if (ch == '\n') {
            break;
        } else if (ch != '\r') {
            field += ch;
        }
    }
    if (any) fields.push_back(field);
    return any;
}

// "C: coat; O: native oxide; K: median 1 at%" -> {C, O, K}: the symbol before each colon.
inline std::set<std::string> leadingSymbols(const std::string& text) {
    std::set<std::string> out;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, ';');) {
        std::istringstream words(part);
        std::string first;
        words >> first;
        if (first.size() >= 2 && first.back() == ':') out.insert(first.substr(0, first.size() - 1));
    }
    return out;
}

// The rows of DIR/MANIFEST.csv.
inline std::vector<ManifestRow> readManifest(const std::string& dir) {
    std::ifstream in(dir + "/MANIFEST.csv");
    if (!in) throw std::runtime_error(dir + "/MANIFEST.csv cannot be read");
    std::vector<std::string> header, fields;
    csvRecord(in, header);
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t file = column("file"), composition = column("composition_elements"),
                      also = column("also_present_not_stated"), confidence = column("ground_truth_confidence");
    std::vector<ManifestRow> rows;
    while (csvRecord(in, fields)) {
        if (fields.size() < header.size()) continue;
        ManifestRow r;
        r.file = fields[file];
        std::istringstream elements(fields[composition]);
        for (std::string e; elements >> e;) r.composition.insert(e);
        r.alsoPresent = leadingSymbols(fields[also]);
        r.simulated = fields[confidence] == "simulated";
        rows.push_back(r);
    }
    return rows;
}

}  // namespace velmarin::analysis::testing

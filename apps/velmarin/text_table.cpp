// text_table.cpp - column layout for text output.
#include "text_table.h"

#include <algorithm>

namespace velmarin_app {

// Gathers rows of cells and lays them out as left-aligned columns. The header is stored as the
// first row, so it counts towards the column widths like the others, and widths are measured only
// when str runs.
TextTable::TextTable(std::vector<std::string> header) { rows_.push_back(std::move(header)); }

void TextTable::add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

std::string TextTable::str(int indent) const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows_) {
        std::string line(static_cast<std::size_t>(indent), ' ');
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Widths count bytes: in a column 5 wide, "Fe" gets 5 - 2 + 2 = 5 blanks.
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace velmarin_app

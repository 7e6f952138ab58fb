// csv_table.h - reading the committed CSV tables of data/ as the tests'
// reference: a header row of column names, then one row per line. Lines that
// begin with '#' are comments (a generated table names its generator there).
#ifndef VELMARIN_TEST_CSV_TABLE_H
#define VELMARIN_TEST_CSV_TABLE_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmarin::test {

class CsvTable {
public:
    struct Row {
        int lineNumber;  // in the file, for messages
        std::vector<std::string> fields;
    };

    // Reads data/<name> of the source tree; throws when it cannot be read or
    // a row has another number of fields than the header.
    explicit CsvTable(const std::string& name) : m_name(name) {
        std::ifstream in(std::string(VELMARIN_SOURCE_DIR) + "/data/" + name);
        if (!in) throw std::runtime_error("cannot read data/" + name);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields = split(line);
            if (m_columns.empty()) {
                m_columns = fields;
                continue;
            }
            if (fields.size() != m_columns.size())
                throw std::runtime_error(where(number) + ": " + std::to_string(fields.size()) + " fields, header has " +
                                         std::to_string(m_columns.size()));
            m_rows.push_back({number, std::move(fields)});
        }
    }

    const std::vector<Row>& rows() const { return m_rows; }

    // The field of a row under a named column.
    const std::string& text(const Row& row, const std::string& column) const { return row.fields.at(index(column)); }
    int integer(const Row& row, const std::string& column) const {
        const std::string& s = text(row, column);
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0') throw std::runtime_error(where(row.lineNumber) + ": '" + s + "' is no integer");
        return static_cast<int>(v);
    }
    // A number as the image tool reads it (strtod, so the same double).
    double number(const Row& row, const std::string& column) const {
        const std::string& s = text(row, column);
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (s.empty() || *end != '\0') throw std::runtime_error(where(row.lineNumber) + ": '" + s + "' is no number");
        return v;
    }

    // "data/lines.csv:12", for messages.
    std::string where(int lineNumber) const { return "data/" + m_name + ":" + std::to_string(lineNumber); }

private:
    static std::vector<std::string> split(const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, ',')) fields.push_back(field);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        return fields;
    }
    std::size_t index(const std::string& column) const {
        for (std::size_t i = 0; i < m_columns.size(); ++i)
            if (m_columns[i] == column) return i;
        throw std::runtime_error("data/" + m_name + " has no column '" + column + "'");
    }

    std::string m_name;
    std::vector<std::string> m_columns;
    std::vector<Row> m_rows;
};

}  // namespace velmarin::test

#endif

// text_table.h - left-aligned columns for the tool's text output.
#ifndef VELMARIN_APP_TEXT_TABLE_H
#define VELMARIN_APP_TEXT_TABLE_H

#include <string>
#include <vector>

namespace velmarin_app {

class TextTable {
public:
    explicit TextTable(std::vector<std::string> header);
    void add(std::vector<std::string> row);
    // Every line indented by INDENT blanks, columns two blanks apart, no trailing blanks.
    std::string str(int indent = 2) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace velmarin_app

#endif

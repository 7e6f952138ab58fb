// elements.cpp - element arguments and symbols, through the library's symbol table.
#include "elements.h"

#include <cctype>
#include <fmt/format.h>
#include <string>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "units.h"
#include "velmarin/arguments.h"

namespace velmarin_app {
namespace va = velmarin::analysis;

// Turns element arguments into atomic numbers, and atomic numbers and shell indices into display
// text. The library does the lookup and reports a failure as a non-empty problem text, which both
// resolve functions throw as UsageError.
int resolveElement(const CVelmarin&, const std::string& text) {
    const va::ElementArgument e = va::elementFromText(text);
    if (!e.problem.empty()) throw UsageError(e.problem);
    return e.z;
}

std::vector<int> resolveElements(const CVelmarin&, const std::vector<std::string>& texts) {
    std::vector<int> zs;
    const va::ElementArgument e = va::elementsFromTexts(texts, zs);
    if (!e.problem.empty()) throw UsageError(e.problem);
    return zs;
}

std::string symbolOf(const CVelmarin& v, int z) {
    std::string s = v.getElementName(z);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string shellLetter(int shell) {
    static const char* const kLetters[] = {"K", "L", "M", "N", "O"};
    // The range test comes before the lookup, so an index such as 5 or -1 gives "?" instead of
    // reading outside the table.
    return shell >= 0 && shell <= 4 ? kLetters[shell] : "?";
}

}  // namespace velmarin_app

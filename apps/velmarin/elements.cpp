// elements.cpp - element arguments and symbols, through the library's symbol table.
#include "elements.h"

#include <cctype>
#include <fmt/format.h>
#include <string>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "units.h"

namespace velmarin_app {
namespace {
constexpr int kLastElement = velmarin::facts::kElements;  // symbols run from Z = 1 to 99

bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 3) return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
}  // namespace

int resolveElement(const CVelmarin& v, const std::string& text) {
    if (allDigits(text)) {
        const int z = std::stoi(text);
        if (z >= 1 && z <= kLastElement) return z;
        throw UsageError(fmt::format("unknown element '{}': atomic numbers run from 1 to {}", text, kLastElement));
    }
    const int z = v.getZ(text.c_str());
    if (z < 1) throw UsageError("unknown element '" + text + "'");
    return z;
}

std::vector<int> resolveElements(const CVelmarin& v, const std::vector<std::string>& texts) {
    std::vector<int> zs;
    for (const std::string& t : texts) zs.push_back(resolveElement(v, t));
    return zs;
}

std::string symbolOf(const CVelmarin& v, int z) {
    std::string s = v.getElementName(z);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string shellLetter(int shell) {
    static const char* const kLetters[] = {"K", "L", "M", "N", "O"};
    return shell >= 0 && shell <= 4 ? kLetters[shell] : "?";
}

}  // namespace velmarin_app

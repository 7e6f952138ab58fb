// lines.cpp - the catalogue's lines as the model sees them: the transitions behind each name, the
// subshell it starts from, and its yield per vacancy.
#include <cctype>
#include <utility>

#include "catalogue.h"
#include "physics/atomic.h"
#include "velmarin/analysis.h"

namespace velmarin::physics {
namespace {

// Siegbahn names and the transitions (IUPAC) they stand for. Where a name covers an unresolved
// pair (Kb2, Lb2, Lb5), both are summed.
const std::pair<const char*, std::vector<const char*>> kSiegbahn[] = {
    {"Ka", {"KL2", "KL3"}},   {"Ka1", {"KL3"}},          {"Ka2", {"KL2"}},         {"Kb", {"KM2", "KM3"}},
    {"Kb1", {"KM3"}},         {"Kb3", {"KM2"}},          {"Kb2", {"KN2", "KN3"}},  {"La1", {"L3M5"}},
    {"La2", {"L3M4"}},        {"Lb1", {"L2M4"}},         {"Lb2", {"L3N4", "L3N5"}}, {"Lb3", {"L1M3"}},
    {"Lb4", {"L1M2"}},        {"Lb5", {"L3O4", "L3O5"}}, {"Lb6", {"L3N1"}},        {"Lg1", {"L2N4"}},
    {"Lg2", {"L1N2"}},        {"Lg3", {"L1N3"}},         {"Lg4", {"L1O3"}},        {"Lg6", {"L2O4"}},
    {"Ll", {"L3M1"}},         {"Ln", {"L2M1"}},          {"Ma", {"M5N6", "M5N7"}}, {"Ma1", {"M5N7"}},
    {"Ma2", {"M5N6"}},        {"Mb", {"M4N6"}},          {"Mg", {"M3N5"}},         {"Mz", {"M5N3", "M4N2"}},
    {"Mz1", {"M5N3"}},        {"Mz2", {"M4N2"}},
};

std::vector<int> transitionsOf(const std::string& name) {
    std::vector<int> out;
    for (const auto& [n, list] : kSiegbahn)
        if (name == n)
            for (const char* t : list) out.push_back(detail::transitionMacro(t));
    if (out.empty()) {  // IUPAC "M3-N1"
        std::string iupac;
        for (char c : name)
            if (c != '-') iupac += c;
        if (const int m = detail::transitionMacro(iupac)) out.push_back(m);
    }
    return out;
}

XrayLine fromCatalogue(int z, const analysis::CatalogueLine& l) {
    XrayLine x;
    x.z = z;
    x.name = l.name;
    x.code = l.code;
    x.energyEv = l.energyEv;
    x.subshell = l.subshell;
    x.family = l.shell;
    x.transitions = transitionsOf(l.name);
    return x;
}

const analysis::CatalogueLine* catalogued(const analysis::CatalogueElement& e, const std::string& name) {
    for (const analysis::CatalogueLine& l : e.lines)
        if (l.name == name) return &l;
    return nullptr;
}

bool usable(const XrayLine& x) { return x.subshell >= 0 && x.subshell < kSubshells && !x.transitions.empty(); }

// "Ka", "Kb" and "Ma" for an element whose catalogue has only their components: the pair, at the
// energy of its components weighted by their radiative rates.
bool pairOf(const analysis::CatalogueElement& e, const std::string& name, XrayLine& out) {
    const char* parts[2] = {nullptr, nullptr};
    if (name == "Ka") parts[0] = "Ka1", parts[1] = "Ka2";
    else if (name == "Kb") parts[0] = "Kb1", parts[1] = "Kb3";
    else if (name == "Ma") parts[0] = "Ma1", parts[1] = "Ma2";
    else return false;
    const analysis::CatalogueLine* first = catalogued(e, parts[0]);
    if (!first) return false;
    out = fromCatalogue(e.z, *first);
    out.name = name;
    out.code = -1;
    out.transitions = transitionsOf(name);
    double sum = 0.0, weighted = 0.0;
    for (const char* p : parts)
        if (const analysis::CatalogueLine* l = catalogued(e, p)) {
            const std::vector<int> t = transitionsOf(p);
            const double rate = t.empty() ? 0.0 : detail::radiativeRate(e.z, t[0]);
            sum += rate;
            weighted += rate * l->energyEv;
        }
    if (sum > 0.0) out.energyEv = weighted / sum;
    return true;
}

}  // namespace

std::string XrayLine::label() const { return elementSymbol(z) + " " + name; }

XrayLine findLine(int z, const std::string& name) {
    const analysis::CatalogueElement* e = analysis::catalogue().element(z);
    if (!e) throw PhysicsError("no element with Z " + std::to_string(z) + " in the catalogue");
    XrayLine x;
    if (const analysis::CatalogueLine* l = catalogued(*e, name)) x = fromCatalogue(z, *l);
    else if (!pairOf(*e, name, x)) throw PhysicsError("the catalogue has no line " + name + " of " + e->symbol);
    if (!usable(x))
        throw PhysicsError(e->symbol + " " + name + ": not a K, L or M line whose subshell the model knows");
    return x;
}

XrayLine findLine(const std::string& label) {
    std::size_t i = 0;
    while (i < label.size() && std::isspace(static_cast<unsigned char>(label[i]))) ++i;
    std::size_t j = i;
    while (j < label.size() && std::isalpha(static_cast<unsigned char>(label[j])) && j - i < 2 &&
           (j == i || std::islower(static_cast<unsigned char>(label[j]))))
        ++j;
    const std::string symbol = label.substr(i, j - i);
    std::size_t k = j;
    while (k < label.size() && std::isspace(static_cast<unsigned char>(label[k]))) ++k;
    std::string name = label.substr(k);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    const int z = elementZ(symbol);
    if (z == 0 || k == j || name.empty())
        throw PhysicsError("\"" + label + "\" is not an element and a line, e.g. \"Fe Ka\"");
    return findLine(z, name);
}

std::vector<XrayLine> familyLines(int z, int family) {
    std::vector<XrayLine> out;
    const analysis::CatalogueElement* e = analysis::catalogue().element(z);
    if (!e) return out;
    for (const analysis::CatalogueLine& l : e->lines) {
        if (l.shell != family) continue;
        XrayLine x = fromCatalogue(z, l);
        if (usable(x)) out.push_back(std::move(x));
    }
    return out;
}

double lineYield(const XrayLine& line) {
    double y = 0.0;
    for (int t : line.transitions) {
        const int s = detail::subshellOfTransition(t);
        if (s >= 0) y += fluorescenceYield(line.z, s) * detail::radiativeRate(line.z, t);
    }
    return y;
}

}  // namespace velmarin::physics

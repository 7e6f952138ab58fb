// lines.cpp - the catalogue's lines as the model sees them: the transitions behind each name, the
// subshell it starts from, and its yield per vacancy.
#include <cctype>
#include <mutex>
#include <utility>

#include "catalogue.h"
#include "physics/atomic.h"
#include "velmarin/analysis.h"

namespace velmarin::physics {

XrayLine detail::lineOf(int z, const analysis::CatalogueLine& l, std::vector<int> transitions) {
    XrayLine x;
    x.z = z;
    x.name = l.name;
    x.code = l.code;
    x.energyEv = l.energyEv;
    x.subshell = l.subshell;
    x.family = l.shell;
    x.transitions = std::move(transitions);
    return x;
}

namespace {

// Each line name with its IUPAC transitions ("K-L2,3", "M4,5-N2,3", "L2,3-M"), from the reference
// data's table of lines (data/line_subshells.csv).
const std::pair<const char*, const char*> kLineTransitions[] = {
#include "line_transitions.inc"
};

// One level of a transition, "M4,5" or "N" or "K": the letter and its subshell numbers (all of the
// shell's where none are given; K has none).
std::vector<std::string> levels(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty() || !std::isupper(static_cast<unsigned char>(text[0]))) return out;
    const char shell = text[0];
    std::string digits;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
        else if (text[i] != ',') return {};
    if (digits.empty()) {
        const int count = shell == 'K' ? 0 : shell == 'L' ? 3 : shell == 'M' ? 5 : shell == 'N' ? 7 : 0;
        if (count == 0) out.emplace_back(1, shell);
        for (int i = 1; i <= count; ++i) out.push_back(std::string(1, shell) + std::to_string(i));
    } else {
        for (char d : digits) out.push_back(std::string(1, shell) + d);
    }
    return out;
}

// xraylib's line macros of a transition "K-L2,3": every pair of its levels that xraylib names.
std::vector<int> macrosOf(const std::string& transition) {
    std::vector<int> out;
    const std::size_t dash = transition.find('-');
    if (dash == std::string::npos) return out;
    const std::string final = transition.substr(dash + 1);
    std::string joined;  // "O45" of "O4,5": xraylib rates some pairs only as one (L3-O4,5 as L3O45)
    for (char c : final)
        if (c != ',') joined += c;
    const std::vector<std::string> to = levels(final);
    for (const std::string& from : levels(transition.substr(0, dash))) {
        if (to.size() > 1)
            if (const int m = detail::transitionMacro(from + joined)) {
                out.push_back(m);
                continue;
            }
        for (const std::string& t : to)
            if (const int m = detail::transitionMacro(from + t)) out.push_back(m);
    }
    return out;
}

std::vector<int> transitionsOf(const std::string& name) {
    for (const auto& [line, transition] : kLineTransitions)
        if (name == line) return macrosOf(transition);
    return {};
}

XrayLine fromCatalogue(int z, const analysis::CatalogueLine& l) { return detail::lineOf(z, l, transitionsOf(l.name)); }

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

namespace {

std::vector<XrayLine> collectFamily(int z, int family) {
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

}  // namespace

std::vector<XrayLine> familyLines(int z, int family) {
    if (z < 1 || z > detail::kMaxZ || family < 0 || family > 2) return {};
    // Each element's families once: the fluorescence correction asks for them over and over.
    static std::once_flag once[detail::kMaxZ + 1][3];
    static std::vector<XrayLine> families[detail::kMaxZ + 1][3];
    std::call_once(once[z][family], [z, family] { families[z][family] = collectFamily(z, family); });
    return families[z][family];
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

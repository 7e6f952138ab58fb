// catalogue.cpp - the snapshot of the line catalogue, from the library's public interface.
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "Velmarin.h"
#include "core/image_format.h"
#include "velmarin/analysis.h"

namespace velmarin::analysis {
namespace {

// getLines accepts a line whose shell energy times 1.02 the beam reaches;
// the analysis asks the same of the line's own subshell edge.
constexpr double kExcitationMargin = 1.02;

// The subshell whose vacancy the line fills, as an index into the nine edges
// (K, L1, L2, L3, M1 .. M5); -1 when the name does not say. Siegbahn names
// by their transitions, IUPAC names ("M3-N1") by their first level.
int initialSubshell(const std::string& name, int shell) {
    if (shell == 0) return 0;
    if (name.size() >= 2 && (name[0] == 'L' || name[0] == 'M') && std::isdigit(static_cast<unsigned char>(name[1])) &&
        (name.size() == 2 || name[2] == '-')) {
        const int sub = name[1] - '0';
        if (name[0] == 'L' && sub >= 1 && sub <= 3) return sub;
        if (name[0] == 'M' && sub >= 1 && sub <= 5) return 3 + sub;
        return -1;
    }
    static const std::pair<const char*, int> siegbahn[] = {
        {"La1", 3}, {"La2", 3}, {"Lb2", 3}, {"Lb5", 3}, {"Lb6", 3}, {"Ll", 3}, {"Lb1", 2}, {"Ln", 2}, {"Lg1", 2},
        {"Lg6", 2}, {"Lb3", 1}, {"Lb4", 1}, {"Lg2", 1}, {"Lg3", 1}, {"Lg4", 1}, {"Ma", 8}, {"Ma1", 8}, {"Ma2", 8},
        {"Mz", 8}, {"Mz1", 8}, {"Mb", 7}, {"Mz2", 7}, {"Mg", 6}};
    for (const auto& [n, sub] : siegbahn)
        if (name == n) return sub;
    return -1;
}

CatalogueElement snapshotElement(const CVelmarin& v, int z) {
    CatalogueElement e;
    e.z = z;
    e.symbol = v.getElementName(z);
    while (!e.symbol.empty() && std::isspace(static_cast<unsigned char>(e.symbol.back()))) e.symbol.pop_back();
    for (int s = 0; s < 5; ++s) e.shellEv[s] = std::max(0.0, v.getShellEnergykeV(z, s) * 1000.0);
    double edges[9] = {};
    v.getEdgeEnergieskeV(z, edges);
    ELEMENT_LINE lines[image::kOutputRecords];
    const int n = std::min(v.getLines(z, 0, INT_MAX, INT_MAX, false, lines), image::kOutputRecords);
    for (int i = 0; i < n; ++i) {
        const ELEMENT_LINE& l = lines[i];
        if (l.shell < 0 || l.shell > 4) continue;
        // A line needs its own subshell ionised: L-beta1 (L2) is not excited
        // by a beam between the L3 and L2 edges, whatever the L shell's energy.
        const int sub = initialSubshell(l.name, l.shell);
        const double edgeEv = sub >= 0 ? edges[sub] * 1000.0 : 0.0;
        const double from = std::max(e.shellEv[l.shell], edgeEv);
        e.lines.push_back({l.name, l.lineCode, l.energy, l.intensity, l.shell, kExcitationMargin * from, sub});
    }
    return e;
}

Catalogue snapshot() {
    const CVelmarin& v = *CVelmarin::Instance();
    Catalogue c;
    for (int z = 1; z <= image::kSelectableElements; ++z) c.elements.push_back(snapshotElement(v, z));
    for (int code = 0; code <= image::kLastLineCode; ++code) c.lineNames.emplace_back(v.getLineName(code));
    return c;
}

}  // namespace

std::string Catalogue::lineName(int code) const {
    return code >= 0 && code < static_cast<int>(lineNames.size()) ? lineNames[static_cast<std::size_t>(code)] : "";
}

const Catalogue& catalogue() {
    static const Catalogue instance = snapshot();
    return instance;
}

void loadCatalogue() { (void)catalogue(); }

std::string elementSymbol(int z) {
    const CatalogueElement* e = catalogue().element(z);
    return e ? e->symbol : "";
}

int elementZ(const std::string& symbol) {
    for (const CatalogueElement& e : catalogue().elements) {
        if (e.symbol.size() != symbol.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < symbol.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(symbol[i])) ==
                               std::tolower(static_cast<unsigned char>(e.symbol[i]));
        if (same) return e.z;
    }
    return 0;
}

}  // namespace velmarin::analysis

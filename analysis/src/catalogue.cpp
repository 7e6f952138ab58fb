// catalogue.cpp - the snapshot of the line catalogue, from the library's public interface.
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "velmarin/analysis.h"

namespace velmarin::analysis {
namespace {

// getLines accepts a line whose shell energy times the selection's margin the
// beam reaches; the analysis asks the same of the line's own subshell edge.
constexpr double kExcitationMargin = facts::kBeamMargin;

// The subshell whose vacancy the line fills (data/line_subshells.csv), as an
// index into the nine edges (K, L1, L2, L3, M1 .. M5); -1 when the table does
// not name the line or its subshell has no edge here (N, O).
int initialSubshell(const std::string& name) {
    static const std::pair<const char*, const char*> table[] = {
#include "line_subshells.inc"
    };
    static const char* const edges[] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
    for (const auto& [line, subshell] : table) {
        if (name != line) continue;
        for (int i = 0; i < facts::kEdgesPerElement; ++i)
            if (std::string(subshell) == edges[i]) return i;
        return -1;
    }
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
    ELEMENT_LINE lines[facts::kOutputRecords];
    const int n = std::min(v.getLines(z, 0, INT_MAX, INT_MAX, false, lines), facts::kOutputRecords);
    for (int i = 0; i < n; ++i) {
        const ELEMENT_LINE& l = lines[i];
        if (l.shell < 0 || l.shell > 4) continue;
        // A line needs its own subshell ionised: L-beta1 (L2) is not excited
        // by a beam between the L3 and L2 edges, whatever the L shell's energy.
        const int sub = initialSubshell(l.name);
        const double edgeEv = sub >= 0 ? edges[sub] * 1000.0 : 0.0;
        const double from = std::max(e.shellEv[l.shell], edgeEv);
        e.lines.push_back({l.name, l.lineCode, l.energy, l.intensity, l.shell, kExcitationMargin * from, sub, false, {}});
    }
    return e;
}

Catalogue snapshot() {
    const CVelmarin& v = *CVelmarin::Instance();
    Catalogue c;
    for (int z = 1; z <= facts::kSelectableElements; ++z) c.elements.push_back(snapshotElement(v, z));
    for (int code = 0; code <= facts::kLastLineCode; ++code) c.lineNames.emplace_back(v.getLineName(code));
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

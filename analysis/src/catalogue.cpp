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

// getLines accepts a line whose shell energy times 1.02 the beam reaches.
constexpr double kExcitationMargin = 1.02;

CatalogueElement snapshotElement(const CVelmarin& v, int z) {
    CatalogueElement e;
    e.z = z;
    e.symbol = v.getElementName(z);
    while (!e.symbol.empty() && std::isspace(static_cast<unsigned char>(e.symbol.back()))) e.symbol.pop_back();
    for (int s = 0; s < 5; ++s) e.shellEv[s] = std::max(0.0, v.getShellEnergykeV(z, s) * 1000.0);
    ELEMENT_LINE lines[image::kOutputRecords];
    const int n = std::min(v.getLines(z, 0, INT_MAX, INT_MAX, false, lines), image::kOutputRecords);
    for (int i = 0; i < n; ++i) {
        const ELEMENT_LINE& l = lines[i];
        if (l.shell < 0 || l.shell > 4) continue;
        e.lines.push_back({l.name, l.lineCode, l.energy, l.intensity, l.shell, kExcitationMargin * e.shellEv[l.shell]});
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

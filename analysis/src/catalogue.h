// catalogue.h - the snapshot of the line catalogue that the analysis reads:
// taken once from CVelmarin::Instance(), read-only afterwards.
#ifndef VELMARIN_ANALYSIS_CATALOGUE_H
#define VELMARIN_ANALYSIS_CATALOGUE_H

#include <string>
#include <vector>

namespace velmarin::analysis {

struct CatalogueLine {
    std::string name;
    int code = 0;
    int energyEv = 0;
    int intensity = 0;
    int shell = 0;           // 0 K, 1 L, 2 M, 3 N, 4 O
    double excitationEv = 0;  // beam energy from which the line is excited (the selection's beam margin x its edge)
    int subshell = -1;        // subshell whose vacancy it fills (0 K, 1 L1 .. 8 M5); -1 when the table does not say
    // A line of the physical model's atomic data that the class's catalogue
    // lacks (identify/model_lines.h), with xraylib's name of its transition ("M4N2").
    bool model = false;
    std::string transition;
};

struct CatalogueElement {
    int z = 0;
    std::string symbol;
    std::vector<CatalogueLine> lines;  // every line, catalogue order
    double shellEv[5] = {0, 0, 0, 0, 0};  // shell excitation energies, eV (0 where none)
};

struct Catalogue {
    std::vector<CatalogueElement> elements;  // index z - 1, Z = 1 .. the last selectable element
    std::string lineName(int code) const;
    std::vector<std::string> lineNames;     // by code, for artefact names
    const CatalogueElement* element(int z) const {
        return z >= 1 && z <= static_cast<int>(elements.size()) ? &elements[static_cast<std::size_t>(z - 1)] : nullptr;
    }
};

// The snapshot, built on first use (thread-safe initialisation).
const Catalogue& catalogue();

}  // namespace velmarin::analysis

#endif

// model_lines.cpp - the catalogue identification reads: the class's lines and
// the model's lines the class lacks.
#include "identify/model_lines.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "velmarin/analysis.h"
#ifdef VELMARIN_ANALYSIS_PHYSICS
#include "physics/atomic.h"
#endif

namespace velmarin::analysis {
namespace {

struct ModelLineRow {
    int z;
    const char* name;
    int code;        // the line name's code; -1 where the names have none
    int subshell;    // 0 K, 1 L1 .. 8 M5
    const char* transition;  // xraylib's name: "M4N2"
    double energyEv;  // xraylib's
    int intensity;    // on the catalogue's scale of its family, for builds without the model
    const char* mergedInto;  // the catalogue line whose intensity carries it, or ""
};

const ModelLineRow kModelLines[] = {
#include "model_lines.inc"
};

int familyOf(int subshell) { return subshell == 0 ? 0 : subshell <= 3 ? 1 : 2; }

Catalogue extended() {
    Catalogue c = catalogue();
    const CVelmarin& v = *CVelmarin::Instance();
    for (const ModelLineRow& row : kModelLines) {
        if (row.z < 1 || row.z > static_cast<int>(c.elements.size())) continue;
#ifndef VELMARIN_ANALYSIS_PHYSICS
        if (*row.mergedInto) continue;
#endif
        CatalogueElement& e = c.elements[static_cast<std::size_t>(row.z - 1)];
        if (std::any_of(e.lines.begin(), e.lines.end(), [&](const CatalogueLine& l) { return l.name == row.name; }))
            continue;
        int code = row.code;
        if (code < 0) {
            // A name the catalogue's names do not have gets a code after theirs.
            const auto named = std::find(c.lineNames.begin(), c.lineNames.end(), row.name);
            code = static_cast<int>(named - c.lineNames.begin());
            if (named == c.lineNames.end()) c.lineNames.emplace_back(row.name);
        }
        double edges[facts::kEdgesPerElement] = {};
        v.getEdgeEnergieskeV(row.z, edges);
        CatalogueLine l;
        l.name = row.name;
        l.code = code;
        l.energyEv = static_cast<int>(std::lround(row.energyEv));
        l.intensity = row.intensity;
        l.shell = familyOf(row.subshell);
        l.subshell = row.subshell;
        // Excited, as the catalogue's lines, from the margin over its own subshell's edge.
        const double edgeEv = row.subshell < facts::kEdgesPerElement ? edges[row.subshell] * 1000.0 : 0.0;
        l.excitationEv = facts::kBeamMargin * std::max(e.shellEv[l.shell], edgeEv);
        l.model = true;
        l.transition = row.transition;
        e.lines.push_back(std::move(l));
    }
    return c;
}

}  // namespace

const Catalogue& identificationCatalogue() {
    static const Catalogue instance = extended();
    return instance;
}

#ifdef VELMARIN_ANALYSIS_PHYSICS
physics::XrayLine xrayLineOf(int z, const CatalogueLine& l) {
    if (!l.model) return physics::findLine(z, l.name);
    std::vector<int> transitions;
    if (const int macro = physics::detail::transitionMacro(l.transition)) transitions.push_back(macro);
    physics::XrayLine x = physics::detail::lineOf(z, l, std::move(transitions));
    if (x.transitions.empty() || x.subshell < 0)
        throw physics::PhysicsError(elementSymbol(z) + " " + l.name + ": no transition the model knows");
    return x;
}
#endif

}  // namespace velmarin::analysis

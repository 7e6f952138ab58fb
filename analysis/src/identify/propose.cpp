// propose.cpp - the candidates for a residual peak: every family of every
// proposable element with a strong line under it that the beam excites, the
// detector's own K-alpha, and the pile-up of the lines found so far.
#include <algorithm>
#include <cmath>

#include "identify/stages.h"
#include "velmarin/constants.h"

namespace velmarin::analysis::stages {

bool isStrong(const CatalogueElement& e, const CatalogueLine& line) {
    // The strong-line rule (constants.h) against the family's strongest: the
    // catalogue scales most families to 1000, not those without their principal line.
    int strongest = 0;
    for (const CatalogueLine& l : e.lines)
        if (l.shell == line.shell) strongest = std::max(strongest, l.intensity);
    return isStrongLine(line.intensity, strongest);
}

bool lineUnder(const Prepared& pr, double lineEv, double energyEv, double toleranceEv) {
    return std::abs(lineEv - energyEv) <= toleranceEv ||
           (lineEv > energyEv && pr.lowestApparentEv(lineEv) - toleranceEv <= energyEv);
}

std::vector<std::pair<int, int>> familiesWithLineUnder(const Prepared& pr, double energyEv, double toleranceEv) {
    std::vector<std::pair<int, int>> out;
    for (const CatalogueElement& e : pr.catalogue.elements) {
        if (!pr.proposable(e.z)) continue;
        for (const CatalogueLine& l : e.lines) {
            if (l.shell > 2 || !(l.excitationEv > 0.0) || l.excitationEv > pr.beamEv) continue;
            if (lineUnder(pr, static_cast<double>(l.energyEv), energyEv, toleranceEv)) out.emplace_back(e.z, l.shell);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Candidate> propose(const Prepared& pr, const Model& model, const Peak& p, Reach reach) {
    const double tolerance = kMatchFwhm * p.fwhmEv;
    std::vector<Candidate> out;
    const std::vector<std::pair<int, int>> families = reach == Reach::StrongLines
                                                          ? pr.familiesNear(p.energyEv, tolerance)
                                                          : familiesWithLineUnder(pr, p.energyEv, tolerance);
    for (const auto& [z, shell] : families) {
        if (model.isAccepted(z, shell) || model.isWithdrawn(z, shell)) continue;
        // First the families the higher-family rule can allow whatever their
        // fit; the others, when those do not explain the peak.
        if (reach == Reach::StrongLines && !higherFamilyFound(pr, model, z, shell)) continue;
        Candidate c;
        c.component = pr.family(z, shell);
        if (c.component.peaks.empty()) continue;
        c.simple = model.hasElement(z);
        out.push_back(std::move(c));
    }
    // The detector's own K-alpha.
    const double ka = detectorKaEv(pr.catalogue, pr.options.detector);
    if (pr.options.detector == Detector::Si && !model.hasKind(ComponentKind::Fluorescence) &&
        std::abs(ka - p.energyEv) <= tolerance)
        out.push_back({pr.filtered(fluorescenceComponent(pr.axis, pr.catalogue, pr.options.detector)), true});
    // Pile-up of the strongest lines found so far.
    if (!model.hasKind(ComponentKind::Sum) && !model.empty() && model.sumPairNear(p.energyEv, tolerance)) {
        Component sum = model.sumOfFound();
        const bool near = std::any_of(sum.peaks.begin(), sum.peaks.end(), [&](const ComponentPeak& s) {
            return std::abs(s.apparentEv - p.energyEv) <= tolerance;
        });
        if (near) out.push_back({std::move(sum), true});
    }
    return out;
}

}  // namespace velmarin::analysis::stages

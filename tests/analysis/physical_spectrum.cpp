// physical_spectrum.cpp - spectra from the physical model.
#include "physical_spectrum.h"

#include <cmath>

#include "catalogue.h"
#include "identify/model_lines.h"
#include "model.h"
#include "synthetic.h"
#include "velmarin/analysis.h"

namespace velmarin::analysis::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Kramers' continuum: photons per electron per eV of the whole sphere,
// k Zbar (E0 - E) / E, with k about 2e-9 (Kramers' constant as fitted to
// thick-target measurements, within a factor of two).
constexpr double kKramers = 2e-9;

// Absorption of the continuum generated at energy E on its way out, after
// Philibert's simplified form with Heinrich's sigma: 1 / ((1 + x)(1 + h x / (1 + h))),
// x = chi / sigma, sigma = 4.5e5 / (E0^1.65 - E^1.65) (keV), h = 1.2 A / Z^2.
double continuumAbsorption(const physics::Composition& c, double beamEv, double energyEv, double takeoffDeg) {
    const double chi = physics::massAttenuation(c, energyEv) / std::sin(takeoffDeg * kPi / 180.0);
    const double sigma = 4.5e5 / (std::pow(beamEv / 1000.0, 1.65) - std::pow(energyEv / 1000.0, 1.65));
    double a = 0.0, z = 0.0;
    for (const auto& [element, share] : c) {
        a += share * physics::atomicWeight(element);
        z += share * element;
    }
    const double h = 1.2 * a / (z * z), x = chi / sigma;
    return 1.0 / ((1.0 + x) * (1.0 + h * x / (1.0 + h)));
}

void addGaussian(std::vector<double>& mean, const Spectrum& s, double centreEv, double fwhmEv, double counts) {
    const double sigma = fwhmEv / 2.3548200450309493;
    for (std::size_t i = 0; i < mean.size(); ++i) {
        const double x = (s.energyEv(static_cast<double>(i)) - centreEv) / sigma;
        if (std::abs(x) <= 6.0) mean[i] += counts * s.evPerChannel / (sigma * std::sqrt(2.0 * kPi)) * std::exp(-0.5 * x * x);
    }
}

// Whether an L2, L3, M4 or M5 edge (those with white lines) of an element of
// COMPOSITION lies within 5 eV of ENERGY.
bool besideEdge(const physics::Composition& composition, double energyEv) {
    using physics::Subshell;
    for (const auto& [z, share] : composition)
        for (const Subshell sub : {Subshell::L2, Subshell::L3, Subshell::M4, Subshell::M5}) {
            const double edge = physics::edgeEnergyEv(z, static_cast<int>(sub));
            if (edge > 0.0 && std::abs(edge - energyEv) <= 5.0) return true;
        }
    return false;
}

}  // namespace

Spectrum simulate(const PhysicalRecipe& recipe) {
    Spectrum s;
    s.format = "simulated";
    s.evPerChannel = recipe.evPerChannel;
    s.offsetEv = recipe.offsetEv;
    s.beamEv = recipe.beamEv;
    s.elevationDeg = recipe.elevationDeg;
    physics::Conditions conditions;
    conditions.beamEv = recipe.beamEv;
    conditions.takeoffDeg = recipe.elevationDeg;
    // The catalogue's lines and the lines of the model's atomic data it lacks.
    const Catalogue& cat = identificationCatalogue();
    // Characteristic photons per electron and steradian, line by line.
    struct Line {
        double energyEv, perElectron;
    };
    std::vector<Line> lines;
    double total = 0.0;
    for (const auto& [z, share] : recipe.composition) {
        const CatalogueElement* e = cat.element(z);
        if (!e) continue;
        for (const CatalogueLine& l : e->lines) {
            if (l.shell > 2 || l.excitationEv <= 0.0 || l.excitationEv > recipe.beamEv) continue;
            try {
                const double w = physics::detectedIntensity(recipe.composition, xrayLineOf(z, l), conditions) *
                                 (besideEdge(recipe.composition, l.energyEv) ? recipe.besideEdgeShare : 1.0);
                if (w > 0.0 && std::isfinite(w)) {
                    lines.push_back({static_cast<double>(l.energyEv), w});
                    total += w;
                }
            } catch (const physics::PhysicsError&) {
                // a line whose subshell the model does not know: not simulated
            }
        }
    }
    const double electrons = total > 0.0 ? recipe.characteristicCounts / total : 0.0;
    if (recipe.absolute) {
        s.liveTimeS = 1.0;
        s.probeCurrentNa = electrons * 1.602176634e-19 / 1e-9;  // the elementary charge, exact in SI
        s.solidAngleSr = 1.0;
    }
    std::vector<double> mean(recipe.channels, 0.0);
    for (const Line& l : lines) {
        const double counts = electrons * l.perElectron;
        // A photon whose Si K-alpha escapes leaves the line's peak for its escape peak.
        double escaped = 0.0;
        for (const EscapeLine& esc : escapeLines(cat, Detector::Si, l.energyEv)) escaped += esc.fraction;
        addGaussian(mean, s, l.energyEv, std::max(30.0, fwhmAtEnergy(recipe.fwhmMnKaEv, l.energyEv)), counts * (1.0 - escaped));
        for (const EscapeLine& esc : escapeLines(cat, Detector::Si, l.energyEv)) {
            const double at = l.energyEv - esc.shiftEv;
            addGaussian(mean, s, at, std::max(30.0, fwhmAtEnergy(recipe.fwhmMnKaEv, at)), counts * esc.fraction);
        }
    }
    // The continuum, absorbed in the specimen and the detector, per steradian.
    double zbar = 0.0;
    for (const auto& [z, share] : recipe.composition) zbar += share * z;
    const physics::DetectorModel detector = physics::sddThinPolymer();
    for (std::size_t i = 0; i < recipe.channels; ++i) {
        const double e = s.energyEv(static_cast<double>(i));
        if (e <= 50.0 || e >= recipe.beamEv) continue;
        const double generated = kKramers / (4.0 * kPi) * zbar * (recipe.beamEv - e) / e * recipe.evPerChannel;
        mean[i] += electrons * generated * continuumAbsorption(recipe.composition, recipe.beamEv, e, recipe.elevationDeg) *
                   physics::detectorEfficiency(detector, e);
    }
    s.counts = poissonDeviates(mean, recipe.seed);
    return s;
}

}  // namespace velmarin::analysis::testing

// synthetic.cpp - synthetic spectra from the catalogue's lines.
#include "synthetic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "velmarin/analysis.h"

namespace velmarin::analysis::testing {
namespace {

// Builds a test spectrum in two stages: first the expected counts of each channel, then a random
// deviate around each of them. synthesize() fills the means from continuumAt(), adds a Gaussian
// for each line of the wanted shells, and hands the sum to poissonDeviates(). Noise comes last, so
// continuum and lines share one deviate per channel.
constexpr double kPi = 3.14159265358979323846;

// A uniform deviate in (0, 1) from the generator's bits: std::uniform_real_distribution
// is not the same on every standard library.
double uniform(std::mt19937& g) { return (static_cast<double>(g()) + 0.5) / 4294967296.0; }

// Box-Muller transform; uniform() never returns 0, so the logarithm stays finite.
double normal(std::mt19937& g) {
    return std::sqrt(-2.0 * std::log(uniform(g))) * std::cos(2.0 * kPi * uniform(g));
}

// Poisson deviates: Knuth's product of uniforms for small means, the normal
// approximation beyond (its error is far below what the tests look at).
double poisson(std::mt19937& g, double mean) {
    if (mean <= 0.0) return 0.0;
    if (mean < 30.0) {
        const double limit = std::exp(-mean);
        double p = 1.0;
        // Starts at -1 because the first factor stands for 0 events. With mean 2 the limit is
        // 0.135: factors 0.5, 0.4 and 0.3 bring p to 0.5, 0.2 and 0.06, so k ends at 2.
        int k = -1;
        do {
            p *= uniform(g);
            ++k;
        } while (p > limit);
        return k;
    }
    return std::max(0.0, std::round(mean + std::sqrt(mean) * normal(g)));
}

}  // namespace

std::vector<double> poissonDeviates(const std::vector<double>& mean, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<double> counts(mean.size());
    for (std::size_t i = 0; i < mean.size(); ++i) counts[i] = poisson(g, mean[i]);
    return counts;
}

double continuumAt(const SyntheticRecipe& recipe, double energyEv) {
    if (energyEv <= 0.0 || energyEv >= recipe.beamEv) return 0.0;
    // The last divisor scales the law to 1 at 2 keV; with a 20 keV beam, 10 keV gets 1/9.
    const double kramers = (recipe.beamEv - energyEv) / energyEv / ((recipe.beamEv - 2000.0) / 2000.0);
    const double window = std::exp(-std::pow(300.0 / energyEv, 3.0));
    return recipe.continuum * kramers * window;
}

Spectrum synthesize(const SyntheticRecipe& recipe) {
    Spectrum s;
    s.format = "synthetic";
    s.offsetEv = recipe.offsetEv;
    s.evPerChannel = recipe.evPerChannel;
    s.beamEv = recipe.beamEv;
    std::vector<double> mean(recipe.channels);
    for (std::size_t i = 0; i < recipe.channels; ++i) mean[i] = continuumAt(recipe, s.energyEv(static_cast<double>(i)));
    const CVelmarin& v = *CVelmarin::Instance();
    for (const SyntheticFamily& f : recipe.families) {
        ELEMENT_LINE lines[facts::kOutputRecords];
        const int n = v.getLines(f.z, 0, INT_MAX, static_cast<int>(recipe.beamEv), false, lines);
        double total = 0.0;
        for (int k = 0; k < n; ++k)
            if (lines[k].shell == f.shell) total += lines[k].intensity;
        // If no line has the shell, total stays 0 and the loop is skipped, so the share below
        // never divides by 0.
        for (int k = 0; k < n && total > 0.0; ++k) {
            if (lines[k].shell != f.shell) continue;
            const double e = lines[k].energy;
            // std::max returns its first argument when the comparison fails, so the NaN of a
            // negative radicand also ends at 30 eV.
            const double fwhm =
                recipe.fanoSlopeEv ? std::max(30.0, std::sqrt(recipe.fwhmMnKaEv * recipe.fwhmMnKaEv +
                                                              *recipe.fanoSlopeEv * (e - kMnKaEv)))
                                   : std::max(30.0, fwhmAtEnergy(recipe.fwhmMnKaEv, e));
            const double sigma = fwhm / 2.3548200450309493;
            const double area = f.counts * lines[k].intensity / total;
            for (std::size_t i = 0; i < recipe.channels; ++i) {
                const double x = (s.energyEv(static_cast<double>(i)) - e) / sigma;
                if (std::abs(x) > 6.0) continue;
                // Density at the channel's centre times its width: 1000 counts with sigma 55.2 eV
                // and 10 eV channels give about 72 at the peak.
                mean[i] += area * recipe.evPerChannel / (sigma * std::sqrt(2.0 * kPi)) * std::exp(-0.5 * x * x);
            }
        }
    }
    s.counts = poissonDeviates(mean, recipe.seed);
    return s;
}

}  // namespace velmarin::analysis::testing

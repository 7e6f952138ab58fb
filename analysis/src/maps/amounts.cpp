// amounts.cpp - per-pixel k-ratios and mass fractions from a map's fit: the
// quantification of the sum spectrum, scaled pixel by pixel by the fitted
// net counts, and the matrix correction prepared once for all pixels.
#include <algorithm>
#include <cmath>

#include "../quant/correction.h"
#include "maps_internal.h"
#include "velmarin/map_amounts.h"
#include "velmarin/physics.h"

namespace velmarin::analysis {
namespace {

constexpr std::size_t kBlockPixels = 256;

// Only the first letter decides: "Ka1" gives 0 and "La1" gives 1. The result is compared with
// MapComponent::shell, so both must number the shells alike.
int shellOfLine(const std::string& line) {
    if (line.empty()) return -1;
    return line[0] == 'K' ? 0 : line[0] == 'L' ? 1 : line[0] == 'M' ? 2 : -1;
}

}  // namespace

// Quantifies the sum spectrum once, derives from it a k-ratio per net count for each element, and
// multiplies that by each pixel's fitted amplitude. The matrix correction then runs per pixel on
// those k-ratios.
AmountMaps amountMaps(const MapModel& model, const PixelFits& fits, const Spectrum& sum,
                      const std::vector<QuantStandard>& standards, const QuantOptions& options, unsigned threads) {
    const std::vector<MapComponent>& comps = model.components();
    // amplitudes is a table with one row of components per pixel, so the value of component c in
    // pixel p is at p * components + c. The test guards that indexing.
    if (fits.components != comps.size() || fits.amplitudes.size() != fits.pixels * fits.components)
        throw AnalysisError("the fits are not of this map model");
    QuantOptions o = options;
    // The caller's beam energy and resolution win over the model's, but the detector is always the
    // one the map was fitted with.
    if (!o.beamEv) o.beamEv = model.beamEv();
    if (!o.resolutionEv) o.resolutionEv = model.fwhmMnKaEv();
    o.detector = model.detector();
    if (o.elements.empty())
        for (int z : model.elements())
            if (std::find(o.exclude.begin(), o.exclude.end(), z) == o.exclude.end()) o.elements.push_back(z);
    // Standards measured over a longer range on the same calibration are cut
    // to the map's channels (maps are often stored to the beam energy only).
    std::vector<QuantStandard> cut(standards);
    // Only the local copy is cut. The calibrations must be exactly equal, because only then does
    // channel i mean the same energy in both spectra.
    for (QuantStandard& s : cut)
        if (s.spectrum.size() > sum.size() && s.spectrum.offsetEv == sum.offsetEv &&
            s.spectrum.evPerChannel == sum.evPerChannel)
            s.spectrum.counts.resize(sum.size());
    AmountMaps out;
    out.sum = quantify(sum, cut, o);
    out.normalized = out.sum.normalized || o.standardless;
    out.pixels = fits.pixels;

    // The mean pixel's net counts: what the sum's k-ratio stands for.
    std::vector<double> mean(sum.counts);
    const double pixels = static_cast<double>(fits.pixels);
    for (double& v : mean) v /= pixels;
    // The mean is passed as a cube of one pixel and fitted by the same model as the map, so its
    // amplitudes compare directly with those in fits.
    const PixelFits meanFit = model.fit({mean.data(), SampleType::Float64, 1, mean.size()}, 1);

    // Per quantified element: its component and the k-ratio per net count.
    std::vector<physics::KRatioMeasurement> measured;
    std::vector<std::size_t> component;
    std::vector<double> kPerCount;
    const physics::Conditions conditions = quant::conditionsOf(sum, *o.beamEv);
    for (const QuantElement& e : out.sum.elements) {
        // An element found by stoichiometry has no k-ratio to scale; oxygen is added separately
        // after this loop.
        if (e.byStoichiometry) continue;
        const int shell = shellOfLine(e.line);
        // comps.size() stands for "not found".
        std::size_t c = comps.size();
        for (std::size_t a = 0; a < comps.size(); ++a)
            if (comps[a].kind == MapComponentKind::Family && comps[a].z == e.z && comps[a].shell == shell) c = a;
        // The amplitude becomes a divisor below, so it must be above 0; the negated test also
        // catches NaN. The element is then dropped with a note, and the rest of the map goes on.
        if (c == comps.size() || !(meanFit.amplitudes[c] > 0.0)) {
            out.sum.notes.push_back(e.symbol + " " + e.line + ": not among the map's components; left out of the maps");
            continue;
        }
        physics::KRatioMeasurement m;
        m.line = physics::findLine(e.z, e.line);
        // The k set here is not a measurement: each pixel's own k-ratios are passed to
        // solver.solve.
        m.k = 1.0;
        if (!o.standardless) {
            const auto s = std::find_if(cut.begin(), cut.end(),
                                        [&](const QuantStandard& q) { return q.name == e.standard; });
            if (s == cut.end()) throw AnalysisError("no standard named " + e.standard);
            m.standard = quant::compositionOf(s->composition);
            m.standardConditions = quant::conditionsOf(s->spectrum, *o.beamEv);
        } else {
            m.standardConditions = conditions;
            m.standardConditions.coating = physics::Layer{};
        }
        // From here on one index i means the same element in measured, component, kPerCount and
        // the name lists of out, so they must be extended together.
        measured.push_back(std::move(m));
        component.push_back(c);
        // If the sum gives k = 0.4 and the mean pixel has 200 net counts, this is 0.002 per count,
        // and a pixel with 300 counts gets k = 0.6.
        kPerCount.push_back(e.kRatio / meanFit.amplitudes[c]);
        out.z.push_back(e.z);
        out.symbols.push_back(e.symbol);
        out.lines.push_back(e.line);
    }
    if (measured.empty()) throw AnalysisError("no element of the map could be quantified");
    physics::IterationOptions io;
    io.oxygen = o.oxygen == OxygenMode::Stoichiometry ? physics::Oxygen::Stoichiometry : physics::Oxygen::Measured;
    // Built once and used by all blocks, so solve must be callable from several threads at a time.
    const physics::CompositionSolver solver(measured, conditions, io);
    const bool stoichiometry = o.oxygen == OxygenMode::Stoichiometry;
    if (stoichiometry) {
        // Oxygen goes last so that the measured elements keep their indices. Its k-ratios stay 0,
        // and its mass fraction is taken from the same position in the solver's result.
        out.z.push_back(8);
        out.symbols.push_back("O");
        out.lines.push_back("");
    }
    const std::size_t n = out.z.size(), measuredCount = measured.size(), k = fits.components;
    out.kRatios.assign(fits.pixels * n, 0.0);
    out.kRatioSigmas.assign(fits.pixels * n, 0.0);
    out.massFractions.assign(fits.pixels * n, 0.0);
    // Rounded up: 1000 pixels give 4 blocks, the last covering pixels 768 to 999.
    const std::size_t blocks = (fits.pixels + kBlockPixels - 1) / kBlockPixels;
    runBlocks(blocks, threadCount(threads), [&](std::size_t b, std::vector<double>& scratch) {
        std::vector<double> kv(measuredCount), sigma(measuredCount);
        scratch.clear();
        const std::size_t end = std::min(fits.pixels, (b + 1) * kBlockPixels);
        // Each block writes only the rows of its own pixels, so the threads need no lock.
        for (std::size_t p = b * kBlockPixels; p < end; ++p) {
            double total = 0.0;
            for (std::size_t i = 0; i < measuredCount; ++i) {
                // Noise can make a fitted amplitude negative; it is then taken as 0, while its
                // sigma is kept.
                kv[i] = std::max(fits.amplitudes[p * k + component[i]], 0.0) * kPerCount[i];
                sigma[i] = fits.sigmas[p * k + component[i]] * std::abs(kPerCount[i]);
                out.kRatios[p * n + i] = kv[i];
                out.kRatioSigmas[p * n + i] = sigma[i];
                total += kv[i];
            }
            // A pixel with no signal keeps the zero mass fractions it was given above.
            if (!(total > 0.0)) continue;
            // Standardless k-ratios have the scale of the dose: the iteration runs on them scaled to a sum of 1.
            if (o.standardless)
                for (double& v : kv) v /= total;
            const physics::CompositionResult c = solver.solve(kv, sigma);
            double sumFractions = 0.0;
            for (std::size_t i = 0; i < n && i < c.elements.size(); ++i) sumFractions += c.elements[i].massFraction;
            // When normalized, fractions of 0.6 and 0.3 become 0.667 and 0.333. The solver's
            // elements are matched by position, so they must come in the order of out.z.
            for (std::size_t i = 0; i < n && i < c.elements.size(); ++i)
                out.massFractions[p * n + i] = out.normalized && sumFractions > 0.0 ? c.elements[i].massFraction / sumFractions
                                                                                  : c.elements[i].massFraction;
        }
    });
    return out;
}

}  // namespace velmarin::analysis

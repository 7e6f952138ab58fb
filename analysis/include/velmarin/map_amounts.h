// map_amounts.h - per-pixel amounts from a map's fit: k-ratios against
// standards (or against the physical model's pure elements, standardless)
// and mass fractions through the matrix correction, as maps.
#ifndef VELMARIN_MAP_AMOUNTS_H
#define VELMARIN_MAP_AMOUNTS_H

#include <string>
#include <vector>

#include "velmarin/maps.h"
#include "velmarin/quant.h"

namespace velmarin::analysis {

// Pixel-major like PixelFits: element e of pixel p is at [p * elements.size() + e].
struct AmountMaps {
    Quantification sum;                   // quantify() of the map's sum spectrum
    std::vector<int> z;                   // the elements, in the order of the correction (O by stoichiometry last)
    std::vector<std::string> symbols, lines;  // the quantified line of each ("" for O by stoichiometry)
    std::size_t pixels = 0;
    std::vector<double> kRatios, kRatioSigmas;  // a pixel's k-ratio and its sigma (0 for O by stoichiometry)
    std::vector<double> massFractions;          // normalised to 1 per pixel where the analysis of the sum is
    bool normalized = false;
};

// The sum spectrum SUM of the map (with its measurement conditions: take-off
// angle, coat, live time and current where known) is quantified against
// STANDARDS as quantify() does, on the map model's elements unless
// options.elements names others; each pixel's k-ratio of an element is the
// sum's times the pixel's net counts of the quantified family over the mean
// pixel's (the pixels share the sum's dwell and current), its sigma from the
// pixel's; the mass fractions come from the matrix correction of each
// pixel's k-ratios, prepared once. An element whose quantified family is not
// one of the map's components is left out (and noted in sum.notes). A
// standard of the map's calibration and more channels is cut to the map's.
AmountMaps amountMaps(const MapModel& model, const PixelFits& fits, const Spectrum& sum,
                      const std::vector<QuantStandard>& standards, const QuantOptions& options, unsigned threads = 0);

}  // namespace velmarin::analysis

#endif

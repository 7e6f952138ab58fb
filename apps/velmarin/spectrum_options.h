// spectrum_options.h - what identify and plot share: the options that say how
// to read a measured spectrum (beam, detector, resolution, elements left out
// or known as support), the analysis through velmarin_analysis, and the
// spectrum plot of its result.
#ifndef VELMARIN_APP_SPECTRUM_OPTIONS_H
#define VELMARIN_APP_SPECTRUM_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "svg_markers.h"
#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

namespace CLI {
class App;
}

namespace velmarin_app {

struct SpectrumOptions {
    std::string file;
    std::string beam, resolution, detector;  // as typed; empty when not given
    std::optional<double> pulsePairNs;       // --pulse-pair
    std::vector<std::string> exclude, support;
};

void addSpectrumOptions(CLI::App& sub, SpectrumOptions& o);

struct Analysis {
    std::string file;  // as given
    velmarin::analysis::Spectrum spectrum;
    velmarin::analysis::Identification result;
    bool beamFromFile = false;  // #BEAMKV, else --beam
    double traceShare = 0.0;    // elements below this share of the characteristic counts are traces
};

// Reads the file and identifies its elements. Throws UsageError with the
// reader's message for a file that cannot be read, and when neither the file
// (#BEAMKV) nor --beam gives the beam energy.
Analysis analyse(const SpectrumOptions& o);

// The picture of the analysis: the spectrum, its background, the model and
// the residual, with the lines of the identified elements, or of ELEMENTS
// (symbols or atomic numbers) when given, and the artefacts found.
SpectrumPlot spectrumPlot(const Analysis& a, const std::vector<std::string>& elements, bool logScale);

// Writes SVG to PATH; throws UsageError naming OPTION when it cannot, when
// PATH is the file INPUT (the spectrum drawn), or when it is a FIFO that
// nothing reads.
void writeSvgFile(const std::string& path, const std::string& svg, const std::string& option,
                  const std::string& input);

}  // namespace velmarin_app

#endif

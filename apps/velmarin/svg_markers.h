// svg_markers.h - the tool's SVG pictures: the KLM marker plot (one coloured
// stick per line along an energy axis in keV, its height the line's relative
// intensity) and the spectrum plot (a measured spectrum with its background,
// the fitted model, the residual and the identified lines as labelled markers).
#ifndef VELMARIN_APP_SVG_MARKERS_H
#define VELMARIN_APP_SVG_MARKERS_H

#include <string>
#include <vector>

namespace velmarin_app {

struct Marker {
    int element = 0;  // position in the legend, which gives the colour
    std::string label;  // "Fe Ka"
    int energyEv = 0;
    int intensity = 0;
};

struct MarkerPlot {
    std::vector<std::string> legend;  // element symbols, in the order given
    std::vector<Marker> markers;
    double fromEv = 0.0;
    double toEv = 20000.0;
};

// A line of the spectrum plot: a stick from the energy axis up to HEIGHT counts.
struct SpectrumMarker {
    int element = 0;       // position in the legend (the colour); -1 for an artefact (grey, dashed)
    std::string label;     // "Fe Ka", "Si-ESC Fe Ka"; empty: a stick without a label
    double energyEv = 0.0;
    double heightCounts = 0.0;
};

struct SpectrumPlot {
    std::string title;
    // Per channel: energy, measured counts, background and fitted model
    // (background included); background and model may be empty.
    std::vector<double> energyEv, counts, background, model;
    std::vector<std::string> legend;  // element symbols, in colour order
    std::vector<SpectrumMarker> markers;
    bool logScale = false;
    double fromEv = 0.0, toEv = 20000.0;
};

// Tick positions: steps of 1, 2 or 5 times a power of ten, about ten of
// them across [from, to], both ends included where they fall on a step.
std::vector<double> axisTicks(double from, double to);

// Escapes &, <, >, " and ' for SVG text and attributes, and puts U+FFFD in
// place of what XML forbids: control characters, bytes that are not UTF-8.
std::string xmlEscaped(const std::string& text);

// The whole SVG document. Stick heights are relative to the strongest marker.
std::string markerSvg(const MarkerPlot& plot);

// The whole SVG document: the spectrum panel above (linear or logarithmic
// counts), the residual (counts - model) / sqrt(model) in standard deviations
// below, both over the same energy axis in keV.
std::string spectrumSvg(const SpectrumPlot& plot);

}  // namespace velmarin_app

#endif

// svg_markers.h - the KLM marker plot as SVG: one coloured stick per line
// along an energy axis in keV, its height the line's relative intensity.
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

// Tick positions in keV: steps of 1, 2 or 5 times a power of ten, about
// ten of them across [fromKeV, toKeV], both ends included where they fall on a step.
std::vector<double> axisTicksKeV(double fromKeV, double toKeV);

// Escapes &, <, >, " and ' for SVG text and attributes.
std::string xmlEscaped(const std::string& text);

// The whole SVG document. Stick heights are relative to the strongest marker.
std::string markerSvg(const MarkerPlot& plot);

}  // namespace velmarin_app

#endif

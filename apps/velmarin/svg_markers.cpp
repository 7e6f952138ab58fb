// svg_markers.cpp - writes the KLM marker plot as a standalone SVG document.
#include "svg_markers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace velmarin_app {
namespace {

constexpr double kWidth = 960, kHeight = 480;
constexpr double kLeft = 60, kRight = 940, kBaseline = 420, kTallest = 130;  // tallest stick's top
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                    "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// Coordinates to a hundredth of a pixel.
std::string number(double x) { return fmt::format("{:.2f}", x); }

double xOf(const MarkerPlot& p, double ev) {
    const double span = p.toEv > p.fromEv ? p.toEv - p.fromEv : 1.0;
    return kLeft + (ev - p.fromEv) / span * (kRight - kLeft);
}

void writeAxis(std::string& svg, const MarkerPlot& p) {
    svg += "<g class=\"axis\" stroke=\"#000\" font-size=\"12\" text-anchor=\"middle\">\n";
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(kBaseline) + "\" x2=\"" + number(kRight) +
           "\" y2=\"" + number(kBaseline) + "\"/>\n";
    for (const double t : axisTicksKeV(p.fromEv / 1000.0, p.toEv / 1000.0)) {
        const std::string x = number(xOf(p, t * 1000.0));
        svg += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + number(kBaseline) + "\" x2=\"" + x + "\" y2=\"" +
               number(kBaseline + 6) + "\"/>\n";
        svg += "<text class=\"tick-label\" stroke=\"none\" x=\"" + x + "\" y=\"" + number(kBaseline + 20) + "\">" +
               fmt::format("{:g}", t) + "</text>\n";
    }
    svg += "<text class=\"axis-title\" stroke=\"none\" x=\"" + number((kLeft + kRight) / 2) + "\" y=\"" +
           number(kBaseline + 45) + "\">Energy (keV)</text>\n</g>\n";
}

void writeLegend(std::string& svg, const MarkerPlot& p) {
    svg += "<g class=\"legend\" font-size=\"14\">\n";
    for (std::size_t i = 0; i < p.legend.size(); ++i) {
        const double x = kLeft + 70.0 * static_cast<double>(i);
        svg += "<rect x=\"" + number(x) + "\" y=\"20\" width=\"14\" height=\"14\" fill=\"" +
               kColours[i % kColourCount] + "\"/>\n";
        svg += "<text x=\"" + number(x + 20) + "\" y=\"32\">" + xmlEscaped(p.legend[i]) + "</text>\n";
    }
    svg += "</g>\n";
}

void writeMarkers(std::string& svg, const MarkerPlot& p) {
    int strongest = 1;
    for (const Marker& m : p.markers) strongest = std::max(strongest, m.intensity);
    svg += "<g class=\"markers\" stroke-width=\"2\" font-size=\"10\">\n";
    for (const Marker& m : p.markers) {
        const std::string colour = kColours[m.element % kColourCount];
        const std::string x = number(xOf(p, m.energyEv));
        const double top = kBaseline - (kBaseline - kTallest) * m.intensity / strongest;
        svg += "<line class=\"marker\" data-energy-ev=\"" + std::to_string(m.energyEv) + "\" x1=\"" + x +
               "\" y1=\"" + number(kBaseline) + "\" x2=\"" + x + "\" y2=\"" + number(top) + "\" stroke=\"" +
               colour + "\"/>\n";
        svg += "<text class=\"marker-label\" fill=\"" + colour + "\" transform=\"rotate(-90 " + x + " " +
               number(top - 4) + ")\" x=\"" + x + "\" y=\"" + number(top - 4) + "\">" + xmlEscaped(m.label) +
               "</text>\n";
    }
    svg += "</g>\n";
}

}  // namespace

std::vector<double> axisTicksKeV(double fromKeV, double toKeV) {
    std::vector<double> ticks;
    const double span = toKeV - fromKeV;
    if (!(span > 0.0)) return ticks;
    const double rough = span / 10.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10.0 * power;
    for (const double f : {1.0, 2.0, 5.0})
        if (f * power >= rough) {
            step = f * power;
            break;
        }
    // Whole multiples of the step, computed from their index so that no error accumulates.
    for (long long i = static_cast<long long>(std::ceil(fromKeV / step - 1e-9));; ++i) {
        const double t = static_cast<double>(i) * step;
        if (t > toKeV + step * 1e-9) break;
        ticks.push_back(t);
    }
    return ticks;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string markerSvg(const MarkerPlot& p) {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" +
           number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
           "\" font-family=\"sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    writeLegend(svg, p);
    writeAxis(svg, p);
    writeMarkers(svg, p);
    svg += "</svg>\n";
    return svg;
}

}  // namespace velmarin_app

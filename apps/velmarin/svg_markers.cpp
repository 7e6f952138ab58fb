// svg_markers.cpp - writes the tool's pictures as standalone SVG documents.
#include "svg_markers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <fmt/format.h>

namespace velmarin_app {
namespace {

// Builds two kinds of picture by appending SVG elements to one string: markerSvg draws sticks
// above an energy axis, and spectrumSvg draws a count panel with a residual panel beneath it. Both
// place energies through EnergyAxis and share the legend, axis and stick writers; spectrumSvg also
// picks the visible channels once and derives the count scale from them before drawing any curve.
// The order of appending is the order of painting, so later elements cover earlier ones. Labels,
// legend entries and the title go through xmlEscaped on their way in.
constexpr double kWidth = 960;
constexpr double kLeft = 60, kRight = 940;  // the energy axis of the marker plot
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                    "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};
// Taken from the array itself, so a colour added above needs no other change.
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];
constexpr const char* kArtefactColour = "#555555";

// Coordinates to a hundredth of a pixel.
std::string number(double x) { return fmt::format("{:.2f}", x); }

// The sign is tested first because % of a negative number can be negative and would index before
// the array. Colours repeat after the tenth: element 10 looks like element 0.
const char* colourOf(int element) { return element < 0 ? kArtefactColour : kColours[element % kColourCount]; }

// Where an energy lands on an axis running from LEFT to RIGHT pixels.
struct EnergyAxis {
    double left, right, fromEv, toEv;
    double x(double ev) const {
        // An empty or reversed range is treated as 1 eV wide to avoid dividing by zero.
        const double span = toEv > fromEv ? toEv - fromEv : 1.0;
        // On an axis from 60 to 940 pixels for 0 to 10000 eV, 2500 eV lands at 60 + 0.25 * 880 =
        // 280. Nothing is clamped: an energy outside the range lands outside the axis.
        return left + (ev - fromEv) / span * (right - left);
    }
};

// Leaves the svg element open; the caller must append the closing tag.
std::string documentStart(double height) {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\" font-family=\"sans-serif\">\n";
    // SVG has no background of its own, so a white sheet is painted before everything else.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    return svg;
}

// The energy axis along BASELINE: ticks, their labels in keV and the title.
void writeEnergyAxis(std::string& svg, const EnergyAxis& a, double baseline) {
    svg += "<g class=\"axis\" stroke=\"#000\" font-size=\"12\" text-anchor=\"middle\">\n";
    svg += "<line x1=\"" + number(a.left) + "\" y1=\"" + number(baseline) + "\" x2=\"" + number(a.right) +
           "\" y2=\"" + number(baseline) + "\"/>\n";
    // Ticks are chosen in keV so that the labels are round numbers in keV, then turned back into
    // eV for their position.
    for (const double t : axisTicks(a.fromEv / 1000.0, a.toEv / 1000.0)) {
        const std::string x = number(a.x(t * 1000.0));
        svg += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + number(baseline) + "\" x2=\"" + x + "\" y2=\"" +
               number(baseline + 6) + "\"/>\n";
        // The group's black stroke would thicken the letters, so text switches it off.
        svg += "<text class=\"tick-label\" stroke=\"none\" x=\"" + x + "\" y=\"" + number(baseline + 20) + "\">" +
               fmt::format("{:g}", t) + "</text>\n";
    }
    svg += "<text class=\"axis-title\" stroke=\"none\" x=\"" + number((a.left + a.right) / 2) + "\" y=\"" +
           number(baseline + 45) + "\">Energy (keV)</text>\n</g>\n";
}

// One coloured square and symbol per element, from X0 along the row at Y.
void writeLegend(std::string& svg, const std::vector<std::string>& legend, double x0, double y) {
    svg += "<g class=\"legend\" font-size=\"14\">\n";
    // The position in the legend picks the colour by the same rule as colourOf, so entry i must
    // name the element whose markers carry index i.
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const double x = x0 + 70.0 * static_cast<double>(i);
        svg += "<rect x=\"" + number(x) + fmt::format("\" y=\"{:g}\" width=\"14\" height=\"14\" fill=\"", y) +
               kColours[i % kColourCount] + "\"/>\n";
        // A text's y is its baseline, hence 12 pixels below the square's top edge.
        svg += "<text x=\"" + number(x + 20) + fmt::format("\" y=\"{:g}\">", y + 12) + xmlEscaped(legend[i]) +
               "</text>\n";
    }
    svg += "</g>\n";
}

// A stick from BOTTOM up to TOP, with its label turned along it above the top.
void writeStick(std::string& svg, const std::string& energyAttribute, double x, double bottom, double top,
                const std::string& colour, const std::string& label, bool dashed) {
    const std::string xs = number(x);
    // SVG's y grows downwards, so a taller stick has a smaller top.
    svg += "<line class=\"marker\" data-energy-ev=\"" + energyAttribute + "\" x1=\"" + xs + "\" y1=\"" +
           number(bottom) + "\" x2=\"" + xs + "\" y2=\"" + number(top) + "\" stroke=\"" + colour + "\"" +
           (dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
    if (label.empty()) return;
    // Turned about its own starting point, the text runs upwards from 4 pixels above the stick.
    svg += "<text class=\"marker-label\" fill=\"" + colour + "\" transform=\"rotate(-90 " + xs + " " +
           number(top - 4) + ")\" x=\"" + xs + "\" y=\"" + number(top - 4) + "\">" + xmlEscaped(label) + "</text>\n";
}

// The spectrum plot's panels and scales.
constexpr double kSpectrumHeight = 660;
// Both panels use these two edges, so a residual stands exactly below its channel.
constexpr double kPlotLeft = 80, kPlotRight = 940;
constexpr double kMainTop = 90, kMainBottom = 450;
constexpr double kResidualTop = 470, kResidualBottom = 570;
constexpr double kLogFloor = 0.5;  // counts below this sit on the floor of a logarithmic axis

// Counts to a height in the main panel, linear or logarithmic.
struct CountScale {
    double low, high;
    bool log;
    double y(double counts) const {
        // Raised to the floor before the logarithm, since zero or negative counts have none.
        const double v = log ? std::log10(std::max(counts, low)) : counts;
        const double a = log ? std::log10(low) : low, b = log ? std::log10(high) : high;
        // The clamp keeps curves and sticks inside the panel even when a value exceeds the scale.
        const double t = std::clamp((v - a) / (b - a), 0.0, 1.0);
        // With a linear scale from 0 to 1000, 250 counts give t = 0.25 and y = 450 - 90 = 360.
        // With a logarithmic one from 0.5 to 1000, 10 counts give t = 1.301 / 3.301 = 0.394 and y
        // of about 308.
        return kMainBottom - t * (kMainBottom - kMainTop);
    }
};

CountScale countScale(const SpectrumPlot& p, const std::vector<std::size_t>& shown) {
    // Starting at 1 gives a usable scale when no channel is shown or the counts are all zero.
    double highest = 1.0;
    // Only visible channels count, so a high peak outside the energy range does not flatten the
    // curves.
    for (const std::size_t i : shown) {
        highest = std::max(highest, p.counts[i]);
        if (i < p.model.size()) highest = std::max(highest, p.model[i]);
    }
    for (const SpectrumMarker& m : p.markers) highest = std::max(highest, m.heightCounts);
    // The analysis accepts counts up to 1e12 a channel: an axis to 1e300 keeps every number finite.
    highest = std::isfinite(highest) ? std::min(highest, 1e300) : 1e300;
    // The top is the next whole decade above one and a half times the highest value: 800 gives
    // 1200 and so 10000.
    if (p.logScale) return {kLogFloor, std::pow(10.0, std::ceil(std::log10(highest * 1.5))), true};
    // Room above the highest peak for the labels of its lines.
    const std::vector<double> ticks = axisTicks(0.0, highest * 1.25);
    // The axis ends on its last tick unless that leaves less than a fifth of the highest value as
    // room. For 800 the ticks reach 1000, which is kept; for 120 they stop at 140, so 1.2 * 120 =
    // 144 is taken.
    return {0.0, ticks.size() > 1 ? std::max(ticks.back(), highest * 1.2) : highest * 1.25, false};
}

void writeCountAxis(std::string& svg, const CountScale& s) {
    svg += "<g class=\"count-axis\" stroke=\"#000\" font-size=\"12\" text-anchor=\"end\">\n";
    svg += "<line x1=\"" + number(kPlotLeft) + "\" y1=\"" + number(kMainTop) + "\" x2=\"" + number(kPlotLeft) +
           "\" y2=\"" + number(kMainBottom) + "\"/>\n";
    std::vector<double> ticks;
    // One tick per decade, starting at 1, so the floor at 0.5 has none. The small factor keeps the
    // top decade when pow rounds slightly above the scale's end.
    if (s.log)
        for (int power = 0; power <= 300 && std::pow(10.0, power) <= s.high * 1.0001; ++power)
            ticks.push_back(std::pow(10.0, power));
    else
        ticks = axisTicks(s.low, s.high);
    for (const double t : ticks) {
        const std::string y = number(s.y(t));
        svg += "<line x1=\"" + number(kPlotLeft - 5) + "\" y1=\"" + y + "\" x2=\"" + number(kPlotLeft) + "\" y2=\"" +
               y + "\"/>\n";
        svg += "<text class=\"count-label\" stroke=\"none\" x=\"" + number(kPlotLeft - 8) + "\" y=\"" +
               number(s.y(t) + 4) + "\">" + fmt::format("{:g}", t) + "</text>\n";
    }
    svg += "<text class=\"axis-title\" stroke=\"none\" text-anchor=\"middle\" transform=\"rotate(-90 18 " +
           number((kMainTop + kMainBottom) / 2) + ")\" x=\"18\" y=\"" + number((kMainTop + kMainBottom) / 2) +
           "\">Counts per channel</text>\n</g>\n";
}

// Taking the height as a function lets the count curves and the residual share this code. ENERGY
// and VALUES are indexed without a check, so both must reach the largest index in SHOWN.
void writeCurve(std::string& svg, const char* cls, const std::string& style, const EnergyAxis& a,
                const std::vector<std::size_t>& shown, const std::vector<double>& energy,
                const std::vector<double>& values, const std::function<double(double)>& y) {
    svg += std::string("<polyline class=\"") + cls + "\" fill=\"none\" " + style + " points=\"";
    bool first = true;
    for (const std::size_t i : shown) {
        svg += fmt::format("{}{:.1f},{:.1f}", first ? "" : " ", a.x(energy[i]), y(values[i]));
        first = false;
    }
    svg += "\"/>\n";
}

// (counts - model) / sqrt(model): the residual in standard deviations of the counts.
std::vector<double> residualSigmas(const SpectrumPlot& p) {
    // Channels the model does not reach keep a residual of 0.
    std::vector<double> r(p.counts.size(), 0.0);
    // 130 counts against a model of 100 give 30 / 10 = 3. The model is taken as at least 1 under
    // the root, so a channel where it is zero does not divide by zero.
    for (std::size_t i = 0; i < p.counts.size() && i < p.model.size(); ++i)
        r[i] = (p.counts[i] - p.model[i]) / std::sqrt(std::max(p.model[i], 1.0));
    return r;
}

void writeResidual(std::string& svg, const SpectrumPlot& p, const EnergyAxis& a,
                   const std::vector<std::size_t>& shown) {
    const std::vector<double> r = residualSigmas(p);
    // Starting at 3 makes the limit at least ceil(3.3) = 4, so the dotted lines at 3 sigma fit
    // inside the panel.
    double largest = 3.0;
    for (const std::size_t i : shown) largest = std::max(largest, std::fabs(r[i]));
    // A largest residual of 12.4 gives 13.64, rounded up to 14; one of 60 gives 66, cut to 50.
    const double limit = std::min(std::ceil(largest * 1.1), 50.0);  // clipped beyond 50 sigma
    const auto y = [limit](double sigma) {
        // Residuals beyond the limit run along the panel's edge instead of into its neighbours.
        const double t = std::clamp(sigma / limit, -1.0, 1.0);
        return (kResidualTop + kResidualBottom) / 2 - t * (kResidualBottom - kResidualTop) / 2;
    };
    svg += "<g class=\"residual-panel\" font-size=\"11\" text-anchor=\"end\">\n";
    svg += "<rect x=\"" + number(kPlotLeft) + "\" y=\"" + number(kResidualTop) + "\" width=\"" +
           number(kPlotRight - kPlotLeft) + "\" height=\"" + number(kResidualBottom - kResidualTop) +
           "\" fill=\"none\" stroke=\"#000\"/>\n";
    // The zero line and dotted lines at +-3 sigma; the scale's ends labelled.
    for (const double level : {-3.0, 0.0, 3.0})
        svg += "<line x1=\"" + number(kPlotLeft) + "\" y1=\"" + number(y(level)) + "\" x2=\"" + number(kPlotRight) +
               "\" y2=\"" + number(y(level)) + "\" stroke=\"#999\"" +
               (level == 0.0 ? "" : " stroke-dasharray=\"2 3\"") + "/>\n";
    for (const double level : {-limit, 0.0, limit})
        svg += "<text class=\"residual-label\" x=\"" + number(kPlotLeft - 8) + "\" y=\"" + number(y(level) + 4) +
               "\">" + fmt::format("{:g}", level) + "</text>\n";
    svg += "<text class=\"axis-title\" text-anchor=\"middle\" font-size=\"12\" transform=\"rotate(-90 18 " +
           number((kResidualTop + kResidualBottom) / 2) + ")\" x=\"18\" y=\"" +
           number((kResidualTop + kResidualBottom) / 2) + "\">Residual (σ)</text>\n";
    // Without a model the residuals are all 0, and a flat line would look like a perfect fit, so
    // the panel stays empty.
    if (!p.model.empty()) writeCurve(svg, "residual", "stroke=\"#000\" stroke-width=\"0.8\"", a, shown, p.energyEv, r, y);
    svg += "</g>\n";
}

// The curves' key, after the elements' legend on the same row.
void writeCurveKey(std::string& svg, const SpectrumPlot& p, double x0, double y) {
    struct Key {
        const char* name;
        const char* style;
        bool shown;
    };
    // The same sign test picks the grey colour and the dashes of the sticks.
    bool artefacts = std::any_of(p.markers.begin(), p.markers.end(), [](const SpectrumMarker& m) { return m.element < 0; });
    // These styles repeat those given to the curves in spectrumSvg and to artefact sticks, so a
    // change in one place must be made in the other.
    const Key keys[] = {{"spectrum", "stroke=\"#000\"", true},
                        {"background", "stroke=\"#888\" stroke-dasharray=\"6 3\"", !p.background.empty()},
                        {"model", "stroke=\"#e6550d\"", !p.model.empty()},
                        {"artefact", "stroke=\"#555555\" stroke-dasharray=\"4 3\"", artefacts}};
    svg += "<g class=\"curve-key\" font-size=\"13\">\n";
    double x = x0;
    for (const Key& k : keys) {
        if (!k.shown) continue;
        svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(y + 7) + "\" x2=\"" + number(x + 24) + "\" y2=\"" +
               number(y + 7) + "\" stroke-width=\"2\" " + k.style + "/>\n";
        svg += "<text x=\"" + number(x + 30) + "\" y=\"" + number(y + 12) + "\">" + k.name + "</text>\n";
        // Only entries that are shown advance the position, so a missing one leaves no gap: from
        // 80, the model's key stands at 320 after a background and at 200 without one.
        x += 120;
    }
    svg += "</g>\n";
}

}  // namespace

std::vector<double> axisTicks(double from, double to) {
    std::vector<double> ticks;
    const double span = to - from;
    // The negation also catches NaN; an empty, reversed or infinite range has no ticks.
    if (!(span > 0.0) || !std::isfinite(span)) return ticks;
    // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is not below a tenth of
    // the span. For 0 to 15 the tenth is 1.5, the step 2, and the ticks run from 0 to 14.
    const double rough = span / 10.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // Stands when even 5 times the power is too small: a tenth of 0.987 has power 0.1, and 0.5
    // falls short, so the step is 1.
    double step = 10.0 * power;
    for (const double f : {1.0, 2.0, 5.0})
        if (f * power >= rough) {
            step = f * power;
            break;
        }
    // Whole multiples of the step, computed from their index so that no error accumulates.
    for (long long i = static_cast<long long>(std::ceil(from / step - 1e-9));; ++i) {
        const double t = static_cast<double>(i) * step;
        // The tolerance of a billionth of a step keeps a last tick that rounding has put just
        // above the end.
        if (t > to + step * 1e-9) break;
        ticks.push_back(t);
    }
    return ticks;
}

namespace {

// The length of the well-formed UTF-8 sequence at TEXT[I] of a character XML
// allows (no surrogates, no U+FFFE or U+FFFF, nothing beyond U+10FFFF), or 0.
std::size_t xmlCharacterLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    // Of the control characters below 0x20, XML 1.0 allows only tab, line feed and carriage
    // return.
    if (b < 0x80) return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' ? 1 : 0;
    // The first byte tells the length. C0 and C1 could only begin overlong forms, and F5 and above
    // would pass U+10FFFF, so they are refused here, as is a continuation byte in first place.
    const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // The length test comes before the loop below, so a sequence cut off by the end of the text is
    // not read past it.
    if (length == 0 || i + length > text.size()) return 0;
    // Strips the length bits from the first byte: the mask is 0x1F, 0x0F or 0x07 for two, three or
    // four bytes.
    std::uint32_t code = b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Indexed by length, the smallest code that needs that many bytes. E0 9F BF decodes to 0x7FF,
    // which fits in two bytes, so it is refused as overlong.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

}  // namespace

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = xmlCharacterLength(text, i);
        if (length == 0) {  // a control character or a byte that is not UTF-8: U+FFFD
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a bad byte survives; a
            // three-byte sequence cut to two bytes becomes two replacement characters.
            ++i;
            continue;
        }
        // The first byte is enough to decide: the five special characters are ASCII, and a longer
        // sequence starts above 0x7F. Quotes are replaced too, so the result also fits inside an
        // attribute.
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string markerSvg(const MarkerPlot& p) {
    constexpr double kBaseline = 420, kTallest = 130;  // the tallest stick's top
    const EnergyAxis axis{kLeft, kRight, p.fromEv, p.toEv};
    std::string svg = documentStart(480);
    writeLegend(svg, p.legend, kLeft, 20);
    writeEnergyAxis(svg, axis, kBaseline);
    // Starting at 1 avoids dividing by zero when every intensity is 0.
    int strongest = 1;
    for (const Marker& m : p.markers) strongest = std::max(strongest, m.intensity);
    svg += "<g class=\"markers\" stroke-width=\"2\" font-size=\"10\">\n";
    for (const Marker& m : p.markers) {
        // The strongest marker reaches 130 and the others are in proportion: 500 out of 1000 gives
        // 420 - 290 * 0.5 = 275.
        const double top = kBaseline - (kBaseline - kTallest) * m.intensity / strongest;
        writeStick(svg, std::to_string(m.energyEv), axis.x(m.energyEv), kBaseline, top, colourOf(m.element), m.label,
                   false);
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

std::string spectrumSvg(const SpectrumPlot& p) {
    const EnergyAxis axis{kPlotLeft, kPlotRight, p.fromEv, p.toEv};
    // Indices rather than copies, so that one list selects the same channels from energies,
    // counts, background, model and residuals.
    std::vector<std::size_t> shown;  // the channels inside the energy range
    for (std::size_t i = 0; i < p.counts.size() && i < p.energyEv.size(); ++i)
        if (p.energyEv[i] >= p.fromEv && p.energyEv[i] <= p.toEv) shown.push_back(i);
    const CountScale scale = countScale(p, shown);
    const auto y = [&scale](double counts) { return scale.y(counts); };

    std::string svg = documentStart(kSpectrumHeight);
    svg += "<text class=\"title\" x=\"" + number(kPlotLeft) + "\" y=\"24\" font-size=\"15\">" + xmlEscaped(p.title) +
           "</text>\n";
    writeLegend(svg, p.legend, kPlotLeft, 36);
    writeCurveKey(svg, p, kPlotLeft, 60);
    svg += "<rect x=\"" + number(kPlotLeft) + "\" y=\"" + number(kMainTop) + "\" width=\"" +
           number(kPlotRight - kPlotLeft) + "\" height=\"" + number(kMainBottom - kMainTop) +
           "\" fill=\"none\" stroke=\"#000\"/>\n";
    writeCountAxis(svg, scale);

    // The sticks are written before the curves, so the spectrum and the model stay visible on top
    // of them.
    svg += "<g class=\"markers\" stroke-width=\"1.5\" font-size=\"10\">\n";
    for (const SpectrumMarker& m : p.markers) {
        // The axis does not clamp, so a marker outside the range would be drawn in the margins.
        if (m.energyEv < p.fromEv || m.energyEv > p.toEv) continue;
        writeStick(svg, fmt::format("{:.0f}", m.energyEv), axis.x(m.energyEv), kMainBottom, y(m.heightCounts),
                   colourOf(m.element), m.label, m.element < 0);
    }
    svg += "</g>\n";
    if (!p.background.empty())
        writeCurve(svg, "background", "stroke=\"#888\" stroke-width=\"1.2\" stroke-dasharray=\"6 3\"", axis, shown,
                   p.energyEv, p.background, y);
    writeCurve(svg, "spectrum", "stroke=\"#000\" stroke-width=\"1\"", axis, shown, p.energyEv, p.counts, y);
    if (!p.model.empty())
        writeCurve(svg, "model", "stroke=\"#e6550d\" stroke-width=\"1.2\"", axis, shown, p.energyEv, p.model, y);

    writeResidual(svg, p, axis, shown);
    // A single energy axis below the residual panel serves both panels, since they share their
    // left and right edges.
    writeEnergyAxis(svg, axis, kResidualBottom);
    svg += "</svg>\n";
    return svg;
}

}  // namespace velmarin_app

// svg_markers_test.cpp - axis ticks and the marker plot's structure. The
// rendered picture is checked by the tool's process test with rsvg-convert.
#include "svg_markers.h"

#include <gtest/gtest.h>

#include <regex>

using namespace velmarin_app;

TEST(AxisTicks, NiceStepsInsideTheRange) {
    struct Case {
        double from, to;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {0, 20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
        {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0.5, 7.3, {1, 2, 3, 4, 5, 6, 7}},        // ends off the step are left out
        {6, 8, {6, 6.2, 6.4, 6.6, 6.8, 7, 7.2, 7.4, 7.6, 7.8, 8}},
        {0, 40, {0, 5, 10, 15, 20, 25, 30, 35, 40}},
        {3, 3, {}},                                // an empty range has no axis
    };
    for (const Case& c : cases) {
        const std::vector<double> got = axisTicks(c.from, c.to);
        ASSERT_EQ(got.size(), c.ticks.size()) << c.from << ".." << c.to;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.ticks[i], 1e-12);
    }
}

TEST(MarkerSvg, OneStickPerLineAlongTheAxis) {
    MarkerPlot plot;
    plot.legend = {"Fe", "A&B"};
    plot.fromEv = 0;
    plot.toEv = 10000;
    plot.markers = {{0, "Fe Ka", 6398, 1000}, {0, "Fe Kb1", 7057, 128}, {1, "A&B <x>", 2000, 500}};
    const std::string svg = markerSvg(plot);

    const std::regex stick("<line class=\"marker\" data-energy-ev=\"(\\d+)\" x1=\"([0-9.]+)\" y1=\"([0-9.]+)\" "
                           "x2=\"[0-9.]+\" y2=\"([0-9.]+)\" stroke=\"(#[0-9a-f]{6})\"");
    std::vector<std::smatch> sticks;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), stick); it != std::sregex_iterator(); ++it)
        sticks.push_back(*it);
    ASSERT_EQ(sticks.size(), 3u);
    const auto x = [&](int i) { return std::stod(sticks[static_cast<std::size_t>(i)][2]); };
    const auto height = [&](int i) {
        return std::stod(sticks[static_cast<std::size_t>(i)][3]) - std::stod(sticks[static_cast<std::size_t>(i)][4]);
    };
    EXPECT_LT(x(2), x(0));  // 2.0 keV left of 6.398 keV
    EXPECT_LT(x(0), x(1));
    EXPECT_NEAR(height(1) / height(0), 0.128, 1e-3);  // heights follow intensity
    EXPECT_NEAR(height(2) / height(0), 0.5, 1e-3);
    EXPECT_EQ(sticks[0][5], sticks[1][5]);  // one colour per element
    EXPECT_NE(sticks[0][5], sticks[2][5]);

    EXPECT_NE(svg.find(">A&amp;B &lt;x&gt;</text>"), std::string::npos);  // labels are escaped
    EXPECT_NE(svg.find(">A&amp;B</text>"), std::string::npos);            // so is the legend
    EXPECT_EQ(svg.find("A&B"), std::string::npos);
    EXPECT_NE(svg.find(">Energy (keV)</text>"), std::string::npos);
}

namespace {
// The "x,y" points of the polyline of class CLS.
std::vector<std::pair<double, double>> curve(const std::string& svg, const std::string& cls) {
    const std::regex line("<polyline class=\"" + cls + "\"[^>]* points=\"([^\"]*)\"");
    std::smatch m;
    if (!std::regex_search(svg, m, line)) return {};
    std::vector<std::pair<double, double>> points;
    const std::regex point("(-?[0-9.]+),(-?[0-9.]+)");
    const std::string text = m[1];
    for (auto it = std::sregex_iterator(text.begin(), text.end(), point); it != std::sregex_iterator(); ++it)
        points.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return points;
}
}  // namespace

TEST(SpectrumSvg, CurvesResidualAndMarkers) {
    SpectrumPlot plot;
    plot.title = "a<b> & c";
    plot.energyEv = {0, 1000, 2000, 3000, 4000};
    plot.counts = {10, 400, 100, 25, 0};
    plot.background = {10, 20, 20, 20, 0};
    plot.model = {10, 300, 100, 36, 0};  // the fit misses counts at 1 keV, overshoots at 3 keV
    plot.legend = {"Fe"};
    plot.markers = {{0, "Fe La1", 1000, 300}, {-1, "Si-ESC Fe Ka", 3000, 30}, {0, "", 9000, 50}};
    plot.fromEv = 0;
    plot.toEv = 3500;  // the last channel lies outside
    const std::string svg = spectrumSvg(plot);

    const auto counts = curve(svg, "spectrum"), model = curve(svg, "model"), residual = curve(svg, "residual");
    ASSERT_EQ(counts.size(), 4u);
    ASSERT_EQ(residual.size(), 4u);
    EXPECT_EQ(curve(svg, "background").size(), 4u);
    EXPECT_LT(counts[1].second, model[1].second);  // more counts: higher up (smaller y)
    EXPECT_LT(residual[1].second, residual[0].second);  // (400 - 300) / sqrt(300) above the zero line
    EXPECT_GT(residual[3].second, residual[0].second);  // (25 - 36) / 6 below it
    EXPECT_DOUBLE_EQ(residual[0].second, residual[2].second);  // where the model fits, zero

    // One stick per marker inside the range; an artefact in grey and dashed.
    EXPECT_NE(svg.find("data-energy-ev=\"1000\""), std::string::npos);
    EXPECT_NE(svg.find("data-energy-ev=\"3000\""), std::string::npos);
    EXPECT_EQ(svg.find("data-energy-ev=\"9000\""), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#555555\" stroke-dasharray=\"4 3\"/>"), std::string::npos);
    EXPECT_NE(svg.find(">Si-ESC Fe Ka</text>"), std::string::npos);
    EXPECT_NE(svg.find(">a&lt;b&gt; &amp; c</text>"), std::string::npos);

    // A logarithmic axis: ten times the counts one step up, the ticks decades.
    plot.logScale = true;
    const std::string logSvg = spectrumSvg(plot);
    const auto logCounts = curve(logSvg, "spectrum");
    ASSERT_EQ(logCounts.size(), 4u);
    EXPECT_GT(logCounts[0].second, logCounts[2].second);
    EXPECT_NE(logSvg.find(">1000</text>"), std::string::npos);
    EXPECT_EQ(logSvg.find(">200</text>"), std::string::npos);
}

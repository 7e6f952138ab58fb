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

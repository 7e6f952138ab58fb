// physics_heinrich_test.cpp - the matrix correction against Heinrich's compilation of measured k-ratios
// of binaries (tests/fixtures/kratios/): computed over measured k, per line family and overall.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmarin/physics.h"

namespace vp = velmarin::physics;

namespace {

struct Spread {
    std::vector<double> ratios;
    double mean() const {
        double s = 0.0;
        for (double r : ratios) s += r;
        return s / static_cast<double>(ratios.size());
    }
    double sd() const {  // relative spread: the standard deviation of computed / measured
        const double m = mean();
        double s = 0.0;
        for (double r : ratios) s += (r - m) * (r - m);
        return std::sqrt(s / static_cast<double>(ratios.size() - 1));
    }
    static double middle(std::vector<double> v) {
        const std::size_t n = v.size() / 2;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
        return v[n];
    }
    double median() const { return middle(ratios); }
    // The spread without the few rows far off: 1.4826 x the median absolute deviation (the standard
    // deviation where the ratios are normal).
    double robustSd() const {
        const double m = median();
        std::vector<double> d;
        for (double r : ratios) d.push_back(std::fabs(r - m));
        return 1.4826 * middle(d);
    }
};

// The file's line codes: Ka 1, Kb 2, La1 3, Lb1 4, Ma1 8, Mb1 9.
const char* lineName(int code) {
    switch (code) {
        case 1: return "Ka";
        case 2: return "Kb";
        case 3: return "La1";
        case 4: return "Lb1";
        case 8: return "Ma1";
        case 9: return "Mb";
        default: return nullptr;
    }
}

}  // namespace

// Every row but those the file's header marks as in error (items 857 to 860, a factor 0.1) and one
// whose mass fraction is not one (item 861, 5.65).
// Reported per family: the number of rows, the mean of computed / measured and its relative spread.
// XPP's published spread on Pouchou and Pichoir's own binaries is about 1.8-1.9 %; on this table the
// model reaches that for the M lines only, and its mean is within 0.001 of 1. Al K-alpha in Fe (one row
// at "2 kV" among them), B K-alpha (190 rows, now as often computed low as high) and the L lines of the
// 4d metals in W, Ta and U carry most of the spread: the attenuation coefficients of soft lines in
// heavy matrices differ by 10-50 % between tables, and series of the same pair disagree. The bounds
// below record the present accuracy so that a fault in the model shows; docs/quantification.md has
// the table and tools/heinrich_breakdown.py the breakdown by source, line, absorber and attenuation table.
TEST(PhysicsHeinrich, ComputedOverMeasuredKRatios) {
    std::ifstream in(VELMARIN_KRATIOS_DIR "/heinrich1995.csv");
    ASSERT_TRUE(in) << "tests/fixtures/kratios/heinrich1995.csv";
    std::map<std::string, Spread> family, source, pair, withoutContinuum, withoutFaults;
    Spread all, withoutBoron;
    // Rows the file does not mark but that cannot be right as given; kept in every figure the bounds
    // below hold, and reported apart: item 328 (Al K-alpha in Fe, 10 % Al, 75 degrees) at "2 kV"
    // between its series' 15 and 25 kV rows with its k between theirs, and items 98-100 (B in Co) and
    // 119-121 (B in Ni), the same mass fraction, beams and k-ratios for two different metals.
    const std::set<int> dataFaults{98, 99, 100, 119, 120, 121, 328};
    int faultsSeen = 0;
    // Rows where neither absorption nor fluorescence (characteristic or by the continuum) enters
    // much, so that the atomic-number part of the correction stands alone, and rows where absorption
    // dominates (the line leaves less than 80 % as much of the unknown as of the standard).
    Spread unabsorbed, absorbed;
    int rows = 0, skipped = 0, impossible = 0;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) continue;  // header, comments
        std::stringstream s(text);
        std::string f[10];
        for (std::string& v : f) std::getline(s, v, ',');
        const int item = std::stoi(f[0]);
        ++rows;
        if (item >= 857 && item <= 860) {
            ++skipped;
            continue;
        }
        const char* name = lineName(std::stoi(f[1]));
        ASSERT_NE(name, nullptr) << "item " << item;
        const int z1 = std::stoi(f[2]), z2 = std::stoi(f[3]);
        const double c1 = std::stod(f[4]), measured = std::stod(f[8]);
        if (!(c1 > 0.0 && c1 <= 1.0)) {  // item 861 gives 5.65: not a mass fraction
            ++impossible;
            continue;
        }
        vp::Conditions c;
        c.beamEv = std::stod(f[5]);
        c.takeoffDeg = std::stod(f[7]);
        const vp::XrayLine line = vp::findLine(z1, name);
        const vp::Zaf zaf = vp::zafCorrection({{z1, c1}, {z2, 1.0 - c1}}, line, c, {}, c);
        const double r = zaf.k / measured;
        ASSERT_TRUE(std::isfinite(r) && r > 0.0) << "item " << item;
        family[std::string(1, "KLM"[line.family])].ratios.push_back(r);
        source["source " + f[9]].ratios.push_back(r);
        pair[line.label() + " in " + vp::elementSymbol(z2)].ratios.push_back(r);
        all.ratios.push_back(r);
        if (z1 != 5) withoutBoron.ratios.push_back(r);
        if (dataFaults.count(item)) {
            ++faultsSeen;
        } else {
            withoutFaults[std::string(1, "KLM"[line.family])].ratios.push_back(r);
            withoutFaults["all"].ratios.push_back(r);
        }
        c.continuumFluorescence = false;
        const double plain = vp::kRatio({{z1, c1}, {z2, 1.0 - c1}}, line, c) / measured;
        withoutContinuum[std::string(1, "KLM"[line.family])].ratios.push_back(plain);
        withoutContinuum["all"].ratios.push_back(plain);
        if (std::fabs(zaf.a - 1.0) < 0.03 && zaf.f < 1.005) unabsorbed.ratios.push_back(r);
        if (zaf.a < 0.8) absorbed.ratios.push_back(r);
    }
    EXPECT_EQ(rows, 1825);
    EXPECT_EQ(skipped, 4);
    EXPECT_EQ(impossible, 1);
    EXPECT_EQ(faultsSeen, 7);
    auto report = [](const char* what, const Spread& s) {
        std::printf("  %-18s rows %4zu  mean %.4f  spread %5.2f %%  median %.4f  robust spread %.2f %%\n", what,
                    s.ratios.size(), s.mean(), 100.0 * s.sd(), s.median(), 100.0 * s.robustSd());
    };
    std::printf("Heinrich 1995, computed / measured k-ratio:\n");
    for (const auto& [f, s] : family) report((f + " lines").c_str(), s);
    report("all", all);
    report("all but B K-alpha", withoutBoron);
    report("A, F near 1", unabsorbed);
    report("A below 0.8", absorbed);
    std::printf("without the 7 rows in error that the file does not mark (items 98-100, 119-121, 328):\n");
    for (const auto& [f, s] : withoutFaults) report((f == "all" ? f : f + " lines").c_str(), s);
    std::printf("without the continuum's fluorescence:\n");
    for (const auto& [f, s] : withoutContinuum) report((f == "all" ? f : f + " lines").c_str(), s);
    // Where the spread comes from: each group's share of the squared deviations from the overall mean.
    const double mean = all.mean();
    auto squares = [mean](const Spread& s) {
        double q = 0.0;
        for (double r : s.ratios) q += (r - mean) * (r - mean);
        return q;
    };
    const double total = squares(all);
    auto ranked = [&](const std::map<std::string, Spread>& groups, std::size_t top) {
        std::vector<std::pair<double, const std::string*>> order;
        for (const auto& [name, s] : groups) order.push_back({squares(s), &name});
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < std::min(top, order.size()); ++i) {
            const Spread& s = groups.at(*order[i].second);
            std::printf("  %-18s rows %4zu  share %5.1f %%  mean %.4f  spread %5.2f %%\n", order[i].second->c_str(),
                        s.ratios.size(), 100.0 * order[i].first / total, s.mean(), s.ratios.size() > 1 ? 100.0 * s.sd() : 0.0);
        }
    };
    std::printf("Share of the squared deviations, per source:\n");
    ranked(source, source.size());
    std::printf("and the pairs with the largest shares:\n");
    ranked(pair, 10);
    // The mean and spread follow a few series and rows far off (B K-alpha in Nd and U, soft lines under
    // strong absorption, a row at "2 kV"); the median and the robust spread follow the bulk of the
    // table, where a fault of the model shows first.
    struct Bound {
        const char* family;
        double meanOff, spread, robust;
    };
    for (const Bound& b : {Bound{"K", 0.005, 0.085, 0.032}, Bound{"L", 0.007, 0.047, 0.025}, Bound{"M", 0.005, 0.017, 0.013}}) {
        SCOPED_TRACE(b.family);
        const Spread& s = family.at(b.family);
        EXPECT_NEAR(s.mean(), 1.0, b.meanOff);
        EXPECT_LT(s.sd(), b.spread);
        EXPECT_NEAR(s.median(), 1.0, 0.007);
        EXPECT_LT(s.robustSd(), b.robust);
    }
    EXPECT_NEAR(all.mean(), 1.0, 0.005);
    EXPECT_LT(all.sd(), 0.07);
    EXPECT_NEAR(all.median(), 1.0, 0.005);
    EXPECT_LT(all.robustSd(), 0.027);
    // Without absorption the model meets the table within its scatter: a fault in the stopping power,
    // the backscatter factor or the ionization shows here first. Under strong absorption the soft
    // lines' attenuation coefficients leave the computed k-ratios spread both ways by several per
    // cent (the notes break it down); the bounds keep that from growing.
    EXPECT_NEAR(unabsorbed.median(), 1.0, 0.005);
    EXPECT_LT(unabsorbed.robustSd(), 0.018);
    EXPECT_NEAR(absorbed.median(), 1.0, 0.015);
    EXPECT_LT(absorbed.robustSd(), 0.085);
}

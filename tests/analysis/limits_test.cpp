// limits_test.cpp - identify() within the limits of velmarin/limits.h: what
// it refuses, what it takes without undefined behaviour (the clang UBSan
// build runs these rows), negative counts, and the SNIP background on
// channels far narrower than the resolution, where it runs on merged channels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/limits.h"

using namespace velmarin::analysis;

namespace {

Spectrum flat(std::size_t channels, double evPerChannel, double counts = 100.0) {
    Spectrum s;
    s.counts.assign(channels, counts);
    s.evPerChannel = evPerChannel;
    s.beamEv = 20000.0;
    return s;
}

}  // namespace

TEST(IdentifyLimits, RefusesWhatIsBeyondTheLimitsAndTakesTheRest) {
    struct Case {
        const char* why;
        Spectrum spectrum;
        IdentifyOptions options;
        const char* refusal;  // nullptr: identified (with no elements: these spectra are flat)
    };
    Spectrum huge = flat(1024, 10.0);
    huge.counts[500] = 1e50;
    Spectrum emptySubnormal = flat(0, 1e-310);
    IdentifyOptions lowCutoff;
    lowCutoff.lowCutoffEv = 1e300;
    IdentifyOptions mega;
    mega.beamEv = 2e6;
    IdentifyOptions noLines;
    noLines.exclude = {96, 97, 98, 99};
    noLines.support = {99};
    IdentifyOptions notAnElement;
    notAnElement.exclude = {100};
    const Case cases[] = {
        {"more channels than accepted", flat(limits::kMaxChannels + 1, 10.0), {}, "65537 channels are more than"},
        {"0.001 eV channels", flat(4096, 0.001), {}, "the channel width 0.001 eV is below the 0.5 eV accepted"},
        {"a channel of 1e50 counts", huge, {}, "channel 500: counts 1e+50 lie beyond"},
        {"a beam of 2 MV", flat(1024, 10.0), mega, "the beam energy 2000 kV is above the 1000 kV accepted"},
        {"Z 100", flat(1024, 10.0), notAnElement, "element 100 is not an element (Z 1 to 99)"},
        {"an empty spectrum of subnormal width", emptySubnormal, {}, nullptr},
        {"a low cut-off of 1e300 eV", flat(1024, 10.0), lowCutoff, nullptr},
        {"elements without lines (Cm to Es)", flat(1024, 10.0), noLines, nullptr},
        {"the largest spectrum at the narrowest channels", flat(limits::kMaxChannels, limits::kMinEvPerChannel), {},
         nullptr},
    };
    for (const Case& c : cases) {
        try {
            const Identification r = identify(c.spectrum, c.options);
            EXPECT_EQ(c.refusal, nullptr) << c.why << ": not refused";
            EXPECT_TRUE(r.elements.empty()) << c.why;
            EXPECT_EQ(r.counts.size(), c.spectrum.size()) << c.why;
        } catch (const AnalysisError& e) {
            ASSERT_NE(c.refusal, nullptr) << c.why << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.why << ": " << e.what();
        }
    }
}

TEST(IdentifyLimits, NegativeCountsAreKeptAndTakenAsZero) {
    Spectrum s = flat(2048, 10.0);
    for (std::size_t i = 0; i < s.size(); ++i)
        s.counts[i] = 200.0 + 5e4 * std::exp(-0.5 * std::pow((static_cast<double>(i) * 10.0 - 6400.0) / 60.0, 2));
    Spectrum zeroed = s;
    s.counts[1500] = -7.0;
    s.counts[1501] = -0.5;
    zeroed.counts[1500] = zeroed.counts[1501] = 0.0;
    const Identification r = identify(s), z = identify(zeroed);
    EXPECT_EQ(s.negativeChannels(), 2u);
    EXPECT_EQ(r.negativeChannels, 2u);
    EXPECT_EQ(r.counts[1500], -7.0);
    EXPECT_EQ(r.model, z.model);
    EXPECT_EQ(r.background, z.background);
}

// Channels of 0.5 eV under a 130 eV resolution: windows of hundreds of
// channels, where SNIP runs on merged channels. Its background still follows
// the continuum, under the peak and beside it.
TEST(SnipBackground, OnNarrowChannelsFollowsTheContinuum) {
    const std::size_t n = 20000;
    std::vector<double> counts(n), halfWidths(n, 400.0);
    const auto continuum = [](double x) { return 1000.0 * std::exp(-x / 8000.0); };
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        counts[i] = continuum(x) + 2e4 * std::exp(-0.5 * std::pow((x - 9000.0) / 110.0, 2));
    }
    const std::vector<double> background = snipBackground(counts, halfWidths);
    for (std::size_t i = 1000; i + 1000 < n; i += 499)
        EXPECT_NEAR(background[i], continuum(static_cast<double>(i)), 0.03 * continuum(static_cast<double>(i)))
            << "channel " << i;
    EXPECT_NEAR(background[9000], continuum(9000.0), 0.03 * continuum(9000.0));
}

// pulsepair_view_test.cpp - which table the lookup gives for which values, as
// the tool finds it through the host's queries on small pulse-pair files.
#include "pulsepair_view.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Velmarin.h"

using namespace velmarin_app;

namespace {
class PulsePairView : public ::testing::Test {
protected:
    void TearDown() override { CVelmarin::ReleaseInstance(); }
    CVelmarin& load(const std::string& file) {
        CVelmarin& v = *CVelmarin::Instance();
        EXPECT_TRUE(v.readPulsePairDataFile((std::string(VELMARIN_CLI_FIXTURES) + "/" + file).c_str()));
        return v;
    }
};
}  // namespace

TEST_F(PulsePairView, DescendingThresholdsSplitTheValues) {
    CVelmarin& v = load("pulse_pairs.csv");
    for (const int set : {0, 1}) {  // board type 1 copies the first set into the second
        const SetView view = viewSet(v, set);
        EXPECT_EQ(view.crossovers, 2);
        EXPECT_EQ(view.pointsKeV, (std::vector<double>{1.5, 4.0}));
        EXPECT_EQ(view.size, 3);
        ASSERT_EQ(view.ranges.size(), 2u);
        EXPECT_EQ(view.ranges[0].index, 0);
        EXPECT_EQ(view.ranges[0].fromValue, 50000);
        EXPECT_FALSE(view.ranges[0].belowValue);
        EXPECT_DOUBLE_EQ(view.ranges[0].table->values[1][0], 0.90);  // row 0, column 1
        EXPECT_EQ(view.ranges[1].index, 1);
        EXPECT_EQ(view.ranges[1].fromValue, 0);
        EXPECT_EQ(view.ranges[1].belowValue, 50000);
    }
    EXPECT_EQ(bestTableIndex(v, 60000, 0), 0);
    EXPECT_EQ(bestTableIndex(v, 49999.5, 0), 1);
    EXPECT_EQ(bestTableIndex(v, -1, 0), std::nullopt);
}

TEST_F(PulsePairView, AnEarlierLowThresholdShadowsALaterTable) {
    const SetView view = viewSet(load("pulse_pairs_shadowed.csv"), 0);
    ASSERT_EQ(view.ranges.size(), 1u);  // the 50000 table can never be selected
    EXPECT_EQ(view.ranges[0].index, 0);
    EXPECT_EQ(view.ranges[0].fromValue, 0);
    EXPECT_EQ(view.size, 2);
}

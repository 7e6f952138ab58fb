// selection_seam_test.cpp - the borders of the acceptance test, over images
// whose edges and names a test has changed: a beam exactly at 1.02 times an
// edge, an excitation energy exactly at 2^-52, and a line of the O shell.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Velmarin.h"
#include "catalogue_helpers.h"
#include "core/image_format.h"
#include "platform/seam.h"
#include "test_support.h"

namespace img = velmarin::image;

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr int kIron = 26;

class SelectionBorders : public ::testing::Test {
protected:
    void TearDown() override {
        CVelmarin::ReleaseInstance();
        velmarin::seam::setImage(nullptr, 0);
    }
    // The delivered image with iron's K edge replaced.
    CVelmarin& withIronKEdge(double keV) {
        image_ = velmarin::test::builtImage();
        std::memcpy(&image_[img::edgeOffset(recordsInImage()) + (kIron - 1) * img::kEdgesPerElement * 8], &keV, sizeof keV);
        return install();
    }
    // The delivered image with the name of one code of the first table replaced.
    CVelmarin& withName(int code, const char* name) {
        image_ = velmarin::test::builtImage();
        char field[img::kNameWidth] = {};
        std::strncpy(field, name, sizeof field - 1);
        std::memcpy(&image_[img::kLineNamesOffset + code * img::kNameWidth], field, sizeof field);
        return install();
    }

private:
    std::size_t recordsInImage() const { return static_cast<std::size_t>(velmarin::test::recordsInImage(image_)); }
    CVelmarin& install() {
        velmarin::seam::setImage(image_.data(), image_.size());
        CVelmarin::ReleaseInstance();
        return *CVelmarin::Instance();
    }
    std::vector<unsigned char> image_;
};

int ironKLines(const CVelmarin& v, int beam) {
    ELEMENT_LINE lines[img::kOutputRecords];
    const int n = v.getLines(kIron, 0, 10000, beam, false, lines);
    int k = 0;
    for (int i = 0; i < n; ++i) k += lines[i].shell == 0;
    return k;
}

TEST_F(SelectionBorders, BeamEqualToTheMarginPasses) {
    // 5 keV: 1.02 x 5000 eV is 5100 exactly in double arithmetic.
    ASSERT_EQ(1.02 * (5.0 * 1000.0), 5100.0);
    const CVelmarin& v = withIronKEdge(5.0);
    EXPECT_EQ(ironKLines(v, 5100), 2);
    EXPECT_EQ(ironKLines(v, 5099), 0);
}

TEST_F(SelectionBorders, ExcitationEnergyAtMachineEpsilonPasses) {
    // An edge in keV whose value in eV is 2^-52 exactly, and the next one below.
    double atEpsilon = kEpsilon / 1000.0;
    for (int step = 0; step < 8 && atEpsilon * 1000.0 != kEpsilon; ++step)
        atEpsilon = std::nextafter(atEpsilon, atEpsilon * 1000.0 < kEpsilon ? 1.0 : 0.0);
    ASSERT_EQ(atEpsilon * 1000.0, kEpsilon);
    const double below = std::nextafter(atEpsilon, 0.0);
    ASSERT_LT(below * 1000.0, kEpsilon);

    const struct { double keV; int kLines; const char* why; } cases[] = {
        {atEpsilon, 2, "equal to 2^-52: excitable"},
        {below, 0, "positive but below 2^-52: not excitable"},
        {0.0, 0, "no edge"},
        {-1.0, 0, "negative"},
    };
    for (const auto& c : cases) EXPECT_EQ(ironKLines(withIronKEdge(c.keV), INT_MAX), c.kLines) << c.why;
}

TEST_F(SelectionBorders, OShellLineIsListedButHasNoPeakIdSlot) {
    // Code 75 renamed to an O line; uranium's O value is 0.102 keV.
    CVelmarin& v = withName(75, "O4-N6");
    ELEMENT_LINE line = velmarin::test::elementLine("O4-N6", 75, 300, 7);
    v.addVelmarinLine(92, line);

    ELEMENT_LINE lines[img::kOutputRecords];
    ASSERT_EQ(v.getLines(92, 200, 400, INT_MAX, false, lines), 1);
    EXPECT_STREQ(lines[0].name, "O4-N6");
    EXPECT_EQ(lines[0].shell, 4);
    EXPECT_EQ(v.getLines(92, 200, 400, INT_MAX, true, lines), 0) << "the K-L-M flag leaves O out";
    v.getPeakIDLines(92, 200, 400, INT_MAX, lines);
    EXPECT_TRUE(velmarin::test::isZero(lines[75])) << "the peak-ID table has no O excitation energy";
}

// An image may hold edges no element has: the K window of getLineEnergy
// then saturates instead of converting an out-of-range double to int.
TEST_F(SelectionBorders, AbsurdEdgesGiveNoLineEnergy) {
    for (double keV : {1e300, -1e300, static_cast<double>(NAN), 3e6}) {
        CVelmarin& v = withIronKEdge(keV);
        EXPECT_EQ(v.getLineEnergy(kIron, "Ka"), 0.0) << keV;
    }
}

}  // namespace

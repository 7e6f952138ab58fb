// line_energy_window_overflow_seam_test.cpp - regression cases for the fault
// the image fuzz target found: getLineEnergy converted 110 % of a shell's
// excitation energy to int without a range check, undefined behaviour for an
// image whose edge energies lie beyond the int range of eV (huge, infinite or
// not a number). The window's top now saturates at the ends of the int range,
// and a value that is not a number gives an empty window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "platform/seam.h"
#include "seam_image_test.h"
#include "test_support.h"

namespace img = velmarin::image;

namespace {

constexpr int kIron = 26;
constexpr std::size_t kIronKaRecord = 76;  // iron's first record, "Ka"

using velmarin::test::recordsInImage;

// The delivered image with iron's K edge and the energy of its "Ka" line replaced.
std::vector<unsigned char> ironWith(double kEdgeKeV, std::int32_t kaEnergy) {
    std::vector<unsigned char> image = velmarin::test::builtImage();
    const std::size_t n = static_cast<std::size_t>(recordsInImage(image));
    std::memcpy(&image[img::edgeOffset(n) + (kIron - 1) * img::kEdgesPerElement * 8], &kEdgeKeV, 8);
    std::memcpy(&image[img::kLinesOffset + kIronKaRecord * img::kRecordSize], &kaEnergy, 4);
    return image;
}

using LineEnergyWindowOverflow = velmarin::test::SeamImageTest;

TEST_F(LineEnergyWindowOverflow, WindowTopSaturatesAtTheEndsOfTheIntRange) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double kEdgeKeV;
        std::int32_t kaEnergy;
        double expectedKeV;
        const char* why;
    } cases[] = {
        // 2.0e6 keV still lets the largest beam excite the shell (1.02 x 2.0e9 eV
        // < 2^31), while 110 % of it, 2.2e9 eV, lies beyond the int range: the
        // window becomes 2^30 .. 2^31 - 1 and holds the line.
        {2.0e6, 1500000000, 1500000.0, "window top beyond INT_MAX, shell still excited"},
        {2.0e6, 1000000000, 0.0, "the line lies below the saturated window"},
        {1e300, 1500000000, 0.0, "huge edge: no beam excites the shell"},
        {kInf, 1500000000, 0.0, "infinite edge"},
        {-1e300, 6398, 0.0, "huge negative edge"},
        {-kInf, 6398, 0.0, "negative infinite edge"},
        {std::nan(""), 6398, 0.0, "edge that is not a number"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> image = ironWith(c.kEdgeKeV, c.kaEnergy);
        install(image);
        CVelmarin* v = CVelmarin::Instance();
        EXPECT_EQ(v->getLineEnergy(kIron, "Ka"), c.expectedKeV) << c.why;
        EXPECT_EQ(v->getLineEnergy(kIron, 0), c.expectedKeV) << c.why;
        CVelmarin::ReleaseInstance();
    }
}

}  // namespace

// seam_image_test.h - a fixture for the suites of the test build that hand the
// library an image of their own: no pulse-pair file, and after each test the
// singleton released and no image installed.
#ifndef VELMARIN_TEST_SEAM_IMAGE_TEST_H
#define VELMARIN_TEST_SEAM_IMAGE_TEST_H

#include <gtest/gtest.h>

#include <vector>

#include "Velmarin.h"
#include "platform/seam.h"

namespace velmarin::test {

class SeamImageTest : public ::testing::Test {
protected:
    void SetUp() override { velmarin::seam::setModulePath(nullptr); }
    void TearDown() override {
        CVelmarin::ReleaseInstance();
        velmarin::seam::setImage(nullptr, 0);
    }
    // The image the next object is built from; it must outlive the object.
    static void install(const std::vector<unsigned char>& image) { velmarin::seam::setImage(image.data(), image.size()); }
};

}  // namespace velmarin::test

#endif

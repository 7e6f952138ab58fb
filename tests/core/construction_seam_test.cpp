// construction_seam_test.cpp - building the object from images the test
// controls: complete ones, missing ones, short ones and broken indexes; and
// the process notifications.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/internals.h"
#include "core/module.h"
#include "platform/seam.h"
#include "seam_image_test.h"
#include "test_support.h"

namespace img = velmarin::image;
using velmarin::test::builtImage;

namespace {

using Construction = velmarin::test::SeamImageTest;

using velmarin::test::putInt32;
using velmarin::test::recordsInImage;

// Checks how CVelmarin is built from an image in memory and what the object then holds. Each test
// installs an image first, since the first Instance() call reads it, and then looks at the object
// through its public queries or CVelmarinAccess. Altered images are made from copies of
// builtImage(), with single integers overwritten or bytes cut out, so whatever differs from a good
// build comes from that change.
TEST_F(Construction, CopiesEverySectionOfTheImage) {
    const auto& image = builtImage();
    ASSERT_GE(image.size(), img::kFixedBytes);
    install(image);
    const CVelmarin& v = *CVelmarin::Instance();
    const std::int32_t n = recordsInImage(image);
    EXPECT_EQ(CVelmarinAccess::recordsInUse(v), n);
    // The object keeps room for one record more than the image holds.
    EXPECT_EQ(CVelmarinAccess::capacity(v), n + 1);
    EXPECT_EQ(std::memcmp(CVelmarinAccess::records(v), &image[img::kLinesOffset], img::kRecordSize * n), 0);
    EXPECT_EQ(std::memcmp(v.getLineName(0), &image[0], img::kNameWidth), 0);
    EXPECT_EQ(std::memcmp(v.getLineName(img::kLastLineCode),
                          &image[img::kLineNamesExtOffset + (img::kNamesExt - 1) * img::kNameWidth], img::kNameWidth),
              0);
    constexpr int iron = 26, lastRow = img::kTabulatedElements;
    // Rows start at element 1, so iron is row 25; the 8 is the size of a double in the image.
    EXPECT_EQ(v.getShellEnergykeV(iron, 0), velmarin::test::doubleAt(image, img::edgeOffset(n) + (iron - 1) * img::kEdgesPerElement * 8));
    const double ka = velmarin::test::doubleAt(image, img::principalOffset(n) + (lastRow - 1) * img::kPrincipalPerElement * 8);
    // A 0 in the table means no such line, which the query reports as -1.
    EXPECT_EQ(v.getPrincipleLinekeV(lastRow, 0), ka == 0.0 ? -1.0 : ka);
}

TEST_F(Construction, EmptyCatalogueHasRoomForOneRecord) {
    std::vector<unsigned char> image(builtImage().begin(), builtImage().begin() + img::kLinesOffset);
    for (int z = 1; z <= img::kElements; ++z) {
        putInt32(image, img::lineStartOffset(z), 0);
        putInt32(image, img::lineCountOffset(z), 0);
    }
    // The offsets behind the records depend on their number, so n must come from the full image,
    // not from the one just emptied.
    const std::size_t n = static_cast<std::size_t>(recordsInImage(builtImage()));
    // Joins the part behind the records straight onto the part before them, so the record bytes
    // drop out.
    image.insert(image.end(), builtImage().begin() + img::principalOffset(n), builtImage().begin() + img::imageSize(n));
    ASSERT_EQ(image.size(), 12911u);
    install(image);
    const CVelmarin& v = *CVelmarin::Instance();
    EXPECT_EQ(CVelmarinAccess::recordsInUse(v), 0);
    EXPECT_EQ(CVelmarinAccess::capacity(v), 1);
    // Copying must also work with no records, and the copy must give the same edge.
    EXPECT_EQ(v.getShellEnergykeV(26, 0), CVelmarin(v).getShellEnergykeV(26, 0));
}

// A missing, short or inconsistent image fails like a lack of memory: the
// exception reaches the caller, no instance is published, and a later call
// tries again.
TEST_F(Construction, BrokenImagesAreRefused) {
    const auto& good = builtImage();
    const std::size_t n = static_cast<std::size_t>(recordsInImage(good));
    struct Case {
        const char* what;
        std::vector<unsigned char> image;
        bool missing;
    };
    std::vector<Case> cases;
    cases.push_back({"no resource", {}, true});
    // Besides the empty and tiny images, this cuts where the records begin, one byte before
    // kFixedBytes and one byte before the full size, to catch bounds that are off by one.
    for (std::size_t size : {std::size_t(0), std::size_t(100), img::kLinesOffset, img::kFixedBytes - 1, img::imageSize(n) - 1})
        cases.push_back({"short image", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)), false});
    // Changes one integer in a fresh copy of the good image, so each case can fail for one reason
    // only.
    auto patched = [&](const char* what, std::size_t off, std::int32_t value) {
        std::vector<unsigned char> b(good);
        putInt32(b, off, value);
        cases.push_back({what, b, false});
    };
    patched("einsteinium count beyond the image", img::lineCountOffset(img::kElements), 0x7fffffff);
    patched("negative count", img::lineCountOffset(img::kElements), -1000);
    patched("N + 1 not representable", img::lineStartOffset(img::kElements), 0x7fffffff);
    patched("slices that overlap", img::kLineStartOffset + 4 * 27, 0);
    patched("a start before record 0", img::kLineStartOffset, -1);

    for (const Case& c : cases) {
        if (c.missing)
            velmarin::seam::setImage(nullptr, 0);
        else
            install(c.image);
        EXPECT_THROW(CVelmarin::Instance(), std::bad_alloc) << c.what;
        // A pointer left behind here would let the next Instance() call return the old object
        // instead of reading the next image.
        EXPECT_EQ(CVelmarinAccess::instancePointer(), nullptr) << c.what;
    }
    // After all the failures a good image must still build, with its full number of records.
    install(good);
    ASSERT_NE(CVelmarin::Instance(), nullptr);
    EXPECT_EQ(CVelmarinAccess::recordsInUse(*CVelmarin::Instance()), static_cast<int>(n));
}

TEST_F(Construction, ProcessNotificationsOnlyRecordTheModule) {
    install(builtImage());
    int module = 0;
    // The reasons are the Windows values: 1 process attach, 2 thread attach, 3 thread detach, 0
    // process detach. The address of a local int serves as the module handle.
    EXPECT_EQ(DllMain(&module, 1, nullptr), 1);
    EXPECT_EQ(g_hModule, &module);
    CVelmarin* v = CVelmarin::Instance();
    EXPECT_EQ(DllMain(&module, 2, nullptr), 1);  // thread attach and detach change nothing
    EXPECT_EQ(DllMain(&module, 3, nullptr), 1);
    EXPECT_EQ(g_hModule, &module);
    EXPECT_EQ(DllMain(&module, 0, nullptr), 1);  // detach clears the handle, keeps the object
    EXPECT_EQ(g_hModule, nullptr);
    // The same pointer shows that detach did not cause a rebuild; the name read through it next
    // shows that the data is still there.
    EXPECT_EQ(CVelmarin::Instance(), v);
    EXPECT_STREQ(v->getElementName(26), "Fe");
}

}  // namespace

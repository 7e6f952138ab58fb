// growth_seam_test.cpp - a failed allocation while the line array grows
// leaves the catalogue as it was. Linked statically with the library, so the
// replaced array allocation below also serves the library's own allocations
// (a DLL would keep its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "Velmarin.h"
#include "catalogue_helpers.h"
#include "core/internals.h"
#include "platform/seam.h"
#include "test_support.h"

namespace {
bool g_failNextArrayNew = false;
}

void* operator new[](std::size_t size) {
    if (g_failNextArrayNew) {
        g_failNextArrayNew = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using velmarin::test::CatalogueState;
using velmarin::test::elementLine;
using velmarin::test::slicesContiguous;
using velmarin::test::stateOf;
using A = CVelmarinAccess;

class GrowthFailure : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& image = velmarin::test::builtImage();
        velmarin::seam::setImage(image.data(), image.size());
    }
    void TearDown() override {
        g_failNextArrayNew = false;
        CVelmarin::ReleaseInstance();
        velmarin::seam::setImage(nullptr, 0);
    }
};

TEST_F(GrowthFailure, LeavesTheCatalogueAsItWas) {
    CVelmarin v(*CVelmarin::Instance());
    ELEMENT_LINE line = elementLine("Kb2", 8, 7100, 3);
    v.addVelmarinLine(26, line);  // the spare record is used: the next insertion must grow
    ASSERT_EQ(A::recordsInUse(v), A::capacity(v));
    const CatalogueState before = stateOf(v);
    const LINE_RECORD* records = A::records(v);
    const int capacity = A::capacity(v);

    g_failNextArrayNew = true;
    EXPECT_THROW(v.addVelmarinLine(26, line), std::bad_alloc);
    ASSERT_FALSE(g_failNextArrayNew) << "the insertion made no array allocation";
    EXPECT_TRUE(stateOf(v) == before);
    EXPECT_EQ(A::records(v), records);
    EXPECT_EQ(A::capacity(v), capacity);

    v.addVelmarinLine(26, line);  // with memory available the same insertion works
    EXPECT_EQ(A::lineCount(v, 26), 9);
    EXPECT_GT(A::capacity(v), capacity);
    EXPECT_TRUE(slicesContiguous(v));
}

}  // namespace

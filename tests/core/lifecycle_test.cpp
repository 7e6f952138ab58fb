// lifecycle_test.cpp - the singleton, copies and assignments of the object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/internals.h"

namespace {

namespace img = velmarin::image;

// Records in use must be equal byte for byte between two catalogues.
bool sameCatalogue(const CVelmarin& a, const CVelmarin& b) {
    const int n = CVelmarinAccess::recordsInUse(a);
    return n == CVelmarinAccess::recordsInUse(b) &&
           std::memcmp(CVelmarinAccess::records(a), CVelmarinAccess::records(b), sizeof(LINE_RECORD) * n) == 0;
}

class Lifecycle : public ::testing::Test {
protected:
    void TearDown() override { CVelmarin::ReleaseInstance(); }
};

TEST_F(Lifecycle, InstanceIsCreatedOnceAndRebuiltAfterRelease) {
    CVelmarin* first = CVelmarin::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CVelmarin::Instance(), first);
    EXPECT_EQ(CVelmarinAccess::instancePointer(), first);

    CVelmarin::ReleaseInstance();
    EXPECT_EQ(CVelmarinAccess::instancePointer(), nullptr);
    CVelmarin::ReleaseInstance();  // without an instance: nothing happens
    EXPECT_EQ(CVelmarinAccess::instancePointer(), nullptr);

    CVelmarin* second = CVelmarin::Instance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CVelmarinAccess::hardwareType(*second), 1);
}

// Sixteen threads make the first call at the same moment, many times over:
// each gets the one object (an extra one would also be a leak, which the
// sanitizer builds report), and its answers are those of any object.
TEST_F(Lifecycle, ConcurrentFirstCallsGiveOneObject) {
    constexpr int kThreads = 16, kTrials = 25;
    for (int trial = 0; trial < kTrials; ++trial) {
        CVelmarin::ReleaseInstance();
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<CVelmarin*> got(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (!go.load()) {
                }
                got[static_cast<std::size_t>(t)] = CVelmarin::Instance();
            });
        while (ready.load() < kThreads) {
        }
        go = true;
        for (std::thread& t : threads) t.join();
        CVelmarin* const one = CVelmarinAccess::instancePointer();
        ASSERT_NE(one, nullptr);
        for (CVelmarin* p : got) ASSERT_EQ(p, one) << "trial " << trial;
        EXPECT_STREQ(one->getElementName(26), "Fe");
    }
}

TEST_F(Lifecycle, NewObjectHasRoomForOneMoreRecord) {
    const CVelmarin& v = *CVelmarin::Instance();
    const int n = CVelmarinAccess::recordsInUse(v);
    EXPECT_EQ(CVelmarinAccess::capacity(v), n + 1);
    EXPECT_EQ(n, CVelmarinAccess::lineStart(v, img::kElements) + CVelmarinAccess::lineCount(v, img::kElements));
    EXPECT_EQ(CVelmarinAccess::hardwareType(v), 1);
}

TEST_F(Lifecycle, CopyOwnsItsCatalogue) {
    CVelmarin* instance = CVelmarin::Instance();
    auto* copy = new CVelmarin(*instance);
    ASSERT_TRUE(sameCatalogue(*copy, *instance));
    EXPECT_NE(CVelmarinAccess::records(*copy), CVelmarinAccess::records(*instance));
    EXPECT_STREQ(copy->getElementName(26), "Fe");
    EXPECT_EQ(copy->getAtomicWeight(26), instance->getAtomicWeight(26));
    delete copy;  // destroying the copy first leaves the instance usable
    EXPECT_STREQ(instance->getLineName(0), "Ka");

    CVelmarin survivor(*instance);
    CVelmarin::ReleaseInstance();  // and destroying the source first leaves the copy usable
    EXPECT_STREQ(survivor.getLineName(0), "Ka");
    EXPECT_EQ(CVelmarinAccess::capacity(survivor), CVelmarinAccess::recordsInUse(survivor) + 1);
}

TEST_F(Lifecycle, AssignmentReplacesTheTargetAndSelfAssignmentChangesNothing) {
    CVelmarin* instance = CVelmarin::Instance();
    CVelmarin target(*instance);
    const LINE_RECORD* before = CVelmarinAccess::records(target);
    target = *instance;
    EXPECT_TRUE(sameCatalogue(target, *instance));
    EXPECT_NE(CVelmarinAccess::records(target), before);  // a fresh array of its own

    CVelmarin& self = target;
    const LINE_RECORD* own = CVelmarinAccess::records(target);
    target = self;
    EXPECT_EQ(CVelmarinAccess::records(target), own);
    EXPECT_TRUE(sameCatalogue(target, *instance));
}

}  // namespace

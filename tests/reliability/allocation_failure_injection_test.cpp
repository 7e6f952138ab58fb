// allocation_failure_injection_test.cpp - every allocation of Instance, the copy
// constructor, operator= and a growing addVelmarinLine is made to fail in
// turn. std::bad_alloc must reach the caller, the failed operation must leave
// no block behind, and what it was working on must be exactly as before.
//
// This executable's replacement of the global operator new counts the
// allocations and fails the chosen one. The library's test build is linked
// in, with the delivered image and a pulse-pair file beside its module path,
// so the constructor takes every step it takes in a host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <new>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/internals.h"
#include "platform/seam.h"
#include "catalogue_helpers.h"
#include "test_support.h"

namespace {

using velmarin::test::elementLine;

namespace img = velmarin::image;

// Blocks handed out while a plan is armed, until they are freed again.
constexpr int kTrackedBlocks = 64;

struct AllocationPlan {
    bool armed = false;
    long made = 0;     // allocations asked for since arming
    long failAt = -1;  // the index of the allocation that fails
    void* live[kTrackedBlocks] = {};
    bool overflow = false;
};

AllocationPlan g_plan;

void track(void* block) {
    for (void*& slot : g_plan.live)
        if (slot == nullptr) {
            slot = block;
            return;
        }
    g_plan.overflow = true;
}

void untrack(void* block) {
    for (void*& slot : g_plan.live)
        if (slot == block) slot = nullptr;
}

void* allocate(std::size_t size) {
    if (g_plan.armed && g_plan.made++ == g_plan.failAt) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (g_plan.armed) track(block);
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    untrack(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace {

int liveBlocks() {
    int n = 0;
    for (void* slot : g_plan.live) n += slot != nullptr;
    return n;
}

void arm(long failAt) {
    g_plan = AllocationPlan{};
    g_plan.failAt = failAt;
    g_plan.armed = true;
}

void disarm() { g_plan.armed = false; }

// Runs operation with allocation 0, 1, 2, ... failing until it completes
// without reaching the failing one. After each failure, checks that
// std::bad_alloc arrived, no block allocated meanwhile is still held, and
// calls unchanged(). Returns the number of allocations a complete run makes.
long failEachAllocationInTurn(const std::function<void()>& operation, const std::function<void()>& unchanged) {
    for (long failAt = 0; failAt < 100; ++failAt) {
        arm(failAt);
        bool threw = false;
        try {
            operation();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        disarm();
        EXPECT_FALSE(g_plan.overflow);
        if (!threw) {
            EXPECT_EQ(g_plan.made, failAt) << "completed although allocation " << failAt << " failed";
            return g_plan.made;
        }
        EXPECT_EQ(liveBlocks(), 0) << "blocks left behind when allocation " << failAt << " failed";
        unchanged();
    }
    ADD_FAILURE() << "the operation never completed";
    return -1;
}

// The object's members byte for byte, and the records its line array holds.
// The padding byte between the symbols and the start indices and the padding
// at the object's end are left out: they hold no value, and reading them
// would be a read of uninitialised memory.
struct State {
    std::vector<unsigned char> members;
    std::vector<unsigned char> records;
};

State stateOf(const CVelmarin& v) {
    const auto* base = reinterpret_cast<const unsigned char*>(&v);
    const auto* symbolsEnd = reinterpret_cast<const unsigned char*>(v.getElementName(img::kElements)) + img::kSymbolWidth;
    const std::size_t gap = (alignof(std::int32_t) - (symbolsEnd - base) % alignof(std::int32_t)) % alignof(std::int32_t);
    // Behind the second pulse-pair set: the board type, the capacity and the read flag.
    const auto* membersEnd = reinterpret_cast<const unsigned char*>(&CVelmarinAccess::pulsePairSet(v, 1) + 1) +
                             sizeof(EDSBoardType) + sizeof(std::int32_t) + sizeof(bool);
    State s;
    s.members.assign(base, symbolsEnd);
    s.members.insert(s.members.end(), symbolsEnd + gap, membersEnd);
    const auto* r = reinterpret_cast<const unsigned char*>(CVelmarinAccess::records(v));
    s.records.assign(r, r + sizeof(LINE_RECORD) * static_cast<std::size_t>(CVelmarinAccess::recordsInUse(v)));
    return s;
}

bool operator==(const State& a, const State& b) { return a.members == b.members && a.records == b.records; }

const char kPulsePairFile[] =
    "Crossover points,2\n1.50,4.00\nNumber of tables,1\nThreshold,0\n"
    "1.00,0.99,0.98\n0.99,0.97,0.96\n0.98,0.96,0.94\n";

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& image = velmarin::test::builtImage();
        velmarin::seam::setImage(image.data(), image.size());
        m_dir = velmarin::test::makeTempDir("allocation");
        velmarin::test::writeFile(m_dir + "/PulsePairTables.csv", kPulsePairFile);
        velmarin::seam::setModulePath((m_dir + "/libvelmarin.so").c_str());
    }
    void TearDown() override {
        CVelmarin::ReleaseInstance();
        velmarin::seam::setImage(nullptr, 0);
        velmarin::seam::setModulePath(nullptr);
        std::filesystem::remove_all(m_dir);
    }

private:
    std::string m_dir;
};

TEST_F(AllocationFailure, InstanceLeavesNoObjectAndTriesAgainLater) {
    CVelmarin::ReleaseInstance();
    const long made = failEachAllocationInTurn([] { CVelmarin::Instance(); },
                                               [] { EXPECT_EQ(CVelmarinAccess::instancePointer(), nullptr); });
    EXPECT_EQ(made, 2);  // the object and its line array
    ASSERT_NE(CVelmarinAccess::instancePointer(), nullptr);
    EXPECT_STREQ(CVelmarin::Instance()->getElementName(26), "Fe");
}

TEST_F(AllocationFailure, CopyLeavesTheSourceAsItWas) {
    const CVelmarin& source = *CVelmarin::Instance();
    const State before = stateOf(source);
    std::unique_ptr<CVelmarin> copy;
    const long made = failEachAllocationInTurn([&] { copy.reset(new CVelmarin(source)); },
                                               [&] { EXPECT_TRUE(stateOf(source) == before); });
    EXPECT_EQ(made, 2);  // the copy's own memory and its line array
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(CVelmarinAccess::recordsInUse(*copy), CVelmarinAccess::recordsInUse(source));
}

TEST_F(AllocationFailure, AssignmentLeavesTheTargetAsItWas) {
    const CVelmarin& source = *CVelmarin::Instance();
    CVelmarin target(source);
    // A target that differs from the source in catalogue and board type.
    ELEMENT_LINE ironKa = elementLine("Ka", 0, 6398, 1000);
    target.removeVelmarinLine(26, ironKa);
    ELEMENT_LINE extra = elementLine("Lb2", 11, 790, 30);
    target.addVelmarinLine(1, extra);
    target.setHardwareType(static_cast<EDSBoardType>(7));
    const State before = stateOf(target);
    ASSERT_TRUE(before.records != stateOf(source).records);
    ASSERT_NE(CVelmarinAccess::hardwareType(target), CVelmarinAccess::hardwareType(source));

    const long made = failEachAllocationInTurn([&] { target = source; },
                                               [&] { EXPECT_TRUE(stateOf(target) == before); });
    EXPECT_EQ(made, 1);  // the target's new line array
    EXPECT_EQ(stateOf(target).records, stateOf(source).records);
    EXPECT_EQ(CVelmarinAccess::hardwareType(target), 1);
}

TEST_F(AllocationFailure, GrowingInsertionLeavesTheCatalogueAsItWas) {
    CVelmarin v(*CVelmarin::Instance());
    ELEMENT_LINE first = elementLine("Lb2", 11, 790, 30);
    v.addVelmarinLine(26, first);  // fills the one spare record
    ASSERT_EQ(CVelmarinAccess::recordsInUse(v), CVelmarinAccess::capacity(v));
    const State before = stateOf(v);
    const int inUse = CVelmarinAccess::recordsInUse(v);

    ELEMENT_LINE second = elementLine("Lg2", 16, 810, 20);
    const long made = failEachAllocationInTurn([&] { v.addVelmarinLine(26, second); },
                                               [&] { EXPECT_TRUE(stateOf(v) == before); });
    EXPECT_EQ(made, 1);  // the larger line array
    EXPECT_EQ(CVelmarinAccess::recordsInUse(v), inUse + 1);
    EXPECT_GE(CVelmarinAccess::capacity(v), inUse + 1);
    EXPECT_EQ(CVelmarinAccess::lineCount(v, 26), 9);
    EXPECT_EQ(CVelmarinAccess::lineStart(v, 27), CVelmarinAccess::lineStart(v, 26) + 9);  // slices stay contiguous
}

}  // namespace

// catalogue_model_test.cpp - random sequences of edits and queries, checked
// step by step against a plain model of the catalogue: one vector of records
// per element. Seeded and bounded, so that a failing sequence replays exactly.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "catalogue_helpers.h"
#include "catalogue_model.h"
#include "core/image_format.h"
#include "core/internals.h"

namespace {

namespace img = velmarin::image;
using velmarin::test::CatalogueModel;
using velmarin::test::sameRecords;
using velmarin::test::sliceOf;
using velmarin::test::slicesContiguous;
using A = CVelmarinAccess;

class RandomEdits {
public:
    RandomEdits(unsigned seed, const CVelmarin& v) : rng_(seed), v_(v) {}

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }

    // Mostly real elements, iron often (so that its slice outgrows the host
    // array), now and then one outside the table.
    int element() {
        if (chance(25)) return 26;
        if (chance(5)) {
            const int outside[] = {0, -1, img::kElements + 1, INT_MAX};
            return outside[between(0, 3)];
        }
        return between(1, img::kElements);
    }

    // A code the element holds, any named code, or one no name table has.
    int code(const std::vector<LINE_RECORD>& slice) {
        if (!slice.empty() && chance(50)) return slice[between(0, int(slice.size()) - 1)].lineCode;
        if (chance(80)) return between(0, img::kLastLineCode);
        // Beyond the names, and codes that read the second table's names.
        const int odd[] = {-1, img::kLastLineCode + 1, 90, 95, 99, 500, INT_MIN, INT_MAX};
        return odd[between(0, 7)];
    }

    // The name of a code, a short invented one, or ten bytes with no terminator.
    void fillName(ELEMENT_LINE& line) {
        std::memset(line.name, 0, sizeof line.name);
        if (chance(60)) {
            std::strcpy(line.name, v_.getLineName(between(0, img::kLastLineCode)));
        } else if (chance(60)) {
            const int length = between(0, 9);
            for (int i = 0; i < length; ++i) line.name[i] = static_cast<char>(between(33, 126));
        } else {
            for (char& c : line.name) c = static_cast<char>(between(1, 255));
        }
    }

    int energy() { return chance(5) ? between(INT_MIN, INT_MAX) : between(0, 120000); }

private:
    std::mt19937 rng_;
    const CVelmarin& v_;
};

::testing::AssertionResult sameSlices(const CVelmarin& v, const CatalogueModel& model) {
    if (auto contiguous = slicesContiguous(v); !contiguous) return contiguous;
    for (int z = 1; z <= img::kElements; ++z) {
        const auto actual = sliceOf(v, z);
        const auto& expected = model.slice(z);
        if (!sameRecords(actual, expected))
            return ::testing::AssertionFailure() << "slice of Z = " << z << " differs (" << actual.size()
                                                 << " records, model " << expected.size() << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameSelection(const CVelmarin& v, const CatalogueModel& model, RandomEdits& random) {
    const int z = random.element() == 26 ? 26 : random.between(-1, 97);
    const int low = random.chance(20) ? 0 : random.between(-500, 60000);
    const int high = random.chance(20) ? INT_MAX : low + random.between(-100, 60000);
    const int beam = random.chance(30) ? INT_MAX : random.between(0, 150000);
    const bool klm = random.chance(50);

    ELEMENT_LINE want[img::kOutputRecords], got[img::kOutputRecords];
    const int wantCount = model.lines(v, z, low, high, beam, klm, want);
    std::memset(got, 0x77, sizeof got);
    const int gotCount = v.getLines(z, low, high, beam, klm, got);
    if (gotCount != wantCount || std::memcmp(want, got, sizeof got) != 0)
        return ::testing::AssertionFailure() << "getLines(" << z << ", " << low << ", " << high << ", " << beam << ", "
                                             << klm << ") gave " << gotCount << " lines, model " << wantCount;

    ELEMENT_LINE slots[img::kOutputRecords];
    model.peakIdLines(v, z, low, high, beam, slots);
    std::memset(got, 0x77, sizeof got);
    v.getPeakIDLines(z, low, high, beam, got);
    if (std::memcmp(slots, got, sizeof got) != 0)
        return ::testing::AssertionFailure() << "getPeakIDLines(" << z << ", " << low << ", " << high << ", " << beam
                                             << ") differs from the model";
    return ::testing::AssertionSuccess();
}

// One random step on the object and the model alike.
void step(std::unique_ptr<CVelmarin>& v, CatalogueModel& model, RandomEdits& random) {
    const int kind = random.between(1, 100);
    const int z = random.element();
    const std::vector<LINE_RECORD> none;
    ELEMENT_LINE line{};
    line.lineCode = random.code(CatalogueModel::editable(z) ? model.slice(z) : none);
    line.energy = random.energy();
    line.intensity = random.between(-5, 2000);
    if (kind <= 45) {
        random.fillName(line);
        v->addVelmarinLine(z, line);
        model.add(z, line);
    } else if (kind <= 75) {
        v->removeVelmarinLine(z, line);
        model.remove(z, line.lineCode);
    } else if (kind <= 97) {
        v->modifyVelmarin(z, line);
        model.modify(z, line.lineCode, line.energy, line.intensity);
    } else {
        v = std::make_unique<CVelmarin>(*v);  // carry on with a copy; the old object goes
    }
}

TEST(CatalogueModel, RandomEditsAndQueriesAgreeWithTheModel) {
    for (unsigned seed : {1u, 2u, 3u, 20240601u}) {
        auto v = std::make_unique<CVelmarin>(*CVelmarin::Instance());
        CatalogueModel model(*v);
        RandomEdits random(seed, *CVelmarin::Instance());
        for (int i = 0; i < 1500; ++i) {
            step(v, model, random);
            ASSERT_TRUE(sameSlices(*v, model)) << "seed " << seed << ", step " << i;
            ASSERT_TRUE(sameSelection(*v, model, random)) << "seed " << seed << ", step " << i;
        }
        EXPECT_GT(A::lineCount(*v, 26), img::kOutputRecords) << "seed " << seed << ": iron's slice should outgrow the host array";
    }
}

}  // namespace

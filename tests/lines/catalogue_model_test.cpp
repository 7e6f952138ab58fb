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
#include "core/image_format.h"
#include "core/internals.h"

namespace {

using velmarin::test::sameRecords;
using velmarin::test::sliceOf;
using velmarin::test::slicesContiguous;
using A = CVelmarinAccess;

constexpr double kEpsilon = 2.220446049250313e-16;

// The catalogue as a host would picture it, and what the queries should
// answer over it.
class CatalogueModel {
public:
    explicit CatalogueModel(const CVelmarin& v) {
        for (int z = 1; z <= 99; ++z) slices_[z] = sliceOf(v, z);
    }

    void add(int z, const ELEMENT_LINE& line) {
        if (editable(z)) slices_[z].push_back(recordFor(line));
    }
    void remove(int z, int code) {
        if (!editable(z)) return;
        auto& s = slices_[z];
        for (auto it = s.begin(); it != s.end(); ++it)
            if (it->lineCode == code) {
                s.erase(it);
                return;
            }
    }
    void modify(int z, int code, int energy, int intensity) {
        if (!editable(z)) return;
        for (auto& r : slices_[z])
            if (r.lineCode == code) {
                r.energy = energy;
                r.intensity = intensity;
                return;
            }
    }

    const std::vector<LINE_RECORD>& slice(int z) const { return slices_[z]; }

    // Accepted lines of z in catalogue order, each with the name of its code.
    std::vector<ELEMENT_LINE> accepted(const CVelmarin& v, int z, int low, int high, int beam, int shells) const {
        std::vector<ELEMENT_LINE> out;
        if (z < 1 || z > 95) return out;
        double edge[5] = {};
        for (int s = 0; s < shells; ++s) edge[s] = v.getShellEnergykeV(z, s) * 1000.0;
        for (const auto& r : slices_[z]) {
            if (r.lineCode < 0 || r.lineCode > 173) continue;
            const char* name = v.getLineName(r.lineCode);
            const int shell = static_cast<signed char>(name[0]) - 'K';
            if (shell < 0 || shell > 4 || r.energy < low || r.energy > high) continue;
            if (edge[shell] < kEpsilon || static_cast<double>(beam) < 1.02 * edge[shell]) continue;
            ELEMENT_LINE line{};
            std::strcpy(line.name, name);
            line.energy = r.energy;
            line.lineCode = r.lineCode;
            line.shell = shell;
            line.intensity = r.intensity;
            out.push_back(line);
        }
        return out;
    }

private:
    static bool editable(int z) { return z >= 1 && z <= 99; }

    static LINE_RECORD recordFor(const ELEMENT_LINE& line) {
        std::string name;
        for (int i = 0; i < 9 && line.name[i] != '\0'; ++i) name += line.name[i];
        LINE_RECORD r{};
        r.energy = line.energy;
        r.intensity = line.intensity;
        if (!name.empty()) r.shellLetter[0] = name[0];
        if (name.size() > 1) r.lineLetter[0] = name[1];
        std::memset(r.filler, velmarin::image::kFillerByte, sizeof r.filler);
        const char last = name.empty() ? '\0' : name.back();
        r.subLineNo = last == '1' ? 1 : (last == '2' ? 2 : 0);
        std::memcpy(r.name, name.data(), name.size());
        r.lineCode = line.lineCode;
        return r;
    }

    std::vector<LINE_RECORD> slices_[100];
};

class RandomEdits {
public:
    RandomEdits(unsigned seed, const CVelmarin& v) : rng_(seed), v_(v) {}

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }

    // Mostly real elements, iron often (so that its slice outgrows 86), now
    // and then one outside the table.
    int element() {
        if (chance(25)) return 26;
        if (chance(5)) {
            const int outside[] = {0, -1, 100, INT_MAX};
            return outside[between(0, 3)];
        }
        return between(1, 99);
    }

    // A code the element holds, any named code, or one no name table has.
    int code(const std::vector<LINE_RECORD>& slice) {
        if (!slice.empty() && chance(50)) return slice[between(0, int(slice.size()) - 1)].lineCode;
        if (chance(80)) return between(0, 173);
        const int odd[] = {-1, 174, 90, 95, 99, 500, INT_MIN, INT_MAX};
        return odd[between(0, 7)];
    }

    // The name of a code, a short invented one, or ten bytes with no terminator.
    void fillName(ELEMENT_LINE& line) {
        std::memset(line.name, 0, sizeof line.name);
        if (chance(60)) {
            std::strcpy(line.name, v_.getLineName(between(0, 173)));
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
    for (int z = 1; z <= 99; ++z) {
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

    ELEMENT_LINE want[86] = {}, got[86];
    const auto list = model.accepted(v, z, low, high, beam, klm ? 3 : 5);
    const int wantCount = list.size() < 86 ? int(list.size()) : 86;
    for (int i = 0; i < wantCount; ++i) want[i] = list[i];
    std::memset(got, 0x77, sizeof got);
    const int gotCount = v.getLines(z, low, high, beam, klm, got);
    if (gotCount != wantCount || std::memcmp(want, got, sizeof got) != 0)
        return ::testing::AssertionFailure() << "getLines(" << z << ", " << low << ", " << high << ", " << beam << ", "
                                             << klm << ") gave " << gotCount << " lines, model " << wantCount;

    ELEMENT_LINE slots[86] = {};
    for (const auto& line : model.accepted(v, z, low, high, beam, 4)) {
        const int slot = line.lineCode < 100 ? line.lineCode : line.lineCode - 100;
        if (slot < 86) slots[slot] = line;
    }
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
    line.lineCode = random.code(z >= 1 && z <= 99 ? model.slice(z) : none);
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
        EXPECT_GT(A::lineCount(*v, 26), 86) << "seed " << seed << ": iron's slice should outgrow the host array";
    }
}

}  // namespace

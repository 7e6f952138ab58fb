// catalogue_estimate_test.cpp - how often the energy estimate names the element
// whose K-alpha, L-alpha or M-alpha line of the delivered catalogue it is given.
#include <gtest/gtest.h>

#include <string>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/internals.h"

namespace {

namespace img = velmarin::image;

// The alpha line of a family is stored either as the whole line (Ka, La, Ma)
// or as its first member (Ka1, La1, Ma1); no element has both.
const struct { int family; int code; int firstMemberCode; const char* name; } kAlphaLines[] = {
    {0, 0, 100, "K-alpha"}, {1, 2, 102, "L-alpha"}, {2, 4, 104, "M-alpha"},
};

// Energy of element z's line with one of two codes; 0 when it has neither.
int alphaEnergy(const CVelmarin& v, int z, int code, int firstMemberCode) {
    const LINE_RECORD* records = CVelmarinAccess::records(v);
    const int start = CVelmarinAccess::lineStart(v, z);
    for (int i = start; i < start + CVelmarinAccess::lineCount(v, z); ++i)
        if (records[i].lineCode == code || records[i].lineCode == firstMemberCode) return records[i].energy;
    return 0;
}

TEST(GetZByEnergy, AlphaLinesOfTheDeliveredCatalogue) {
    const CVelmarin& v = *CVelmarin::Instance();
    int lines = 0;
    int named = 0;
    std::string misses;
    for (int z = 5; z <= img::kElements; ++z) {  // boron to einsteinium
        for (const auto& alpha : kAlphaLines) {
            const int energy = alphaEnergy(v, z, alpha.code, alpha.firstMemberCode);
            if (energy == 0) continue;
            ++lines;
            const int estimate = v.getZ(energy, alpha.family);
            if (estimate == z) {
                ++named;
            } else {
                misses += " Z " + std::to_string(z) + " " + alpha.name + " " + std::to_string(energy) +
                          " eV -> " + std::to_string(estimate) + ";";
            }
        }
    }
    // 94 K-alpha, 79 L-alpha and 38 M-alpha lines. The estimate names the
    // element for 204 of them (96.7 %); the seven misses are all L-alpha,
    // calcium to chromium and berkelium and californium, each one Z too high.
    EXPECT_EQ(lines, 211);
    EXPECT_EQ(named, 204) << "misses:" << misses;
}

}  // namespace

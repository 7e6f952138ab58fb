// edits_fuzz.cpp - catalogue edits against a simple model. The input decodes
// into a sequence of modifyVelmarin, addVelmarinLine, removeVelmarinLine and
// line queries on a copy of the delivered object; after every step the
// catalogue must equal the model's (one vector of records per element) and
// the queries must report what the model's records give.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "catalogue_model.h"
#include "core/image_format.h"
#include "core/internals.h"
#include "fuzz_support.h"

using velmarin::fuzz::ByteReader;
using velmarin::fuzz::deliveredObject;
using velmarin::fuzz::Guarded;

namespace {

namespace img = velmarin::image;
using velmarin::test::CatalogueModel;
using velmarin::test::sameFields;

constexpr int kMaxSteps = 48;

// The index: slices contiguous in order of Z, of the model's lengths.
void checkIndex(const CVelmarin& v, const CatalogueModel& m) {
    int next = 0;
    for (int z = 1; z <= img::kElements; ++z) {
        FUZZ_CHECK(CVelmarinAccess::lineStart(v, z) == next);
        FUZZ_CHECK(CVelmarinAccess::lineCount(v, z) == static_cast<int>(m.slice(z).size()));
        next += static_cast<int>(m.slice(z).size());
    }
    FUZZ_CHECK(CVelmarinAccess::recordsInUse(v) == next && next <= CVelmarinAccess::capacity(v));
}

void checkSlice(const CVelmarin& v, const CatalogueModel& m, int z) {
    if (!CatalogueModel::editable(z)) return;
    const LINE_RECORD* slice = CVelmarinAccess::records(v) + CVelmarinAccess::lineStart(v, z);
    for (std::size_t i = 0; i < m.slice(z).size(); ++i) FUZZ_CHECK(sameFields(slice[i], m.slice(z)[i]));
}

// After every edit the index and the slices around the edited element; the
// whole catalogue at the end of the input and in copies.
void checkAround(const CVelmarin& v, const CatalogueModel& m, int z) {
    checkIndex(v, m);
    for (int near = z - 1; near <= z + 1; ++near) checkSlice(v, m, near);
}

void checkCatalogue(const CVelmarin& v, const CatalogueModel& m) {
    checkIndex(v, m);
    for (int z = 1; z <= img::kElements; ++z) checkSlice(v, m, z);
}

// The queries write their whole array and nothing beside it, as the model says.
void checkGetLines(const CVelmarin& v, const CatalogueModel& m, int z, int low, int high, int beam, bool klmOnly) {
    Guarded<ELEMENT_LINE> out(img::kOutputRecords);
    const int n = v.getLines(z, low, high, beam, klmOnly, out.data());
    ELEMENT_LINE want[img::kOutputRecords];
    FUZZ_CHECK(out.guardsIntact() && n == m.lines(v, z, low, high, beam, klmOnly, want));
    FUZZ_CHECK(std::memcmp(out.data(), want, sizeof want) == 0);
}

void checkPeakIdLines(const CVelmarin& v, const CatalogueModel& m, int z, int low, int high, int beam) {
    Guarded<ELEMENT_LINE> out(img::kOutputRecords);
    v.getPeakIDLines(z, low, high, beam, out.data());
    ELEMENT_LINE want[img::kOutputRecords];
    m.peakIdLines(v, z, low, high, beam, want);
    FUZZ_CHECK(out.guardsIntact() && std::memcmp(out.data(), want, sizeof want) == 0);
}

// The host's record in a block of its own size, so reading past it is caught.
std::unique_ptr<ELEMENT_LINE> lineFrom(ByteReader& in, const CVelmarin& v, const CatalogueModel& m, int z) {
    std::unique_ptr<ELEMENT_LINE> line(new ELEMENT_LINE{});
    const std::uint8_t how = in.byte();
    if ((how & 1) && CatalogueModel::editable(z) && !m.slice(z).empty())
        line->lineCode = m.slice(z)[in.byte() % m.slice(z).size()].lineCode;  // a code the element holds
    else
        line->lineCode = (how & 2) ? in.byte() % 180 : in.interestingInt();
    if (how & 4) {
        for (char& c : line->name) c = static_cast<char>(in.byte());  // possibly without a terminator
    } else {
        std::strncpy(line->name, v.getLineName(line->lineCode), sizeof line->name - 1);
    }
    line->energy = (how & 8) ? in.interestingInt() : in.byte() * 100;
    line->intensity = in.interestingInt();
    line->shell = in.int32();
    return line;
}

void step(CVelmarin& v, CatalogueModel& m, ByteReader& in) {
    const std::uint8_t op = in.byte() % 5;
    const int z = static_cast<int>(in.byte() % 104) - 2;
    if (op <= 2) {
        std::unique_ptr<ELEMENT_LINE> line = lineFrom(in, v, m, z);
        if (op == 0) {
            v.modifyVelmarin(z, *line);
            m.modify(z, line->lineCode, line->energy, line->intensity);
        } else if (op == 1) {
            v.addVelmarinLine(z, *line);
            m.add(z, *line);
        } else {
            v.removeVelmarinLine(z, *line);
            m.remove(z, line->lineCode);
        }
        checkAround(v, m, z);
        return;
    }
    const int low = in.interestingInt(), high = in.interestingInt(), beam = in.interestingInt();
    if (op == 3)
        checkGetLines(v, m, z, low, high, beam, (in.byte() & 1) != 0);
    else
        checkPeakIdLines(v, m, z, low, high, beam);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CatalogueModel delivered(deliveredObject());
    CVelmarin v(deliveredObject());
    CatalogueModel m = delivered;
    ByteReader in(data, size);
    for (int i = 0; i < kMaxSteps && !in.empty(); ++i) step(v, m, in);
    checkCatalogue(v, m);

    // A copy and an assignment carry the edited catalogue.
    CVelmarin copy(v);
    checkCatalogue(copy, m);
    CVelmarin target(deliveredObject());
    target = v;
    checkCatalogue(target, m);
    return 0;
}

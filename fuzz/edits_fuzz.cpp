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

#include "core/internals.h"
#include "fuzz_support.h"

using velmarin::fuzz::allZero;
using velmarin::fuzz::ByteReader;
using velmarin::fuzz::deliveredObject;
using velmarin::fuzz::Guarded;

namespace {

constexpr int kElements = 99;
constexpr int kOutputRecords = 86;
constexpr int kMaxSteps = 48;

using Model = std::vector<std::vector<LINE_RECORD>>;  // element Z's records at Z - 1

Model modelOf(const CVelmarin& v) {
    Model m(kElements);
    const LINE_RECORD* records = CVelmarinAccess::records(v);
    for (int z = 1; z <= kElements; ++z) {
        const int start = CVelmarinAccess::lineStart(v, z);
        m[z - 1].assign(records + start, records + start + CVelmarinAccess::lineCount(v, z));
    }
    return m;
}

bool editable(int z) { return z >= 1 && z <= kElements; }

// The record an insertion of line stores: letters and sub-line number from
// the name, of which at most 9 characters count.
LINE_RECORD insertedRecord(const ELEMENT_LINE& line) {
    LINE_RECORD r{};
    const std::size_t length = strnlen(line.name, 9);
    std::memcpy(r.name, line.name, length);
    r.shellLetter[0] = r.name[0];
    r.lineLetter[0] = length >= 2 ? r.name[1] : '\0';
    const char last = length > 0 ? r.name[length - 1] : '\0';
    r.subLineNo = last == '1' ? 1 : last == '2' ? 2 : 0;
    r.energy = line.energy;
    r.intensity = line.intensity;
    r.lineCode = line.lineCode;
    return r;
}

// Equal in every field; the two filler bytes carry no meaning.
bool sameRecord(const LINE_RECORD& a, const LINE_RECORD& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    const std::size_t fillerBegin = offsetof(LINE_RECORD, filler), fillerEnd = fillerBegin + sizeof a.filler;
    return std::memcmp(x, y, fillerBegin) == 0 && std::memcmp(x + fillerEnd, y + fillerEnd, sizeof a - fillerEnd) == 0;
}

// The index: slices contiguous in order of Z, of the model's lengths.
void checkIndex(const CVelmarin& v, const Model& m) {
    int next = 0;
    for (int z = 1; z <= kElements; ++z) {
        FUZZ_CHECK(CVelmarinAccess::lineStart(v, z) == next);
        FUZZ_CHECK(CVelmarinAccess::lineCount(v, z) == static_cast<int>(m[z - 1].size()));
        next += static_cast<int>(m[z - 1].size());
    }
    FUZZ_CHECK(CVelmarinAccess::recordsInUse(v) == next && next <= CVelmarinAccess::capacity(v));
}

void checkSlice(const CVelmarin& v, const Model& m, int z) {
    if (!editable(z)) return;
    const LINE_RECORD* slice = CVelmarinAccess::records(v) + CVelmarinAccess::lineStart(v, z);
    for (std::size_t i = 0; i < m[z - 1].size(); ++i) FUZZ_CHECK(sameRecord(slice[i], m[z - 1][i]));
}

// After every edit the index and the slices around the edited element; the
// whole catalogue at the end of the input and in copies.
void checkAround(const CVelmarin& v, const Model& m, int z) {
    checkIndex(v, m);
    for (int near = z - 1; near <= z + 1; ++near) checkSlice(v, m, near);
}

void checkCatalogue(const CVelmarin& v, const Model& m) {
    checkIndex(v, m);
    for (int z = 1; z <= kElements; ++z) checkSlice(v, m, z);
}

// Whether a record of element z passes the acceptance test of the queries.
bool accepted(const CVelmarin& v, int z, const LINE_RECORD& r, int low, int high, int beam, int shells) {
    const int c = r.lineCode;
    if (c < 0 || c > 173) return false;  // codes 90..99 take the names of 100..109
    const int s = static_cast<signed char>(v.getLineName(c)[0]) - 'K';
    if (s < 0 || s > 4 || r.energy < low || r.energy > high) return false;
    const double excitation = s < shells ? v.getShellEnergykeV(z, s) * 1000.0 : 0.0;
    return excitation >= 2.220446049250313e-16 && static_cast<double>(beam) >= 1.02 * excitation;
}

bool reports(const CVelmarin& v, const ELEMENT_LINE& out, const LINE_RECORD& r) {
    return out.energy == r.energy && out.intensity == r.intensity && out.lineCode == r.lineCode &&
           std::strcmp(out.name, v.getLineName(r.lineCode)) == 0;
}

void checkGetLines(const CVelmarin& v, const Model& m, int z, int low, int high, int beam, bool klmOnly) {
    Guarded<ELEMENT_LINE> out(kOutputRecords);
    const int n = v.getLines(z, low, high, beam, klmOnly, out.data());
    FUZZ_CHECK(out.guardsIntact() && n >= 0 && n <= kOutputRecords);
    std::vector<const LINE_RECORD*> expected;
    if (z >= 1 && z <= 95)
        for (const LINE_RECORD& r : m[z - 1])
            if (accepted(v, z, r, low, high, beam, klmOnly ? 3 : 5)) expected.push_back(&r);
    // More accepted lines than output records: the first 86 in catalogue order.
    FUZZ_CHECK(n == static_cast<int>(std::min<std::size_t>(expected.size(), kOutputRecords)));
    for (int i = 0; i < n; ++i) FUZZ_CHECK(reports(v, out[i], *expected[i]));
    for (int i = n; i < kOutputRecords; ++i) FUZZ_CHECK(allZero(&out[i], sizeof(ELEMENT_LINE)));
}

void checkPeakIdLines(const CVelmarin& v, const Model& m, int z, int low, int high, int beam) {
    Guarded<ELEMENT_LINE> out(kOutputRecords);
    v.getPeakIDLines(z, low, high, beam, out.data());
    FUZZ_CHECK(out.guardsIntact());
    std::vector<const LINE_RECORD*> slots(kOutputRecords, nullptr);
    if (z >= 1 && z <= 95)
        for (const LINE_RECORD& r : m[z - 1]) {
            const int slot = r.lineCode >= 100 ? r.lineCode - 100 : r.lineCode;
            if (slot < kOutputRecords && accepted(v, z, r, low, high, beam, 4)) slots[slot] = &r;  // last one wins
        }
    for (int i = 0; i < kOutputRecords; ++i)
        FUZZ_CHECK(slots[i] ? reports(v, out[i], *slots[i]) : allZero(&out[i], sizeof(ELEMENT_LINE)));
}

// The host's record in a block of its own size, so reading past it is caught.
std::unique_ptr<ELEMENT_LINE> lineFrom(ByteReader& in, const CVelmarin& v, const Model& m, int z) {
    std::unique_ptr<ELEMENT_LINE> line(new ELEMENT_LINE{});
    const std::uint8_t how = in.byte();
    if ((how & 1) && editable(z) && !m[z - 1].empty())
        line->lineCode = m[z - 1][in.byte() % m[z - 1].size()].lineCode;  // a code the element holds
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

int findIn(const std::vector<LINE_RECORD>& slice, int code) {
    for (std::size_t i = 0; i < slice.size(); ++i)
        if (slice[i].lineCode == code) return static_cast<int>(i);
    return -1;
}

void step(CVelmarin& v, Model& m, ByteReader& in) {
    const std::uint8_t op = in.byte() % 5;
    const int z = static_cast<int>(in.byte() % 104) - 2;
    if (op <= 2) {
        std::unique_ptr<ELEMENT_LINE> line = lineFrom(in, v, m, z);
        const int found = editable(z) ? findIn(m[z - 1], line->lineCode) : -1;
        if (op == 0) {
            v.modifyVelmarin(z, *line);
            if (found >= 0) {
                m[z - 1][found].energy = line->energy;
                m[z - 1][found].intensity = line->intensity;
            }
        } else if (op == 1) {
            v.addVelmarinLine(z, *line);
            if (editable(z)) m[z - 1].push_back(insertedRecord(*line));
        } else {
            v.removeVelmarinLine(z, *line);
            if (found >= 0) m[z - 1].erase(m[z - 1].begin() + found);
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
    static const Model delivered = modelOf(deliveredObject());
    CVelmarin v(deliveredObject());
    Model m = delivered;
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

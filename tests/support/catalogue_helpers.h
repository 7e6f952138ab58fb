// catalogue_helpers.h - building host line records and reading the object's
// catalogue, for the line selection and editing suites.
#ifndef VELMARIN_TEST_CATALOGUE_HELPERS_H
#define VELMARIN_TEST_CATALOGUE_HELPERS_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/internals.h"

namespace velmarin::test {

// A line as the host passes it to the edits.
inline ELEMENT_LINE elementLine(const char* name, int code, int energy, int intensity) {
    ELEMENT_LINE line{};
    std::strncpy(line.name, name, sizeof line.name - 1);
    line.energy = energy;
    line.lineCode = code;
    line.intensity = intensity;
    return line;
}

// Element z's records, in catalogue order.
inline std::vector<LINE_RECORD> sliceOf(const CVelmarin& v, int z) {
    std::vector<LINE_RECORD> slice(static_cast<std::size_t>(CVelmarinAccess::lineCount(v, z)));
    if (!slice.empty())
        std::memcpy(slice.data(), CVelmarinAccess::records(v) + CVelmarinAccess::lineStart(v, z),
                    sizeof(LINE_RECORD) * slice.size());
    return slice;
}

// Two runs of records are equal byte for byte, fillers included.
inline bool sameRecords(const LINE_RECORD* a, const LINE_RECORD* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, sizeof(LINE_RECORD) * n) == 0;
}
inline bool sameRecords(const std::vector<LINE_RECORD>& a, const std::vector<LINE_RECORD>& b) {
    return a.size() == b.size() && sameRecords(a.data(), b.data(), a.size());
}

// Everything an edit may change: the index and the records in use, as bytes.
struct CatalogueState {
    std::vector<int> starts, counts;
    std::vector<unsigned char> records;
    bool operator==(const CatalogueState& o) const {
        return starts == o.starts && counts == o.counts && records == o.records;
    }
};

inline CatalogueState stateOf(const CVelmarin& v) {
    CatalogueState s;
    for (int z = 1; z <= velmarin::image::kElements; ++z) {
        s.starts.push_back(CVelmarinAccess::lineStart(v, z));
        s.counts.push_back(CVelmarinAccess::lineCount(v, z));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(CVelmarinAccess::records(v));
    s.records.assign(bytes, bytes + sizeof(LINE_RECORD) * CVelmarinAccess::recordsInUse(v));
    return s;
}

// Slices begin at record 0, follow each other without gaps and fit the array.
inline ::testing::AssertionResult slicesContiguous(const CVelmarin& v) {
    int next = 0;
    for (int z = 1; z <= velmarin::image::kElements; ++z) {
        if (CVelmarinAccess::lineStart(v, z) != next || CVelmarinAccess::lineCount(v, z) < 0)
            return ::testing::AssertionFailure() << "slice of Z = " << z << " does not start at " << next;
        next += CVelmarinAccess::lineCount(v, z);
    }
    if (next > CVelmarinAccess::capacity(v))
        return ::testing::AssertionFailure() << next << " records in use, room for " << CVelmarinAccess::capacity(v);
    return ::testing::AssertionSuccess();
}

inline bool isZero(const ELEMENT_LINE& line) {
    static const ELEMENT_LINE zero{};
    return std::memcmp(&line, &zero, sizeof line) == 0;
}

inline std::vector<std::string> namesOf(const ELEMENT_LINE* lines, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(lines[i].name);
    return names;
}

}  // namespace velmarin::test

#endif

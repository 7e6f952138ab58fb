// host_array.h - a host's output array for the line queries, with guard
// records on both sides, shared by the test suites and the fuzzers.
#ifndef VELMARIN_TEST_HOST_ARRAY_H
#define VELMARIN_TEST_HOST_ARRAY_H

#include <cstddef>
#include <vector>

namespace velmarin::test {

// A run of count records with guard records on each side, all filled with a
// pattern that no operation writes, so that a write outside the run, or a
// record the operation failed to write, shows afterwards.
template <typename Record>
class GuardedArray {
public:
    static constexpr unsigned char kPattern = 0xA5;

    explicit GuardedArray(std::size_t count, std::size_t guards = 1)
        : m_count(count), m_guards(guards), m_bytes((count + 2 * guards) * sizeof(Record), kPattern) {}

    Record* data() { return reinterpret_cast<Record*>(m_bytes.data()) + m_guards; }
    const Record* data() const { return reinterpret_cast<const Record*>(m_bytes.data()) + m_guards; }
    Record& operator[](std::size_t i) { return data()[i]; }
    const Record& operator[](std::size_t i) const { return data()[i]; }
    std::size_t size() const { return m_count; }

    // Nothing was written before or after the run.
    bool guardsIntact() const {
        for (std::size_t g = 0; g < m_guards; ++g)
            if (!untouched(g) || !untouched(m_guards + m_count + g)) return false;
        return true;
    }
    // Record i still holds the pattern in every byte: it was never written.
    bool untouchedAt(std::size_t i) const { return untouched(m_guards + i); }
    // Records first..count-1 are all zero, the "no line" record.
    bool allZeroFrom(std::size_t first) const {
        const unsigned char* p = m_bytes.data() + (m_guards + first) * sizeof(Record);
        for (std::size_t b = 0; b < (m_count - first) * sizeof(Record); ++b)
            if (p[b] != 0) return false;
        return true;
    }

private:
    bool untouched(std::size_t slot) const {
        const unsigned char* p = m_bytes.data() + slot * sizeof(Record);
        for (std::size_t b = 0; b < sizeof(Record); ++b)
            if (p[b] != kPattern) return false;
        return true;
    }

    std::size_t m_count;
    std::size_t m_guards;
    std::vector<unsigned char> m_bytes;
};

}  // namespace velmarin::test

#endif

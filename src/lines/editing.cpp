// editing.cpp - changes, insertions and removals in the in-memory line
// catalogue. Every element's records stay one contiguous slice in order of Z,
// start(Z + 1) = start(Z) + count(Z), so the queries see each edit at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Velmarin.h"
#include "image_format.h"
#include "internals.h"
#include "line_record.h"

namespace {

using velmarin::lines::boundedLength;

using velmarin::image::kElements;
constexpr std::size_t kStoredNameChars = sizeof(ELEMENT_LINE::name) - 1;  // room for the terminator
constexpr std::int32_t kMinGrowth = 16;

bool editableElement(int z) { return z >= 1 && z <= kElements; }

// Index of the first record of the slice [start, start + count) with the code, or -1.
int findLine(const LINE_RECORD* lines, int start, int count, int code) {
    for (int i = start; i < start + count; ++i)
        if (lines[i].lineCode == code) return i;
    return -1;
}

// The record an insertion stores. Letters, sub-line number and name come from
// the caller's name, of which at most 9 characters are read, so an
// unterminated field is never read past its end.
LINE_RECORD recordFrom(const ELEMENT_LINE& line) {
    LINE_RECORD record{};
    const std::size_t length = boundedLength(line.name, kStoredNameChars);
    std::memcpy(record.name, line.name, length);
    record.shellLetter[0] = record.name[0];
    record.lineLetter[0] = record.name[1];  // zero when the name is shorter than two characters
    const char last = length > 0 ? record.name[length - 1] : '\0';
    record.subLineNo = last == '1' ? 1 : last == '2' ? 2 : 0;
    std::memset(record.filler, velmarin::image::kFillerByte, sizeof record.filler);
    record.energy = line.energy;
    record.intensity = line.intensity;
    record.lineCode = line.lineCode;
    return record;
}

// Capacity after growth: about twice the records in use, so that a long run
// of insertions costs amortised constant time per line.
std::int32_t grownCapacity(std::int32_t inUse) {
    if (inUse > INT32_MAX - kMinGrowth) throw std::bad_alloc();
    return inUse + std::min(std::max(inUse, kMinGrowth), INT32_MAX - inUse);
}

// Opens a free record at index at by moving records at..inUse-1 one place up.
// When the array is full it is replaced by a larger one; should that
// allocation fail, nothing has been changed.
void openRecord(LINE_RECORD*& lines, std::int32_t& capacity, std::int32_t inUse, std::int32_t at) {
    const std::size_t before = sizeof(LINE_RECORD) * static_cast<std::size_t>(at);
    const std::size_t after = sizeof(LINE_RECORD) * static_cast<std::size_t>(inUse - at);
    if (inUse < capacity) {
        std::memmove(lines + at + 1, lines + at, after);
        return;
    }
    const std::int32_t larger = grownCapacity(inUse);
    LINE_RECORD* grown = new LINE_RECORD[static_cast<std::size_t>(larger)]();
    std::memcpy(grown, lines, before);
    std::memcpy(grown + at + 1, lines + at, after);
    delete[] lines;
    lines = grown;
    capacity = larger;
}

}  // namespace

void CVelmarin::modifyVelmarin(int z, ELEMENT_LINE& line) {
    if (!editableElement(z)) return;
    const int i = findLine(m_pLines, m_lineStart[z - 1], m_lineCount[z - 1], line.lineCode);
    if (i < 0) return;
    m_pLines[i].energy = line.energy;
    m_pLines[i].intensity = line.intensity;
}

// The new line becomes the last record of element z's slice.
void CVelmarin::addVelmarinLine(int z, ELEMENT_LINE& line) {
    if (!editableElement(z)) return;
    const LINE_RECORD record = recordFrom(line);
    const std::int32_t inUse = CVelmarinAccess::recordsInUse(*this);
    const std::int32_t at = m_lineStart[z - 1] + m_lineCount[z - 1];
    openRecord(m_pLines, m_lineCapacity, inUse, at);
    m_pLines[at] = record;
    for (int later = z; later < kElements; ++later) ++m_lineStart[later];
    ++m_lineCount[z - 1];
}

// Removes the first record of element z with the code; the freed record at the
// end of the catalogue is cleared.
void CVelmarin::removeVelmarinLine(int z, ELEMENT_LINE& line) {
    if (!editableElement(z)) return;
    const int i = findLine(m_pLines, m_lineStart[z - 1], m_lineCount[z - 1], line.lineCode);
    if (i < 0) return;
    const std::int32_t inUse = CVelmarinAccess::recordsInUse(*this);
    std::memmove(m_pLines + i, m_pLines + i + 1, sizeof(LINE_RECORD) * static_cast<std::size_t>(inUse - i - 1));
    m_pLines[inUse - 1] = LINE_RECORD{};
    for (int later = z; later < kElements; ++later) --m_lineStart[later];
    --m_lineCount[z - 1];
}

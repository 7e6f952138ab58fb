// selection.cpp - which of an element's lines lie in an energy window and can be
// excited at a beam energy: as a packed list, as the peak-identification table,
// and as the energy of one named line.
#include <climits>
#include <cstring>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "line_record.h"

namespace {

using velmarin::lines::boundedLength;
using velmarin::lines::kLastCode;
using velmarin::lines::kOutputRecords;
using velmarin::lines::nameOfCode;
using velmarin::lines::shellOf;

using velmarin::lines::peakSlotOf;

constexpr int kLastSelectableZ = velmarin::image::kSelectableElements;  // the edge table answers Z = 1..95 only
constexpr int kShells = velmarin::facts::kShells;  // K, L, M, N, O
constexpr double kMinExcitation = 2.220446049250313e-16;  // 2^-52: below it a shell counts as absent
constexpr double kBeamMargin = velmarin::facts::kBeamMargin;  // the beam must exceed the edge by 2 %

// Which shells the beam excites, decided once per call from the shells'
// excitation energies in eV. A shell not computed keeps 0.0 and is never
// excited; nor is one below 2^-52 or one whose edge plus 2 % the beam misses.
struct Excited {
    bool shell[kShells];
};

Excited excitedShells(const CVelmarin& v, int z, int shellsComputed, int beam) {
    Excited excited{};
    for (int s = 0; s < shellsComputed; ++s) {
        const double edge = v.getShellEnergykeV(z, s) * 1000.0;
        excited.shell[s] = !(edge < kMinExcitation) && static_cast<double>(beam) >= kBeamMargin * edge;
    }
    return excited;
}

// The whole 10-byte table entry is copied: the image keeps every name
// zero-terminated inside its field and zero after the terminator, so this is
// the name with its terminator, and a slot overwritten by a shorter name keeps
// nothing of the longer one.
void writeLine(ELEMENT_LINE& out, const LINE_RECORD& record, const char* name, int shell) {
    std::memcpy(out.name, name, sizeof out.name);
    out.energy = record.energy;
    out.lineCode = record.lineCode;
    out.shell = shell;
    out.intensity = record.intensity;
}

// Truncation toward zero, saturating where the value lies beyond an int (only
// an image with absurd edges gets there; NaN counts as 0).
int truncateToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}

// What one call asks: the energy window and the shells the beam excites.
struct Request {
    int low, high;
    Excited excited;
};

// The object's two line-name tables, read directly: every visited record
// needs its name, and the call through the exported lookup costs more than
// the lookup itself.
struct NameTables {
    const char (*names)[10];
    const char (*namesExt)[10];
};

// Visits a slice in catalogue order and calls accept(record, name, shell) for
// each line that lies in [low, high] and whose shell the beam excites; stops
// early when accept returns false. The name is the one the name tables give
// for the record's code; codes outside 0..173 are skipped.
template <class Accept>
void visitAccepted(const LINE_RECORD* slice, int count, const NameTables& tables, const Request& request,
                   Accept accept) {
    for (int i = 0; i < count; ++i) {
        const LINE_RECORD& record = slice[i];
        if (record.lineCode < 0 || record.lineCode > kLastCode) continue;
        if (record.energy < request.low || record.energy > request.high) continue;
        const char* name = nameOfCode(tables.names, tables.namesExt, record.lineCode);
        const int shell = shellOf(name);
        if (shell < 0 || shell >= kShells || !request.excited.shell[shell]) continue;
        if (!accept(record, name, shell)) return;
    }
}

// "Ka1" and "Ka" are one line to getLineEnergy: a name of exactly three
// characters whose third is '1' is compared without that digit.
std::size_t keyLength(const char* name, std::size_t length) {
    return (length == 3 && name[2] == '1') ? 2 : length;
}

}  // namespace

int CVelmarin::getLines(int z, int low, int high, int beam, bool klmOnly, ELEMENT_LINE* lines) const {
    std::memset(lines, 0, sizeof(ELEMENT_LINE) * kOutputRecords);
    if (z < 1 || z > kLastSelectableZ) return 0;
    const Request request{low, high, excitedShells(*this, z, klmOnly ? 3 : 5, beam)};
    int n = 0;
    visitAccepted(m_pLines + m_lineStart[z - 1], m_lineCount[z - 1], {m_lineNames, m_lineNamesExt}, request,
                  [&](const LINE_RECORD& record, const char* name, int shell) {
                      writeLine(lines[n++], record, name, shell);
                      return n < kOutputRecords;  // a grown slice reports its first 86 lines
                  });
    return n;
}

void CVelmarin::getPeakIDLines(int z, int low, int high, int beam, ELEMENT_LINE* lines) const {
    std::memset(lines, 0, sizeof(ELEMENT_LINE) * kOutputRecords);
    if (z < 1 || z > kLastSelectableZ) return;
    const Request request{low, high, excitedShells(*this, z, 4, beam)};  // no O entry
    visitAccepted(m_pLines + m_lineStart[z - 1], m_lineCount[z - 1], {m_lineNames, m_lineNamesExt}, request,
                  [&](const LINE_RECORD& record, const char* name, int shell) {
                      const int slot = peakSlotOf(record.lineCode);
                      if (slot < kOutputRecords) writeLine(lines[slot], record, name, shell);
                      return true;
                  });
}

double CVelmarin::getLineEnergy(int z, const char* name) {
    if (name == nullptr) return 0.0;
    const std::size_t nameLength = boundedLength(name, velmarin::image::kNameWidth);
    if (nameLength >= velmarin::image::kNameWidth) return 0.0;  // no table name is that long

    // Search 55 %..110 % of the named shell's excitation energy; a first
    // letter other than K, L, M or N searches the K window.
    int shell = shellOf(name);
    if (shell < 0 || shell > 3) shell = 0;
    const int high = truncateToInt(getShellEnergykeV(z, shell) * 1100.0);
    ELEMENT_LINE found[kOutputRecords];
    const int n = getLines(z, high / 2, high, INT_MAX, false, found);

    const std::size_t key = keyLength(name, nameLength);
    for (int i = 0; i < n; ++i) {
        const std::size_t length = std::strlen(found[i].name);
        if (keyLength(found[i].name, length) == key && std::memcmp(found[i].name, name, key) == 0)
            return found[i].energy / 1000.0;
    }
    return 0.0;
}

double CVelmarin::getLineEnergy(int z, int lineCode) { return getLineEnergy(z, getLineName(lineCode)); }

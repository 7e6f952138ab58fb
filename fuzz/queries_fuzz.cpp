// queries_fuzz.cpp - the queries by atomic number over the whole int range:
// getLines, getPeakIDLines, getEdgeEnergieskeV, getShellEnergykeV,
// getPrincipleLinekeV, getAtomicWeight, getElementName and getZ(int, int).
// Output arrays carry guard records on both sides and a pattern that every
// record must lose: the 86 records are written in full and never beyond.
#include <cmath>
#include <cstring>

#include "core/image_format.h"
#include "fuzz_support.h"

using velmarin::fuzz::allZero;
using velmarin::fuzz::ByteReader;
using velmarin::fuzz::deliveredObject;
using velmarin::fuzz::Guarded;
using velmarin::fuzz::terminatedWithin;

namespace {

namespace img = velmarin::image;
using img::kOutputRecords;

// Both ends count as inside. With low above high nothing is inside, so a line returned for a
// reversed window fails checkLine.
bool inRange(int v, int low, int high) { return v >= low && v <= high; }

// A written line: its name is the name of its code, its shell the name's
// first letter, its energy inside the window; the bytes after the name are zero.
void checkLine(const CVelmarin& v, const ELEMENT_LINE& line, int low, int high) {
    // Termination is checked first because strcmp and strlen below read up to the zero byte.
    FUZZ_CHECK(terminatedWithin(line.name, sizeof line.name));
    FUZZ_CHECK(std::strcmp(line.name, v.getLineName(line.lineCode)) == 0);
    // The letters K to O are consecutive, so subtracting 'K' gives the shell number: a name that
    // starts with M gives 2.
    FUZZ_CHECK(inRange(line.shell, 0, 4) && line.shell == line.name[0] - 'K');
    FUZZ_CHECK(inRange(line.energy, low, high));
    // The count includes the terminator: a three-character name uses 4 of the 10 bytes, and the
    // other 6 must be zero.
    const std::size_t used = std::strlen(line.name) + 1;
    FUZZ_CHECK(allZero(line.name + used, sizeof line.name - used));
}

void checkGetLines(const CVelmarin& v, int z, int low, int high, int beam, bool klmOnly) {
    Guarded<ELEMENT_LINE> out(kOutputRecords);
    const int n = v.getLines(z, low, high, beam, klmOnly, out.data());
    FUZZ_CHECK(out.guardsIntact());
    FUZZ_CHECK(inRange(n, 0, kOutputRecords));
    if (!inRange(z, 1, img::kSelectableElements)) FUZZ_CHECK(n == 0);
    for (int i = 0; i < kOutputRecords; ++i) {  // every record written: a line, then zeros
        // Lines fill records 0 to n - 1 without gaps. The zero test on the rest spans whole
        // records, including the two padding bytes between name and energy.
        if (i < n)
            checkLine(v, out[i], low, high);
        else
            FUZZ_CHECK(allZero(&out[i], sizeof(ELEMENT_LINE)));
    }
    if (klmOnly)
        for (int i = 0; i < n; ++i) FUZZ_CHECK(out[i].shell <= 2);
}

void checkPeakIdLines(const CVelmarin& v, int z, int low, int high, int beam) {
    Guarded<ELEMENT_LINE> out(kOutputRecords);
    v.getPeakIDLines(z, low, high, beam, out.data());
    FUZZ_CHECK(out.guardsIntact());
    for (int slot = 0; slot < kOutputRecords; ++slot) {
        const ELEMENT_LINE& line = out[slot];
        // getPeakIDLines returns no count and its filled slots may be scattered, so an all-zero
        // record is what marks an empty slot.
        if (allZero(&line, sizeof line)) continue;
        FUZZ_CHECK(inRange(z, 1, img::kSelectableElements));
        // The slot follows from the line code: slot 3 holds code 3 or, if 3 is below kFamilyCodes,
        // code kFirstExtCode + 3.
        FUZZ_CHECK(line.lineCode == slot || (slot < img::kFamilyCodes && line.lineCode == slot + img::kFirstExtCode));
        checkLine(v, line, low, high);
        FUZZ_CHECK(line.shell <= 3);
    }
}

void checkEdges(const CVelmarin& v, int z) {
    Guarded<double> out(img::kEdgesPerElement);
    v.getEdgeEnergieskeV(z, out.data());
    FUZZ_CHECK(out.guardsIntact());
    for (int i = 0; i < img::kEdgesPerElement; ++i) {
        // The fill pattern must be gone even for a Z out of range, where nine zeros are expected.
        FUZZ_CHECK(!out.untouchedAt(i));
        FUZZ_CHECK(inRange(z, 1, img::kSelectableElements) || out[i] == 0.0);
        FUZZ_CHECK(out[i] >= 0.0);
    }
    // The shells take the K, L3 and M5 edges.
    FUZZ_CHECK(v.getShellEnergykeV(z, 0) == out[0]);
    // The edges are ordered K, L1, L2, L3, M1 to M5, which puts L3 at index 3 and M5 at index 8.
    FUZZ_CHECK(v.getShellEnergykeV(z, 1) == out[3]);
    FUZZ_CHECK(v.getShellEnergykeV(z, 2) == out[8]);
}

void checkScalars(const CVelmarin& v, int z, int shell, int kind) {
    const double shellKeV = v.getShellEnergykeV(z, shell);
    // Z is judged before the shell: Z 0 with shell 9 must give 0.0, not -1.0.
    if (!inRange(z, 1, img::kSelectableElements))
        FUZZ_CHECK(shellKeV == 0.0);
    else if (!inRange(shell, 0, 4))
        FUZZ_CHECK(shellKeV == -1.0);
    else
        FUZZ_CHECK(std::isfinite(shellKeV));

    const double principal = v.getPrincipleLinekeV(z, kind);
    // -1.0 is accepted for arguments in range too, but a positive energy requires both Z and kind
    // to be in range.
    FUZZ_CHECK(principal == -1.0 || (inRange(z, 1, img::kTabulatedElements) &&
                                     inRange(kind, 0, img::kPrincipalPerElement - 1) && principal > 0.0));
    const double weight = v.getAtomicWeight(z);
    FUZZ_CHECK(inRange(z, 1, img::kTabulatedElements) ? weight > 0.0 : weight == -1.0);

    const char* symbol = v.getElementName(z);
    FUZZ_CHECK(symbol != nullptr);
    const std::size_t length = std::strlen(symbol);
    if (inRange(z, 1, img::kElements)) FUZZ_CHECK(length == 2);
}

void checkEstimate(const CVelmarin& v, int energy, int family) {
    const int z = v.getZ(energy, family);
    // The upper bound is 103, not kElements, so the estimate may give a Z beyond the 99 that have
    // symbols.
    FUZZ_CHECK(z == -1 || inRange(z, 1, 103));
    if (!inRange(family, 0, 3)) FUZZ_CHECK(z == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CVelmarin& v = deliveredObject();
    ByteReader in(data, size);
    // The order of these reads decides which input bytes become which argument. Changing it gives
    // saved inputs another meaning.
    const int z = in.interestingInt();
    const int low = in.interestingInt();
    const int high = in.interestingInt();
    const int beam = in.interestingInt();
    const bool klmOnly = (in.byte() & 1) != 0;
    const int shell = in.interestingInt();
    const int kind = in.interestingInt();
    const int energy = in.interestingInt();
    const int family = in.interestingInt();

    checkGetLines(v, z, low, high, beam, klmOnly);
    checkPeakIdLines(v, z, low, high, beam);
    checkEdges(v, z);
    checkScalars(v, z, shell, kind);
    checkEstimate(v, energy, family);
    return 0;
}

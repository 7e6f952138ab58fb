// formula.cpp - element symbols and formulas of one or two elements.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/text.h"

namespace {

using velmarin::boundedLength;
using velmarin::image::kElements;
constexpr std::size_t kWorkingLength = 39;  // characters of a formula that are read
constexpr int kCountCap = INT_MAX;

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every code from 'A' up to 127 counts as a letter: the ASCII letters and the
// punctuation between and after them. Codes 128..255 are negative as signed char.
bool isLetterCharacter(char c) { return static_cast<signed char>(c) >= 'A'; }

// The first two bytes of a text, as one number.
std::uint16_t twoBytes(const char* text) {
    std::uint16_t v;
    std::memcpy(&v, text, sizeof v);
    return v;
}

// A piece of a letter run: up to two characters, zero-terminated.
struct Piece {
    char text[3] = {};
    Piece(const char* from, std::size_t length) {
        for (std::size_t i = 0; i < length && i < 2; ++i) text[i] = from[i];
    }
};

// One run of the working copy: where it starts and how long it is.
struct Run {
    std::size_t start = 0;
    std::size_t length = 0;
    bool empty() const { return length == 0; }
};

// The four runs of a formula: letters, count, letters, count.
struct FormulaRuns {
    char text[kWorkingLength + 1] = {};
    Run letters1, count1, letters2, count2;
};

Run scanRun(const char* text, std::size_t from, bool (*accepts)(char)) {
    Run run{from, 0};
    while (text[from + run.length] != '\0' && accepts(text[from + run.length])) ++run.length;
    return run;
}

FormulaRuns scanFormula(const char* formula) {
    FormulaRuns f;
    for (std::size_t i = 0; i < kWorkingLength && formula[i] != '\0'; ++i) f.text[i] = formula[i];
    f.letters1 = scanRun(f.text, 0, isLetterCharacter);
    f.count1 = scanRun(f.text, f.letters1.length, isDigit);
    f.letters2 = scanRun(f.text, f.count1.start + f.count1.length, isLetterCharacter);
    f.count2 = scanRun(f.text, f.letters2.start + f.letters2.length, isDigit);
    return f;
}

// Decimal value of a run of digits, capped at the largest int.
int countValue(const FormulaRuns& f, const Run& run) {
    long long value = 0;
    for (std::size_t i = 0; i < run.length; ++i) {
        value = value * 10 + (f.text[run.start + i] - '0');
        if (value > kCountCap) return kCountCap;
    }
    return static_cast<int>(value);
}

// A run copied out as a string of its own, for check1or2 and getZ.
struct RunText {
    char text[kWorkingLength + 1] = {};
    RunText(const FormulaRuns& f, const Run& run) {
        for (std::size_t i = 0; i < run.length; ++i) text[i] = f.text[run.start + i];
    }
};

}  // namespace

int CVelmarin::getZ(const char* symbol) const {
    const std::size_t length = boundedLength(symbol, 3);  // 3: longer than any symbol
    if (length == 0 || length > 2) return -1;
    const char first = foldAscii(symbol[0]);
    const char second = length == 1 ? ' ' : foldAscii(symbol[1]);
    // Setting bit 0x20 maps a capital letter onto its small one and leaves a
    // small one as it is, so two characters equal after folding are equal with
    // that bit set. That test, on both characters at once, lets only the
    // candidates reach the exact comparison.
    const char key[2] = {first, second};
    const std::uint16_t keyWide = static_cast<std::uint16_t>(twoBytes(key) | 0x2020);
    for (int z = 1; z <= kElements; ++z) {
        const char* entry = m_elementSymbols[z - 1];
        if ((twoBytes(entry) | 0x2020) != keyWide) continue;
        if (foldAscii(entry[0]) == first && foldAscii(entry[1]) == second) return z;
    }
    return -1;
}

// Reads one to four letters as one symbol (result 1) or two (result 2). The
// case of the letters decides which reading is tried first: CO is carbon and
// oxygen, Co cobalt. Each split attempted leaves its two lookups in place.
int CVelmarin::check1or2(char* letters, int* z1, int* z2) {
    *z1 = -1;
    *z2 = -1;
    const std::size_t length = boundedLength(letters, 5);
    auto trySplit = [&](std::size_t firstLength) {
        *z1 = getZ(Piece(letters, firstLength).text);
        *z2 = getZ(Piece(letters + firstLength, length - firstLength).text);
        return *z1 > 0 && *z2 > 0;
    };
    auto tryWhole = [&]() {
        *z1 = getZ(letters);
        *z2 = -1;
        return *z1 > 0;
    };
    switch (length) {
    case 1:
        tryWhole();
        return 1;
    case 2:
        if (isUpper(letters[0]) && isUpper(letters[1])) {
            if (trySplit(1)) return 2;
            return tryWhole() ? 1 : 0;
        }
        if (tryWhole()) return 1;
        return trySplit(1) ? 2 : 0;
    case 3:
        if (isUpper(letters[1])) return (trySplit(1) || trySplit(2)) ? 2 : 0;
        return (trySplit(2) || trySplit(1)) ? 2 : 0;
    case 4:
        trySplit(2);
        return 2;
    default:
        return 0;
    }
}

bool CVelmarin::analyzeFormula(char* formula, stoichData* result) {
    const FormulaRuns f = scanFormula(formula);
    stoichData r{0, 0, 0, 0, 0.0};
    if (!f.letters2.empty()) {
        // Two runs of letters (a second count can only follow them): each
        // symbol is looked up on its own, so AL2O3 reads like Al2O3.
        r.z1 = getZ(RunText(f, f.letters1).text);
        r.z2 = getZ(RunText(f, f.letters2).text);
        if (r.z1 > 0) r.count1 = countValue(f, f.count1);
        if (r.z2 > 0) r.count2 = f.count2.empty() ? 1 : countValue(f, f.count2);
    } else if (!f.count1.empty() || !f.letters1.empty()) {
        RunText letters(f, f.letters1);
        const bool counted = !f.count1.empty();
        // Before a count, a two-letter run is read with its second letter
        // raised, so Co2 is carbon and oxygen while co2 stays cobalt.
        if (counted && f.letters1.length == 2) letters.text[1] = foldAscii(letters.text[1]);
        const int count = counted ? countValue(f, f.count1) : 1;
        const int symbols = check1or2(letters.text, &r.z1, &r.z2);
        if (symbols == 1 && r.z1 > 0) r.count1 = count;
        if (symbols == 2 && r.z1 > 0) r.count1 = 1;
        if (symbols == 2 && r.z2 > 0) r.count2 = count;
    }
    // Elements without a known atomic weight (berkelium onwards) add nothing,
    // just as unrecognised ones do: a formula weight is never negative.
    auto addWeight = [&](int z, int count) {
        const double atomicWeight = z > 0 ? getAtomicWeight(z) : -1.0;
        if (atomicWeight >= 0.0) r.weight += atomicWeight * count;
    };
    addWeight(r.z1, r.count1);
    addWeight(r.z2, r.count2);
    *result = r;
    return r.z1 >= 0;
}

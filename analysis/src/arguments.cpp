// arguments.cpp - the argument checks and their messages.
#include "velmarin/arguments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "Velmarin.h"
#include "VelmarinFacts.h"

namespace velmarin::analysis {
namespace {

// Only these four characters count as blank, so the result does not depend on the locale; a form
// feed or vertical tab stays part of the item.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// TEXT with a NUL shown as \x00, so that the message shows what was given.
std::string printable(const std::string& text) {
    std::string s;
    for (const char c : text) s += c == '\0' ? std::string("\\x00") : std::string(1, c);
    return s;
}

std::string outOfRange(const std::string& written) {
    return "unknown element '" + written + "': atomic numbers run from 1 to " + std::to_string(facts::kElements);
}

}  // namespace

// %g keeps six significant digits and drops trailing zeros, so 130.0 reads "130"; a NaN or
// infinity still prints as a word.
std::string numberText(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", x);
    return buffer;
}

std::string trimmed(const std::string& text) {
    // The range [first, end) shrinks from both sides; for all-blank text first reaches end, the
    // second loop does not run and the result is empty.
    std::size_t first = 0, end = text.size();
    while (first < end && blank(text[first])) ++first;
    while (end > first && blank(text[end - 1])) --end;
    return text.substr(first, end - first);
}

std::vector<std::string> listItems(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        // The min turns npos into the text's length, so the last item ends there and start then
        // passes the size, ending the loop. "Fe,,Ni " gives "Fe" and "Ni".
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = trimmed(text.substr(start, comma - start));
        if (!item.empty()) items.push_back(item);
        start = comma + 1;
    }
    return items;
}

// Text of digits alone is an atomic number, anything else a symbol: "26" goes to
// elementFromNumber, while "-1" is looked up as a name and its sign never reaches the range check.
ElementArgument elementFromText(const std::string& text) {
    const std::string t = trimmed(text);
    bool digits = !t.empty();
    for (const char c : t) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
        long long z = 0;
        // The cap also keeps a long digit string from overflowing; the message still quotes the
        // text as written.
        for (const char c : t) z = std::min(z * 10 + (c - '0'), 1000LL);  // saturates beyond any Z
        return elementFromNumber(z, t);
    }
    // c_str() would end at an embedded NUL, and "Fe" followed by one would pass as iron, so such
    // text is refused before the lookup.
    const int z = t.find('\0') == std::string::npos && !t.empty() ? CVelmarin::Instance()->getZ(t.c_str()) : -1;
    if (z >= 1) return {z, ""};
    return {0, "unknown element '" + printable(t) + "'"};
}

ElementArgument elementFromNumber(long long z, const std::string& written) {
    if (z >= 1 && z <= facts::kElements) return {static_cast<int>(z), ""};
    return {0, outOfRange(written)};
}

// Stops at the first bad text, leaving the numbers before it in zs; order and duplicates are kept,
// and an empty problem means success.
ElementArgument elementsFromTexts(const std::vector<std::string>& texts, std::vector<int>& zs) {
    for (const std::string& t : texts) {
        const ElementArgument e = elementFromText(t);
        if (!e.problem.empty()) return e;
        zs.push_back(e.z);
    }
    return {};
}

std::string resolutionProblem(double fwhmEv) {
    // A NaN fails both comparisons and so gets the message.
    if (fwhmEv > 0.0 && fwhmEv <= kMaxFwhmMnKaEv) return "";
    return "a FWHM at Mn Ka above 0 and up to " + numberText(kMaxFwhmMnKaEv) + " eV is needed, not " +
           numberText(fwhmEv);
}

std::string thresholdProblem(double sigma) {
    // Infinity passes the first test, hence isfinite.
    if (sigma > 0.0 && std::isfinite(sigma)) return "";
    return "a significance above 0 is needed, not " + numberText(sigma);
}

std::string traceShareProblem(double share) {
    if (share >= 0.0 && share < 1.0) return "";
    return "a share from 0 up to 1 (not included) is needed, not " + numberText(share);
}

std::string noWidthAtPeakProblem(double fwhmMnKaEv, double peakEv) {
    char keV[32];
    std::snprintf(keV, sizeof keV, "%.3f", peakEv / 1000.0);
    return "a FWHM of " + std::to_string(std::lround(fwhmMnKaEv)) + " eV at Mn Ka leaves no width at " + keV + " keV";
}

std::string toleranceProblem(double toleranceEv) {
    return toleranceEv > 0.0 && std::isfinite(toleranceEv) ? "" : "the window needs a width above 0 eV";
}

std::string noBeamProblem(const std::string& source, const std::string& give) {
    return source + " gives no beam energy (#BEAMKV); give it with " + give;
}

}  // namespace velmarin::analysis

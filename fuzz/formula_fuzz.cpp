// formula_fuzz.cpp - symbols and formulas typed by users: getZ(const char*)
// and analyzeFormula on arbitrary bytes. The harness supplies the terminating
// zero right at the end of an exactly sized buffer, so any read past the text
// is caught; the results are checked against what a formula record can hold.
#include <cstring>
#include <memory>

#include "core/image_format.h"
#include "fuzz_support.h"

using velmarin::fuzz::deliveredObject;

namespace {

constexpr std::size_t kFormulaChars = 39;  // longer formulas are cut

std::unique_ptr<char[]> terminatedCopy(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The element whose symbol matches the first two characters, ASCII case folded.
int symbolModel(const CVelmarin& v, const char* symbol) {
    const std::size_t length = std::strlen(symbol);
    if (length == 0 || length > 2) return -1;
    const char key[2] = {symbol[0], length == 1 ? ' ' : symbol[1]};
    for (int z = 1; z <= velmarin::image::kElements; ++z) {
        const char* s = v.getElementName(z);
        if (foldAscii(s[0]) == foldAscii(key[0]) && foldAscii(s[1]) == foldAscii(key[1])) return z;
    }
    return -1;
}

void checkSymbol(const CVelmarin& v, const char* text) {
    FUZZ_CHECK(v.getZ(text) == symbolModel(v, text));
}

bool plausibleElement(int z) { return z == -1 || z == 0 || (z >= 1 && z <= velmarin::image::kElements); }

void checkRecord(CVelmarin& v, const stoichData& r, bool ok) {
    FUZZ_CHECK(plausibleElement(r.z1) && plausibleElement(r.z2));
    FUZZ_CHECK(ok == (r.z1 != -1));
    FUZZ_CHECK(r.count1 >= 0 && r.count2 >= 0);
    FUZZ_CHECK(r.z1 > 0 || r.count1 == 0);
    FUZZ_CHECK(r.z2 > 0 || r.count2 == 0);
    FUZZ_CHECK(r.z1 != 0 || (r.z2 == 0 && r.weight == 0.0));  // nothing readable at the start
    // Elements without a known atomic weight (97..99) add nothing: never a negative weight.
    double weight = 0.0;
    if (r.z1 > 0 && v.getAtomicWeight(r.z1) >= 0.0) weight += v.getAtomicWeight(r.z1) * r.count1;
    if (r.z2 > 0 && v.getAtomicWeight(r.z2) >= 0.0) weight += v.getAtomicWeight(r.z2) * r.count2;
    FUZZ_CHECK(weight >= 0.0);
    FUZZ_CHECK(std::memcmp(&weight, &r.weight, sizeof weight) == 0);
}

// analyzeFormula with the record pre-filled by a pattern that no field may keep.
stoichData analyze(CVelmarin& v, char* text, bool& ok) {
    std::unique_ptr<stoichData> record(new stoichData);
    std::memset(record.get(), 0xA5, sizeof *record);
    const std::string before(text);
    ok = v.analyzeFormula(text, record.get());
    FUZZ_CHECK(before == text);  // the caller's text is never written
    return *record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CVelmarin& v = deliveredObject();
    std::unique_ptr<char[]> text = terminatedCopy(data, size);
    checkSymbol(v, text.get());

    bool ok = false;
    const stoichData whole = analyze(v, text.get(), ok);
    checkRecord(v, whole, ok);

    // Only the first 39 characters count: the cut formula reads the same.
    const std::size_t length = std::strlen(text.get());
    if (length > kFormulaChars) {
        std::unique_ptr<char[]> cut = terminatedCopy(data, kFormulaChars);
        bool cutOk = false;
        const stoichData shorter = analyze(v, cut.get(), cutOk);
        FUZZ_CHECK(cutOk == ok && std::memcmp(&shorter, &whole, sizeof whole) == 0);
    }
    return 0;
}

// spectrum_fuzz.cpp - the spectrum readers on arbitrary bytes: a file is
// either read whole into a spectrum that the analysis can take, or refused
// with one malformed-file error of one line; never a crash, a hang or half a
// spectrum. Reading the same bytes twice gives the same spectrum.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "velmarin/limits.h"
#include "velmarin/spectrum.h"

namespace limits = velmarin::analysis::limits;
using velmarin::analysis::parseSpectrum;
using velmarin::analysis::Spectrum;
using velmarin::analysis::SpectrumError;
using velmarin::analysis::SpectrumErrorKind;

namespace {

// Whatever is read lies within the analysis's limits.
void checkSpectrum(const Spectrum& s) {
    FUZZ_CHECK(!s.counts.empty());
    FUZZ_CHECK(limits::calibrationProblem(s.offsetEv, s.evPerChannel, s.counts.size()).empty());
    for (double c : s.counts) FUZZ_CHECK(limits::countsProblem(c).empty());
    FUZZ_CHECK(!s.beamEv || limits::beamProblem(*s.beamEv).empty());
    FUZZ_CHECK(s.format == "EMSA" || s.format == "text");
}

bool same(const Spectrum& a, const Spectrum& b) {
    return a.counts.size() == b.counts.size() &&
           std::memcmp(a.counts.data(), b.counts.data(), a.counts.size() * sizeof(double)) == 0 &&
           a.offsetEv == b.offsetEv && a.evPerChannel == b.evPerChannel && a.beamEv == b.beamEv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Spectrum first = parseSpectrum(text, "fuzz.msa");
        checkSpectrum(first);
        FUZZ_CHECK(same(first, parseSpectrum(text, "fuzz.msa")));
    } catch (const SpectrumError& e) {
        FUZZ_CHECK(e.kind() == SpectrumErrorKind::Malformed);
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("fuzz.msa: ", 0) == 0);
        FUZZ_CHECK(what.find('\n') == std::string::npos && what.find('\r') == std::string::npos);
    }
    return 0;
}

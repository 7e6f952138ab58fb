// identify_fuzz.cpp - whole spectra, as bytes of a file, through the reader
// and identify(): a file is refused by the reader with one malformed-file
// error, or identified within bounded work (the limits of velmarin/limits.h)
// into a result whose numbers are finite and whose arrays match the
// spectrum; never a crash, undefined behaviour or a hang. Spectra without a
// beam energy are identified at 20 kV, with a Si and with no detector.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

namespace va = velmarin::analysis;

namespace {

void checkResult(const va::Spectrum& s, const va::Identification& r) {
    const std::size_t n = s.size();
    FUZZ_CHECK(r.counts.size() == n && r.energyEv.size() == n);
    FUZZ_CHECK(r.background.size() == n && r.model.size() == n);
    for (std::size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(r.counts[i] == s.counts[i]);
        FUZZ_CHECK(std::isfinite(r.background[i]) && std::isfinite(r.model[i]));
    }
    FUZZ_CHECK(r.negativeChannels == s.negativeChannels());
    FUZZ_CHECK(std::isfinite(r.resolution.fwhmMnKaEv) && r.resolution.fwhmMnKaEv > 0.0);
    for (const va::ElementFound& e : r.elements) FUZZ_CHECK(e.z >= 1 && e.z <= 99 && std::isfinite(e.confidence));
    for (const va::Marker& m : r.markers) FUZZ_CHECK(std::isfinite(m.energyEv) && std::isfinite(m.heightCounts));
    for (const va::Peak& p : r.unexplained) FUZZ_CHECK(std::isfinite(p.energyEv) && std::isfinite(p.significance));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        velmarin::fuzz::deliveredObject();
        va::loadCatalogue();
        return true;
    }();
    (void)ready;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    va::Spectrum s;
    try {
        s = va::parseSpectrum(text, "fuzz.msa");
    } catch (const va::SpectrumError& e) {
        FUZZ_CHECK(e.kind() == va::SpectrumErrorKind::Malformed);
        return 0;
    }
    va::IdentifyOptions options;
    if (!s.beamEv) options.beamEv = 20000.0;
    for (const va::Detector detector : {va::Detector::Si, va::Detector::None}) {
        options.detector = detector;
        try {
            checkResult(s, va::identify(s, options));
        } catch (const va::AnalysisError& e) {
            // Only what the reader cannot know is refused: none of its spectra.
            FUZZ_CHECK(!"identify refused a spectrum the reader accepted");
        }
    }
    return 0;
}

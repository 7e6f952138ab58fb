// rpl_header_fuzz.cpp - the Lispix .rpl header parser on arbitrary bytes: a
// header is either read into sizes, a number type and a calibration that
// describe a raw block, or refused with one MapFileError of one line; never
// a crash or a hang. Parsing the same bytes twice gives the same header.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "velmarin/maps.h"

using velmarin::analysis::MapFileError;
using velmarin::analysis::parseRplHeader;
using velmarin::analysis::RplHeader;
using velmarin::analysis::sampleSize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const RplHeader h = parseRplHeader(text);
        FUZZ_CHECK(h.width > 0 && h.height > 0 && h.depth > 0);
        FUZZ_CHECK(h.width <= 65536 && h.height <= 65536 && h.depth <= 65536);
        FUZZ_CHECK(sampleSize(h.type) == h.dataLength);
        FUZZ_CHECK(!h.evPerChannel || (std::isfinite(*h.evPerChannel) && *h.evPerChannel > 0.0));
        FUZZ_CHECK(!h.offsetEv || std::isfinite(*h.offsetEv));
        FUZZ_CHECK(!h.beamEv || std::isfinite(*h.beamEv));
        const RplHeader again = parseRplHeader(text);
        FUZZ_CHECK(again.width == h.width && again.height == h.height && again.depth == h.depth &&
                   again.offset == h.offset && again.type == h.type && again.bigEndian == h.bigEndian &&
                   again.recordBy == h.recordBy);
    } catch (const MapFileError& e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("rpl header: ", 0) == 0);
        FUZZ_CHECK(what.find('\n') == std::string::npos);
    }
    return 0;
}

// image_fuzz.cpp - the constructor on arbitrary, truncated and corrupted
// images through the test seam. The image lies in an exactly sized heap
// block, so a read outside it is caught. Construction either gives a complete
// object, which then answers its queries within its tables, or throws
// std::bad_alloc and leaves no instance behind.
//
// Input: a mode byte; odd modes patch the delivered image (a length to cut
// off, then pairs of offset and bytes), even modes take the rest as the image.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/image_format.h"
#include "core/internals.h"
#include "fuzz_support.h"

using velmarin::fuzz::ByteReader;
using velmarin::fuzz::deliveredImage;
using velmarin::fuzz::Guarded;
using velmarin::fuzz::terminatedWithin;
namespace img = velmarin::image;

namespace {

std::vector<unsigned char> patchedImage(ByteReader& in) {
    std::vector<unsigned char> image = deliveredImage();
    const std::size_t cut = in.byte() < 16 ? static_cast<std::uint32_t>(in.int32()) % (image.size() + 1) : 0;
    image.resize(image.size() - cut);
    while (!in.empty() && !image.empty()) {
        const std::size_t at = static_cast<std::uint32_t>(in.int32()) % image.size();
        const std::size_t length = 1 + in.byte() % 8;
        for (std::size_t i = 0; i < length && at + i < image.size(); ++i) image[at + i] = in.byte();
    }
    return image;
}

std::int32_t int32At(const unsigned char* bytes, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// The object holds the image's sections and a catalogue of its N records.
void checkComplete(const CVelmarin& v, const unsigned char* image, std::size_t size) {
    const int n = CVelmarinAccess::recordsInUse(v);
    FUZZ_CHECK(n >= 0 && size >= img::imageSize(static_cast<std::size_t>(n)));
    constexpr std::size_t last = 4 * (img::kElements - 1);  // the last element's slice ends the catalogue
    FUZZ_CHECK(n == int32At(image, img::kLineStartOffset + last) + int32At(image, img::kLineCountOffset + last));
    FUZZ_CHECK(CVelmarinAccess::capacity(v) == n + 1);
    FUZZ_CHECK(std::memcmp(CVelmarinAccess::records(v), image + img::kLinesOffset, sizeof(LINE_RECORD) * n) == 0);
    for (int code = 0; code <= img::kLastLineCode; ++code) FUZZ_CHECK(terminatedWithin(v.getLineName(code), img::kNameWidth));
    for (int z = 1; z <= img::kElements; ++z) FUZZ_CHECK(terminatedWithin(v.getElementName(z), img::kSymbolWidth));
}

// Whatever the records hold, the queries write only their output records.
void checkQueries(CVelmarin& v) {
    for (int z = 0; z <= img::kElements + 1; ++z) {
        Guarded<ELEMENT_LINE> lines(img::kOutputRecords);
        const int n = v.getLines(z, 0, 2147483647, 2147483647, false, lines.data());
        FUZZ_CHECK(lines.guardsIntact() && n >= 0 && n <= img::kOutputRecords);
        Guarded<ELEMENT_LINE> slots(img::kOutputRecords);
        v.getPeakIDLines(z, -2147483647 - 1, 2147483647, 2147483647, slots.data());
        FUZZ_CHECK(slots.guardsIntact());
        v.getLineEnergy(z, "Ka");
        v.getLineEnergy(z, 102);
    }
    for (int code = 0; code <= img::kLastLineCode; ++code) v.getLineCode(v.getLineName(code));
    char formula[] = "Fe2O3";
    stoichData record;
    v.analyzeFormula(formula, &record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const std::vector<unsigned char> source = (in.byte() & 1) ? patchedImage(in) : [&] {
        const std::string rest = in.rest();
        return std::vector<unsigned char>(rest.begin(), rest.end());
    }();
    // An exactly sized block: ASan reports any read beyond the image's last byte.
    std::unique_ptr<unsigned char[]> image(new unsigned char[source.size() + (source.empty() ? 1 : 0)]);
    if (!source.empty()) std::memcpy(image.get(), source.data(), source.size());
    velmarin::fuzz::installImage(source.empty() ? nullptr : image.get(), source.size());

    CVelmarin* v = nullptr;
    try {
        v = CVelmarin::Instance();
    } catch (const std::bad_alloc&) {
        FUZZ_CHECK(CVelmarinAccess::instancePointer() == nullptr);
        return 0;
    }
    FUZZ_CHECK(v != nullptr && CVelmarinAccess::instancePointer() == v);
    checkComplete(*v, image.get(), source.size());
    checkQueries(*v);
    CVelmarin copy(*v);  // a copy of an object from a strange image is as complete
    checkComplete(copy, image.get(), source.size());
    CVelmarin::ReleaseInstance();
    return 0;
}

// rpl.cpp - Lispix RPL/RAW spectrum images: the text header (.rpl) that
// describes the raw block (.raw): sizes, the number type and its byte order,
// and whether the block is stored spectrum by spectrum or image by image.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "velmarin/maps.h"

namespace velmarin::analysis {
namespace {

// A header longer than this is not a header.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Sizes above this are refused before anything is allocated: a map of
// 4096 x 4096 pixels of 65536 channels is far beyond any instrument.
constexpr std::size_t kMaxSide = 1 << 16;

// The cast matters: std::tolower is undefined for negative values, which a plain char above 127
// can be.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    throw MapFileError(line ? "rpl header: line " + std::to_string(line) + ": " + what : "rpl header: " + what);
}

// Only digits pass, because strtoull alone would accept a sign or leading spaces and turn "-1"
// into a huge number.
std::size_t sizeValue(const std::string& v, std::size_t line, const std::string& key) {
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        fail(line, key + " \"" + v + "\" is not a whole number");
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    // The bound of half the range leaves room for later sums such as h.offset + bytes in
    // readRplCube.
    if (errno == ERANGE || n > std::numeric_limits<std::size_t>::max() / 2) fail(line, key + " " + v + " is too large");
    return static_cast<std::size_t>(n);
}

// The whole text must be consumed, so "10ev" is refused. strtod also reads "inf" and "nan", hence
// the test for a finite value. errno is cleared first because strtod sets it on a range error but
// does not reset it.
double realValue(const std::string& v, std::size_t line, const std::string& key) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || end != v.c_str() + v.size() || errno == ERANGE || !std::isfinite(d))
        fail(line, key + " \"" + v + "\" is not a number");
    return d;
}

// length is in bytes. A pairing with no matching type, such as a float of 2 bytes, falls through
// to the failure at the end.
SampleType sampleType(const std::string& kind, std::size_t length) {
    if (kind == "float") {
        if (length == 4) return SampleType::Float32;
        if (length == 8) return SampleType::Float64;
    } else if (kind == "signed") {
        if (length == 1) return SampleType::Int8;
        if (length == 2) return SampleType::Int16;
        if (length == 4) return SampleType::Int32;
        if (length == 8) return SampleType::Int64;
    } else if (kind == "unsigned") {
        if (length == 1) return SampleType::UInt8;
        if (length == 2) return SampleType::UInt16;
        if (length == 4) return SampleType::UInt32;
        if (length == 8) return SampleType::UInt64;
    }
    fail(0, "data-type " + kind + " of data-length " + std::to_string(length) + " is not a number type");
}

// The number 1 in 16 bits is stored as 01 00 on a little-endian host and 00 01 on a big-endian
// one, so a first byte of 0 means big-endian.
bool hostIsBigEndian() {
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

}  // namespace

// Works in two passes: the loop takes the lines in any order and checks each value alone, and the
// checks that need several keys follow it. Keys and values are lower-cased first, so case does not
// matter. Unknown keys are ignored, and a repeated key generally replaces the earlier value.
RplHeader parseRplHeader(std::string_view text) {
    if (text.size() > kMaxHeaderBytes) fail(0, "longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
    RplHeader h;
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveLength = false;
    // A header without data-type is read as unsigned integers.
    std::string kind = "unsigned", depthUnits;
    std::optional<double> depthScale, depthOrigin;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // The last line may lack a newline; the empty view then ends the loop.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        ++lineNo;
        // A semicolon starts a comment that runs to the end of the line. Trimming afterwards also
        // removes the carriage return of Windows line ends.
        if (const std::size_t c = line.find(';'); c != std::string_view::npos) line = line.substr(0, c);
        line = trim(line);
        if (line.empty()) continue;
        // The key ends at the first space or tab, and the rest of the line, trimmed, is the value.
        // A key standing alone gets an empty value, which the number readers refuse.
        std::size_t sep = 0;
        while (sep < line.size() && !std::isspace(static_cast<unsigned char>(line[sep]))) ++sep;
        const std::string key = lower(line.substr(0, sep));
        const std::string value = lower(trim(line.substr(sep)));
        if (key == "key" && value == "value") continue;  // the optional title row
        if (key == "width") h.width = sizeValue(value, lineNo, key), haveWidth = true;
        else if (key == "height") h.height = sizeValue(value, lineNo, key), haveHeight = true;
        else if (key == "depth") h.depth = sizeValue(value, lineNo, key), haveDepth = true;
        else if (key == "offset") h.offset = sizeValue(value, lineNo, key);
        else if (key == "data-length") h.dataLength = sizeValue(value, lineNo, key), haveLength = true;
        else if (key == "data-type") {
            if (value != "signed" && value != "unsigned" && value != "float")
                fail(lineNo, "data-type \"" + value + "\" is not signed, unsigned or float");
            kind = value;
        } else if (key == "byte-order") {
            if (value == "big-endian") h.bigEndian = true;
            else if (value == "little-endian" || value == "dont-care") h.bigEndian = false;
            else fail(lineNo, "byte-order \"" + value + "\" is not little-endian, big-endian or dont-care");
        } else if (key == "record-by") {
            if (value == "vector") h.recordBy = RecordBy::Vector;
            else if (value == "image") h.recordBy = RecordBy::Image;
            else if (value == "dont-care") h.recordBy = RecordBy::DontCare;
            else fail(lineNo, "record-by \"" + value + "\" is not vector, image or dont-care");
        } else if (key == "ev-per-chan") {
            // 0 stands for "not known" in files written by some programs.
            const double ev = realValue(value, lineNo, key);
            if (ev < 0.0) fail(lineNo, "ev-per-chan " + value + ": the channel width must be above 0");
            // A 0 leaves evPerChannel as it was, so depth-scale can still supply the width below.
            if (ev > 0.0) h.evPerChannel = ev;
        } else if (key == "depth-scale") {
            // Scale and origin are held back until the loop has ended, because depth-units may
            // stand on a later line.
            depthScale = realValue(value, lineNo, key);
        } else if (key == "depth-origin") {
            depthOrigin = realValue(value, lineNo, key);
        } else if (key == "depth-units") {
            depthUnits = value;
        } else if (key == "beam-energy") {
            h.beamEv = realValue(value, lineNo, key) * 1000.0;  // kV
        }
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveLength)
        fail(0, "width, height, depth and data-length must all be given");
    if (h.width == 0 || h.height == 0 || h.depth == 0) fail(0, "width, height and depth must be above 0");
    // With each side at most 2^16 and a sample at most 8 bytes, the block is at most 2^51 bytes,
    // so the products in readRplCube cannot overflow a 64-bit size.
    if (h.width > kMaxSide || h.height > kMaxSide || h.depth > kMaxSide)
        fail(0, "a side above " + std::to_string(kMaxSide) + " is not a spectrum image");
    h.type = sampleType(kind, h.dataLength);
    // The energy axis: ev-per-chan (eV) first, else the depth axis's scale in its units.
    const double unit = depthUnits == "kev" ? 1000.0 : 1.0;
    if (!h.evPerChannel && depthScale) h.evPerChannel = *depthScale * unit;
    if (depthOrigin) h.offsetEv = *depthOrigin * unit;
    // ev-per-chan was already checked in the loop, so this catches a depth-scale of 0 or below. A
    // header with no width at all passes, and readRplCube reports it as 0.
    if (h.evPerChannel && !(*h.evPerChannel > 0.0)) fail(0, "depth-scale: the channel width must be above 0");
    return h;
}

// Whatever layout and byte order the file has, the samples returned are in host order and lie
// spectrum by spectrum. The size of the raw file is checked before the block is allocated.
SpectrumImage readRplCube(const std::string& rplPath) {
    std::ifstream rpl(rplPath, std::ios::binary);
    if (!rpl) throw MapFileError(rplPath + ": cannot be opened");
    // The extra parentheses keep the compiler from reading this line as a function declaration.
    std::string text((std::istreambuf_iterator<char>(rpl)), std::istreambuf_iterator<char>());
    RplHeader h;
    try {
        h = parseRplHeader(text);
    } catch (const MapFileError& e) {
        throw MapFileError(rplPath + ": " + e.what());
    }
    // The raw block beside it: the same name with .raw (or .RAW).
    const std::size_t dot = rplPath.find_last_of('.');
    // A dot counts as the start of an extension only when no slash follows it: "scan.rpl" gives
    // "scan", while "maps.v2/scan" is kept whole.
    const std::string stem = dot == std::string::npos || rplPath.find('/', dot) != std::string::npos ? rplPath
                                                                                                      : rplPath.substr(0, dot);
    std::string rawPath = stem + ".raw";
    std::ifstream raw(rawPath, std::ios::binary);
    if (!raw) {
        rawPath = stem + ".RAW";
        raw.open(rawPath, std::ios::binary);
    }
    if (!raw) throw MapFileError(stem + ".raw: cannot be opened (the data of " + rplPath + ")");
    const std::size_t pixels = h.width * h.height, bytes = pixels * h.depth * h.dataLength;
    raw.seekg(0, std::ios::end);
    // tellg gives -1 on failure; that becomes a length of 0 and is then reported as a file too
    // short.
    const auto length = static_cast<std::size_t>(std::max<std::streamoff>(0, raw.tellg()));
    // The offset is compared first, so that the unsigned subtraction cannot wrap. Extra bytes
    // after the block are accepted.
    if (length < h.offset || length - h.offset < bytes)
        throw MapFileError(rawPath + ": " + std::to_string(length) + " bytes, the header needs " +
                           std::to_string(h.offset + bytes));
    SpectrumImage img;
    img.width = h.width;
    img.height = h.height;
    img.channels = h.depth;
    img.type = h.type;
    img.evPerChannel = h.evPerChannel.value_or(0.0);
    img.offsetEv = h.offsetEv.value_or(0.0);
    img.beamEv = h.beamEv;
    std::vector<unsigned char> block(bytes);
    raw.seekg(static_cast<std::streamoff>(h.offset));
    raw.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(bytes));
    if (!raw) throw MapFileError(rawPath + ": cannot be read");
    const std::size_t n = h.dataLength;
    // Each sample of n bytes is reversed in place: 01 02 becomes 02 01. Single bytes have no order
    // to change.
    if (h.bigEndian != hostIsBigEndian() && n > 1)
        for (std::size_t i = 0; i < bytes; i += n) std::reverse(block.begin() + static_cast<std::ptrdiff_t>(i),
                                                                block.begin() + static_cast<std::ptrdiff_t>(i + n));
    // Vector and dont-care blocks already lie spectrum by spectrum and are handed over without a
    // copy. With one channel the two layouts are the same.
    if (h.recordBy != RecordBy::Image || h.depth == 1) {
        img.samples = std::move(block);
        return img;
    }
    // Image by image: plane c holds channel c of every pixel.
    img.samples.resize(bytes);
    // With 4 pixels and 3 channels, channel 1 of pixel 2 is sample 1 * 4 + 2 = 6 in the block and
    // goes to 2 * 3 + 1 = 7.
    for (std::size_t c = 0; c < h.depth; ++c)
        for (std::size_t p = 0; p < pixels; ++p)
            std::memcpy(&img.samples[(p * h.depth + c) * n], &block[(c * pixels + p) * n], n);
    return img;
}

}  // namespace velmarin::analysis

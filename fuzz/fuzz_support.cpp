// fuzz_support.cpp - the delivered object, the input reader and the failure report.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/seam.h"

namespace velmarin::fuzz {

void fail(const char* file, int line, const char* expectation) {
    std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, expectation);
    std::abort();
}

const std::vector<unsigned char>& deliveredImage() {
    // Read once, on the first call; the vector then lives until exit, so pointers into it stay
    // valid for the installed image.
    static const std::vector<unsigned char> image = [] {
        std::ifstream in(VELMARIN_IMAGE_FILE, std::ios::binary);
        std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A file that cannot be opened also yields no bytes, so this one test covers both a
        // missing and an empty image.
        if (bytes.empty()) {
            std::fprintf(stderr, "cannot read the image %s\n", VELMARIN_IMAGE_FILE);
            std::abort();
        }
        return bytes;
    }();
    return image;
}

void installImage(const unsigned char* bytes, std::size_t size) {
    velmarin::seam::setImage(bytes, size);
    velmarin::seam::setModulePath("/nonexistent/velmarin-fuzz/libvelmarin.so");
}

CVelmarin& deliveredObject() {
    static CVelmarin* object = [] {
        // The image has to be in place before Instance() builds the object from it.
        installImage(deliveredImage().data(), deliveredImage().size());
        return CVelmarin::Instance();
    }();
    return *object;
}

// At the end the position stays put, so it never passes m_size.
std::uint8_t ByteReader::byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

std::int32_t ByteReader::int32() {
    std::uint32_t v = 0;
    // Lowest byte first on any host: 01 02 00 00 gives 513. The shifts are unsigned so that a high
    // top byte cannot overflow.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(byte()) << (8 * i);
    std::int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

double ByteReader::float64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(byte()) << (8 * i);
    double out;
    // Any bit pattern may come out, NaN and infinities included.
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// The first byte picks the mode. An exhausted reader gives mode 0 and byte 0, hence -8 rather than
// 0.
std::int32_t ByteReader::interestingInt() {
    static const std::int32_t kEnds[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    const std::uint8_t mode = byte();
    switch (mode % 4) {
    case 0: return static_cast<std::int32_t>(byte()) - 8;           // around the Z and code ranges
    // Taking the remainder unsigned keeps the result in 0..139999: -1 becomes 4294967295 and gives
    // 47295.
    case 1: return static_cast<std::int32_t>(static_cast<std::uint32_t>(int32()) % 140000u);  // energies
    case 2: return kEnds[byte() % (sizeof kEnds / sizeof kEnds[0])];
    default: return int32();
    }
}

std::string ByteReader::rest() {
    // The length is explicit, so zero bytes within the input are kept.
    std::string out(reinterpret_cast<const char*>(m_data + (m_pos < m_size ? m_pos : m_size)),
                    m_pos < m_size ? m_size - m_pos : 0);
    m_pos = m_size;
    return out;
}

bool allZero(const void* record, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(record);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool terminatedWithin(const char* text, std::size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace velmarin::fuzz

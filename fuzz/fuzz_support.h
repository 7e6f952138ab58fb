// fuzz_support.h - what the fuzz targets share: the object built from the
// delivered image, a reader that turns input bytes into arguments, guarded
// output buffers, and the check that ends a run with a finding.
#ifndef VELMARIN_FUZZ_SUPPORT_H
#define VELMARIN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "host_array.h"

namespace velmarin::fuzz {

// Reports a broken expectation and aborts, which libFuzzer records as a crash.
[[noreturn]] void fail(const char* file, int line, const char* expectation);

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::velmarin::fuzz::fail(__FILE__, __LINE__, #condition))

// The image built from the delivered tables.
const std::vector<unsigned char>& deliveredImage();

// Installs an image and a module path whose directory holds no pulse-pair file.
void installImage(const unsigned char* bytes, std::size_t size);

// The singleton built from the delivered image, without a pulse-pair file.
CVelmarin& deliveredObject();

// Consumes the input front to back; reads past the end give zeros.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    std::uint8_t byte();
    std::int32_t int32();
    double float64();
    // An int aimed at the places where ranges change: small values, the
    // energies of the catalogue, the ends of the int range, or any value.
    std::int32_t interestingInt();
    std::string rest();

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// A host's output array with a guard record on each side (tests/support).
template <typename Record>
using Guarded = velmarin::test::GuardedArray<Record>;

// Whether the bytes of a record are all zero: the "no line" record.
bool allZero(const void* record, std::size_t size);

// Whether text holds a terminating zero within its first size bytes.
bool terminatedWithin(const char* text, std::size_t size);

}  // namespace velmarin::fuzz

#endif

// cube.cpp - the samples of a spectrum image: their number types, views on
// blocks of pixels, conversion to double and the sum spectrum.
#include <algorithm>
#include <cstring>
#include <thread>

#include "maps_internal.h"
#include "velmarin/maps.h"

namespace velmarin::analysis {
namespace {

// first counts samples of type T, not bytes. 64-bit integers beyond 2^53 are rounded, as a double
// cannot hold them all exactly.
template <typename T>
void convertAs(const void* data, std::size_t first, std::size_t count, double* out) {
    const T* p = static_cast<const T*>(data) + first;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(p[i]);
}

// Pixels summed together before the partial sums are added in order.
constexpr std::size_t kSumBlockPixels = 4096;

}  // namespace

// The size is in bytes. The switch has no default label, so a compiler can warn when a new type is
// left out; 0 is returned only for a value outside the enumeration.
std::size_t sampleSize(SampleType type) {
    switch (type) {
        case SampleType::UInt8: case SampleType::Int8: return 1;
        case SampleType::UInt16: case SampleType::Int16: return 2;
        case SampleType::UInt32: case SampleType::Int32: case SampleType::Float32: return 4;
        case SampleType::UInt64: case SampleType::Int64: case SampleType::Float64: return 8;
    }
    return 0;
}

const char* toString(SampleType type) {
    switch (type) {
        case SampleType::UInt8: return "uint8";
        case SampleType::Int8: return "int8";
        case SampleType::UInt16: return "uint16";
        case SampleType::Int16: return "int16";
        case SampleType::UInt32: return "uint32";
        case SampleType::Int32: return "int32";
        case SampleType::UInt64: return "uint64";
        case SampleType::Int64: return "int64";
        case SampleType::Float32: return "float32";
        case SampleType::Float64: return "float64";
    }
    return "?";
}

// Copies no samples, so the slice is valid only while the original data is. first and count are in
// pixels and are not checked. Pixel 10 of a UInt16 cube with 2048 channels starts at byte 10 *
// 2048 * 2 = 40960.
CubeView CubeView::slice(std::size_t first, std::size_t count) const {
    CubeView v = *this;
    v.data = static_cast<const unsigned char*>(data) + first * channels * sampleSize(type);
    v.pixels = count;
    return v;
}

// first and count are in samples here, not pixels as in slice: pixel p starts at p * channels. out
// must have room for count values.
void convertSamples(const CubeView& cube, std::size_t first, std::size_t count, double* out) {
    switch (cube.type) {
        case SampleType::UInt8: return convertAs<std::uint8_t>(cube.data, first, count, out);
        case SampleType::Int8: return convertAs<std::int8_t>(cube.data, first, count, out);
        case SampleType::UInt16: return convertAs<std::uint16_t>(cube.data, first, count, out);
        case SampleType::Int16: return convertAs<std::int16_t>(cube.data, first, count, out);
        case SampleType::UInt32: return convertAs<std::uint32_t>(cube.data, first, count, out);
        case SampleType::Int32: return convertAs<std::int32_t>(cube.data, first, count, out);
        case SampleType::UInt64: return convertAs<std::uint64_t>(cube.data, first, count, out);
        case SampleType::Int64: return convertAs<std::int64_t>(cube.data, first, count, out);
        case SampleType::Float32: return convertAs<float>(cube.data, first, count, out);
        case SampleType::Float64: return convertAs<double>(cube.data, first, count, out);
    }
}

unsigned threadCount(unsigned threads) {
    if (threads > 0) return threads;
    // hardware_concurrency may return 0 when the number is not known, so at least one thread is
    // used.
    return std::max(1U, std::thread::hardware_concurrency());
}

// The result does not depend on the number of threads. Floating-point sums change with the order
// of addition, so the pixels are split into blocks of fixed size and the partial sums are added in
// block order.
Spectrum sumSpectrum(const CubeView& cube, double offsetEv, double evPerChannel, unsigned threads) {
    Spectrum s;
    s.format = "map";
    s.offsetEv = offsetEv;
    s.evPerChannel = evPerChannel;
    const std::size_t n = cube.channels;
    // Rounded up: 10000 pixels give 3 blocks. The memory for partial grows with blocks times
    // channels.
    const std::size_t blocks = (cube.pixels + kSumBlockPixels - 1) / kSumBlockPixels;
    std::vector<double> partial(blocks * n, 0.0);
    runBlocks(blocks, threadCount(threads), [&](std::size_t b, std::vector<double>& row) {
        // row is working space handed in by runBlocks; convertSamples overwrites all n values for
        // each pixel, so old contents do not matter.
        row.resize(n);
        // Each block adds into its own stretch of partial, so no lock is needed.
        double* sum = &partial[b * n];
        const std::size_t end = std::min(cube.pixels, (b + 1) * kSumBlockPixels);
        for (std::size_t p = b * kSumBlockPixels; p < end; ++p) {
            convertSamples(cube, p * n, n, row.data());
            for (std::size_t c = 0; c < n; ++c) sum[c] += row[c];
        }
    });
    s.counts.assign(n, 0.0);
    // Runs on the calling thread after the blocks are done. A cube without pixels has no blocks
    // and gives a spectrum of zeros.
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t c = 0; c < n; ++c) s.counts[c] += partial[b * n + c];
    return s;
}

}  // namespace velmarin::analysis

// test_support.cpp - helpers shared by the test suites.
#include "test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/image_format.h"

namespace velmarin::test {

// Moves whole files between disk and memory and reads or writes single little-endian fields of an
// image at a byte offset. The built image is loaded once, on first use, and shared as const, so a
// test that alters it works on a copy. The field helpers check no bounds: the caller ensures that
// 4 or 8 bytes follow the offset.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<unsigned char>& builtImage() {
    static const std::vector<unsigned char> image = readFile(VELMARIN_IMAGE_FILE);
    return image;
}

std::int32_t int32At(const std::vector<unsigned char>& b, std::size_t off) {
    // The top byte is widened to unsigned first; promoted to int, a value of 128 or more would
    // shift into the sign bit.
    const std::uint32_t v = b[off] | b[off + 1] << 8 | b[off + 2] << 16 | std::uint32_t(b[off + 3]) << 24;
    std::int32_t out;
    std::memcpy(&out, &v, 4);
    return out;
}

double doubleAt(const std::vector<unsigned char>& b, std::size_t off) {
    std::uint64_t v = 0;
    // Runs from the highest byte down, so b[off] ends in the lowest eight bits.
    for (int i = 7; i >= 0; --i) v = v << 8 | b[off + i];
    double out;
    std::memcpy(&out, &v, 8);
    return out;
}

void putInt32(std::vector<unsigned char>& b, std::size_t off, std::int32_t value) {
    std::uint32_t u;
    std::memcpy(&u, &value, 4);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t recordsInImage(const std::vector<unsigned char>& bytes) {
    namespace img = velmarin::image;
    return int32At(bytes, img::lineStartOffset(img::kElements)) + int32At(bytes, img::lineCountOffset(img::kElements));
}

std::string makeTempDir(const std::string& tag) {
    namespace fs = std::filesystem;
    std::random_device rd;
    for (;;) {
        fs::path dir = fs::temp_directory_path() / ("velmarin-" + tag + "-" + std::to_string(rd()));
        std::error_code ec;
        // True only for a directory this call made, so a name already taken leads to another draw.
        if (fs::create_directory(dir, ec)) return dir.string();
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmarin::test

// test_support.cpp - helpers shared by the test suites.
#include "test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace velmarin::test {

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<unsigned char>& builtImage() {
    static const std::vector<unsigned char> image = readFile(VELMARIN_IMAGE_FILE);
    return image;
}

std::string makeTempDir(const std::string& tag) {
    namespace fs = std::filesystem;
    std::random_device rd;
    for (;;) {
        fs::path dir = fs::temp_directory_path() / ("velmarin-" + tag + "-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return dir.string();
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmarin::test

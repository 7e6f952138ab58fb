// test_support.h - helpers shared by the test suites.
#ifndef VELMARIN_TEST_SUPPORT_H
#define VELMARIN_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmarin::test {

// Whole contents of a file; empty when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path);

// The built reference-data image.
const std::vector<unsigned char>& builtImage();

// Little-endian fields of an image.
std::int32_t int32At(const std::vector<unsigned char>& image, std::size_t offset);
double doubleAt(const std::vector<unsigned char>& image, std::size_t offset);
void putInt32(std::vector<unsigned char>& image, std::size_t offset, std::int32_t value);

// The records an image's index says its catalogue holds: start + count of
// the last element.
std::int32_t recordsInImage(const std::vector<unsigned char>& image);

// A fresh, empty directory under the system's temporary directory.
std::string makeTempDir(const std::string& tag);

// Writes bytes to path, replacing the file.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace velmarin::test

#endif

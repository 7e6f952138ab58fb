// test_support.h - helpers shared by the test suites.
#ifndef VELMARIN_TEST_SUPPORT_H
#define VELMARIN_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace velmarin::test {

// Whole contents of a file; empty when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path);

// The built reference-data image.
const std::vector<unsigned char>& builtImage();

// A fresh, empty directory under the system's temporary directory.
std::string makeTempDir(const std::string& tag);

// Writes bytes to path, replacing the file.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace velmarin::test

#endif

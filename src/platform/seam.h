// seam.h - test build of the platform layer: the tests decide which image the
// constructor finds and which path the module reports. Linked only into the
// library's test build, never into the shipped library.
#ifndef VELMARIN_SEAM_H
#define VELMARIN_SEAM_H

#include <cstddef>

namespace velmarin::seam {

// The resource the constructor will find (null: no resource). The bytes must
// outlive every construction that uses them.
void setImage(const void* bytes, std::size_t size);

// The path the module reports as its own file (null: empty path).
void setModulePath(const char* path);

}  // namespace velmarin::seam

#endif

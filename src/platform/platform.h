// platform.h - the only interface between the library and its operating system.
//
// Windows: the DLL's resource and module services. Linux: a small layer of the
// project's own that plays the same roles for a shared library.
#ifndef VELMARIN_PLATFORM_H
#define VELMARIN_PLATFORM_H

#include <cstddef>
#include <cstdio>

namespace velmarin::platform {

struct Resource {
    const unsigned char* bytes;  // null when the module has no such resource
    std::size_t size;
};

// The resource of the given type, integer identifier and language in module.
Resource findResource(void* module, const char* type, int id, int language);

// Writes the full path of module's file into buffer, at most size bytes with
// the terminating zero (truncated when longer; empty when it cannot be had).
// False when the path had to be cut to fit or could not be had.
bool moduleFileName(void* module, char* buffer, unsigned int size);

// Opens path for reading its bytes as they are (no text-mode translation).
// Other readers may share the file; where the platform can refuse writers
// while it is open, it does. Null when the file cannot be opened.
std::FILE* openSharedRead(const char* path);

}  // namespace velmarin::platform

#endif

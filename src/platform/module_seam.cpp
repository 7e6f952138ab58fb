// module_seam.cpp - the platform's module services as the library's tests
// control them: the image and the module path are whatever the test installed.
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/seam.h"

namespace {
const unsigned char* g_seamImage = nullptr;
std::size_t g_seamImageSize = 0;
std::string g_seamModulePath;
}  // namespace

namespace velmarin::seam {

void setImage(const void* bytes, std::size_t size) {
    g_seamImage = static_cast<const unsigned char*>(bytes);
    g_seamImageSize = size;
}

void setModulePath(const char* path) { g_seamModulePath = path == nullptr ? "" : path; }

}  // namespace velmarin::seam

namespace velmarin::platform {

Resource findResource(void*, const char*, int, int) { return {g_seamImage, g_seamImage ? g_seamImageSize : 0}; }

bool moduleFileName(void*, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return false;
    const std::size_t n = g_seamModulePath.size() < size ? g_seamModulePath.size() : size - 1;
    std::memcpy(buffer, g_seamModulePath.data(), n);
    buffer[n] = '\0';
    return !g_seamModulePath.empty() && n == g_seamModulePath.size();
}

}  // namespace velmarin::platform

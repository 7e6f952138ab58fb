// module_linux.cpp - the module services of a Windows DLL, played by the
// shared library: its load and unload reach DllMain, its module handle is its
// load address, and its one resource is the image linked in by image_linux.S.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "core/image_format.h"
#include "core/module.h"
#include "platform/platform.h"

extern "C" const unsigned char velmarin_image_begin[];
extern "C" const unsigned char velmarin_image_end[];

namespace velmarin::platform {
namespace {

struct ResourceEntry {
    const char* type;
    int id;
    int language;
    const unsigned char* begin;
    const unsigned char* end;
};

const ResourceEntry kResources[] = {
    {image::kResourceType, image::kResourceId, image::kResourceLanguage, velmarin_image_begin, velmarin_image_end},
};

void* ownModule() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ownModule), &info) == 0) return nullptr;
    return info.dli_fbase;
}

// Resource type names compare without regard to ASCII case, as on Windows.
bool sameTypeName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char ca = (*a >= 'a' && *a <= 'z') ? char(*a - 32) : *a;
        const char cb = (*b >= 'a' && *b <= 'z') ? char(*b - 32) : *b;
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

// Copies text, cut to size - 1 characters; false when it had to be cut.
bool copyTruncated(char* buffer, unsigned int size, const char* text) {
    if (size == 0) return false;
    const std::size_t length = std::strlen(text);
    const std::size_t n = length < size ? length : size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n == length;
}

__attribute__((constructor)) void onLoad() { DllMain(ownModule(), 1, nullptr); }
__attribute__((destructor)) void onUnload() { DllMain(ownModule(), 0, nullptr); }

}  // namespace

Resource findResource(void* module, const char* type, int id, int language) {
    if (module == nullptr || module != ownModule() || type == nullptr) return {nullptr, 0};
    for (const ResourceEntry& e : kResources) {
        if (e.id == id && e.language == language && sameTypeName(e.type, type))
            return {e.begin, static_cast<std::size_t>(e.end - e.begin)};
    }
    return {nullptr, 0};
}

// A null module names the program itself, as it does for the Windows call.
bool moduleFileName(void* module, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    char resolved[PATH_MAX];
    if (module == nullptr)
        return realpath("/proc/self/exe", resolved) != nullptr && copyTruncated(buffer, size, resolved);
    Dl_info info;
    if (module != ownModule() || dladdr(reinterpret_cast<void*>(&ownModule), &info) == 0 || info.dli_fname == nullptr)
        return false;
    // The path the loader used, as Windows reports a module's path: absolute
    // paths as they are (no link resolution), a relative one made absolute.
    if (info.dli_fname[0] == '/') return copyTruncated(buffer, size, info.dli_fname);
    return realpath(info.dli_fname, resolved) != nullptr && copyTruncated(buffer, size, resolved);
}

}  // namespace velmarin::platform

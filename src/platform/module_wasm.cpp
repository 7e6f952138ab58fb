// module_wasm.cpp - the module services in WebAssembly, where the library is
// linked into the program: the program is the module; its one resource is the
// image compiled in as an array (cmake/VelmarinEmbedImage.cmake); its file is
// the program's script when it runs under node (whose file system is then the
// machine's), else /velmarin/velmarin.js, in the virtual file system where the
// page's build puts the pulse-pair file.
#include <emscripten.h>

#include <cstddef>
#include <cstring>

#include "core/image_format.h"
#include "core/module.h"
#include "platform/platform.h"

extern "C" const unsigned char velmarin_image_bytes[];
extern "C" const std::size_t velmarin_image_size;

// Writes the script's path into BUFFER (at most SIZE bytes with the zero) and
// returns its length in bytes, which is SIZE or more when it was cut.
EM_JS(int, velmarin_wasm_script_path, (char* buffer, int size), {
    var path = "/velmarin/velmarin.js";
    if (ENVIRONMENT_IS_NODE && typeof process.argv[1] == "string") path = require("path").resolve(process.argv[1]);
    stringToUTF8(path, buffer, size);
    return lengthBytesUTF8(path);
});

namespace velmarin::platform {
namespace {

// The module handle: the address of this object, as a DLL's handle is its load address.
const char g_module = 0;

void* ownModule() { return const_cast<char*>(&g_module); }

// Resource type names compare without regard to ASCII case, as on Windows.
bool sameTypeName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char ca = (*a >= 'a' && *a <= 'z') ? char(*a - 32) : *a;
        const char cb = (*b >= 'a' && *b <= 'z') ? char(*b - 32) : *b;
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

__attribute__((constructor)) void onLoad() { DllMain(ownModule(), 1, nullptr); }

}  // namespace

Resource findResource(void* module, const char* type, int id, int language) {
    if (module == nullptr || module != ownModule() || type == nullptr) return {nullptr, 0};
    if (id == image::kResourceId && language == image::kResourceLanguage && sameTypeName(image::kResourceType, type))
        return {velmarin_image_bytes, velmarin_image_size};
    return {nullptr, 0};
}

// A null module names the program, which here is the module itself.
bool moduleFileName(void* module, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    if (module != nullptr && module != ownModule()) return false;
    const int length = velmarin_wasm_script_path(buffer, static_cast<int>(size > 0x7fffffffu ? 0x7fffffffu : size));
    return length > 0 && static_cast<unsigned int>(length) < size;
}

}  // namespace velmarin::platform

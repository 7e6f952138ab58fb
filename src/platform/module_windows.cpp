// module_windows.cpp - the DLL's module services: its embedded resources and
// the path of its own file. DllMain, which records the module handle, is in
// core/dllmain.cpp; the C runtime's DLL entry calls it by name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace velmarin::platform {

// The DLL carries its image in one language only (the resource script's
// LANGUAGE), so the plain lookup by type and identifier finds that one.
Resource findResource(void* module, const char* type, int id, int /*language*/) {
    if (module == nullptr || type == nullptr) return {nullptr, 0};
    HMODULE handle = static_cast<HMODULE>(module);
    HRSRC info = FindResourceA(handle, MAKEINTRESOURCEA(id), type);
    if (info == nullptr) return {nullptr, 0};
    HGLOBAL loaded = LoadResource(handle, info);
    if (loaded == nullptr) return {nullptr, 0};
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) return {nullptr, 0};
    return {static_cast<const unsigned char*>(bytes), static_cast<std::size_t>(SizeofResource(handle, info))};
}

// The Windows call names the program itself for a null module; a path longer
// than the buffer comes back truncated, and with no terminator on older
// systems, so the last byte is always written.
// GetModuleFileNameA answers the whole size when it had to cut the path.
bool moduleFileName(void* module, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    const DWORD written = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
    if (written == 0) buffer[0] = '\0';
    buffer[size - 1] = '\0';
    return written > 0 && written < size;
}

}  // namespace velmarin::platform

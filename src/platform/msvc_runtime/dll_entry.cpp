// dll_entry.cpp - the entry point of velmarin.dll in the Microsoft-ABI build,
// in place of the Visual C++ runtime's _DllMainCRTStartup: at process attach
// it runs the C++ dynamic initialisers before DllMain, and at process detach
// it calls DllMain and then the destructors that the initialisers registered.
#include <stddef.h>

#include "core/module.h"

extern "C" {
typedef void(__cdecl* _PVFV)();
typedef int(__cdecl* _onexit_t)();
struct _onexit_table_t {
    _PVFV* _first;
    _PVFV* _last;
    _PVFV* _end;
};
// Universal C Runtime.
__declspec(dllimport) void __cdecl _initterm(_PVFV* first, _PVFV* last);
__declspec(dllimport) int __cdecl _initialize_onexit_table(_onexit_table_t* table);
__declspec(dllimport) int __cdecl _register_onexit_function(_onexit_table_t* table, _onexit_t function);
__declspec(dllimport) int __cdecl _execute_onexit_table(_onexit_table_t* table);
}

// The compiler puts a pointer to each dynamic initialiser in section
// .CRT$XCU; the linker sorts the .CRT$XC* sections by name, so the
// initialisers lie between these two markers.
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
extern "C" __declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {nullptr};
extern "C" __declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {nullptr};

namespace {
// The DLL's own exit table: destructors of its statics run when it is
// unloaded, not when the process exits.
_onexit_table_t g_exitTable;
}  // namespace

// Static objects with destructors register them here.
extern "C" int __cdecl atexit(_PVFV function) {
    return _register_onexit_function(&g_exitTable, reinterpret_cast<_onexit_t>(function)) == 0 ? 0 : -1;
}

extern "C" int VELMARIN_DLLMAIN_CALL _DllMainCRTStartup(void* module, unsigned long reason, void* reserved) {
    if (reason == 1) {  // process attach
        if (_initialize_onexit_table(&g_exitTable) != 0) return 0;
        _initterm(__xc_a, __xc_z);
    }
    const int result = DllMain(module, reason, reserved);
    if (reason == 0) _execute_onexit_table(&g_exitTable);  // process detach
    return result;
}

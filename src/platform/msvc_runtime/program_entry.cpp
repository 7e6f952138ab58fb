// program_entry.cpp - the entry point of a console program in the
// Microsoft-ABI build, in place of the Visual C++ runtime's mainCRTStartup:
// terminate() for an uncaught C++ exception, the Universal C Runtime's
// argument vector, the C++ dynamic initialisers, main, and exit, which runs
// what atexit registered. The test programs that
// play the host use it; velmarin.dll does not.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stddef.h>

extern "C" {
typedef void(__cdecl* _PVFV)();
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);  // 1: unexpanded arguments
__declspec(dllimport) int __cdecl _initialize_narrow_environment();
__declspec(dllimport) int* __cdecl __p___argc();
__declspec(dllimport) char*** __cdecl __p___argv();
__declspec(dllimport) void __cdecl _set_app_type(int type);  // 1: console
__declspec(dllimport) void __cdecl _initterm(_PVFV* first, _PVFV* last);
__declspec(dllimport) int __cdecl _crt_atexit(_PVFV function);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
__declspec(dllimport) __declspec(noreturn) void __cdecl terminate();
}
int main(int argc, char** argv);

// Dynamic initialisers lie between these markers (see dll_entry.cpp).
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
extern "C" __declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {nullptr};
extern "C" __declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {nullptr};

// A C++ exception that no frame catches ends the program through terminate(),
// as Visual C++'s startup code arranges: the exception code of a thrown C++
// object is 0xE06D7363 ("msc" | 0xE0000000).
long __stdcall unhandledException(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == 0xE06D7363) terminate();
    return 0;  // EXCEPTION_CONTINUE_SEARCH: the system's handling
}

// A program's statics are destroyed when the process exits.
extern "C" int __cdecl atexit(_PVFV function) { return _crt_atexit(function); }

// The runtime calls main, as every C++ runtime does.
#pragma clang diagnostic ignored "-Wmain"
extern "C" void __cdecl mainCRTStartup() {
    SetUnhandledExceptionFilter(unhandledException);
    _set_app_type(1);
    _configure_narrow_argv(1);
    _initialize_narrow_environment();
    _initterm(__xc_a, __xc_z);
    exit(main(*__p___argc(), *__p___argv()));
}

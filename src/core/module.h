// module.h - the library's own module handle and its process-notification entry.
#ifndef VELMARIN_MODULE_H
#define VELMARIN_MODULE_H

// The library's module: set at process attach, cleared at process detach.
extern void* g_hModule;

// Process-notification entry: reason 1 attach, 0 detach, 2 and 3 thread
// attach and detach. On Windows the C runtime's DLL entry calls it; on Linux
// the platform layer calls it when the shared library is loaded and unloaded.
// 32-bit Windows calls it __stdcall (WINAPI), and MinGW's runtime looks for
// it under that convention's name, _DllMain@12: declared otherwise, the
// runtime's empty default entry would run in its place and the handle would
// stay null. x64 and Linux have one calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define VELMARIN_DLLMAIN_CALL __stdcall
#else
#define VELMARIN_DLLMAIN_CALL
#endif
extern "C" int VELMARIN_DLLMAIN_CALL DllMain(void* module, unsigned long reason, void* reserved);

#endif

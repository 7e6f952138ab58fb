// module.h - the library's own module handle and its process-notification entry.
#ifndef VELMARIN_MODULE_H
#define VELMARIN_MODULE_H

// The library's module: set at process attach, cleared at process detach.
extern void* g_hModule;

// Process-notification entry: reason 1 attach, 0 detach, 2 and 3 thread
// attach and detach. On Windows the C runtime's DLL entry calls it; on Linux
// the platform layer calls it when the shared library is loaded and unloaded.
extern "C" int DllMain(void* module, unsigned long reason, void* reserved);

#endif

// dllmain.cpp - the library's module handle and its process-notification entry.
#include "module.h"

void* g_hModule = nullptr;

extern "C" int VELMARIN_DLLMAIN_CALL DllMain(void* module, unsigned long reason, void* /*reserved*/) {
    switch (reason) {
    case 1:  // process attach
        g_hModule = module;
        break;
    case 0:  // process detach: the instance, if any, stays alive
        g_hModule = nullptr;
        break;
    default:  // thread attach and detach
        break;
    }
    return 1;
}

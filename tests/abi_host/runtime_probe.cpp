// runtime_probe.cpp - a small DLL built with the Microsoft-ABI runtime support
// as velmarin.dll is, with what velmarin.dll itself lacks: a dynamic
// initialiser, a static object with a destructor, allocations that fail, and
// an exception that leaves a noexcept function, and the type_info vftable's
// deleting destructor. abi_host.cpp loads it.
#include <stddef.h>

#include <new>
#include <typeinfo>

#include "core/module.h"

#define PROBE_API extern "C" __declspec(dllexport)

namespace {

volatile int g_dynamicValue = 0;
int computeAtLoad() { return g_dynamicValue + 1; }

// Dynamically initialised: set by the entry point's initialisers, before DllMain.
int g_initialised = computeAtLoad();
int g_initialisedBeforeDllMain = -1;

// Its destructor runs from the DLL's exit table when the DLL is unloaded.
struct UnloadWatch {
    volatile long* flag = nullptr;
    ~UnloadWatch() {
        if (flag != nullptr) *flag = 1;
    }
};
UnloadWatch g_watch;

struct Record {
    char bytes[16];
};

void throwFrom() { throw std::bad_alloc(); }
void noexceptCaller() noexcept { throwFrom(); }

}  // namespace

void* g_hModule = nullptr;

extern "C" int VELMARIN_DLLMAIN_CALL DllMain(void* module, unsigned long reason, void*) {
    if (reason == 1) {
        g_hModule = module;
        g_initialisedBeforeDllMain = g_initialised;
    }
    return 1;
}

PROBE_API int probe_initialised_before_dllmain() { return g_initialisedBeforeDllMain; }
PROBE_API void probe_watch_unload(volatile long* flag) { g_watch.flag = flag; }
// The blocks escape through a volatile pointer, so that the compiler cannot
// leave out the allocation (which it may when a new is paired with its delete).
void* volatile g_block = nullptr;

PROBE_API void probe_allocate_bytes(size_t count) {
    g_block = new char[count];
    delete[] static_cast<char*>(g_block);
}
PROBE_API void probe_allocate_records(size_t count) {
    g_block = new Record[count];
    delete[] static_cast<Record*>(g_block);
}
PROBE_API void probe_throw_through_noexcept() { noexceptCaller(); }

// Calls the one slot of the type_info vftable, the one every type descriptor
// points to, on OBJECT (a block from operator new, given that vftable pointer)
// as a deleting destructor is called: with OBJECT as this and FLAGS.
PROBE_API void probe_type_info_deleting_destructor(void* object, unsigned int flags) {
#if defined(_M_IX86)
    using Slot = void*(__attribute__((thiscall)) *)(void*, unsigned int);
#else
    using Slot = void* (*)(void*, unsigned int);
#endif
    const type_info& descriptor = typeid(Record);
    void* const* vftable = *reinterpret_cast<void* const* const*>(&descriptor);
    *static_cast<void* const**>(object) = vftable;
    reinterpret_cast<Slot>(vftable[0])(object, flags);
}

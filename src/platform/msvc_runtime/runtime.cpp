// runtime.cpp - what a Visual C++ binary gets from its static C++ runtime and
// the Microsoft-ABI build must provide itself (there is no Microsoft C++
// runtime library to link here): the floating-point marker, the replaceable
// allocation functions, the type_info vftable and destructor, and the
// terminate hook that compiled code calls. Everything else comes from the
// Universal C Runtime. Linked into velmarin.dll and, as each host program has
// its own runtime, into the Microsoft-ABI test programs.
#include <stdint.h>
#include <stdlib.h>

#include <new>
#include <typeinfo>

// The compiler references _fltused from every object that uses floating
// point; the Microsoft runtime defines it with this value.
extern "C" int _fltused = 0x9875;

extern "C" {
// Universal C Runtime: calls the new-handler, 0 when there is none.
__declspec(dllimport) int __cdecl _callnewh(size_t size);
__declspec(dllimport) __declspec(noreturn) void __cdecl terminate();
}

// Allocation as Visual C++ does it: malloc, and while it fails the
// new-handler; without one, std::bad_alloc, or std::bad_array_new_length when
// the compiler asked for SIZE_MAX because an array's size overflowed.
void* __cdecl operator new(size_t size) {
    for (;;) {
        if (void* block = malloc(size == 0 ? 1 : size)) return block;
        if (_callnewh(size) == 0) {
            if (size == SIZE_MAX) throw std::bad_array_new_length();
            throw std::bad_alloc();
        }
    }
}
void* __cdecl operator new[](size_t size) { return operator new(size); }
void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* __cdecl operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void __cdecl operator delete(void* block) noexcept { free(block); }
void __cdecl operator delete[](void* block) noexcept { free(block); }
void __cdecl operator delete(void* block, size_t) noexcept { free(block); }
void __cdecl operator delete[](void* block, size_t) noexcept { free(block); }
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }

namespace std {
const nothrow_t nothrow{};
}

// The type descriptors that the compiler emits for RTTI and for thrown types
// are type_info objects whose vftable pointer is ??_7type_info@@6B@. Its one
// slot is the scalar deleting destructor; descriptors are static and never
// deleted, but the slot does what that destructor does: destroy, and free
// when bit 0 of the flags is set. On x86 it is a __thiscall member.
type_info::~type_info() noexcept {}

namespace {
#if defined(_M_IX86)
void* __attribute__((thiscall)) typeInfoDeletingDestructor(type_info* self, unsigned int flags) {
#else
void* typeInfoDeletingDestructor(type_info* self, unsigned int flags) {
#endif
    // Qualified: a plain self->~type_info() is a virtual call, which is this
    // slot again, with flags 0, for ever.
    self->type_info::~type_info();
    if (flags & 1) operator delete(self);
    return self;
}
}  // namespace

extern "C" const void* const velmarinTypeInfoVftable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&typeInfoDeletingDestructor)};

// Called by compiled code when an exception leaves a noexcept function.
extern "C" __declspec(noreturn) void __cdecl __std_terminate() { terminate(); }

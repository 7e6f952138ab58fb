# msvc-x86.cmake - the x86 (32-bit) Windows DLL in the Microsoft C++ ABI (what
# a 32-bit Visual C++ host links against: __thiscall members, stdcall entry),
# built with clang-cl and lld-link; checked under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(VELMARIN_MSVC_TARGET i686-pc-windows-msvc)
set(VELMARIN_MSVC_MINGW_TRIPLE i686-w64-mingw32)
# Floating point in SSE2 registers, each operation rounded to double, as on
# every other build: x87's 80-bit intermediates would change answers.
set(VELMARIN_MSVC_ARCH_FLAGS "/arch:SSE2")
# Wine's winnt.h defines these itself for x86, where clang has them as builtins.
set(VELMARIN_WINE_CLASHING_INTRINSICS _InterlockedCompareExchange128
    _InterlockedAnd64 _InterlockedCompareExchangePointer _InterlockedExchangeAdd64 _InterlockedExchangePointer
    _InterlockedIncrement64 _InterlockedDecrement64 _InterlockedOr64 _InterlockedXor64)
# mingw-w64's import libraries are not marked safe for SEH, so the image gets
# no SafeSEH table; Windows then accepts the exception handlers of every frame
# in it, as for any image built without /SAFESEH.
set(VELMARIN_MSVC_LINK_FLAGS "/safeseh:no")
include(${CMAKE_CURRENT_LIST_DIR}/msvc-common.cmake)

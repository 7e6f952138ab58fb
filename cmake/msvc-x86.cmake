# msvc-x86.cmake - the x86 (32-bit) Windows DLL in the Microsoft C++ ABI (what
# a 32-bit Visual C++ host links against: __thiscall members, stdcall entry),
# built with clang-cl and lld-link; checked under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(VELMARIN_MSVC_TARGET i686-pc-windows-msvc)
set(VELMARIN_MSVC_MINGW_TRIPLE i686-w64-mingw32)
# Floating point in SSE2 registers, each operation rounded to double, as on
# every other build: x87's 80-bit intermediates would change answers.
set(VELMARIN_MSVC_ARCH_FLAGS "/arch:SSE2")
set(VELMARIN_WINE_CLASHING_INTRINSICS _InterlockedCompareExchange128)
include(${CMAKE_CURRENT_LIST_DIR}/msvc-common.cmake)

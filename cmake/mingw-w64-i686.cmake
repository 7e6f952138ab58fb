# mingw-w64-i686.cmake - cross build of the x86 (32-bit) Windows DLL and its
# tests with Debian's MinGW-w64 toolchain (posix thread model, DWARF-2
# exceptions); the tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELMARIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Floating point in SSE2 registers, each operation rounded to double: the x87
# unit's 80-bit intermediates would give other answers than every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# DWARF-2 unwinding keeps a table of registered frames in libgcc. With a static
# libgcc in the DLL and another in the host, an exception thrown in the one is
# not found by the other's unwinder and the host terminates; so libgcc is the
# shared libgcc_s_dw2-1.dll, with the libwinpthread-1.dll it needs, both shipped
# beside velmarin.dll. libstdc++ stays static: types match by name.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc -static-libstdc++")
set(VELMARIN_MINGW_RUNTIME_DLLS libgcc_s_dw2-1.dll libwinpthread-1.dll CACHE INTERNAL
    "MinGW runtime DLLs that velmarin.dll needs beside it")

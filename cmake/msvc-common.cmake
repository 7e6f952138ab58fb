# msvc-common.cmake - what both Microsoft-ABI toolchain files share: a Windows
# DLL and programs in the Microsoft C++ ABI, as Visual C++ makes them, built on
# Debian with clang-cl, lld-link and llvm-rc. Set VELMARIN_MSVC_TARGET (the
# clang target) and VELMARIN_MSVC_MINGW_TRIPLE (whose import libraries link
# the Universal C Runtime and KERNEL32) before including this file.
#
# There is no Visual C++ runtime, Windows SDK or Microsoft C++ standard library
# here. The C runtime and Win32 headers are Wine's (libwine-dev), in their
# Universal C Runtime form (_UCRT); the C++ standard library is libc++'s
# headers, used header-only; what a Visual C++ binary takes from its static
# runtime is src/platform/msvc_runtime/, linked by the build (VelmarinWindows.cmake).
set(CMAKE_SYSTEM_NAME Windows)

find_program(VELMARIN_CLANG_CL NAMES clang-cl-14 clang-cl REQUIRED)
set(CMAKE_C_COMPILER ${VELMARIN_CLANG_CL})
set(CMAKE_CXX_COMPILER ${VELMARIN_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${VELMARIN_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${VELMARIN_MSVC_TARGET})
find_program(CMAKE_LINKER NAMES lld-link-14 lld-link REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib-14 llvm-lib REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-14 llvm-rc REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt-14 llvm-mt REQUIRED)
find_program(VELMARIN_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)

set(VELMARIN_WINDOWS_ABI msvc CACHE INTERNAL "C++ ABI of the Windows build")
set(VELMARIN_MSVC_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/platform/msvc_runtime)
get_filename_component(VELMARIN_MSVC_RUNTIME_DIR ${VELMARIN_MSVC_RUNTIME_DIR} ABSOLUTE)
set(VELMARIN_MSVC_LIBRARY_DIR /usr/${VELMARIN_MSVC_MINGW_TRIPLE}/lib)
set(VELMARIN_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1)
set(VELMARIN_WINE_INCLUDE /usr/include/wine/wine)
foreach(required ${VELMARIN_LIBCXX_INCLUDE}/cstdio ${VELMARIN_WINE_INCLUDE}/msvcrt/stdio.h
        ${VELMARIN_WINE_INCLUDE}/windows/windows.h
        ${VELMARIN_MSVC_LIBRARY_DIR}/libucrt.a ${VELMARIN_MSVC_LIBRARY_DIR}/libkernel32.a)
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "The Microsoft-ABI build needs ${required}: install libc++-14-dev, libwine-dev, "
                        "libfast-float-dev and g++-mingw-w64 (tools/setup.sh as root)")
  endif()
endforeach()

# Static runtime (/MT: the runtime support is linked in) and no default
# library names in the objects: the link names every library itself.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreaded)
set(flags "/EHsc /GR /GS- /Zl /Zc:__cplusplus")
# System headers, searched in this order: libc++, the runtime support's own
# (exception, new and type_info as Visual C++ lays them out, math.h completed),
# Wine's C runtime and Win32 headers.
string(APPEND flags " /imsvc${VELMARIN_LIBCXX_INCLUDE} /imsvc${VELMARIN_MSVC_RUNTIME_DIR}/include"
                    " /imsvc${VELMARIN_WINE_INCLUDE}/msvcrt /imsvc${VELMARIN_WINE_INCLUDE}/windows")
# The Universal C Runtime's declarations; libc++ header-only: no link pragma
# for a libc++.lib, its templates instantiated where used, and no thread
# support (nothing built here starts or synchronises threads), and no
# dllimport of a libc++ DLL: what little of it is compiled, the build provides.
string(APPEND flags " -D_UCRT -D_LIBCPP_NO_AUTO_LINK -D_LIBCPP_DISABLE_EXTERN_TEMPLATE -D_LIBCPP_HAS_NO_THREADS"
              " -D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS")
# Wine's winnt.h declares intrinsics that clang provides as builtins.
foreach(intrinsic ${VELMARIN_WINE_CLASHING_INTRINSICS})
  string(APPEND flags " -D${intrinsic}=__wine_${intrinsic}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${flags} ${VELMARIN_MSVC_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${flags} ${VELMARIN_MSVC_ARCH_FLAGS}")

# The import libraries of the Universal C Runtime (api-ms-win-crt-*) and of
# KERNEL32, from mingw-w64; lld-link reads them. The runtime support adds an
# import library of ntdll for the compiler's helper routines.
set(CMAKE_C_STANDARD_LIBRARIES "${VELMARIN_MSVC_LIBRARY_DIR}/libucrt.a ${VELMARIN_MSVC_LIBRARY_DIR}/libkernel32.a"
    CACHE STRING "Libraries linked into every Microsoft-ABI binary")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
    CACHE STRING "Libraries linked into every Microsoft-ABI binary")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/nodefaultlib /manifest:no ${VELMARIN_MSVC_LINK_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /manifest:no ${VELMARIN_MSVC_LINK_FLAGS}")

# Checks of the compiler compile but do not link: a program needs the runtime
# support, which the project builds.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMARIN_MSVC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A host project that finds an installed velmarin folder sets this to BOTH.
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PACKAGE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()

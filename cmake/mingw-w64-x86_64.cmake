# mingw-w64-x86_64.cmake - cross build of the x64 Windows DLL and its tests with
# Debian's MinGW-w64 toolchain (posix thread model); the tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMARIN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# The C++ runtime travels inside each binary: libgcc, libstdc++ and winpthread
# are linked statically, so velmarin.dll needs no runtime DLL beside it and
# every test program runs under Wine as it was built. Exceptions cross the DLL
# boundary by SEH unwinding and type names, which two static runtimes share.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# msvc-x64.cmake - the x64 Windows DLL in the Microsoft C++ ABI (what a 64-bit
# Visual C++ host links against), built with clang-cl and lld-link; checked
# under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMARIN_MSVC_TARGET x86_64-pc-windows-msvc)
set(VELMARIN_MSVC_MINGW_TRIPLE x86_64-w64-mingw32)
set(VELMARIN_MSVC_ARCH_FLAGS "")
set(VELMARIN_WINE_CLASHING_INTRINSICS _InterlockedCompareExchange128)
include(${CMAKE_CURRENT_LIST_DIR}/msvc-common.cmake)

# mingw-w64-common.cmake - what both MinGW-w64 toolchain files share: the
# compilers of VELMARIN_MINGW_TRIPLE (posix thread model), the search root,
# and Wine as the emulator that runs the cross build's programs.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${VELMARIN_MINGW_TRIPLE}-gcc-posix ${VELMARIN_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELMARIN_MINGW_TRIPLE}-g++-posix ${VELMARIN_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELMARIN_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Which C++ ABI the build's DLL speaks; the install layout and the package name say so.
set(VELMARIN_WINDOWS_ABI mingw CACHE INTERNAL "C++ ABI of the Windows build")

# Target programs that the build or CTest runs go through Wine, with a prefix
# of their own inside the build tree.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()

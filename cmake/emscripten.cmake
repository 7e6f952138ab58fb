# emscripten.cmake - toolchain of the WebAssembly build (preset wasm): the
# installed emscripten's own CMake platform, found from em++ on the PATH, with
# its compiler cache kept in the build tree.
#
# Emscripten reads and writes a cache of system libraries. The build points it
# at BUILD/emcache, so that nothing of the system or of $HOME is written; where
# the compiler ships a frozen prebuilt cache (Debian's), BUILD/emcache links to
# it, else emscripten builds its libraries there. Emscripten's tools run on node; Debian installs the
# JavaScript modules they need (acorn) in /usr/share/nodejs, which a node from
# elsewhere does not search, so that directory is added to NODE_PATH when it
# exists.

find_program(VELMARIN_EM_CONFIG em-config)
if(NOT VELMARIN_EM_CONFIG)
  message(FATAL_ERROR "The WebAssembly build needs emscripten (em++, em-config on the PATH; Debian: emscripten)")
endif()

# The toolchain file runs again for every try_compile, in a scratch binary
# directory: the cache set up by the first run stays in use.
if(NOT DEFINED ENV{VELMARIN_EM_CACHE})
  set(ENV{VELMARIN_EM_CACHE} "${CMAKE_BINARY_DIR}/emcache")
endif()
set(VELMARIN_EM_CACHE "$ENV{VELMARIN_EM_CACHE}")
set(ENV{EM_CACHE} "${VELMARIN_EM_CACHE}")

execute_process(COMMAND "${VELMARIN_EM_CONFIG}" EMSCRIPTEN_ROOT OUTPUT_VARIABLE VELMARIN_EM_ROOT
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${VELMARIN_EM_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "em-config names no emscripten root with a CMake platform file (got '${VELMARIN_EM_ROOT}')")
endif()

set(node_path "$ENV{NODE_PATH}")
if(EXISTS /usr/share/nodejs/acorn AND NOT node_path MATCHES "/usr/share/nodejs")
  if(node_path)
    set(node_path "${node_path}:/usr/share/nodejs")
  else()
    set(node_path /usr/share/nodejs)
  endif()
  set(ENV{NODE_PATH} "${node_path}")
endif()

if(NOT EXISTS "${VELMARIN_EM_CACHE}/sysroot_install.stamp")
  file(MAKE_DIRECTORY "${VELMARIN_EM_CACHE}")
  # Only a frozen cache, which emscripten never writes, is linked to; an
  # emscripten that may build into its cache builds into the empty one here.
  execute_process(COMMAND "${VELMARIN_EM_CONFIG}" FROZEN_CACHE OUTPUT_VARIABLE frozen OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(shipped "${VELMARIN_EM_ROOT}/cache")
  if(frozen STREQUAL "True" AND EXISTS "${shipped}/sysroot_install.stamp")
    foreach(entry sysroot build)
      if(EXISTS "${shipped}/${entry}" AND NOT EXISTS "${VELMARIN_EM_CACHE}/${entry}")
        file(CREATE_LINK "${shipped}/${entry}" "${VELMARIN_EM_CACHE}/${entry}" SYMBOLIC)
      endif()
    endforeach()
    file(COPY "${shipped}/sysroot_install.stamp" DESTINATION "${VELMARIN_EM_CACHE}")
  endif()
endif()

include("${VELMARIN_EM_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# Compiling and linking run with the same environment as configuring.
set(velmarin_em_env "${CMAKE_COMMAND}" -E env "EM_CACHE=${VELMARIN_EM_CACHE}")
if(node_path)
  list(APPEND velmarin_em_env "NODE_PATH=${node_path}")
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${velmarin_em_env} CACHE STRING "emscripten's environment" FORCE)
set(CMAKE_CXX_COMPILER_LAUNCHER ${velmarin_em_env} CACHE STRING "emscripten's environment" FORCE)
set(CMAKE_C_LINKER_LAUNCHER ${velmarin_em_env} CACHE STRING "emscripten's environment" FORCE)
set(CMAKE_CXX_LINKER_LAUNCHER ${velmarin_em_env} CACHE STRING "emscripten's environment" FORCE)

# Eigen is header-only: the host's copy serves the WebAssembly build, so
# packages are looked for outside emscripten's sysroot too.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

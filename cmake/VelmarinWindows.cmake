# VelmarinWindows.cmake - what the Windows builds add to velmarin.dll: the
# MinGW runtime DLLs it needs beside it (x86 MinGW), or the runtime support of
# the Microsoft-ABI build (src/platform/msvc_runtime/).

# Puts the DLLs named by VELMARIN_MINGW_RUNTIME_DLLS (the toolchain file sets
# it) beside the built velmarin.dll, so that the test programs and the host
# examples run as a host will, and installs them beside the installed DLL.
function(velmarin_mingw_runtime_dlls target)
  set(copies "")
  foreach(dll IN LISTS VELMARIN_MINGW_RUNTIME_DLLS)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${source}" OR NOT EXISTS "${source}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}, which velmarin.dll needs at run time")
    endif()
    get_filename_component(source "${source}" REALPATH)
    set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
    add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy} DEPENDS ${source} VERBATIM)
    list(APPEND copies ${copy})
  endforeach()
  if(copies)
    add_custom_target(${target}_runtime_dlls ALL DEPENDS ${copies})
    add_dependencies(${target} ${target}_runtime_dlls)
    set_property(GLOBAL PROPERTY VELMARIN_RUNTIME_DLL_FILES ${copies})
  endif()
endfunction()

function(velmarin_windows_dll target)
  if(VELMARIN_WINDOWS_ABI STREQUAL "msvc")
    add_subdirectory(${PROJECT_SOURCE_DIR}/src/platform/msvc_runtime ${CMAKE_BINARY_DIR}/msvc_runtime)
    target_link_libraries(${target} PRIVATE velmarin_msvc_dll_runtime)
    # libc++ 14 has no std::from_chars for double; Debian's header-only
    # fast_float gives the same correctly rounded conversion
    # (src/pulsepair/numbers.cpp). The library's sources compile in the
    # objects the DLL is made of.
    set(compiled ${target})
    if(TARGET ${target}_objects)
      set(compiled ${target}_objects)
    endif()
    include(VelmarinFastFloat)
    velmarin_use_fast_float(${compiled})
    # The library's test build serves the GoogleTest suites, which this ABI has not.
    if(TARGET velmarin_seam)
      set_target_properties(velmarin_seam PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  else()
    velmarin_mingw_runtime_dlls(${target})
  endif()
endfunction()

# VelmarinCompileOptions.cmake - flags every target of the project is built with.

# Each floating-point operation is rounded on its own, never fused into a
# multiply-add, so that every platform computes the same bits. clang-cl (the
# Microsoft-ABI build) takes clang's options behind /clang:.
if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
  add_compile_options(/clang:-ffp-contract=off)
else()
  add_compile_options(-ffp-contract=off)
endif()

# Warnings for the project's own targets.
function(velmarin_warnings target)
  if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    # clang-cl: /W4 is clang's -Wall -Wextra (its -Wall would be -Weverything).
    target_compile_options(${target} PRIVATE
      /W4 -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2 -Wmissing-declarations -Wundef)
    if(VELMARIN_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wmissing-declarations -Wundef)
  if(VELMARIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

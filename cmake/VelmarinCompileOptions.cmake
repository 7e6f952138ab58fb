# VelmarinCompileOptions.cmake - flags every target of the project is built with.

# Each floating-point operation is rounded on its own, never fused into a
# multiply-add, so that every platform computes the same bits.
add_compile_options(-ffp-contract=off)

# Warnings for the project's own targets.
function(velmarin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wmissing-declarations -Wundef)
  if(VELMARIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# VelmarinWasm.cmake - the library in the WebAssembly build: the same objects
# as the shared library, with the platform layer of src/platform/module_wasm.cpp
# and the image compiled in as an array (a WebAssembly object has no section
# to take the image as it is). Included by src/CMakeLists.txt.

set(VELMARIN_IMAGE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/image_wasm.cpp)
add_custom_command(
  OUTPUT ${VELMARIN_IMAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIMAGE=${VELMARIN_IMAGE_FILE} -DOUTPUT=${VELMARIN_IMAGE_SOURCE}
          -P ${PROJECT_SOURCE_DIR}/cmake/VelmarinEmbedImage.cmake
  DEPENDS ${VELMARIN_IMAGE_FILE} velmarin_image ${PROJECT_SOURCE_DIR}/cmake/VelmarinEmbedImage.cmake
  COMMENT "Writing the reference-data image as a C++ array"
  VERBATIM)

add_library(velmarin STATIC $<TARGET_OBJECTS:velmarin_objects> platform/module_wasm.cpp ${VELMARIN_IMAGE_SOURCE})
add_library(Velmarin::velmarin ALIAS velmarin)
target_include_directories(velmarin
  PUBLIC ${PROJECT_SOURCE_DIR}/include
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/core)
target_compile_definitions(velmarin PRIVATE VELMARIN_BUILDING)
velmarin_warnings(velmarin)

# emscripten's libc++ has no std::from_chars for double either: the pulse-pair
# reader takes Debian's header-only fast_float, as in the Microsoft-ABI build.
include(VelmarinFastFloat)
velmarin_use_fast_float(velmarin_objects)

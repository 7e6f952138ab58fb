# VelmarinWindowsInstall.cmake - what a Windows user downloads: one folder per
# architecture, x64/ or x86/, holding velmarin.dll, its import library
# (velmarin.lib in the Microsoft ABI, libvelmarin.dll.a for MinGW), the
# pulse-pair file beside the DLL, any runtime DLL the build needs, the header
# in include/ and a CMake package in cmake/ (find_package(Velmarin CONFIG) ->
# Velmarin::velmarin, found relative to the folder, so it may be moved).
# CPack packs the folder as one zip per architecture and ABI.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELMARIN_WINDOWS_ARCH x64)
else()
  set(VELMARIN_WINDOWS_ARCH x86)
endif()
set(VELMARIN_IMPORT_LIBRARY_NAME ${CMAKE_IMPORT_LIBRARY_PREFIX}velmarin${CMAKE_IMPORT_LIBRARY_SUFFIX})
set(folder ${VELMARIN_WINDOWS_ARCH})

install(TARGETS velmarin RUNTIME DESTINATION ${folder} ARCHIVE DESTINATION ${folder})
install(FILES ${PROJECT_SOURCE_DIR}/include/Velmarin.h ${PROJECT_SOURCE_DIR}/include/VelmarinFacts.h DESTINATION ${folder}/include)
if(EXISTS ${PROJECT_SOURCE_DIR}/data/PulsePairTables.csv)
  install(FILES ${PROJECT_SOURCE_DIR}/data/PulsePairTables.csv DESTINATION ${folder})
endif()
get_property(runtime_dlls GLOBAL PROPERTY VELMARIN_RUNTIME_DLL_FILES)
if(runtime_dlls)
  install(FILES ${runtime_dlls} DESTINATION ${folder})
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/VelmarinWindowsConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfig.cmake @ONLY)
# The version file also refuses a consumer of the other pointer size.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfigVersion.cmake
  DESTINATION ${folder}/cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velmarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velmarin-${PROJECT_VERSION}-windows-${VELMARIN_WINDOWS_ABI}-${VELMARIN_WINDOWS_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

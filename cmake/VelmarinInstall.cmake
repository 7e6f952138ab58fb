# VelmarinInstall.cmake - install rules: the library with its header and the
# pulse-pair file beside it, the velmarin tool, a CMake package
# (find_package(Velmarin CONFIG) -> Velmarin::velmarin) and a pkg-config file.
include(CMakePackageConfigHelpers)

# Windows builds install a folder per architecture instead, and pack it.
if(WIN32)
  include(VelmarinWindowsInstall)
  return()
endif()

set(VELMARIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmarin)

install(TARGETS velmarin EXPORT VelmarinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/Velmarin.h ${PROJECT_SOURCE_DIR}/include/VelmarinFacts.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The library reads its pulse-pair tables from the file beside itself: the
# lib directory, or bin where a DLL lives.
if(EXISTS ${PROJECT_SOURCE_DIR}/data/PulsePairTables.csv)
  if(WIN32)
    set(VELMARIN_LIBRARY_FILE_DIR ${CMAKE_INSTALL_BINDIR})
  else()
    set(VELMARIN_LIBRARY_FILE_DIR ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/data/PulsePairTables.csv DESTINATION ${VELMARIN_LIBRARY_FILE_DIR})
endif()

if(TARGET velmarin_cli)
  install(TARGETS velmarin_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT VelmarinTargets NAMESPACE Velmarin:: DESTINATION ${VELMARIN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmarinConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfig.cmake
  INSTALL_DESTINATION ${VELMARIN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VelmarinConfigVersion.cmake
  DESTINATION ${VELMARIN_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so an
# installed tree can be moved.
file(RELATIVE_PATH VELMARIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VELMARIN_PC_TO_PREFIX "${VELMARIN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmarin.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmarin.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmarin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installation: the library, the headers, a CMake package (find_package(keel)) and keel.pc.
include(CMakePackageConfigHelpers)

install(TARGETS keel EXPORT keelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every interface file of keel/, without the test support: keel/testing, any testdata/ folder
# and *_test.hpp headers.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/keel/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keel
  FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h" PATTERN "*.inc"
  PATTERN "*_test.hpp" EXCLUDE PATTERN "testing" EXCLUDE PATTERN "testdata" EXCLUDE)
install(EXPORT keelTargets NAMESPACE keel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/keel)

file(WRITE ${PROJECT_BINARY_DIR}/keelConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/keelTargets.cmake")
check_required_components(keel)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/keelConfig.cmake.in ${PROJECT_BINARY_DIR}/keelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/keel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/keelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/keelConfig.cmake ${PROJECT_BINARY_DIR}/keelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/keel)

# keel.pc finds the prefix from its own place, so that `cmake --install --prefix DIR` and a
# moved installation both work.
set(KEEL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KEEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KEEL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(KEEL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH KEEL_PC_UP "/p/${KEEL_PC_DIR}" "/p")
  string(REGEX REPLACE "/$" "" KEEL_PC_UP "${KEEL_PC_UP}")
  set(KEEL_PC_PREFIX "\${pcfiledir}/${KEEL_PC_UP}")
  set(KEEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(KEEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/keel.pc.in [=[
prefix=@KEEL_PC_PREFIX@
libdir=@KEEL_PC_LIBDIR@
includedir=@KEEL_PC_INCLUDEDIR@

Name: keel
Description: The standard runtime library of the keel language
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lkeel
Cflags: -I${includedir} -std=c++20
]=])
configure_file(${PROJECT_BINARY_DIR}/keel.pc.in ${PROJECT_BINARY_DIR}/keel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/keel.pc DESTINATION ${KEEL_PC_DIR})

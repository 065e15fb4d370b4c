# Tests: one GoogleTest executable per subsystem folder, found by globbing, so that a new
# module only has to add its `name_test.cpp` beside its sources.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# Shared test helpers (subprocess runner, counting element, temporary directory).
file(GLOB KEEL_TESTING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/keel/testing/*.cpp)
add_library(keel_testing STATIC ${KEEL_TESTING_SOURCES})
target_link_libraries(keel_testing PUBLIC keel::keel GTest::gtest Threads::Threads)
target_compile_options(keel_testing PRIVATE -g)

# Small programs that tests run as real subprocesses: tests/helpers/NAME.cpp -> NAME.
file(GLOB KEEL_HELPER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/helpers/*.cpp)
set(KEEL_HELPER_DIR ${PROJECT_BINARY_DIR}/helpers)
set(KEEL_HELPER_TARGETS)
foreach(src ${KEEL_HELPER_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(helper_${name} ${src})
  set_target_properties(helper_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${KEEL_HELPER_DIR})
  target_compile_options(helper_${name} PRIVATE -g)
  target_link_libraries(helper_${name} PRIVATE keel::keel)
  list(APPEND KEEL_HELPER_TARGETS helper_${name})
endforeach()

file(GLOB_RECURSE KEEL_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/keel/*_test.cpp)
set(KEEL_TEST_GROUPS)
foreach(src ${KEEL_TEST_SOURCES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/keel ${src})
  string(REPLACE "/" ";" parts ${rel})
  list(LENGTH parts n)
  list(GET parts 0 layer)
  if(n GREATER 2)
    list(GET parts 1 sub)
    set(group ${layer}_${sub})
  else()
    set(group ${layer})
  endif()
  list(APPEND KEEL_TEST_GROUPS ${group})
  list(APPEND KEEL_TEST_${group} ${src})
endforeach()
list(REMOVE_DUPLICATES KEEL_TEST_GROUPS)

foreach(group ${KEEL_TEST_GROUPS})
  add_executable(${group}_test ${KEEL_TEST_${group}})
  target_link_libraries(${group}_test PRIVATE keel_testing GTest::gtest_main)
  target_compile_options(${group}_test PRIVATE -g -fexceptions)
  target_compile_definitions(${group}_test PRIVATE
    KEEL_HELPER_DIR="${KEEL_HELPER_DIR}" KEEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KEEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(KEEL_HELPER_TARGETS)
    add_dependencies(${group}_test ${KEEL_HELPER_TARGETS})
  endif()
  gtest_discover_tests(${group}_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KEEL_HELPER_DIR=${KEEL_HELPER_DIR}")
endforeach()

# Layer rules, checked by the build: the core objects reference no allocator and no libc I/O,
# and only the platform layer includes POSIX headers.
add_test(NAME layer_core_objects
  COMMAND ${CMAKE_COMMAND} -DOBJECTS=$<TARGET_OBJECTS:keel_core_objs> -DNM=${CMAKE_NM}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_core_objects.cmake)
add_test(NAME layer_posix_headers
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_posix_headers.cmake)

# An installed keel is found by find_package and pkg-config from a small outside project.
add_test(NAME install_find_package
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${PROJECT_BINARY_DIR}
          -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER} -DSANITIZE=${KEEL_SANITIZE}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_install.cmake)
# The network tests run the example server as a real process.
if(TARGET echo_server AND TARGET std_net_test)
  add_dependencies(std_net_test echo_server)
endif()
set_tests_properties(install_find_package PROPERTIES TIMEOUT 600 RESOURCE_LOCK keel_install_check)
# The same through a path whose directory name contains "-L" (it must not be taken for a
# library flag).
add_test(NAME install_find_package_odd_path
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${PROJECT_BINARY_DIR}
          -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER} -DSANITIZE=${KEEL_SANITIZE}
          -DLINK_AS=${PROJECT_BINARY_DIR}/x-Lab
          -P ${PROJECT_SOURCE_DIR}/cmake/check_install.cmake)
set_tests_properties(install_find_package_odd_path PROPERTIES TIMEOUT 600 RESOURCE_LOCK keel_install_check)

# No noexcept function of the library calls a panic entry point (a panic through a noexcept
# frame ends in std::terminate instead of unwinding).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME noexcept_does_not_panic
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_noexcept.py ${PROJECT_SOURCE_DIR})
endif()

# A program built by the other compiler against this library: Option, Result and the formatting
# results cross the boundary alike (trivially copyable ones in registers) with g++ and clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(KEEL_OTHER_CXX NAMES clang++-14 clang++)
else()
  find_program(KEEL_OTHER_CXX NAMES g++-12 g++)
endif()
if(KEEL_OTHER_CXX AND NOT KEEL_SANITIZE)
  add_test(NAME abi_other_compiler
    COMMAND ${CMAKE_COMMAND} -DCXX=${KEEL_OTHER_CXX} -DSOURCE=${PROJECT_SOURCE_DIR} -DLIB=$<TARGET_FILE:keel>
            -DOUT=${PROJECT_BINARY_DIR}/abi_other_compiler -P ${PROJECT_SOURCE_DIR}/cmake/check_abi.cmake)
endif()

# Installs the build tree into a fresh prefix and proves that an outside project can use it:
#   1. `cmake --install BINARY --prefix PREFIX`;
#   2. the installed headers are complete: every header of keel/ except the test support
#      (keel/testing, testdata/, *_test.hpp) is there, and each compiles alone and all compile
#      together against the prefix only;
#   3. tests/install is configured with find_package(keel), built and run;
#   4. tests/install is compiled once more with `pkg-config --cflags --libs keel` and run.
# Any failing step fails the test.
#
# cmake -DSOURCE=<src> -DBINARY=<build> -DGENERATOR=<gen> -DCXX=<c++> [-DSANITIZE=<list>] [-DLINK_AS=<path>]
#       -P check_install.cmake
foreach(v SOURCE BINARY GENERATOR CXX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_install: -D${v}=... is required")
  endif()
endforeach()

# -DLINK_AS=<path>: reach the build tree through a symbolic link at <path> (a path with unusual
# characters, such as "-L", in a directory name).
if(LINK_AS)
  file(REMOVE ${LINK_AS})
  file(CREATE_LINK ${BINARY} ${LINK_AS} SYMBOLIC)
  set(BINARY ${LINK_AS})
endif()

set(work ${BINARY}/install-check)
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# Sanitized builds of keel need the outside program instrumented the same way.
set(san_flags "")
if(SANITIZE)
  set(san_flags "-fsanitize=${SANITIZE}")
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "check_install: ${what} failed (${rc}):\n  ${cmd}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# 1. Install.
run("install" ${CMAKE_COMMAND} --install ${BINARY} --prefix ${prefix})

# 2. The headers: everything the build installs is there and self-sufficient.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/keel/*)
if(NOT headers)
  message(FATAL_ERROR "check_install: no headers installed under ${prefix}/include/keel")
endif()
foreach(h ${headers})
  if(h MATCHES "^keel/testing/|/testdata/|_test\\.(hpp|cpp)$|\\.cpp$")
    message(FATAL_ERROR "check_install: ${h} must not be installed")
  endif()
endforeach()
file(GLOB_RECURSE source_headers RELATIVE ${SOURCE} ${SOURCE}/keel/*.hpp)
foreach(h ${source_headers})
  if(NOT h MATCHES "^keel/testing/|/testdata/|_test\\.hpp$" AND NOT EXISTS ${prefix}/include/${h})
    message(FATAL_ERROR "check_install: ${h} is not installed")
  endif()
endforeach()
# Each header alone (it includes what it needs) and all of them in one translation unit (no two
# of them clash), compiled in a small project that finds keel through its package.
set(hdr_src ${work}/headers)
set(all "")
set(i 0)
foreach(h ${headers})
  if(h MATCHES "\\.(hpp|h)$")
    file(WRITE ${hdr_src}/tu/h${i}.cpp "#include \"${h}\"\n")
    string(APPEND all "#include \"${h}\"\n")
    math(EXPR i "${i} + 1")
  endif()
endforeach()
file(WRITE ${hdr_src}/tu/all.cpp "${all}")
file(WRITE ${hdr_src}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(keel_headers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(keel REQUIRED)
file(GLOB tus ${CMAKE_CURRENT_SOURCE_DIR}/tu/*.cpp)
add_library(headers OBJECT ${tus})
target_link_libraries(headers PRIVATE keel::keel)
]=])
run("configuring the header check" ${CMAKE_COMMAND} -S ${hdr_src} -B ${work}/headers-build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run("compiling every installed header" ${CMAKE_COMMAND} --build ${work}/headers-build)
message(STATUS "${i} installed headers compile alone and together")

# 3. find_package(keel) from an outside project.
set(user_build ${work}/find_package)
run("configuring tests/install" ${CMAKE_COMMAND} -S ${SOURCE}/tests/install -B ${user_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS=${san_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${san_flags}")
run("building tests/install" ${CMAKE_COMMAND} --build ${user_build})
file(GLOB_RECURSE user_exe ${user_build}/install_user)
if(NOT user_exe)
  message(FATAL_ERROR "check_install: ${user_build}/install_user was not built")
endif()
run("running the find_package build" ${user_exe})
message(STATUS "find_package build: ${run_out}")

# 4. pkg-config, with the prefix's keel.pc.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} "")
file(GLOB_RECURSE pc ${prefix}/keel.pc)
if(NOT pc)
  message(FATAL_ERROR "check_install: keel.pc is not installed")
endif()
get_filename_component(pc_dir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config" ${PKG_CONFIG} --cflags --libs keel)
string(STRIP "${run_out}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
# The library directory is the argument that starts with -L (a path elsewhere in the flags,
# such as an -I directory, may contain "-L" itself).
set(libdir "")
foreach(arg IN LISTS pc_flags)
  if(arg MATCHES "^-L(.+)$")
    set(libdir "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(libdir STREQUAL "")
  message(FATAL_ERROR "check_install: no -L directory in the pkg-config flags: ${pc_flags}")
endif()
set(pc_exe ${work}/install_user_pkgconfig)
separate_arguments(san_list UNIX_COMMAND "${san_flags}")
run("compiling with pkg-config flags" ${CXX} ${san_list} ${SOURCE}/tests/install/main.cpp
    ${SOURCE}/tests/install/docs_examples.cpp ${pc_flags} -Wl,-rpath,${libdir} -o ${pc_exe})
run("running the pkg-config build" ${pc_exe})
message(STATUS "pkg-config build: ${run_out}")

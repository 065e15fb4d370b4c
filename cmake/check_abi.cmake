# Builds tests/abi/other_compiler.cpp with another compiler (CXX) against the built library
# (LIB) and runs it: values that cross the boundary must mean the same on both sides.
get_filename_component(libdir ${LIB} DIRECTORY)
execute_process(
  COMMAND ${CXX} -std=c++20 -O2 -fexceptions -I${SOURCE} ${SOURCE}/tests/abi/other_compiler.cpp ${LIB}
          -Wl,-rpath,${libdir} -o ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building with ${CXX} failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ${CXX}-built program failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

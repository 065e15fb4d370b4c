# Fails when an object of keel/core references an allocator or C library I/O.
set(forbidden
  malloc calloc realloc free posix_memalign aligned_alloc
  __keel_alloc __keel_dealloc __keel_realloc __keel_alloc_zeroed
  _Znwm _Znam _ZdlPv _ZdaPv _ZdlPvm _ZnwmSt11align_val_t
  write writev read readv open close printf fprintf puts fputs fwrite fopen sprintf snprintf)
string(REPLACE " " ";" objs "${OBJECTS}")
set(bad "")
foreach(obj ${objs})
  execute_process(COMMAND ${NM} -u ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^U +" "" sym "${line}")
    string(REGEX REPLACE "@.*$" "" sym "${sym}")
    list(FIND forbidden "${sym}" idx)
    if(NOT idx EQUAL -1)
      string(APPEND bad "${obj}: ${sym}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "core objects reference forbidden symbols:\n${bad}")
endif()
list(LENGTH objs n)
message(STATUS "${n} core objects checked")

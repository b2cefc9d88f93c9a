cmake_minimum_required(VERSION 3.25)
# Checks the dynamic symbols of an ELF shared object (the plugin module, the
# stand-in sound library) against the lists it must keep.
#
#   cmake -DFILE=lib.so -DNM=nm -DEXPORTS="a;b" [-DDECLARED_IN="x.h;y.h"]
#         [-DIMPORTS="c;d" -DIMPORT_PATTERN=^FSOUND_] -P check_exports.cmake
#
#   EXPORTS         defined dynamic symbols; together with the FSOUND_*
#                   functions that the DECLARED_IN headers declare, they are
#                   all the file may define
#   IMPORTS         undefined dynamic symbols the file must have
#   IMPORT_PATTERN  every undefined symbol matching it must be in IMPORTS
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "no file at ${FILE}")
endif()
if(NOT NM)
  message(FATAL_ERROR "no nm given (-DNM=...; package binutils)")
endif()

# The names nm lists with OPTION, versions stripped.
function(dynamic_symbols option out)
  execute_process(COMMAND ${NM} -D ${option} "${FILE}"
    OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm -D ${option} failed on ${FILE} (${rc})")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^.* " "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

dynamic_symbols(--defined-only defined)
dynamic_symbols(--undefined-only undefined)

set(expected_exports ${EXPORTS})
foreach(header IN LISTS DECLARED_IN)
  file(READ ${header} text)
  string(REGEX MATCHALL "[^A-Za-z_](FSOUND_[A-Za-z_]+)\\(" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^.(FSOUND_[A-Za-z_]+)\\($" "\\1" call "${call}")
    list(APPEND expected_exports ${call})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES expected_exports)

set(failures "")
foreach(name IN LISTS expected_exports)
  if(NOT name IN_LIST defined)
    string(APPEND failures "${name} is not exported\n")
  endif()
endforeach()
foreach(name IN LISTS defined)
  if(NOT name IN_LIST expected_exports)
    string(APPEND failures "unexpected export ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS IMPORTS)
  if(NOT name IN_LIST undefined)
    string(APPEND failures "${name} is not an undefined dynamic symbol\n")
  endif()
endforeach()
if(IMPORT_PATTERN)
  foreach(name IN LISTS undefined)
    if(name MATCHES "${IMPORT_PATTERN}" AND NOT name IN_LIST IMPORTS)
      string(APPEND failures "unexpected import ${name}\n")
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${FILE}:\n${failures}")
endif()
list(LENGTH expected_exports export_count)
list(LENGTH IMPORTS import_count)
message(STATUS "${FILE}: ${export_count} exports, ${import_count} required imports, nothing else")

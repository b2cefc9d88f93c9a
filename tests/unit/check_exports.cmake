cmake_minimum_required(VERSION 3.25)
# Checks the dynamic symbols of the plugin module:
#   defined:   exactly _mod_descrip
#   undefined: every FSOUND function in IMPORTS
# Usage: cmake -DMODULE=... -DNM=... -DIMPORTS="a;b" -P check_exports.cmake
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "no module at ${MODULE}")
endif()

execute_process(COMMAND ${NM} -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm --defined-only failed (${rc})")
endif()
execute_process(COMMAND ${NM} -D --undefined-only "${MODULE}"
  OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm --undefined-only failed (${rc})")
endif()

# Last column of each line: the symbol name (versions stripped).
function(symbol_names text out)
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^.* " "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

symbol_names("${defined}" defined_names)
symbol_names("${undefined}" undefined_names)

set(failures "")
if(NOT defined_names STREQUAL "_mod_descrip")
  string(APPEND failures "defined dynamic symbols are [${defined_names}], expected only _mod_descrip\n")
endif()
foreach(import IN LISTS IMPORTS)
  if(NOT import IN_LIST undefined_names)
    string(APPEND failures "${import} is not an undefined dynamic symbol\n")
  endif()
endforeach()
foreach(name IN LISTS undefined_names)
  if(name MATCHES "^FSOUND_" AND NOT name IN_LIST IMPORTS)
    string(APPEND failures "unexpected import ${name}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "exports: ${defined_names}; FSOUND imports: ${IMPORTS}")

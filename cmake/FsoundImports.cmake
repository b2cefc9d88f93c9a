# The FSOUND functions the plugin imports, read from the one list that
# platform/fsound.h expands (platform/fsound_functions.h):
#   QV_FSOUND_IMPORTS          the names (FSOUND_Init ...)
#   QV_FSOUND_IMPORTS_STDCALL  the 32-bit __stdcall names without the C
#                              underscore (FSOUND_Init@12: 4 bytes a parameter)
# and qv_write_fmod_def(), the .def file dlltool makes fmod.dll's import library from.
set(QV_FSOUND_FUNCTION_LIST ${CMAKE_CURRENT_LIST_DIR}/../platform/fsound_functions.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_FSOUND_FUNCTION_LIST})

set(QV_FSOUND_IMPORTS "")
set(QV_FSOUND_IMPORTS_STDCALL "")
file(STRINGS ${QV_FSOUND_FUNCTION_LIST} entries REGEX "^QV_FSOUND_FUNCTION\\(")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^QV_FSOUND_FUNCTION\\([^,]+, *([A-Za-z0-9_]+), *\\((.*)\\)\\)$")
    message(FATAL_ERROR "${QV_FSOUND_FUNCTION_LIST}: cannot read '${entry}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(parameters "${CMAKE_MATCH_2}")
  if(parameters MATCHES "double|long long|int64")
    message(FATAL_ERROR "${name}: a parameter wider than 32 bits breaks the 4-bytes-a-parameter rule")
  endif()
  if(parameters STREQUAL "void")
    set(count 0)
  else()
    string(REGEX MATCHALL "," commas "${parameters}")
    list(LENGTH commas count)
    math(EXPR count "${count} + 1")
  endif()
  math(EXPR bytes "${count} * 4")
  list(APPEND QV_FSOUND_IMPORTS ${name})
  list(APPEND QV_FSOUND_IMPORTS_STDCALL ${name}@${bytes})
endforeach()
if(NOT QV_FSOUND_IMPORTS)
  message(FATAL_ERROR "${QV_FSOUND_FUNCTION_LIST}: no QV_FSOUND_FUNCTION entries")
endif()

# qv_fmod_export_names(VAR BITS): the names under which the sound DLL of
# that bitness exports the plugin's functions: _FSOUND_Init@12 ... for
# fmod.dll (32), FSOUND_Init ... for fmod64.dll (64).
function(qv_fmod_export_names var bits)
  if(bits EQUAL 64)
    set(names ${QV_FSOUND_IMPORTS})
  else()
    list(TRANSFORM QV_FSOUND_IMPORTS_STDCALL PREPEND _ OUTPUT_VARIABLE names)
  endif()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# qv_write_fmod_def(PATH [WRONG_NAMES]): the sound DLL's exports for dlltool,
# for the bitness of this tree (QV_WINDOWS_BITS, set in cmake/Win32.cmake).
# The part after == is the name the DLL is asked for:
#   32-bit  fmod.dll, asked for the decorated name itself (FSOUND_Init@12 ==
#           _FSOUND_Init@12); WRONG_NAMES leaves the == part out, so that the
#           import asks for FSOUND_Init@12
#   64-bit  fmod64.dll, asked for the plain name (FSOUND_Init); WRONG_NAMES
#           asks for the 32-bit DLL's decorated name (_FSOUND_Init@12)
# WRONG_NAMES makes the import library of a fault the table check must see.
function(qv_write_fmod_def path)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "WRONG_NAMES" "" "")
  if(QV_WINDOWS_BITS EQUAL 64)
    set(dll fmod64.dll)
  else()
    set(dll fmod.dll)
  endif()
  set(text "; Generated from platform/fsound_functions.h\nLIBRARY ${dll}\nEXPORTS\n")
  foreach(name stdcall IN ZIP_LISTS QV_FSOUND_IMPORTS QV_FSOUND_IMPORTS_STDCALL)
    if(QV_WINDOWS_BITS EQUAL 64 AND ARG_WRONG_NAMES)
      string(APPEND text "    ${name} == _${stdcall}\n")
    elseif(QV_WINDOWS_BITS EQUAL 64)
      string(APPEND text "    ${name}\n")
    elseif(ARG_WRONG_NAMES)
      string(APPEND text "    ${stdcall}\n")
    else()
      string(APPEND text "    ${stdcall} == _${stdcall}\n")
    endif()
  endforeach()
  # Through a copy, so that the file (and what depends on it) only changes
  # when the list does.
  file(WRITE ${path}.in "${text}")
  configure_file(${path}.in ${path} COPYONLY)
endfunction()

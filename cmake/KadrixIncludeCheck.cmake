# The include check: every library exports the whole of src/, so a header of an area the
# library does not link still compiles. This check reads each #include of a library's files
# under src/, quoted or in angle brackets, and refuses one that names a file of a library it
# cannot use (itself, what it links and what those pass on publicly).
#
# Included by cmake/Kadrix.cmake at configure time, and run as a CTest test after later edits:
#   cmake -DKX_LAYER_DATA=<build>/kx_layers.cmake -P cmake/KadrixIncludeCheck.cmake
# The data file sets KX_SRC_DIR, KX_LAYER_LIBS and, per library, KX_SOURCES_<lib> (absolute
# paths) and KX_USABLE_<lib>.

cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) also when run as a script

# kx_check_includes(<out-var>): the list of broken includes, empty when all is well.
function(kx_check_includes out)
  foreach(lib ${KX_LAYER_LIBS})
    foreach(f ${KX_SOURCES_${lib}})
      set(_owner_${f} ${lib})
    endforeach()
  endforeach()
  set(_errors)
  foreach(lib ${KX_LAYER_LIBS})
    foreach(f ${KX_SOURCES_${lib}})
      if(NOT f MATCHES "\\.(cpp|h)$" OR NOT EXISTS ${f})
        continue()
      endif()
      file(STRINGS ${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]+\"|<[^>]+>)")
      get_filename_component(_dir ${f} DIRECTORY)
      foreach(line ${_lines})
        # Resolved the way the compiler does: a quoted name beside the file first, then from
        # src/; a name in angle brackets from src/ only.
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
          set(_name ${CMAKE_MATCH_1})
          set(_inc "\"${_name}\"")
          set(_bases ${_dir} ${KX_SRC_DIR})
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
          set(_name ${CMAKE_MATCH_1})
          set(_inc "<${_name}>")
          set(_bases ${KX_SRC_DIR})
        else()
          continue()
        endif()
        set(_target_file)
        foreach(base ${_bases})
          get_filename_component(_candidate ${base}/${_name} ABSOLUTE)
          if(EXISTS ${_candidate})
            set(_target_file ${_candidate})
            break()
          endif()
        endforeach()
        if(NOT _target_file OR NOT DEFINED _owner_${_target_file})
          continue()
        endif()
        set(_owner ${_owner_${_target_file}})
        if(_owner STREQUAL lib OR _owner IN_LIST KX_USABLE_${lib})
          continue()
        endif()
        file(RELATIVE_PATH _rel ${KX_SRC_DIR} ${f})
        list(APPEND _errors "src/${_rel} (${lib}) includes ${_inc} of ${_owner}, which ${lib} does not link")
      endforeach()
    endforeach()
  endforeach()
  set(${out} ${_errors} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT KX_LAYER_DATA OR NOT EXISTS "${KX_LAYER_DATA}")
    message(FATAL_ERROR "KX_LAYER_DATA must name the kx_layers.cmake of a configured build")
  endif()
  include(${KX_LAYER_DATA})
  kx_check_includes(_errors)
  if(_errors)
    list(JOIN _errors "\n  " _text)
    message(FATAL_ERROR "Includes across the layers:\n  ${_text}")
  endif()
  message(STATUS "Every include is of a linked library")
endif()

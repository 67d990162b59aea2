# Builds the project in pchproject/ with one case (KX_CASE) and the project's precompiled sets:
# "fine" must build; "widget_in_core" must fail on its core source's use of QWidget.
#   cmake -DKX_CASE=<case> -DKX_CMAKE_DIR=<cmake/> -DKX_WORK_DIR=<folder> [-DKX_GENERATOR=<g>]
#         [-DKX_CXX_COMPILER=<c++>] -P checkpch.cmake
file(REMOVE_RECURSE ${KX_WORK_DIR})
set(_options -DKX_FIXTURE_CASE=${KX_CASE} -DKX_CMAKE_DIR=${KX_CMAKE_DIR} -DKX_PRECOMPILED_HEADERS=ON)
if(KX_GENERATOR)
  list(APPEND _options -G ${KX_GENERATOR})
endif()
if(KX_CXX_COMPILER)
  list(APPEND _options -DCMAKE_CXX_COMPILER=${KX_CXX_COMPILER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/pchproject -B ${KX_WORK_DIR} ${_options}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "The configure step failed:\n${_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${KX_WORK_DIR}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(KX_CASE STREQUAL "fine")
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "The project without a breach did not build:\n${_output}")
  endif()
elseif(KX_CASE STREQUAL "widget_in_core")
  string(FIND "${_output}" "widgetuse.cpp" _at)
  if(_result EQUAL 0 OR _at LESS 0)
    message(FATAL_ERROR "A core source using QWidget compiled (the result ${_result}):\n${_output}")
  endif()
else()
  message(FATAL_ERROR "No case '${KX_CASE}'")
endif()

# Configures the project in project/ with one case (KX_CASE) and checks what the layer check
# says: nothing for "fine", else the case's breach; an include is refused both by the configure
# step and by the include check run on its own, as the layer_includes test runs it.
#   cmake -DKX_CASE=<case> -DKX_CMAKE_DIR=<cmake/> -DKX_WORK_DIR=<folder> [-DKX_GENERATOR=<g>]
#         [-DKX_CXX_COMPILER=<c++>] -P checklayers.cmake

# The breach each case must be refused for.
set(_breach_fine "")
set(_breach_quoted_include
  "src/desktop/quoted.cpp (kx_desktop) includes \"cameras/gopro/gopro.h\" of kx_gopro, which kx_desktop does not link")
set(_breach_angle_include
  "src/desktop/angled.cpp (kx_desktop) includes <cameras/gopro/gopro.h> of kx_gopro, which kx_desktop does not link")
set(_breach_driver_link "kx_desktop links kx_gopro of the gopro driver: only kx_camerafactory links the drivers")

if(NOT DEFINED _breach_${KX_CASE})
  message(FATAL_ERROR "No layer check case '${KX_CASE}'")
endif()
set(_breach "${_breach_${KX_CASE}}")

file(REMOVE_RECURSE ${KX_WORK_DIR})
set(_options -DKX_FIXTURE_CASE=${KX_CASE} -DKX_CMAKE_DIR=${KX_CMAKE_DIR})
if(KX_GENERATOR)
  list(APPEND _options -G ${KX_GENERATOR})
endif()
if(KX_CXX_COMPILER)
  list(APPEND _options -DCMAKE_CXX_COMPILER=${KX_CXX_COMPILER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/project -B ${KX_WORK_DIR} ${_options}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)

# Whether a run ended as expected: passed when there is no breach, else failed naming it.
function(_expect what result output)
  string(FIND "${output}" "${_breach}" _at)
  if(_breach STREQUAL "" AND NOT result EQUAL 0)
    message(SEND_ERROR "${what} refused the project without a breach:\n${output}")
  elseif(NOT _breach STREQUAL "" AND (result EQUAL 0 OR _at LESS 0))
    message(SEND_ERROR "${what} did not refuse the project for:\n  ${_breach}\nIt said:\n${output}")
  endif()
endfunction()
_expect("The configure step" "${_result}" "${_output}")

# The include check alone, on the data the configure step wrote.
if(NOT EXISTS ${KX_WORK_DIR}/kx_layers.cmake)
  message(FATAL_ERROR "The configure step wrote no ${KX_WORK_DIR}/kx_layers.cmake")
endif()
if(NOT KX_CASE MATCHES "_include$")
  set(_breach "")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DKX_LAYER_DATA=${KX_WORK_DIR}/kx_layers.cmake -P ${KX_CMAKE_DIR}/KadrixIncludeCheck.cmake
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
_expect("The include check" "${_result}" "${_output}")

# Helpers shared by the source areas and the tests.

# kx_add_area(<area> [DEPENDS <targets>...] [EXTRA_SOURCES <files>...])
# Builds src/<area>/ (this folder's *.cpp/*.h/*.qrc/*.ui, not subfolders) into the static
# library kx_<area>. Areas may depend on each other in cycles: CMake repeats static
# libraries on the link line as needed.
function(kx_add_area area)
  cmake_parse_arguments(A "" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  add_library(kx_${area} STATIC ${_sources} ${A_EXTRA_SOURCES})
  target_include_directories(kx_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kx_${area} PUBLIC Qt5::Core ${A_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY KX_AREAS kx_${area})
endfunction()

# kx_add_test(<name> SOURCES <files>... [LIBS <targets>...] [ENV <VAR=value>...] [XVFB] [TIMEOUT <s>])
# One Qt Test executable, registered with CTest. Tests run headless (offscreen, software
# Quick back end); XVFB runs it under a real X server instead.
function(kx_add_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test kx_testsupport ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:${name}>)
    set(_env "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(_env "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
  endif()
  if(KX_SANITIZE STREQUAL "address")
    # Qt's platform plugins keep some objects until exit; those leaks are not ours.
    list(APPEND _env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${_env};QT_LOGGING_RULES=qt.qpa.*=false;${T_ENV}"
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}")
endfunction()

# Script call round trips, run by hand (not part of ctest):
#   build-dir/bench/script_calls [rounds]  - a read-only camera native 100,000 times and a
#                                           native that posts a step to the GUI thread 500 times
add_executable(script_calls ${CMAKE_CURRENT_LIST_DIR}/script_calls.cpp)
target_link_libraries(script_calls PRIVATE kx_scripting kx_virtual kx_cameras kx_common Qt5::Gui)

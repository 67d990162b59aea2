# Script editor load and keystroke times, run by hand (not part of ctest):
#   build-dir/bench/editor_load [rounds]  - a generated 20,000-line script in the code editor
#                                          with its highlighter against a plain text editor
add_executable(editor_load ${CMAKE_CURRENT_LIST_DIR}/editor_load.cpp)
target_link_libraries(editor_load PRIVATE kx_scripting_ui Qt5::Widgets)

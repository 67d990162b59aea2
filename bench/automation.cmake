# The command server against a bare responder on the same HTTP layer, run by hand (not part
# of ctest): build-dir/bench/command_server [requests per round] [rounds]
add_executable(command_server ${CMAKE_CURRENT_LIST_DIR}/command_server.cpp
  ${PROJECT_SOURCE_DIR}/tests/automation/rawhttpclient.cpp ${PROJECT_SOURCE_DIR}/tests/automation/rawhttpclient.h)
target_include_directories(command_server PRIVATE ${PROJECT_SOURCE_DIR}/tests/automation ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(command_server PRIVATE kx_automation HttpParser::HttpParser Qt5::Widgets)

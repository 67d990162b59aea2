# Decoding throughput and latency of the live-preview decoder against a matched ffmpeg CLI.
# Run by hand (not part of ctest): build-dir/bench/live_decode_bench [rounds]
add_executable(live_decode_bench ${CMAKE_CURRENT_LIST_DIR}/live_decode.cpp)
target_link_libraries(live_decode_bench PRIVATE kx_live kx_common)

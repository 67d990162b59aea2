# Theta motion-JPEG live decoding against the ffmpeg CLI. Run by hand (not part of ctest):
#   build-dir/bench/mjpeg_decode_bench [file.mjpeg]
# It feeds the decoder through the tests' chunk-fed network reply, so it needs the tests configured.
if(TARGET kx_fake_osc)
  add_executable(mjpeg_decode_bench ${CMAKE_CURRENT_LIST_DIR}/mjpeg_decode.cpp)
  target_link_libraries(mjpeg_decode_bench PRIVATE kx_ricoh_live kx_fake_osc)
endif()

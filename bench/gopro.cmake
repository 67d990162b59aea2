# The GoPro live preview end to end, run by hand (not part of ctest):
#   build-dir/bench/gopro_preview_bench [seconds per run]
# The fake camera's ffmpeg sends 1080p30 and 480p30 transport streams to the preview port, so
# it needs the tests configured.
if(TARGET kx_fakegopro)
  add_executable(gopro_preview_bench ${CMAKE_CURRENT_LIST_DIR}/gopro_preview.cpp)
  target_link_libraries(gopro_preview_bench PRIVATE kx_gopro kx_fakegopro kx_live Qt5::Network Qt5::Widgets)
endif()

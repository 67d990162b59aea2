# The GoPro live preview end to end, run by hand (not part of ctest):
#   build-dir/bench/gopro_preview_bench [seconds per run]
# The fake camera's ffmpeg sends 1080p30 and 480p30 transport streams to the preview port.
add_executable(gopro_preview_bench ${CMAKE_CURRENT_LIST_DIR}/gopro_preview.cpp
  ${PROJECT_SOURCE_DIR}/tests/fakes/gopro/goprofake.cpp ${PROJECT_SOURCE_DIR}/tests/fakes/gopro/goprofake.h)
target_include_directories(gopro_preview_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(gopro_preview_bench PRIVATE kx_gopro kx_cameras kx_live kx_common Qt5::Network Qt5::Widgets)

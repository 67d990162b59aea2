# Media benchmarks, run by hand (not part of ctest):
#   build-dir/bench/media_download_bench [MiB]  - 1 GiB from a local HTTP server through the
#                                                 download queue and through curl
#   build-dir/bench/media_list_bench [count]    - list, sort and filter 20,000 media items
set(_kx_media_bench_support
  ${PROJECT_SOURCE_DIR}/tests/fakes/mediaserver.cpp ${PROJECT_SOURCE_DIR}/tests/fakes/mediaserver.h
  ${PROJECT_SOURCE_DIR}/tests/media/testmediacamera.cpp ${PROJECT_SOURCE_DIR}/tests/media/testmediacamera.h)
add_executable(media_download_bench ${CMAKE_CURRENT_LIST_DIR}/media_download.cpp ${_kx_media_bench_support})
target_include_directories(media_download_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/media)
target_link_libraries(media_download_bench PRIVATE kx_media kx_cameras kx_storage kx_common Qt5::Network Qt5::Widgets)
add_executable(media_list_bench ${CMAKE_CURRENT_LIST_DIR}/media_list.cpp ${_kx_media_bench_support})
target_include_directories(media_list_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/media)
target_link_libraries(media_list_bench PRIVATE kx_media kx_cameras kx_storage kx_common Qt5::Network Qt5::Widgets)

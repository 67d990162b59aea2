# Media benchmarks, run by hand (not part of ctest):
#   build-dir/bench/media_download_bench [MiB]  - 1 GiB from a local HTTP server (a child
#                                                 process) through the download queue and
#                                                 through curl, also durable and throttled
#   build-dir/bench/media_list_bench [count...] - list, sort and filter 5k, 20k, 80k media items
#   build-dir/bench/media_browser_bench [count...] - the longest stall when the media browser
#                                                 opens on 20k and 80k items listed by a script
#   build-dir/bench/media_card_bench [count...]  - every step on a big card (listing, opening, End,
#                                                 a long scroll, Refresh, closing) with slow
#                                                 thumbnails and slow disk syncs
# They reuse the tests' media camera and fake HTTP server, so they need the tests configured.
if(TARGET kx_testmediacamera AND TARGET kx_fakehttp)
  add_executable(media_download_bench ${CMAKE_CURRENT_LIST_DIR}/media_download.cpp)
  target_link_libraries(media_download_bench PRIVATE kx_testmediacamera kx_fakehttp kx_camerafactory kx_storage)
  add_executable(media_list_bench ${CMAKE_CURRENT_LIST_DIR}/media_list.cpp)
  target_link_libraries(media_list_bench PRIVATE kx_testmediacamera kx_camerafactory kx_storage)
  add_executable(media_browser_bench ${CMAKE_CURRENT_LIST_DIR}/media_browser.cpp)
  target_link_libraries(media_browser_bench PRIVATE kx_testmediacamera kx_fakehttp kx_camerafactory kx_media_ui
                        kx_storage Qt5::Widgets)
  add_executable(media_card_bench ${CMAKE_CURRENT_LIST_DIR}/media_card.cpp)
  target_link_libraries(media_card_bench PRIVATE kx_testmediacamera kx_fakehttp kx_camerafactory kx_media_ui
                        kx_storage Qt5::Widgets SQLite::SQLite3)
endif()

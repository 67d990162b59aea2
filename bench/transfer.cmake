# Memory of one large chunked download with the GUI thread held up, run by hand (not part of ctest):
#   build-dir/bench/transfer_memory_bench [MiB, default 1024] [runs per path, default 3] [target folder]
# The downloader alone, then through the download queue into a file, to the download's end.
# Its server and camera are the tests' fake HTTP server and media camera, so it needs the tests
# configured.
if(TARGET kx_fakehttp AND TARGET kx_testmediacamera)
  add_executable(transfer_memory_bench ${CMAKE_CURRENT_LIST_DIR}/transfer_memory.cpp)
  target_link_libraries(transfer_memory_bench PRIVATE kx_media kx_fakehttp kx_testmediacamera kx_camerafactory
                                                      kx_storage)
endif()

# Memory over one kind of preview event repeated (a given-up preview started again, a frozen
# stream's restart, a starved decoder's skip to the newest key frame), a Yi's RTSP preview
# against its fake, run by hand under a display:
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_events_bench <givenup|frozen|skip> [rounds] [settle s] [previews]
if(TARGET kx_fakeyi AND TARGET kx_fake_livestream AND TARGET kx_fakegopro)
  add_executable(preview_events_bench ${CMAKE_CURRENT_LIST_DIR}/preview_events.cpp)
  target_link_libraries(preview_events_bench PRIVATE kx_yi kx_fakeyi kx_fake_livestream kx_fakegopro kx_live_ui
                                                     kx_cameras kx_common Qt5::Widgets)
endif()

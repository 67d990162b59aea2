# Memory over preview events repeated (a given-up preview started again, a frozen stream's
# restart, a starved decoder's skip to the newest key frame, a starved program, a camera dropped
# and connected again, a window closed and opened again), Yi, Theta and GoPro previews against
# their fakes, run by hand under a display:
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_events_bench <givenup|frozen|skip|starved|dropped|reopen|none|all> [rounds] [settle s] [previews] [yi|theta|gopro|mixed]
if(TARGET kx_fake_osc AND TARGET kx_fakeyi AND TARGET kx_fake_livestream AND TARGET kx_fakegopro)
  add_executable(preview_events_bench ${CMAKE_CURRENT_LIST_DIR}/preview_events.cpp)
  target_link_libraries(preview_events_bench PRIVATE kx_gopro kx_yi kx_fakeyi kx_fake_livestream kx_fakegopro kx_fake_osc kx_ricoh kx_live_ui
                                                     kx_cameras kx_common Qt5::Widgets)
endif()

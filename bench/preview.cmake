# Live preview of the virtual camera, run by hand under a display (not part of ctest):
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_cpu_bench [seconds]
#       - the preview open for 60 s against ffplay of the same file for 60 s
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_cycles_bench [cycles] [seconds]
#       - the preview opened and closed 20 times in one process
foreach(_bench preview_cpu preview_cycles)
  add_executable(${_bench}_bench ${CMAKE_CURRENT_LIST_DIR}/${_bench}.cpp)
  target_link_libraries(${_bench}_bench PRIVATE kx_virtual kx_live_ui kx_cameras kx_common Qt5::Widgets)
  target_compile_definitions(${_bench}_bench PRIVATE KX_BENCH_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(${_bench}_bench kx_demo_video)
endforeach()
# How long the GUI thread stops while a GoPro preview opens against the fake camera (its
# stream sent by the ffmpeg CLI), run by hand under a display, best on a busy machine:
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_open_bench [runs]
if(TARGET kx_fakegopro)
  add_executable(preview_open_bench ${CMAKE_CURRENT_LIST_DIR}/preview_open.cpp)
  target_link_libraries(preview_open_bench PRIVATE kx_gopro kx_fakegopro kx_live_ui kx_cameras kx_common Qt5::Widgets)
endif()
# Memory over 40 lost connections with four previews open (two GoPros, two Thetas) beside an
# RTSP preview, the fake cameras in a child process, run by hand under a display:
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_drops_bench [drops] [seconds between]
if(TARGET kx_fakegopro AND TARGET kx_fake_osc AND TARGET kx_fake_livestream AND TARGET kx_stubcamera)
  add_executable(preview_drops_bench ${CMAKE_CURRENT_LIST_DIR}/preview_drops.cpp)
  target_link_libraries(preview_drops_bench PRIVATE kx_gopro kx_ricoh kx_fakegopro kx_fake_osc kx_fake_livestream
                                                    kx_stubcamera kx_live_ui kx_cameras kx_common Qt5::Widgets)
endif()
# Memory before, right after and some seconds after the program stalls (whole, by SIGSTOP, or
# only its GUI thread) with a GoPro, a Theta V and the virtual camera's previews open, the fake
# cameras in a child process, run by hand under a display:
#   xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_stall_bench [process|gui] [stall s] [rounds] [settle s]
if(TARGET kx_fakegopro AND TARGET kx_fake_osc)
  add_executable(preview_stall_bench ${CMAKE_CURRENT_LIST_DIR}/preview_stall.cpp)
  target_link_libraries(preview_stall_bench PRIVATE kx_gopro kx_ricoh kx_virtual kx_fakegopro kx_fake_osc kx_live_ui
                                                    kx_cameras kx_common Qt5::Widgets)
  target_compile_definitions(preview_stall_bench PRIVATE KX_BENCH_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(preview_stall_bench kx_demo_video)
endif()
# How far behind live four previews (a GoPro-like UDP stream, a Yi-like RTSP stream, a Theta S
# and a Theta V) show their pictures, the fake cameras in a child process off the program's
# cores, run by hand under a display, best pinned beside a CPU hog on the same cores:
#   taskset -c 0,1 stress -c 2 & taskset -c 0,1 xvfb-run -a -s "-screen 0 1280x800x24" build-dir/bench/preview_lag_bench [seconds]
if(TARGET kx_fake_osc AND TARGET kx_fake_livestream AND TARGET kx_stubcamera)
  add_executable(preview_lag_bench ${CMAKE_CURRENT_LIST_DIR}/preview_lag.cpp)
  target_link_libraries(preview_lag_bench PRIVATE kx_ricoh kx_fake_osc kx_fake_livestream kx_stubcamera
                                                  kx_live_ui kx_cameras kx_common Qt5::Widgets)
endif()

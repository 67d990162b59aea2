# Camera interface, catalogue and factory, camera list, IP camera base, virtual and Gitup cameras.
kx_add_test(test_cameracatalogue SOURCES test_cameracatalogue.cpp LIBS kx_cameras)
kx_add_test(test_camerabase SOURCES test_camerabase.cpp cameratesthelpers.h LIBS kx_cameras)
kx_add_test(test_cameralist SOURCES test_cameralist.cpp cameratesthelpers.h LIBS kx_cameras)
# The preview test points the demonstration video at a file that is not there.
kx_add_test(test_virtualcamera SOURCES test_virtualcamera.cpp cameratesthelpers.h LIBS kx_cameras
  ENV "KADRIX_WEB_BASE=file:///nonexistent-kadrix-web")
kx_add_test(test_ipcamera SOURCES test_ipcamera.cpp cameratesthelpers.h ${CMAKE_SOURCE_DIR}/tests/fakes/mediaserver.cpp ${CMAKE_SOURCE_DIR}/tests/fakes/mediaserver.h
  LIBS kx_cameras Qt5::Network)

# Camera interface, catalogue and factory, camera list, IP camera base, virtual and Gitup cameras.
kx_add_test(test_cameracatalogue SOURCES test_cameracatalogue.cpp LIBS kx_camerafactory)
kx_add_test(test_camerabase SOURCES test_camerabase.cpp cameratesthelpers.h
  LIBS kx_stubcamera kx_camerafactory kx_virtual kx_gitup kx_media)
kx_add_test(test_cameralist SOURCES test_cameralist.cpp cameratesthelpers.h LIBS kx_stubcamera kx_camerafactory kx_gitup)
# The preview test points the demonstration video at a file that is not there.
kx_add_test(test_virtualcamera SOURCES test_virtualcamera.cpp cameratesthelpers.h LIBS kx_stubcamera kx_camerafactory kx_virtual
  ENV "KADRIX_WEB_BASE=file:///nonexistent-kadrix-web")
kx_add_test(test_ipcamera SOURCES test_ipcamera.cpp cameratesthelpers.h
  LIBS kx_stubcamera kx_camerafactory kx_gitup kx_gopro kx_yi kx_fakehttp Qt5::Network)
# What each driver family's listing tells of a file's size, and the size its download is held to.
kx_add_test(test_listedsizes SOURCES test_listedsizes.cpp LIBS kx_camerafactory kx_gopro kx_ricoh kx_yi)
# Replies that came in while the program was busy past a time-out. On the plain Unix event
# dispatcher, which runs due timers before ready sockets within one turn (as the glib one
# does not), the fault shows.
kx_add_test(test_stalledreplies SOURCES test_stalledreplies.cpp
  LIBS kx_yi kx_camerafactory kx_fakeyi kx_media ENV "QT_NO_GLIB=1")
# A disconnect during a download, for each family against its fake camera.
kx_add_test(test_disconnectdownloads SOURCES test_disconnectdownloads.cpp
  LIBS kx_camerafactory kx_gopro kx_ricoh kx_yi kx_fakegopro kx_fake_osc kx_fakeyi kx_media)

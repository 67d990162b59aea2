# Media area: items and lists, downloaders, media manager and download queue, dialogs.
# The downloaders' test links the media core only: no dialog, no widget.
# Its transfers of every kind took over five minutes under AddressSanitizer on two busy cores,
# with nothing wrong: the hang guard leaves them room.
kx_add_test(test_media_downloaders SOURCES test_downloaders.cpp LIBS kx_media kx_fakehttp TIMEOUT 900)
kx_add_test(test_media_digestclient SOURCES test_digestclient.cpp LIBS kx_media)
kx_add_test_library(kx_testmediacamera SOURCES testmediacamera.cpp testmediacamera.h
  PUBLIC kx_stubcamera kx_media kx_cameras Qt5::Network)
target_include_directories(kx_testmediacamera PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
kx_add_test(test_media_items SOURCES test_mediaitems.cpp LIBS kx_testmediacamera kx_camerafactory kx_media_ui)
kx_add_test(test_media_manager SOURCES test_mediamanager.cpp
  LIBS kx_testmediacamera kx_camerafactory kx_fakehttp kx_storage)
kx_add_test(test_media_dialogs SOURCES test_mediadialogs.cpp
  LIBS kx_testmediacamera kx_camerafactory kx_fakehttp kx_media_ui kx_storage kx_common kx_fields XVFB
  # Its browser tests scroll cards of a thousand rows and more: up to twelve minutes under
  # AddressSanitizer on two busy cores, with nothing wrong.
  TIMEOUT 1500)

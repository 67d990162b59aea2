# Media area: items and lists, downloaders, media manager and download queue, dialogs.
set(_kx_media_fake ${CMAKE_CURRENT_SOURCE_DIR}/../fakes/mediaserver.cpp ${CMAKE_CURRENT_SOURCE_DIR}/../fakes/mediaserver.h)
kx_add_test(test_media_downloaders SOURCES test_downloaders.cpp ${_kx_media_fake} LIBS kx_media Qt5::Network)
set(_kx_media_camera ${CMAKE_CURRENT_SOURCE_DIR}/testmediacamera.cpp ${CMAKE_CURRENT_SOURCE_DIR}/testmediacamera.h)
kx_add_test(test_media_items SOURCES test_mediaitems.cpp ${_kx_media_camera} LIBS kx_media kx_cameras)
kx_add_test(test_media_manager SOURCES test_mediamanager.cpp ${_kx_media_camera} ${_kx_media_fake}
  LIBS kx_media kx_cameras kx_storage Qt5::Network)
kx_add_test(test_media_dialogs SOURCES test_mediadialogs.cpp ${_kx_media_camera} ${_kx_media_fake}
  LIBS kx_media kx_cameras kx_storage kx_common kx_fields Qt5::Network XVFB)

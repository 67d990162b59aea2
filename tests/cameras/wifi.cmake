# Wifi managers and the port scanner.
kx_add_test(test_wifi SOURCES test_wifi.cpp LIBS kx_cameras)
# The netsh manager runs against the scripted stand-in in tests/fakes/netsh, found first on PATH.
kx_add_test(test_wifi_netsh SOURCES test_wifi_netsh.cpp LIBS kx_cameras
  ENV "PATH=${CMAKE_SOURCE_DIR}/tests/fakes/netsh:$ENV{PATH}")
# Connects only to listeners of its own on 127.0.0.x.
kx_add_test(test_portscanner SOURCES test_portscanner.cpp LIBS kx_cameras)

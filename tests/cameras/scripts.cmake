# What a user script sees of every driver alike, one row per driver against its fake camera;
# each family's own script scenarios stay in tests/cameras/<family>/.
kx_add_test(test_camera_scripts SOURCES test_camera_scripts.cpp scripttestfixture.h
  LIBS kx_ricoh kx_yi kx_gopro kx_camerafactory kx_fake_osc kx_fakeyi kx_fakegopro kx_fakegopro3
       kx_scripting kx_storage kx_media Qt5::Script)

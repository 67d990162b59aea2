# An open live-preview window streams again once its camera is back, for each family with a
# fake camera, drawn under a real X server; the Hero 3's live playlist comes from the fixture
# of tests/cameras/gopro. A script sent to the command server waits for such a camera (kx_automation).
kx_add_test(test_preview_resume SOURCES test_preview_resume.cpp
  LIBS kx_gopro kx_ricoh kx_yi kx_camerafactory kx_fakegopro kx_fakegopro3 kx_fake_osc kx_fakeyi kx_fake_livestream kx_live_ui kx_automation Qt5::QuickWidgets XVFB
  ENV KX_HERO3_LIVE=${CMAKE_CURRENT_BINARY_DIR}/gopro/hero3-live
  # Its rows wait on live streams: on two busy cores under AddressSanitizer the whole suite
  # took up to thirteen minutes, with nothing wrong.
  TIMEOUT 1500)
set_tests_properties(test_preview_resume PROPERTIES FIXTURES_REQUIRED gopro_hero3_live)

# Real playback: an M4A served by the scripted server, played by Qt Multimedia into a private
# PulseAudio null sink that the test starts itself. A sanitized run takes from half a minute to
# two minutes (GStreamer scans its plug-ins afresh in the scratch cache).
kivo_add_test(note_audio_playback_test TIMEOUT 300
  ${CMAKE_CURRENT_LIST_DIR}/note_audio_playback_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host_audio/sound_server_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/host_audio/sound_server_fixture.h)
target_link_libraries(note_audio_playback_test PRIVATE kivo_scripted_http_server)
target_include_directories(note_audio_playback_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/network
  ${CMAKE_SOURCE_DIR}/tests/host_audio)
# Qt Multimedia keeps its PulseAudio engine until exit (tests/lsan_media.supp).
set_property(TEST note_audio_playback_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan_media.supp:print_suppressions=0")

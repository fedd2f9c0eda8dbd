# The sound server's client against a private PulseAudio server the tests start.
if(TARGET tl_audio_pulse)
  tl_add_test(audio_pulse_server_test LABELS audio threads
    SOURCES pulse_server_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/private_sound_server.cpp
    LIBS tl_audio_pulse)
endif()

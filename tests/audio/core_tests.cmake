# The sound core without a sound server: the time line, WAV files and the device match
# as plain functions; the recorder's threads against the simulated microphone and small
# fake servers (run under the thread sanitizer too).
tl_add_test(audio_core_test LABELS audio unit
  SOURCES sound_timeline_test.cpp wav_file_test.cpp sound_source_test.cpp level_meter_test.cpp
    sound_placer_test.cpp
  LIBS tl_audio)
tl_add_test(audio_recorder_test LABELS audio threads
  SOURCES sound_recorder_test.cpp
  LIBS tl_audio)

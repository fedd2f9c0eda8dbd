# The sound recorder's cost per 10 ms block of sound, all threads counted.
tl_add_bench(sound_bench sound_bench.cpp)
target_link_libraries(sound_bench PRIVATE tl_audio tl_audio_pulse)

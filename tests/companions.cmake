# The companions' standard output and their refusals to overwrite or flood: zavizov-play and
# zavizov-listen started as child processes by the test executable, beside those of
# remix.cmake and pianoroll.cmake.
add_dependencies(zavizov_tests zavizov-play zavizov-listen-helper)
target_compile_definitions(zavizov_tests PRIVATE
    ZAVIZOV_PLAY_PROGRAM="$<TARGET_FILE:zavizov-play>"
    ZAVIZOV_LISTEN_SCRIPT="${CMAKE_BINARY_DIR}/apps/zavizov-listen/zavizov-listen")

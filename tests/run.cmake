# The run layer's contract: every program that makes the built-in piece, started as a child
# process by the test executable, agrees with the run layer itself.
add_dependencies(zavizov_tests zavizov-play)
target_compile_definitions(zavizov_tests PRIVATE
    ZAVIZOV_PLAY_PROGRAM="$<TARGET_FILE:zavizov-play>")

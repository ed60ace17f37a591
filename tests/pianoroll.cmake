# The piano roll's reader, layout and file writing are tested in the unit test executable;
# the tool itself is started as a child process.
target_link_libraries(zavizov_tests PRIVATE piano_roll_core)
target_compile_definitions(zavizov_tests PRIVATE PIANO_ROLL_PROGRAM="$<TARGET_FILE:zavizov-piano-roll>")
add_dependencies(zavizov_tests zavizov-piano-roll)

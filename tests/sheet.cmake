# zavizov-sheet: its stages are tested in the unit test executable, the program and
# LilyPond as child processes.
target_link_libraries(zavizov_tests PRIVATE sheet_core)
add_dependencies(zavizov_tests zavizov-sheet zavizov-remix)
target_compile_definitions(zavizov_tests PRIVATE ZAVIZOV_SHEET_PROGRAM="$<TARGET_FILE:zavizov-sheet>")

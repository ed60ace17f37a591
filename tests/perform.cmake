# The performer and zavizov-perform, started as a child process by the test executable.
add_dependencies(zavizov_tests zavizov-perform)
target_compile_definitions(zavizov_tests PRIVATE
    ZAVIZOV_PERFORM_PROGRAM="$<TARGET_FILE:zavizov-perform>")

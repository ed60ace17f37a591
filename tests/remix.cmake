# The companion programs zavizov-label and zavizov-remix, started as child processes by
# the test executable.
add_dependencies(zavizov_tests zavizov-label zavizov-remix)
target_compile_definitions(zavizov_tests PRIVATE
    ZAVIZOV_LABEL_PROGRAM="$<TARGET_FILE:zavizov-label>"
    ZAVIZOV_REMIX_PROGRAM="$<TARGET_FILE:zavizov-remix>")

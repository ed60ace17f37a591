# The checker that guards a build from another piece, on the small corpus in tests/data/tiny
# and broken variants of it. The build itself is the Unix Makefiles test's.
add_test(NAME custom_corpus_check
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/custom_corpus_test.sh" "${PROJECT_SOURCE_DIR}"
                 "$<TARGET_FILE:zavizov-check-corpus>" "${CMAKE_BINARY_DIR}/custom-corpus")

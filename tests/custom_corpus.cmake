# Building a generator from another piece: one extra build of the program with the small
# corpus in tests/data/tiny. The sanitizer tree skips it; the Release tree covers it.
if(NOT ZAVIZOV_SANITIZE)
  add_test(NAME custom_corpus_build
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/custom_corpus_test.sh" "${PROJECT_SOURCE_DIR}"
                   "$<TARGET_FILE:zavizov-check-corpus>" "${CMAKE_BINARY_DIR}/custom-corpus")
  set_tests_properties(custom_corpus_build PROPERTIES TIMEOUT 600)
endif()

# The reference-piece reader under libFuzzer. Only in a clang build configured with
# -DZAVIZOV_FUZZ=ON (tools/fuzz-reference-reader sets that up).
option(ZAVIZOV_FUZZ "Build the libFuzzer target for the reference-piece reader (clang only)" OFF)
if(ZAVIZOV_FUZZ)
  add_executable(zavizov_fuzz_reference fuzz/reference_reader_fuzz.cpp)
  target_link_libraries(zavizov_fuzz_reference PRIVATE zavizov_assets zavizov_warnings)
  target_compile_definitions(zavizov_fuzz_reference PRIVATE
      ZAVIZOV_LABEL_TEXT_FILE="${PROJECT_SOURCE_DIR}/resources/vozuvovizir")
  target_compile_options(zavizov_fuzz_reference PRIVATE -fsanitize=fuzzer)
  target_link_options(zavizov_fuzz_reference PRIVATE -fsanitize=fuzzer)
endif()

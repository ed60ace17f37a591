# The corpus checker: run by the build before the assets are embedded, and by hand.
add_executable(zavizov-check-corpus check-corpus/check_corpus.cpp)
target_link_libraries(zavizov-check-corpus PRIVATE zavizov_core zavizov_warnings)

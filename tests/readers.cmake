# Independent MIDI readers (mido, midicsv) against JUCE's reading through the piano roll's
# reader, on files the program writes.
add_executable(readers_dump ${CMAKE_CURRENT_LIST_DIR}/readers_dump.cpp)
target_link_libraries(readers_dump PRIVATE piano_roll_core zavizov_warnings)

add_test(NAME readers_agree_with_program
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/readers_agree.sh
                 $<TARGET_FILE:zavizov> $<TARGET_FILE:readers_dump>)
set_tests_properties(readers_agree_with_program PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                      RESOURCE_LOCK debian_packages)

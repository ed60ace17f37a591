# zavizov-play --follow end to end: block chords sent into it on a JACK server with the dummy
# back-end, its answers' delays measured in the server's frames.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FOLLOW_CHORDS_JACK REQUIRED IMPORTED_TARGET jack)
add_executable(follow_chords ${CMAKE_CURRENT_LIST_DIR}/follow_chords.cpp)
target_link_libraries(follow_chords PRIVATE PkgConfig::FOLLOW_CHORDS_JACK zavizov_warnings)
add_test(NAME play_follow
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/follow_test.sh $<TARGET_FILE:zavizov-play>
                 $<TARGET_FILE:follow_chords>)
# Delays are compared with a few milliseconds: a compile beside it makes the dummy server skip
# cycles, so it runs alone.
set_tests_properties(play_follow PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 RUN_SERIAL TRUE
                     RESOURCE_LOCK debian_packages)

# zavizov-play --answer end to end: a phrase from a file sent into it on a JACK server with the
# dummy back-end, its answer recorded and held against the phrase.
add_executable(answer_phrase ${CMAKE_CURRENT_LIST_DIR}/answer_phrase.cpp)
target_link_libraries(answer_phrase PRIVATE PkgConfig::FOLLOW_CHORDS_JACK zavizov_warnings)
add_test(NAME play_answer
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/answer_test.sh $<TARGET_FILE:zavizov-play>
                 $<TARGET_FILE:answer_phrase> $<TARGET_FILE:zavizov-remix> ${PROJECT_SOURCE_DIR})
set_tests_properties(play_answer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL TRUE
                     RESOURCE_LOCK debian_packages)

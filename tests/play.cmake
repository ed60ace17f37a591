# zavizov-play end to end: a capture client on JACK records what the player sends, on a
# JACK server with the dummy back-end that each test starts for itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLAY_CAPTURE_JACK REQUIRED IMPORTED_TARGET jack)
add_executable(play_capture ${CMAKE_CURRENT_LIST_DIR}/play_capture.cpp)
target_link_libraries(play_capture PRIVATE PkgConfig::PLAY_CAPTURE_JACK Threads::Threads
                      zavizov_warnings)

foreach(play_case IN ITEMS stream piece endless signals suspend memory synth refusals alsa)
  add_test(NAME play_${play_case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/play_test.sh ${play_case} ${PROJECT_SOURCE_DIR}
                   $<TARGET_FILE:zavizov-play> $<TARGET_FILE:zavizov> $<TARGET_FILE:play_capture>
                   $<TARGET_FILE:zavizov-remix>)
  set_tests_properties(play_${play_case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
                       RESOURCE_LOCK debian_packages
                       ENVIRONMENT "ZAVIZOV_SANITIZE=${ZAVIZOV_SANITIZE}")
endforeach()
# These compare event times with one JACK period (5.3 ms); a compile running beside them on
# two cores makes the dummy server late by whole periods, so they run alone.
set_tests_properties(play_stream play_piece play_endless play_signals play_suspend
                     PROPERTIES RUN_SERIAL TRUE)
# The player's loop itself, against outputs of the tests' own.
target_sources(zavizov_tests PRIVATE ${PROJECT_SOURCE_DIR}/apps/zavizov-play/player.cpp)
target_include_directories(zavizov_tests PRIVATE ${PROJECT_SOURCE_DIR}/apps/zavizov-play)

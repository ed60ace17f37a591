# zavizov-listen end to end: renders a hand-made piece and one of the program's with
# FluidSynth and checks length, level and format of the audio, and the error reports.
add_test(NAME listen_renders_audio
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/listen_test.sh
                 ${CMAKE_BINARY_DIR}/apps/zavizov-listen/zavizov-listen
                 $<TARGET_FILE:zavizov> $<TARGET_FILE:readers_dump> ${PROJECT_VERSION})
set_tests_properties(listen_renders_audio PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
                      RESOURCE_LOCK debian_packages)

# The LV2 and VST3 plugin: a console host of JUCE's loads each build and compares what it
# plays with zavizov's file; jalv plays the LV2 build on a JACK dummy server; the installed
# LV2 metadata is checked with lv2info and sord_validate; Ardour plays the LV2 build in a
# session with a tempo map. Where the plugin is not built, each test reports why as skipped.
# The piece on a timeline and the plugin's own transport are plain code: the unit tests
# link them in every tree, the sanitizer's included; the allocation and lock counter goes
# into the test binary alone.
target_link_libraries(zavizov_tests PRIVATE plugin_core)
target_sources(zavizov_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/apps/zavizov-plugin/allocation_count.cpp)

set(zavizov_plugin_tests plugin_vst3 plugin_lv2 plugin_lv2_metadata plugin_jalv plugin_ardour
    plugin_editor plugin_lv2_editor plugin_jalv_follow)
if(NOT TARGET zavizov_plugin_LV2)
  foreach(test IN LISTS zavizov_plugin_tests)
    add_test(NAME ${test} COMMAND sh -c "echo 'skipped: the plugin is not built here: ${ZAVIZOV_PLUGIN_SKIP_REASON}'; exit 77")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
  return()
endif()

# The host links the plugin's own JUCE modules, hosting included.
# Its probe counts the C allocations of the process call: the host exports its allocator so
# that the plugin it loads allocates through it.
add_executable(plugin_host ${CMAKE_CURRENT_LIST_DIR}/plugin_host.cpp
               ${CMAKE_CURRENT_LIST_DIR}/plugin_host_probe.cpp)
set_target_properties(plugin_host PROPERTIES ENABLE_EXPORTS TRUE)
target_link_libraries(plugin_host PRIVATE zavizov_juce_processors)

set(zavizov_plugin_products "${PROJECT_BINARY_DIR}/apps/zavizov-plugin/zavizov_plugin_artefacts/$<CONFIG>")
foreach(format IN ITEMS vst3 lv2)
  string(TOUPPER ${format} upper)
  add_test(NAME plugin_${format}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_test.sh host
                   "${zavizov_plugin_products}/${upper}/zavizov.${format}"
                   $<TARGET_FILE:plugin_host> $<TARGET_FILE:zavizov>)
endforeach()
add_test(NAME plugin_lv2_metadata
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_test.sh metadata ${PROJECT_BINARY_DIR})
# The JACK transport's master with a tempo map, and the recorder of what the plugin sends.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLUGIN_TRANSPORT_JACK REQUIRED IMPORTED_TARGET jack)
add_executable(plugin_transport ${CMAKE_CURRENT_LIST_DIR}/plugin_transport.cpp)
target_link_libraries(plugin_transport PRIVATE PkgConfig::PLUGIN_TRANSPORT_JACK zavizov_warnings)
add_test(NAME plugin_jalv
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_test.sh jalv
                 "${zavizov_plugin_products}/LV2/zavizov.lv2"
                 $<TARGET_FILE:plugin_host> $<TARGET_FILE:zavizov> $<TARGET_FILE:plugin_transport>)
# Following: chords played into the plugin under jalv by follow_chords (follow.cmake), what it
# plays labelled by zavizov-label.
add_test(NAME plugin_jalv_follow
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_follow_test.sh
                 "${zavizov_plugin_products}/LV2/zavizov.lv2" $<TARGET_FILE:plugin_transport>
                 $<TARGET_FILE:follow_chords> $<TARGET_FILE:zavizov-label>)
# The editor on a processor of its own, drawn off screen: JUCE needs no display for it. (A
# GoogleTest binary of its own: the unit tests take every *_test.cpp, in every tree.)
add_executable(plugin_editor_tests ${CMAKE_CURRENT_LIST_DIR}/plugin_editor_tests.cpp)
target_link_libraries(plugin_editor_tests PRIVATE plugin_editor_core GTest::gtest_main)
add_test(NAME plugin_editor COMMAND plugin_editor_tests)
add_test(NAME plugin_lv2_editor
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_test.sh editor
                 "${zavizov_plugin_products}/LV2/zavizov.lv2")
add_test(NAME plugin_ardour
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_test.sh ardour
                 "${zavizov_plugin_products}/LV2/zavizov.lv2"
                 $<TARGET_FILE:plugin_host> $<TARGET_FILE:zavizov>)
set_tests_properties(${zavizov_plugin_tests} PROPERTIES
                     SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK debian_packages)
# jalv's notes are timed against JACK's clock: a compile beside it would make it late.
set_tests_properties(plugin_jalv plugin_jalv_follow PROPERTIES RUN_SERIAL TRUE)

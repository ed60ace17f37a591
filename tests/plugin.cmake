# The LV2 and VST3 plugin: a console host of JUCE's loads each build and compares what it
# plays with zavizov's file; jalv plays the LV2 build on a JACK dummy server; the installed
# LV2 metadata is checked with lv2info and sord_validate. Where the plugin is not built,
# each test reports why as skipped.
# The piece on a timeline and the plugin's own transport are plain code: the unit tests
# take them in every tree, the sanitizer's included.
target_sources(zavizov_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/apps/zavizov-plugin/piece_timeline.cpp
    ${PROJECT_SOURCE_DIR}/apps/zavizov-plugin/host_transport.cpp
    ${PROJECT_SOURCE_DIR}/apps/zavizov-plugin/allocation_count.cpp)

set(zavizov_plugin_tests plugin_vst3 plugin_lv2 plugin_lv2_metadata plugin_jalv)
if(NOT TARGET zavizov_plugin_LV2)
  foreach(test IN LISTS zavizov_plugin_tests)
    add_test(NAME ${test} COMMAND sh -c "echo 'skipped: the plugin is not built here: ${ZAVIZOV_PLUGIN_SKIP_REASON}'; exit 77")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
  return()
endif()

# The host compiles JUCE's plugin hosting (VST3 and LV2) of its own.
add_executable(plugin_host ${CMAKE_CURRENT_LIST_DIR}/plugin_host.cpp)
# Debian's JUCE reads images with the system's libpng and libjpeg, which its plain
# executables must link themselves (juce_add_plugin links them for the plugin).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLUGIN_HOST_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)
target_link_libraries(plugin_host PRIVATE juce::juce_audio_processors PkgConfig::PLUGIN_HOST_IMAGES)
target_compile_definitions(plugin_host PRIVATE
    JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
    JUCE_STANDALONE_APPLICATION=1 JUCE_DISPLAY_SPLASH_SCREEN=0)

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
add_test(NAME plugin_jalv
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/plugin_test.sh jalv
                 "${zavizov_plugin_products}/LV2/zavizov.lv2"
                 $<TARGET_FILE:plugin_host> $<TARGET_FILE:zavizov>)
set_tests_properties(${zavizov_plugin_tests} PROPERTIES
                     SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK debian_packages)
# jalv's notes are timed against JACK's clock: a compile beside it would make it late.
set_tests_properties(plugin_jalv PROPERTIES RUN_SERIAL TRUE)

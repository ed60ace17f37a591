# The subsystems' include order, checked from the sources alone.
add_test(NAME subsystem_layers
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/layers_test.sh" "${PROJECT_SOURCE_DIR}/src")

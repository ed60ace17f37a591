# Every include is backed by a link, read from a fresh configuration of this same tree, and
# the links run in layers; a small project with two includes that no link backs shows that
# the check finds them and nothing else.
add_test(NAME subsystem_layers
         COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/layers_test.py" "${PROJECT_SOURCE_DIR}"
                 "${CMAKE_CURRENT_BINARY_DIR}/layers" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                 -DZAVIZOV_SANITIZE=${ZAVIZOV_SANITIZE})
add_test(NAME subsystem_layers_fixture
         COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/layers_test.py" --fixture
                 "${CMAKE_CURRENT_SOURCE_DIR}/data/layers" "${CMAKE_CURRENT_BINARY_DIR}/layers-fixture")

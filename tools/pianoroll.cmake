# The piano roll: draws a Standard MIDI File as a PNG picture with Qt's painter; JUCE reads
# the file. The library is shared with the tests.
find_package(Qt6 REQUIRED COMPONENTS Gui)

add_library(piano_roll_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/pianoroll/piano_roll_piece.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pianoroll/piano_roll_drawing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pianoroll/piano_roll_output.cpp)
target_include_directories(piano_roll_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(piano_roll_core PUBLIC Qt6::Gui zavizov_juce PRIVATE zavizov_warnings)

add_executable(piano_roll ${CMAKE_CURRENT_LIST_DIR}/pianoroll/piano_roll_main.cpp)
target_link_libraries(piano_roll PRIVATE piano_roll_core zavizov_warnings)

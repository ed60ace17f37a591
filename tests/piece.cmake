# The reference piece's score tool: its unit tests join the one test executable, and the
# tool itself is run on the shipped score and piece.
target_link_libraries(zavizov_tests PRIVATE zavizov_score)
add_dependencies(zavizov_tests zavizov-score)
target_compile_definitions(zavizov_tests PRIVATE ZAVIZOV_SCORE_PROGRAM="$<TARGET_FILE:zavizov-score>")

# The committed MIDI file is exactly what the committed score builds.
add_test(NAME piece.rebuildsFromScore
    COMMAND sh -c "\"$1\" build \"$2/resources/zavizov.score\" piece_rebuilt.mid && cmp piece_rebuilt.mid \"$2/resources/zavizov.mid\""
            piece-rebuild "$<TARGET_FILE:zavizov-score>" "${PROJECT_SOURCE_DIR}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

# The report names the layout figures of the shipped piece.
add_test(NAME piece.reportsShippedFigures
    COMMAND zavizov-score report "${PROJECT_SOURCE_DIR}/resources/zavizov.mid"
            "${PROJECT_SOURCE_DIR}/resources/vozuvovizir")
set_tests_properties(piece.reportsShippedFigures PROPERTIES PASS_REGULAR_EXPRESSION
    "running status: 2498, own status byte: 987\n.*chord tones: [0-9]+ of 1481\n.*segment 147 C:")

add_test(NAME piece.rejectsUnreadableScore
    COMMAND zavizov-score build "${PROJECT_SOURCE_DIR}/resources/vozuvovizir" piece_never.mid
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
set_tests_properties(piece.rejectsUnreadableScore PROPERTIES WILL_FAIL TRUE)

# The seam report measures the shipped piece and default runs it makes itself.
add_test(NAME piece.seamsOfShippedPieceAndRuns
    COMMAND zavizov-score seams "${PROJECT_SOURCE_DIR}/resources/zavizov.mid"
            "${PROJECT_SOURCE_DIR}/resources/vozuvovizir" --pieces 2)
set_tests_properties(piece.seamsOfShippedPieceAndRuns PROPERTIES PASS_REGULAR_EXPRESSION
    "\\| \"patched\": any of the four above \\| [0-9.]+ % \\| [0-9.]+ % \\|\n\\| seams measured \\| 147 \\| 398 in 2 pieces \\|")

add_test(NAME piece.seamsRejectsABadRunCount
    COMMAND zavizov-score seams "${PROJECT_SOURCE_DIR}/resources/zavizov.mid"
            "${PROJECT_SOURCE_DIR}/resources/vozuvovizir" --pieces two)
set_tests_properties(piece.seamsRejectsABadRunCount PROPERTIES WILL_FAIL TRUE)

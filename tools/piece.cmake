# The reference piece's score tool: reads resources/zavizov.score and writes the MIDI file
# the program embeds, reports the figures of a piece against a label text, and measures
# how the half-bars of the piece and of generated pieces join.
add_library(zavizov_score STATIC
    score/harmony.cpp
    score/piece_figures.cpp
    score/piece_reader.cpp
    score/piece_writer.cpp
    score/score_text.cpp
    score/seam_report.cpp
    score/variety_report.cpp
    score/generated_pieces.cpp
    score/remix_reading.cpp
    score/form_report.cpp
    score/performance_report.cpp)
target_include_directories(zavizov_score PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
# The seam report makes pieces with the program's own stages.
target_link_libraries(zavizov_score PUBLIC zavizov_core PRIVATE zavizov_warnings)

add_executable(zavizov-score score/main.cpp)
target_link_libraries(zavizov-score PRIVATE zavizov_score zavizov_warnings)

# Rewrites the shipped piece from its score: `ninja zavizov-piece`, then commit both.
add_custom_target(zavizov-piece
    COMMAND zavizov-score build "${PROJECT_SOURCE_DIR}/resources/zavizov.score"
            "${PROJECT_SOURCE_DIR}/resources/zavizov.mid"
    DEPENDS "${PROJECT_SOURCE_DIR}/resources/zavizov.score"
    COMMENT "Writing resources/zavizov.mid from resources/zavizov.score")

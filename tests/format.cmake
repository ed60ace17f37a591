# Formatting is the formatter's: every C++ file of the project matches .clang-format.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
  file(GLOB_RECURSE zavizov_formatted_sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.h"
       "${PROJECT_SOURCE_DIR}/tests/*.cpp" "${PROJECT_SOURCE_DIR}/tests/*.h"
       "${PROJECT_SOURCE_DIR}/tools/*.cpp" "${PROJECT_SOURCE_DIR}/tools/*.h"
       "${PROJECT_SOURCE_DIR}/apps/*.cpp" "${PROJECT_SOURCE_DIR}/apps/*.h"
       "${PROJECT_SOURCE_DIR}/bench/*.cpp")
  add_test(NAME formatting COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${zavizov_formatted_sources})
endif()

# Installing and packaging, and the build with CMake's default generator. Each works on a
# whole Release tree (and the Makefiles test builds a second one), so they run in the
# Release tree only: the sanitizer tree reports them as skipped, with the reason.
set(zavizov_release_only_tests install_tree debian_package unix_makefiles_build)
if(ZAVIZOV_SANITIZE)
  foreach(test IN LISTS zavizov_release_only_tests)
    add_test(NAME ${test} COMMAND sh -c
             "echo 'skipped: the Release tree runs this; here the programs carry sanitizers and debug paths'; exit 77")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
else()
  # cmake --install into a temporary prefix: every program, man page, completion and
  # document is there, and the installed programs work on their own.
  add_test(NAME install_tree
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zavizov> ${PROJECT_VERSION})
  # cpack -G DEB: the package's control fields, contents and unpacked program.
  add_test(NAME debian_package
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zavizov> ${PROJECT_VERSION})
  set_tests_properties(install_tree debian_package PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK debian_packages)
  # A second tree with Unix Makefiles: the program and the corpus check only.
  add_test(NAME unix_makefiles_build
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/makefiles_test.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/unix-makefiles $<TARGET_FILE:zavizov>)
  set_tests_properties(unix_makefiles_build PROPERTIES TIMEOUT 900)
endif()

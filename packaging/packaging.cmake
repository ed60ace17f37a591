# What `cmake --install` puts beside the programs, and the Debian package CPack makes of
# it all (`cpack -G DEB` in the build folder). Each program installs itself from its own
# folder; the rules here cover what every program shares.

# Man pages: every man/*.1, compressed as Debian ships them.
file(GLOB zavizov_man_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/man/*.1")
set(zavizov_compressed_man_pages)
foreach(page IN LISTS zavizov_man_pages)
  get_filename_component(page_name "${page}" NAME)
  set(compressed "${PROJECT_BINARY_DIR}/man/${page_name}.gz")
  # -n leaves the name and time out of the archive, so the same page gives the same bytes.
  add_custom_command(
      OUTPUT "${compressed}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
      COMMAND gzip -9 -n -c "${page}" > "${compressed}"
      DEPENDS "${page}"
      COMMENT "Compressing the man page ${page_name}")
  list(APPEND zavizov_compressed_man_pages "${compressed}")
endforeach()
add_custom_target(zavizov_man_pages ALL DEPENDS ${zavizov_compressed_man_pages})
install(FILES ${zavizov_compressed_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Bash completion: one file for every command, found by bash-completion under each name.
set(zavizov_completions_dir "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zavizov.bash-completion"
        DESTINATION "${zavizov_completions_dir}" RENAME zavizov)
file(GLOB zavizov_app_folders LIST_DIRECTORIES true CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/apps/*")
# Folders that build no command (the plugin) say so in this global property.
get_property(zavizov_app_folders_without_command GLOBAL PROPERTY ZAVIZOV_APPS_WITHOUT_COMMAND)
foreach(folder IN LISTS zavizov_app_folders)
  get_filename_component(command "${folder}" NAME)
  if(EXISTS "${folder}/CMakeLists.txt" AND NOT command IN_LIST zavizov_app_folders_without_command)
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${zavizov_completions_dir}/${command}\")
      message(STATUS \"Installing: \${link}\")
      file(CREATE_LINK zavizov \"\${link}\" SYMBOLIC)")
  endif()
endforeach()

# The README, the licence, and the copyright file in Debian's form (which also names the
# licences of the libraries the programs contain or link).
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
              "${CMAKE_CURRENT_LIST_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# ---- the Debian package -------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavizov)
set(CPACK_PACKAGE_VENDOR "the zavizov authors")
set(CPACK_PACKAGE_CONTACT "the zavizov authors" CACHE STRING "The package's Maintainer field")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "piano piece generator writing Standard MIDI Files")
# The long description; CPack puts the summary line above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zavizov writes a new piano piece as a Standard MIDI File every time it runs.
Its material travels inside the program: a reference piano piece in C major
and a label text that names the harmony of each half-bar of it. zavizov
learns which harmonies follow which, walks that chain at random and plays
each harmony with one of the reference half-bars that bear it. The same seed
and length always give a byte-identical file.

Companion programs go further: zavizov-play plays a seed live, for as long as
you listen, on the ALSA sequencer, on JACK or through FluidSynth;
zavizov-label names the harmony of any piano MIDI file half-bar by half-bar,
and zavizov-remix recombines such a piece as zavizov recombines its own;
zavizov-listen renders a piece to WAV, FLAC or Ogg Vorbis audio with
FluidSynth, and zavizov-piano-roll draws it as a piano roll picture (PNG).
zavizov-sheet writes a generated piece as sheet music for piano (LilyPond,
and PDF or PNG through LilyPond) or as a MIDI file laid out for a DAW.

Where it was built with them, the package also holds zavizov as an LV2 and a
VST3 MIDI plugin that plays the piece on a DAW's timeline.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link are looked up by dpkg-shlibdeps; what is typed here
# is what no program links: the font the piano roll writes with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# zavizov-listen and zavizov-sheet run these programs rather than linking them, and say when
# they are missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluidsynth, fluid-soundfont-gm, sox, libsox-fmt-base, lilypond")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
include(CPack)

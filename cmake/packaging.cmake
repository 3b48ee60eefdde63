# What the Linux packages add to `cmake --install`: quillo-sim in bin, the man
# pages built from doc/*.scd with scdoc, and the bash completion. scripts/package.sh turns the installed
# tree into Debian packages (packaging/debian/) and the Windows build into a zip.
if(WIN32)
  return()
endif()

if(TARGET quillo-sim)
  install(TARGETS quillo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The man pages need scdoc; a build without it simply has none (the package
# build asks for them with -DQUILLO_MAN_PAGES=ON and fails without scdoc).
find_program(SCDOC_EXECUTABLE scdoc)
if(SCDOC_EXECUTABLE)
  set(man_default ON)
else()
  set(man_default OFF)
endif()
option(QUILLO_MAN_PAGES "Build and install the man pages (needs scdoc)" ${man_default})

if(QUILLO_MAN_PAGES)
  if(NOT SCDOC_EXECUTABLE)
    message(FATAL_ERROR "QUILLO_MAN_PAGES needs scdoc (Debian package scdoc)")
  endif()
  set(man_pages)
  # A page per program that this build has.
  foreach(page Quillo.1 quillo-station.1 quillo-sim.1 quillo-trace.1 quillo-report.1)
    string(REGEX REPLACE "\\.[0-9]$" "" program ${page})
    if(NOT TARGET ${program})
      continue()
    endif()
    # The pages' version line is the project version, configured in.
    set(src ${PROJECT_BINARY_DIR}/doc/${page}.scd)
    set(out ${PROJECT_BINARY_DIR}/doc/${page})
    configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.scd ${src} @ONLY)
    add_custom_command(OUTPUT ${out}
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SCDOC_EXECUTABLE} ${src} ${out}
      DEPENDS ${src} COMMENT "Man page ${page}" VERBATIM)
    list(APPEND man_pages ${out})
  endforeach()
  add_custom_target(quillo_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# bash-completion loads a command's completion on demand from this folder.
install(FILES ${PROJECT_SOURCE_DIR}/completion/Quillo ${PROJECT_SOURCE_DIR}/completion/quillo-station
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Run by cpack after it makes a package (CPACK_POST_BUILD_SCRIPTS), with the
# package's files in CPACK_PACKAGE_FILES: a package that fails a check is no
# download. A Debian package passes lintian with no tag at all and depends on
# the target's own packages only, never on a cross compiler's -cross or
# arch-qualified ones; a Windows zip holds the program beside its licence and
# README. Without lintian the check is left out, with a word, unless
# DIAMOND_TEST_REQUIRE_TOOLS makes that a failure.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb -f "${package}" Architecture Depends
      OUTPUT_VARIABLE fields RESULT_VARIABLE failed)
    if(failed OR NOT fields MATCHES "Architecture: ${DIAMOND_PACKAGE_ARCH}\n")
      message(FATAL_ERROR "${name}: not of architecture ${DIAMOND_PACKAGE_ARCH}:\n${fields}")
    elseif(fields MATCHES "-cross|Depends: [^\n]*:")
      message(FATAL_ERROR "${name} depends on the build machine's packages:\n${fields}")
    endif()
    find_program(LINTIAN lintian)
    if(NOT LINTIAN)
      if(DIAMOND_TEST_REQUIRE_TOOLS)
        message(FATAL_ERROR "${name}: lintian is not installed, and DIAMOND_TEST_REQUIRE_TOOLS requires it")
      endif()
      message(STATUS "${name}: not checked, for lintian is not installed")
      continue()
    endif()
    # Its tags are on standard output; standard error has its words on the
    # machine (being run as root, a locale not installed), which are no tags.
    execute_process(COMMAND "${LINTIAN}" --pedantic -I -E "${package}"
      OUTPUT_VARIABLE tags ERROR_VARIABLE words RESULT_VARIABLE failed)
    if(failed OR NOT tags STREQUAL "")
      message(FATAL_ERROR "${name}: lintian:\n${tags}${words}")
    endif()
    message(STATUS "${name}: lintian finds nothing; ${fields}")
  elseif(package MATCHES "\\.zip$")
    string(REGEX REPLACE "\\.zip$" "" folder "${name}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${package}" OUTPUT_VARIABLE listing)
    foreach(file diamond.exe LICENSE README.md)
      if(NOT listing MATCHES "(^|\n)${folder}/${file}\n")
        message(FATAL_ERROR "${name} lacks ${folder}/${file}:\n${listing}")
      endif()
    endforeach()
    message(STATUS "${name}: holds diamond.exe, LICENSE and README.md")
  endif()
endforeach()

# Run by cpack after it makes a package (CPACK_POST_BUILD_SCRIPTS), with the
# package's files in CPACK_PACKAGE_FILES: a package that fails a check is no
# download. A Debian package passes lintian with no tag at all and depends on
# the target's own packages only, never on a cross compiler's -cross or
# arch-qualified ones; an RPM package is of its architecture, requires the C
# library and passes rpmlint, set as Fedora sets it, with none but the tags
# below; a static program's archive and a Windows zip hold one folder of
# their own name, and in it the program beside its licence and README.
# Without lintian or rpmlint the check is left out, with a word, unless
# DIAMOND_TEST_REQUIRE_TOOLS makes that a failure.

# The tags of rpmlint that an upstream package cannot help:
set(rpmlint_expected
  # until the project has a public home page
  no-url-tag
  # a release of 1, as upstream makes it, carries no distribution's .fcNN
  not-standard-release-extension
  # the summary says what diamond draws
  name-repeated-in-summary
  # rpmlint 2.4 looks for a manual page only where it is not compressed
  no-manual-page-for-binary)

# The path of a checking tool, or a word and an early end where it is missing.
macro(diamond_checker variable name)
  find_program(${variable} ${name})
  if(NOT ${variable})
    if(DIAMOND_TEST_REQUIRE_TOOLS)
      message(FATAL_ERROR "${name} is not installed, and DIAMOND_TEST_REQUIRE_TOOLS requires it")
    endif()
    message(STATUS "${package}: not checked, for ${name} is not installed")
    continue()
  endif()
endmacro()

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
    diamond_checker(LINTIAN lintian)
    # Its tags are on standard output; standard error has its words on the
    # machine (being run as root, a locale not installed), which are no tags.
    execute_process(COMMAND "${LINTIAN}" --pedantic -I -E "${package}"
      OUTPUT_VARIABLE tags ERROR_VARIABLE words RESULT_VARIABLE failed)
    if(failed OR NOT tags STREQUAL "")
      message(FATAL_ERROR "${name}: lintian:\n${tags}${words}")
    endif()
    message(STATUS "${name}: lintian finds nothing; ${fields}")
  elseif(package MATCHES "\\.rpm$")
    execute_process(COMMAND rpm -qp --qf "%{ARCH}" "${package}" OUTPUT_VARIABLE arch)
    execute_process(COMMAND rpm -qp --requires "${package}" OUTPUT_VARIABLE requires)
    if(NOT arch STREQUAL DIAMOND_LINUX_ARCH OR NOT requires MATCHES "(^|\n)libc\\.so\\.6")
      message(FATAL_ERROR "${name}: of architecture ${arch}, not ${DIAMOND_LINUX_ARCH}, or no C library required:\n${requires}")
    endif()
    diamond_checker(RPMLINT rpmlint)
    execute_process(COMMAND "${RPMLINT}" -c "${CMAKE_CURRENT_LIST_DIR}/rpmlint-fedora.toml" "${package}"
      OUTPUT_VARIABLE report ERROR_VARIABLE report)
    string(REGEX MATCHALL "[^\n]*: [EW]: [^\n]*" tags "${report}")
    foreach(tag IN LISTS tags)
      string(REGEX REPLACE ".*: [EW]: ([^ ]+).*" "\\1" tag_name "${tag}")
      if(NOT tag_name IN_LIST rpmlint_expected)
        message(FATAL_ERROR "${name}: rpmlint:\n${report}")
      endif()
    endforeach()
    message(STATUS "${name}: rpmlint finds only what an upstream package cannot help")
  elseif(package MATCHES "\\.zip$|-linux-.*\\.tar\\.gz$")
    string(REGEX REPLACE "\\.zip$|\\.tar\\.gz$" "" folder "${name}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${package}" OUTPUT_VARIABLE listing)
    if(package MATCHES "\\.zip$")
      set(files diamond.exe LICENSE README.md)
    else()
      set(files diamond diamond.1.gz LICENSE README.md)
    endif()
    foreach(file IN LISTS files)
      if(NOT listing MATCHES "(^|\n)${folder}/${file}\n")
        message(FATAL_ERROR "${name} lacks ${folder}/${file}:\n${listing}")
      endif()
    endforeach()
    list(JOIN files " " files)
    message(STATUS "${name}: holds ${files}")
  endif()
endforeach()

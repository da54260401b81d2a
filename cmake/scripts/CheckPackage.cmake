# Run by cpack after it makes a package (CPACK_POST_BUILD_SCRIPTS), with the
# package's files in CPACK_PACKAGE_FILES: a package that fails a check is no
# download. Without lintian or rpmlint that check is not made, and cpack says
# so, unless DIAMOND_TEST_REQUIRE_TOOLS makes that a failure.

include("${CMAKE_CURRENT_LIST_DIR}/../modules/RuntimesTable.cmake")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/rpmlint-allowed.txt" allowed REGEX "^[a-z]")
list(TRANSFORM allowed REPLACE " .*" "")

# The path of a checking tool in variable, or "" where it is missing, which is
# said, or is a failure where tools are required.
function(diamond_checker variable name package)
  # A name of each tool's own, for find_program keeps what it found.
  find_program(DIAMOND_CHECKER_${name} ${name})
  set(found "${DIAMOND_CHECKER_${name}}")
  if(NOT found)
    if(DIAMOND_TEST_REQUIRE_TOOLS)
      message(FATAL_ERROR "${package}: ${name} is not installed, and DIAMOND_TEST_REQUIRE_TOOLS requires it")
    endif()
    message(STATUS "${package}: not checked by ${name}, which is not installed")
    set(found "")
  endif()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

function(diamond_check_deb package name)
  execute_process(COMMAND dpkg-deb -f "${package}" Architecture Depends
    OUTPUT_VARIABLE fields RESULT_VARIABLE failed)
  if(failed OR NOT fields MATCHES "Architecture: ${DIAMOND_PACKAGE_ARCH}\n")
    message(FATAL_ERROR "${name}: not of architecture ${DIAMOND_PACKAGE_ARCH}:\n${fields}")
  elseif(fields MATCHES "-cross|Depends: [^\n]*:")
    message(FATAL_ERROR "${name} depends on the build machine's packages:\n${fields}")
  endif()
  # Where dpkg-shlibdeps is missing, cpack makes the package of a dynamically
  # linked program with no Depends at all; only a static one needs none.
  if(NOT DIAMOND_STATIC AND NOT fields MATCHES "Depends: [^\n]*libc6")
    message(FATAL_ERROR "${name} does not depend on the C library that its program needs:\n${fields}")
  endif()
  string(STRIP "${fields}" fields)
  string(REPLACE "\n" "; " fields "${fields}")
  diamond_checker(lintian lintian "${name}")
  if(NOT lintian)
    message(STATUS "${name}: ${fields}")
    return()
  endif()
  # Its tags are on standard output; standard error has its words on the
  # machine (being run as root, a locale not installed), which are no tags.
  execute_process(COMMAND "${lintian}" --pedantic -I -E "${package}"
    OUTPUT_VARIABLE tags ERROR_VARIABLE words RESULT_VARIABLE failed)
  if(failed OR NOT tags STREQUAL "")
    message(FATAL_ERROR "${name}: lintian (status ${failed}):\n${tags}${words}")
  endif()
  message(STATUS "${name}: lintian finds nothing; ${fields}")
endfunction()

function(diamond_check_rpm package name)
  # An unsigned package's signature, unchecked, needs no keyring, and so not
  # the rpm database, which a user's rpm may fail to open, with an error
  # line that changes nothing here.
  execute_process(COMMAND rpm -qp --nosignature --qf "%{ARCH}" "${package}" OUTPUT_VARIABLE arch)
  execute_process(COMMAND rpm -qp --nosignature --requires "${package}" OUTPUT_VARIABLE requires)
  if(NOT arch STREQUAL DIAMOND_LINUX_ARCH OR NOT requires MATCHES "(^|\n)libc\\.so\\.6")
    message(FATAL_ERROR
      "${name}: of architecture ${arch}, not ${DIAMOND_LINUX_ARCH}, or no C library required:\n${requires}")
  endif()
  diamond_checker(rpmlint rpmlint "${name}")
  if(NOT rpmlint)
    return()
  endif()
  set(settings "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/rpmlint-fedora.toml")
  # A build whose DIAMOND_HOMEPAGE is still its placeholder names none.
  if(NOT DIAMOND_HOMEPAGE_URL)
    list(APPEND allowed no-url-tag)
  endif()
  execute_process(COMMAND "${rpmlint}" -c "${settings}" "${package}"
    OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
  # rpmlint ends with 64 where it found an error, 66 where the score of its
  # warnings passed the threshold, and otherwise 0 when it checked the
  # package; any other status (2 for settings it cannot read) is no check.
  string(REGEX MATCHALL "[^\n]*: [EW]: [^\n]*" tags "${report}")
  if(NOT status MATCHES "^(0|64|66)$" OR NOT report MATCHES "1 packages and 0 specfiles checked")
    message(FATAL_ERROR "${name}: rpmlint did not check it (status ${status}):\n${report}")
  endif()
  foreach(tag IN LISTS tags)
    string(REGEX REPLACE ".*: [EW]: ([^ ]+).*" "\\1" tag_name "${tag}")
    if(NOT tag_name IN_LIST allowed)
      message(FATAL_ERROR "${name}: rpmlint:\n${report}")
    endif()
  endforeach()
  message(STATUS "${name}: rpmlint finds only what an upstream package cannot help")
endfunction()

function(diamond_check_folder package name)
  string(REGEX REPLACE "\\.zip$|\\.tar\\.gz$" "" folder "${name}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${package}" OUTPUT_VARIABLE listing)
  if(CPACK_GENERATOR STREQUAL "ZIP")
    diamond_runtimes(windows runtimes)
    set(files diamond.exe LICENSE)
  else()
    diamond_runtimes(static runtimes)
    set(files diamond diamond.1.gz LICENSE)
  endif()
  foreach(runtime IN LISTS runtimes)
    list(APPEND files LICENSE.${runtime}.txt)
  endforeach()
  list(APPEND files README.md)
  foreach(file IN LISTS files)
    # Found as it is written: a snapshot's name holds a "+".
    string(FIND "\n${listing}" "\n${folder}/${file}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name} lacks ${folder}/${file}:\n${listing}")
    endif()
  endforeach()
  list(JOIN files " " files)
  message(STATUS "${name}: holds ${files}")
endfunction()

# Each package as the generator that made it, which cpack names, checks it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(CPACK_GENERATOR STREQUAL "DEB")
    diamond_check_deb("${package}" "${name}")
  elseif(CPACK_GENERATOR STREQUAL "RPM")
    diamond_check_rpm("${package}" "${name}")
  elseif(CPACK_GENERATOR STREQUAL "ZIP")
    diamond_check_folder("${package}" "${name}")
  elseif(CPACK_GENERATOR STREQUAL "External")
    # Beside the archive that StaticArchive.cmake packs, the generator's own
    # JSON of what it staged, which is no download.
    if(NOT package MATCHES "[.]json$")
      diamond_check_folder("${package}" "${name}")
    endif()
  else()
    message(FATAL_ERROR "${name}: made by cpack's ${CPACK_GENERATOR}, which no check knows")
  endif()
endforeach()

# The version is raised in project() and written down, with its date, as the
# newest release in CHANGELOG.md; everything else that names it is made from
# those two. So the two must agree. A commit with changes under [Unreleased]
# is named a snapshot of its commit instead, which the cases below hold to,
# each a changelog and a cmake/archive-commit in a folder of WORK. And the
# README, which nothing is made from, names the default download folder,
# DOWNLOAD_URL.
# And .reuse/dep5 and rpmlint's settings name the project's licence and
# copyright.
#   cmake -DVERSION=<project's version> -DSOURCE=<source folder> -DDOWNLOAD_URL=<url> -DWORK=<folder>
#         -P version.cmake
cmake_policy(VERSION 3.20)
include("${SOURCE}/cmake/modules/Version.cmake")
diamond_changelog_release("${SOURCE}")
if(NOT DIAMOND_CHANGELOG_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${DIAMOND_CHANGELOG_VERSION}, not project()'s ${VERSION}")
endif()
file(READ "${SOURCE}/README.md" readme)
string(FIND "${readme}" "${DOWNLOAD_URL}/," found)
if(found EQUAL -1)
  message(FATAL_ERROR "README.md does not say that the downloads are under ${DOWNLOAD_URL}/")
endif()

# REUSE's .reuse/dep5 and rpmlint's settings, which their tools read as they
# stand, name the licence of LICENSES/ and the copyright of LICENSE.
include("${SOURCE}/cmake/modules/PackageTexts.cmake")
diamond_licence("${SOURCE}" licence)
diamond_copyright("${SOURCE}" copyright)
file(STRINGS "${SOURCE}/.reuse/dep5" dep5_licences REGEX "^License:")
file(STRINGS "${SOURCE}/.reuse/dep5" dep5_copyrights REGEX "^Copyright:")
file(STRINGS "${SOURCE}/cmake/scripts/rpmlint-fedora.toml" rpmlint_licences REGEX "^ValidLicenses")
if(NOT dep5_licences STREQUAL "License: ${licence}" OR NOT dep5_copyrights STREQUAL "Copyright: ${copyright}")
  message(FATAL_ERROR ".reuse/dep5 says \"${dep5_copyrights}\" and \"${dep5_licences}\", \
not LICENSE's ${copyright} and LICENSES/' ${licence}")
endif()
if(NOT rpmlint_licences STREQUAL "ValidLicenses = [\"${licence}\"]")
  message(FATAL_ERROR "cmake/scripts/rpmlint-fedora.toml says ${rpmlint_licences}, not LICENSES/' ${licence}")
endif()

set(release "## [1.2.3] - 2026-03-04\n\n- Drawn.\n\n## [1.2.2] - 2026-01-02\n")
set(commit "0123456789abcdef0123456789abcdef01234567 2027-01-05\n")
set(placeholder "$Format:%H %cs$\n")
# A case each: its name, the text under [Unreleased], the archive-commit file,
# and the version and date expected.
set(cases
  "released|\n|${placeholder}|1.2.3|2026-03-04"
  "released, in a tarball|\n\n|${commit}|1.2.3|2026-03-04"
  "a snapshot, in a tarball|\n### Added\n\n- More.\n\n|${commit}|1.2.3+git20270105.0123456|2027-01-05"
  "a snapshot of one blank-led line|\n  x\n|${commit}|1.2.3+git20270105.0123456|2027-01-05"
  "a snapshot, without git or tarball|\n- More.\n|${placeholder}|1.2.3+unreleased|2026-03-04")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 unreleased)
  list(GET case 2 archived)
  list(GET case 3 expected_version)
  list(GET case 4 expected_date)
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(folder "${WORK}/${folder}")
  file(WRITE "${folder}/CHANGELOG.md" "# Changelog\n\n## [Unreleased]\n${unreleased}${release}")
  file(WRITE "${folder}/cmake/archive-commit" "${archived}")
  diamond_version("${folder}" "")
  set(got "${DIAMOND_VERSION} ${DIAMOND_VERSION_YEAR}-${DIAMOND_VERSION_MONTH}-${DIAMOND_VERSION_DAY}")
  if(NOT got STREQUAL "${expected_version} ${expected_date}")
    message(SEND_ERROR "${name}: named ${got}, not ${expected_version} ${expected_date}")
  endif()
endforeach()

# The version is raised in project() and written down, with its date, as the
# newest release in CHANGELOG.md; everything else that names it is made from
# those two. So the two must agree. And the README, which nothing is made
# from, names the default download folder, DOWNLOAD_URL.
#   cmake -DVERSION=<project's version> -DSOURCE=<source folder> -DDOWNLOAD_URL=<url> -P version.cmake
include("${SOURCE}/cmake/modules/ChangelogRelease.cmake")
diamond_changelog_release("${SOURCE}")
if(NOT DIAMOND_CHANGELOG_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${DIAMOND_CHANGELOG_VERSION}, not project()'s ${VERSION}")
endif()
file(READ "${SOURCE}/README.md" readme)
string(FIND "${readme}" "${DOWNLOAD_URL}/," found)
if(found EQUAL -1)
  message(FATAL_ERROR "README.md does not say that the downloads are under ${DOWNLOAD_URL}/")
endif()

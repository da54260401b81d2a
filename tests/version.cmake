# The version is raised in project() and written down, with its date, as the
# newest release in CHANGELOG.md; everything else that names it is made from
# those two. So the two must agree.
#   cmake -DVERSION=<project's version> -DSOURCE=<source folder> -P version.cmake
include("${SOURCE}/cmake/modules/ChangelogRelease.cmake")
diamond_changelog_release("${SOURCE}")
if(NOT DIAMOND_CHANGELOG_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${DIAMOND_CHANGELOG_VERSION}, not project()'s ${VERSION}")
endif()

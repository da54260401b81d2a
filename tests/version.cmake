# The version is raised in project() and written down, with its date, as the
# newest release in CHANGELOG.md; everything else that names it is made from
# those two. So the two must agree.
#   cmake -DVERSION=<project's version> -DSOURCE=<source folder> -P version.cmake
set(pattern "^## \\[([0-9][^]]*)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
file(STRINGS "${SOURCE}/CHANGELOG.md" heading REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
string(REGEX MATCH "${pattern}" found "${heading}")
if(NOT found)
  message(FATAL_ERROR "CHANGELOG.md's newest release, \"${heading}\", is not \"## [<version>] - YYYY-MM-DD\"")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${CMAKE_MATCH_1}, not project()'s ${VERSION}")
endif()

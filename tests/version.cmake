# The version is written once, in project(). Each changelog names it too, as
# the heading of its newest entry, and so must agree with it.
#   cmake -DVERSION=<project's version> -DSOURCE=<source folder> -P version.cmake
function(newest_entry where file pattern)
  file(STRINGS "${file}" heading REGEX "${pattern}" LIMIT_COUNT 1)
  string(REGEX MATCH "${pattern}" found "${heading}")
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${where}'s newest entry is \"${CMAKE_MATCH_1}\", not project()'s ${VERSION}")
  endif()
endfunction()

newest_entry(CHANGELOG.md "${SOURCE}/CHANGELOG.md" "^## \\[([0-9][^]]*)\\]")
newest_entry("The Debian changelog" "${SOURCE}/cmake/debian/changelog.in" "^diamond \\(([^)]*)\\)")

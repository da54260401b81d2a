# A release is written down once, as the newest release heading of
# CHANGELOG.md, "## [<version>] - YYYY-MM-DD". This reads it, for configure
# and for the version test (cmake -P) alike:
#   diamond_changelog_release(<source folder>)
# sets DIAMOND_CHANGELOG_VERSION, and DIAMOND_CHANGELOG_YEAR, _MONTH and _DAY,
# or stops where the heading is not of that form.
function(diamond_changelog_release source)
  file(STRINGS "${source}/CHANGELOG.md" heading REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
  if(NOT heading MATCHES "^## \\[([0-9][^]]*)\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md's newest release, \"${heading}\", is not \"## [<version>] - YYYY-MM-DD\"")
  endif()
  set(DIAMOND_CHANGELOG_VERSION "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_YEAR "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_MONTH "${CMAKE_MATCH_3}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_DAY "${CMAKE_MATCH_4}" PARENT_SCOPE)
endfunction()

# A release is written down once, as the newest release heading of
# CHANGELOG.md, "## [<version>] - YYYY-MM-DD", below the [Unreleased]
# section that gathers what no release has yet. This reads it, for configure
# and for the scripts and the version test (cmake -P) alike:
#   diamond_changelog_release(<source folder>)
# sets DIAMOND_CHANGELOG_VERSION, DIAMOND_CHANGELOG_YEAR, _MONTH and _DAY,
# and DIAMOND_CHANGELOG_UNRELEASED, true where [Unreleased] holds any line;
# it stops where the heading is not of that form.
function(diamond_changelog_release source)
  file(STRINGS "${source}/CHANGELOG.md" lines)
  set(unreleased FALSE)
  set(section "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## \\[Unreleased\\]")
      set(section unreleased)
    elseif(line MATCHES "^## \\[[0-9]")
      set(heading "${line}")
      break()
    elseif(section STREQUAL "unreleased" AND line MATCHES "[^ \t]")
      set(unreleased TRUE)
    endif()
  endforeach()
  if(NOT heading MATCHES "^## \\[([0-9][^]]*)\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md's newest release, \"${heading}\", is not \"## [<version>] - YYYY-MM-DD\"")
  endif()
  set(DIAMOND_CHANGELOG_VERSION "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_YEAR "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_MONTH "${CMAKE_MATCH_3}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_DAY "${CMAKE_MATCH_4}" PARENT_SCOPE)
  set(DIAMOND_CHANGELOG_UNRELEASED ${unreleased} PARENT_SCOPE)
endfunction()

# The version that every download, package and the manual page are named
# for, worked out here once. A commit whose CHANGELOG.md holds nothing under
# [Unreleased] is the release of its newest heading, whose version project()
# names too (the version test checks that they agree), dated by that heading.
# Any other commit is no release but a snapshot after it, named and dated by
# the commit, so that nothing unreleased passes for the release before it:
#   <version>+git<YYYYMMDD>.<first 7 hex digits of the commit>
# which Debian, RPM and pacman all sort after <version> and before the next.
# In a clone git tells the commit. The tarball has no .git, so git archive
# writes it into cmake/archive-commit (export-subst, .gitattributes). With
# neither, as in a copy of a work tree, the name is <version>+unreleased,
# dated by the release before it, the one date known.
#   diamond_version(<source folder> <git or empty>)
# sets DIAMOND_VERSION, and DIAMOND_VERSION_YEAR, _MONTH and _DAY; for
# configure and for the scripts (cmake -P) alike.
include("${CMAKE_CURRENT_LIST_DIR}/ChangelogRelease.cmake")
function(diamond_version source git)
  diamond_changelog_release("${source}")
  set(version "${DIAMOND_CHANGELOG_VERSION}")
  set(date "${DIAMOND_CHANGELOG_YEAR}-${DIAMOND_CHANGELOG_MONTH}-${DIAMOND_CHANGELOG_DAY}")
  if(DIAMOND_CHANGELOG_UNRELEASED)
    set(commit_pattern "^([0-9a-f]+) ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])")
    file(READ "${source}/cmake/archive-commit" commit)
    if(NOT commit MATCHES "${commit_pattern}" AND git)
      # Only the clone's own commit: a source tree kept inside another
      # repository is not that repository's commit.
      execute_process(COMMAND "${git}" -C "${source}" rev-parse --show-toplevel
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
      if(NOT failed)
        # cmake-lint 0.6 knows no file(REAL_PATH), which CMake 3.19 added.
        # cmake-lint: disable=E1126
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${source}" real_source)
        if(top STREQUAL real_source)
          execute_process(COMMAND "${git}" -C "${source}" log -1 "--format=%H %cs"
            OUTPUT_VARIABLE commit ERROR_QUIET)
        endif()
      endif()
    endif()
    if(commit MATCHES "${commit_pattern}")
      string(SUBSTRING "${CMAKE_MATCH_1}" 0 7 hash)
      set(date "${CMAKE_MATCH_2}")
      string(REPLACE "-" "" day "${date}")
      string(APPEND version "+git${day}.${hash}")
    else()
      string(APPEND version "+unreleased")
    endif()
  endif()
  string(REPLACE "-" ";" date "${date}")
  list(GET date 0 year)
  list(GET date 1 month)
  list(GET date 2 day)
  set(DIAMOND_VERSION "${version}" PARENT_SCOPE)
  set(DIAMOND_VERSION_YEAR "${year}" PARENT_SCOPE)
  set(DIAMOND_VERSION_MONTH "${month}" PARENT_SCOPE)
  set(DIAMOND_VERSION_DAY "${day}" PARENT_SCOPE)
endfunction()

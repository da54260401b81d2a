# Ends a script that makes something of the commit checked out in source
# (who names the script, made what it makes) where tracked files have
# changes not committed: they would be in nothing that it makes, though it
# would seem to be of the work tree as it stands.
function(diamond_refuse_uncommitted who git source made)
  execute_process(COMMAND "${git}" -C "${source}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changed)
  if(changed)
    # Each line whole, its first column too: " M" is a change not staged.
    string(REGEX REPLACE "\n$" "" changed "${changed}")
    string(REPLACE "\n" ", " changed "${changed}")
    # The reason in a line of its own, which CMake's error would wrap.
    message(NOTICE "${who}: ${source} has changes not committed (${changed}), which no ${made} of HEAD "
      "would hold: commit them, or make it from a clean clone")
    message(FATAL_ERROR "no ${made} made")
  endif()
endfunction()

# Ends such a script where the commit checked out is named for a released
# version (no snapshot's "+") but is not the commit that released it, the
# one that added the version's heading to CHANGELOG.md: a later commit with
# nothing under [Unreleased] would be a second, different set of downloads
# under the same version.
function(diamond_refuse_later_commit who git source version made)
  if(version MATCHES "[+]")
    return()
  endif()
  # A shallow clone's first commit seems to add every line, the heading too.
  execute_process(COMMAND "${git}" -C "${source}" rev-parse --is-shallow-repository
    OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(shallow STREQUAL "true")
    message(NOTICE "${who}: ${source} is a shallow clone, in which the commit that released ${version} cannot be "
      "told: make it from a clone with the whole history (git fetch --unshallow)")
    message(FATAL_ERROR "no ${made} made")
  endif()
  execute_process(COMMAND "${git}" -C "${source}" log -1 --format=%H "-S## [${version}] - " -- CHANGELOG.md
    OUTPUT_VARIABLE released OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${git}" -C "${source}" rev-parse HEAD
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT released)
    message(NOTICE "${who}: no commit of ${source} adds the heading of ${version} to CHANGELOG.md, so which "
      "commit released it cannot be told: make it from a clone with the whole history (git fetch --unshallow)")
    message(FATAL_ERROR "no ${made} made")
  endif()
  if(NOT released STREQUAL head)
    string(SUBSTRING "${released}" 0 12 released)
    string(SUBSTRING "${head}" 0 12 head)
    message(NOTICE "${who}: ${version} is the release of commit ${released}, and ${head} is a later commit, of "
      "which no ${made} may bear that version: write under CHANGELOG.md's [Unreleased] what the later commits "
      "change, which names them a snapshot, or check out ${released} to make ${version} again")
    message(FATAL_ERROR "no ${made} made")
  endif()
endfunction()

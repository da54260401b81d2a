# Ends a script that makes something of the commit checked out in source
# (who names the script, made what it makes) where tracked files have
# changes not committed: they would be in nothing that it makes, though it
# would seem to be of the work tree as it stands.
function(diamond_refuse_uncommitted who git source made)
  execute_process(COMMAND "${git}" -C "${source}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changed)
  if(changed)
    string(STRIP "${changed}" changed)
    string(REPLACE "\n" ", " changed "${changed}")
    # The reason in a line of its own, which CMake's error would wrap.
    message(NOTICE "${who}: ${source} has changes not committed (${changed}), which no ${made} of HEAD "
      "would hold: commit them, or make it from a clean clone")
    message(FATAL_ERROR "no ${made} made")
  endif()
endfunction()

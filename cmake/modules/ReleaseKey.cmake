# The release key, as the source tree names it twice: the fingerprint on
# RELEASING.md's "Fingerprint:" line, and that of the public key committed
# as signing-key.asc at its top, each "none yet" where there is none.
#   diamond_release_key(<source folder> <gpg> <named variable> <committed variable>)
function(diamond_release_key source gpg named committed)
  file(STRINGS "${source}/RELEASING.md" line REGEX "^Fingerprint: ")
  string(REGEX REPLACE "^Fingerprint: `?([^`]*)`?$" "\\1" line "${line}")
  set(${named} "${line}" PARENT_SCOPE)
  set(key "none yet")
  if(EXISTS "${source}/signing-key.asc")
    if(NOT gpg)
      message(FATAL_ERROR "gpg, which reads signing-key.asc, is not installed (Debian's package gpg)")
    endif()
    execute_process(COMMAND "${gpg}" --batch --with-colons --show-keys "${source}/signing-key.asc"
      OUTPUT_VARIABLE listing ERROR_QUIET)
    string(REGEX MATCH "(^|\n)pub:[^\n]*\nfpr:+([0-9A-F]+):" found "${listing}")
    set(key "${CMAKE_MATCH_2}")
  endif()
  set(${committed} "${key}" PARENT_SCOPE)
endfunction()

# The uninstall target: removes what each install recorded in RECORD
# (InstallRecord.cmake), where it put it, whatever DESTDIR and prefix are
# now: every file, then every folder that an install made, the deepest
# first, where it is empty; then the record.
#   cmake -DRECORD=<build folder>/install-record.txt -P Uninstall.cmake
cmake_policy(VERSION 3.20)
if(NOT EXISTS "${RECORD}")
  message(STATUS "uninstall: nothing installed from this build folder is recorded (${RECORD})")
  return()
endif()
file(STRINGS "${RECORD}" lines)
set(folders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file (.+)$")
    if(EXISTS "${CMAKE_MATCH_1}" OR IS_SYMLINK "${CMAKE_MATCH_1}")
      file(REMOVE "${CMAKE_MATCH_1}")
      message(STATUS "uninstall: removed ${CMAKE_MATCH_1}")
    endif()
  elseif(line MATCHES "^folder (.+)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()
# The deepest first: a folder's path sorts after its parent's.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
    message(STATUS "uninstall: removed ${folder}/")
  endif()
endforeach()
file(REMOVE "${RECORD}")

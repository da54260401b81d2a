# Run by cmake --install, first and last (Packaging.cmake): what the install
# put where, as it put it there, under its DESTDIR and prefix, appended to the
# build folder's install-record.txt, which the uninstall target reads. A line
# a file, with the SHA-256 sum of what the install left there, after any
# --strip ("file <sum> <path>"), so that uninstall can tell a file changed
# since; then a line a folder that the install made ("folder <path>"), never
# one that was there before it. cpack's own installs, into
# the build folder, are no install of the user's and are not recorded.
#   DIAMOND_INSTALL_RECORD    the record
#   DIAMOND_INSTALL_FOLDERS   the folders that the install rules name, under the prefix
#   DIAMOND_INSTALL_STAGE     first, or last
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(root MATCHES "/_CPack_Packages/")
  return()
endif()
# Each folder that the install may make: the rules' folders and every folder
# between them and the root, the root among them.
set(candidates "${root}")
foreach(folder IN LISTS DIAMOND_INSTALL_FOLDERS)
  set(path "${root}")
  string(REPLACE "/" ";" parts "${folder}")
  foreach(part IN LISTS parts)
    if(NOT part STREQUAL "" AND NOT part STREQUAL ".")
      string(APPEND path "/${part}")
      list(APPEND candidates "${path}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES candidates)
if(DIAMOND_INSTALL_STAGE STREQUAL "first")
  set(diamond_install_absent "")
  foreach(folder IN LISTS candidates)
    if(NOT IS_DIRECTORY "${folder}")
      list(APPEND diamond_install_absent "${folder}")
    endif()
  endforeach()
  return()
endif()
set(lines "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(SHA256 "$ENV{DESTDIR}${file}" sum)
  string(APPEND lines "file ${sum} $ENV{DESTDIR}${file}\n")
endforeach()
foreach(folder IN LISTS diamond_install_absent)
  if(IS_DIRECTORY "${folder}")
    string(APPEND lines "folder ${folder}\n")
  endif()
endforeach()
file(APPEND "${DIAMOND_INSTALL_RECORD}" "${lines}")

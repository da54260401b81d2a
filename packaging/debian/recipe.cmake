# Debian's recipe: every file of debian/ beside this file, its copyright
# with LICENSE's text, and the key where uscan looks for it.
file(GLOB_RECURSE files RELATIVE "${FAMILY}/debian" "${FAMILY}/debian/*")
foreach(file IN LISTS files)
  if(file STREQUAL "copyright")
    diamond_debian_copyright("${SOURCE}" "${DOWNLOAD_URL}" "${written}/debian/copyright")
  else()
    recipe_file(debian/${file} debian/${file})
  endif()
endforeach()
recipe_key(debian/upstream/signing-key.asc)

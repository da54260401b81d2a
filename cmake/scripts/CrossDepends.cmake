# The Depends of a package cross-built for a Debian architecture: what a build
# on that architecture would depend on, packages of the target only. Read by
# cpack, from CPackOptions.cmake, with DIAMOND_ARCH, DIAMOND_GNU_TYPE,
# DIAMOND_MULTIARCH, DIAMOND_PROGRAM and DIAMOND_WORK set.
#
# Where the target's own C library is installed, by multiarch (libc6:<arch>),
# dpkg-shlibdeps finds it as on the target and reads its symbols file. Where
# it is not, as for an architecture outside Debian's main archive or one
# whose archive lacks libc6 of the native version, the only copy is the
# cross compiler's, in /usr/<GNU type>/lib, whose packages are the target's
# renamed by dpkg-cross (libc6-arm64-cross, or libc6:arm64 in their shlibs):
# the names are taken back to the target's own. Its loader may lie in lib64
# beside lib, as mips64el's ld.so.1 does, which the program names.
set(search)
if(NOT EXISTS "/usr/lib/${DIAMOND_MULTIARCH}/libc.so.6" AND NOT EXISTS "/lib/${DIAMOND_MULTIARCH}/libc.so.6")
  foreach(folder IN ITEMS lib lib64)
    if(IS_DIRECTORY "/usr/${DIAMOND_GNU_TYPE}/${folder}")
      list(APPEND search "-l/usr/${DIAMOND_GNU_TYPE}/${folder}")
    endif()
  endforeach()
endif()
# dpkg-shlibdeps reads debian/control in the folder it runs in.
file(MAKE_DIRECTORY "${DIAMOND_WORK}/debian")
file(TOUCH "${DIAMOND_WORK}/debian/control")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${DIAMOND_ARCH}
          dpkg-shlibdeps -O ${search} "${DIAMOND_PROGRAM}"
  WORKING_DIRECTORY "${DIAMOND_WORK}"
  OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps could not tell the package's Depends:\n${errors}")
endif()
string(REGEX REPLACE "([a-z0-9][a-z0-9.+-]*)-${DIAMOND_ARCH}-cross" "\\1" depends "${CMAKE_MATCH_1}")
string(REPLACE ":${DIAMOND_ARCH}" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DIAMOND_ARCH}")

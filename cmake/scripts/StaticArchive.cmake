# Run by cpack as the External generator's script, in a static build: packs
# the files that cpack staged, a folder for each component (the stripped
# program and its manual page, and the archive's own LICENSE and README.md,
# and the LICENSE.<runtime>.txt of each runtime linked into the program), into
# the file that configure names from the plan, such as
# diamond-<version>-linux-<arch>.tar.gz, one folder of the same name. Packed
# to the same bytes whoever packs it: names sorted, owned by root, every time
# the commit's (SOURCE_DATE_EPOCH, or else git's), modes 0644 and 0755
# whatever the umask, gzipped without a name or time. GNU tar does that.

string(REGEX REPLACE "[.]tar[.]gz$" "" name "${DIAMOND_STATIC_FILE}")
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(folder "${CPACK_TOPLEVEL_DIRECTORY}/archive/${name}")
file(REMOVE_RECURSE "${CPACK_TOPLEVEL_DIRECTORY}/archive")
file(MAKE_DIRECTORY "${folder}")
# Every file that the install put in the two components, side by side: what
# the archive holds is said once, by the install rules; cpack's check of the
# package holds it to what it must.
file(GLOB_RECURSE files "${staged}/Unspecified/*" "${staged}/archive/*")
if(NOT files)
  message(FATAL_ERROR "${name}: cpack staged nothing in ${staged}")
endif()
file(COPY ${files} DESTINATION "${folder}")

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${DIAMOND_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${name}: set SOURCE_DATE_EPOCH to the commit's time, as a release does")
endif()
find_program(TAR NAMES gtar tar REQUIRED)
find_program(GZIP gzip REQUIRED)
set(archive "${CPACK_PACKAGE_DIRECTORY}/${name}.tar.gz")
execute_process(
  COMMAND "${TAR}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
          "--mtime=@${epoch}" --mode=a+rX,u+w,go-w
          -C "${CPACK_TOPLEVEL_DIRECTORY}/archive" -cf - "${name}"
  COMMAND "${GZIP}" -9n
  OUTPUT_FILE "${archive}" RESULTS_VARIABLE results)
if(NOT results MATCHES "^0;0$")
  message(FATAL_ERROR "${name}: tar or gzip failed (${results})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${archive}")

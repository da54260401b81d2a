# The release tarball, made by git from the checked-out commit: exactly the
# files that git tracks, under <name>/, in git's sorted order, owned by root,
# modes 0644 and 0755 whatever the umask, dated by the commit, and gzipped
# without a file name or time. So anyone who makes it gets the same bytes.
#   cmake -DGIT=<git> -DSOURCE=<source folder> -DNAME=<name>-<version> -DVERSION=<version>
#         -DOUTPUT=<tarball> [-DGZIP=<gzip>] [-DWHO=<what makes it, dist or release>] -P Dist.cmake
# VERSION is the one configure worked out, which must still be the commit's.

cmake_policy(VERSION 3.20)
if(NOT WHO)
  set(WHO dist)
endif()

if(NOT GIT)
  message(FATAL_ERROR "${WHO}: git was not found, and the release tarball is made by git")
endif()
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --show-toplevel
  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(NOT failed)
  # cmake-lint: disable=E1126
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE}" SOURCE)
  # Disabled to here: cmake-lint 0.6 knows no file(REAL_PATH), of CMake 3.19.
endif()
if(failed OR NOT top STREQUAL SOURCE)
  message(FATAL_ERROR "${WHO}: ${SOURCE} is not the top of a git work tree; the release "
    "tarball is made from a clone of the repository, not from an unpacked tarball")
endif()
# A snapshot is named for its commit: a build folder configured before the
# last commit would give the tarball the name of another.
include("${CMAKE_CURRENT_LIST_DIR}/../modules/Version.cmake")
diamond_version("${SOURCE}" "${GIT}")
if(NOT DIAMOND_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "${WHO}: the build folder was configured for ${VERSION}, but the commit checked out is \
${DIAMOND_VERSION}: configure again")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../modules/Committed.cmake")
if(WHO STREQUAL "release")
  set(made release)
else()
  set(made tarball)
endif()
diamond_refuse_uncommitted(${WHO} "${GIT}" "${SOURCE}" ${made})
diamond_refuse_later_commit(${WHO} "${GIT}" "${SOURCE}" "${VERSION}" ${made})

if(NOT GZIP)
  find_program(GZIP gzip REQUIRED)
endif()
execute_process(
  COMMAND "${GIT}" -C "${SOURCE}" -c tar.umask=0022 archive --format=tar "--prefix=${NAME}/" HEAD
  COMMAND "${GZIP}" -9n
  OUTPUT_FILE "${OUTPUT}.part" RESULTS_VARIABLE results)
if(NOT results MATCHES "^0;0$")
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${WHO}: git archive or gzip failed (${results})")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
message(STATUS "${WHO}: ${OUTPUT}")

# Every download of a release, and SHA256SUMS of them all, made afresh in
# OUTPUT from the commit checked out in SOURCE:
#   cmake -DSOURCE=<source folder> -DOUTPUT=<folder> -DWORK=<folder> -DNAME=<name>-<version>
#         -DGIT=<git> -DGZIP=<gzip> -DDOWNLOAD_URL=<url> -P MakeRelease.cmake
# The source tarball is made first, by git; every other download is made by a
# preset's workflow (configure, build, test, package) in the tarball unpacked
# in WORK, so that each is built clean and tested before it is packed, from
# the files of the tarball alone. Every build and package is dated by the
# commit (SOURCE_DATE_EPOCH) and made under umask 022, so that the same commit
# gives the same SHA256SUMS from any folder and under any umask. A download
# that cannot be made here is named, with the end of its log, and the release
# fails. Last, the SBOM of them all (Sbom.cmake), which SHA256SUMS sums too.

# The presets whose packages are the downloads: the program for amd64 (.deb
# and .rpm), for Windows (zip), and for every Debian architecture (.deb, and
# .rpm for Fedora's), and the static program of each (archive).
set(presets amd64 windows)
file(READ "${SOURCE}/CMakePresets.json" presets_json)
string(JSON count LENGTH "${presets_json}" configurePresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets_json}" configurePresets ${index} name)
  string(JSON inherits ERROR_VARIABLE none GET "${presets_json}" configurePresets ${index} inherits)
  if(inherits STREQUAL "cross" OR inherits MATCHES "linked-static")
    list(APPEND presets ${name})
  endif()
endforeach()

execute_process(COMMAND "${GIT}" -C "${SOURCE}" log -1 --format=%ct
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "release: ${SOURCE} is not a clone of the repository")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
# A release checks everything it can: a missing test tool fails it.
set(ENV{DIAMOND_TEST_REQUIRE_TOOLS} ON)
file(REMOVE_RECURSE "${OUTPUT}" "${WORK}")
file(MAKE_DIRECTORY "${OUTPUT}" "${WORK}")

execute_process(COMMAND "${CMAKE_COMMAND}" -DGIT=${GIT} -DSOURCE=${SOURCE} -DNAME=${NAME} -DGZIP=${GZIP}
                        -DOUTPUT=${OUTPUT}/${NAME}.tar.gz -P "${CMAKE_CURRENT_LIST_DIR}/Dist.cmake"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "release: the source tarball could not be made")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${OUTPUT}/${NAME}.tar.gz" WORKING_DIRECTORY "${WORK}")
set(tree "${WORK}/${NAME}")

# Side by side, two build and test jobs each, as many at once as the machine
# has pairs of cores, counted by nproc, which sees those that this process may
# use and CMake's own count does not; each keeps its output to its own log.
execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT cores MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
math(EXPR slots "(${cores} + 1) / 2")
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 2)
set(ENV{CTEST_PARALLEL_LEVEL} 2)
list(JOIN presets "\n" queue)
file(WRITE "${WORK}/presets" "${queue}\n")
message(STATUS "release: ${presets}, ${slots} at a time")
execute_process(
  COMMAND xargs -P ${slots} -n 1 sh -c
    "umask 022 && start=$(date +%s) && { \"$0\" --workflow --preset \"$2\" --fresh >\"$1/$2.log\" 2>&1 || echo \"$2\" >>\"$1/failed\"; } && echo \"$(($(date +%s) - start)) s $2\" >>\"$1/times\""
    "${CMAKE_COMMAND}" "${WORK}"
  INPUT_FILE "${WORK}/presets" WORKING_DIRECTORY "${tree}")
# Where the release's time went: each preset's workflow, the slowest first.
file(STRINGS "${WORK}/times" times)
list(SORT times COMPARE NATURAL ORDER DESCENDING)
list(JOIN times ", " times)
message(STATUS "release: each preset's time: ${times}")

if(EXISTS "${WORK}/failed")
  file(STRINGS "${WORK}/failed" failed)
  foreach(preset IN LISTS failed)
    file(STRINGS "${WORK}/${preset}.log" lines)
    list(LENGTH lines count)
    set(from 0)
    if(count GREATER 15)
      math(EXPR from "${count} - 15")
    endif()
    list(SUBLIST lines ${from} -1 lines)
    list(JOIN lines "\n  " lines)
    message("release: the downloads of preset ${preset} cannot be made here; the end of ${WORK}/${preset}.log:\n  ${lines}")
  endforeach()
  list(JOIN failed " " failed)
  message(FATAL_ERROR "release: no release, for these presets' downloads could not be made: ${failed}")
endif()

file(GLOB packages "${tree}/build-*/*.deb" "${tree}/build-*/*.rpm" "${tree}/build-*/*.zip"
                   "${tree}/build-*/${NAME}-linux-*.tar.gz")
file(COPY ${packages} DESTINATION "${OUTPUT}")
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse HEAD OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_COMMAND}" -DOUTPUT=${OUTPUT} -DTREE=${tree} -DNAME=${NAME} -DDOWNLOAD_URL=${DOWNLOAD_URL}
                        -DCOMMIT=${commit} -P "${CMAKE_CURRENT_LIST_DIR}/Sbom.cmake"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "release: the SBOM could not be made")
endif()
file(GLOB downloads RELATIVE "${OUTPUT}" "${OUTPUT}/*")
list(SORT downloads)
set(sums "")
foreach(download IN LISTS downloads)
  file(SHA256 "${OUTPUT}/${download}" sum)
  string(APPEND sums "${sum}  ${download}\n")
endforeach()
file(WRITE "${OUTPUT}/SHA256SUMS" "${sums}")
list(LENGTH downloads count)
message(STATUS "release: ${count} downloads and SHA256SUMS in ${OUTPUT}")

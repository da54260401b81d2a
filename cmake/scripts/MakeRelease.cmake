# Every download of a release, and SHA256SUMS of them all, made afresh in
# OUTPUT from the commit checked out in SOURCE:
#   cmake -DSOURCE=<source folder> -DOUTPUT=<folder> -DWORK=<folder> -DNAME=<name>-<version>
#         -DPROJECT=<name> -DVERSION=<version> -DGIT=<git> -DGZIP=<gzip> -DDOWNLOAD_URL=<url>
#         -DSETTINGS=<release-settings.json> -DBUILDS=<builds at once, 0 for the machine's pairs of cores>
#         -P MakeRelease.cmake
# Each download but the tarball is a preset's workflow in the tarball
# unpacked in WORK, built clean and tested before it is packed, with the
# release's settings (ReleaseSettings.cmake) in its environment; the SBOM
# (packaging/sbom.py) comes last, and SHA256SUMS sums it too. The downloads are
# gathered in WORK and take OUTPUT's place only once all are made: a release
# that fails leaves OUTPUT as it was.

cmake_policy(VERSION 3.20)

# The builds whose packages are the downloads, each a preset's workflow: the
# program for Windows (zip), and for every architecture of the table (.deb,
# and .rpm for Fedora's) and the static program of each (archive), the
# native one by the presets amd64 and static, the others by cross and
# cross-static, told the architecture by DIAMOND_ARCH. A line each: the
# build's name, its preset, and its architecture ("-" for none).
include("${CMAKE_CURRENT_LIST_DIR}/../modules/Architectures.cmake")
set(builds "windows windows -")
diamond_architectures(arches)
foreach(arch IN LISTS arches)
  diamond_architecture(${arch} run run)
  if(run STREQUAL "native")
    list(APPEND builds "${arch} ${arch} -" "static static -")
  else()
    list(APPEND builds "${arch} cross ${arch}" "${arch}-static cross-static ${arch}")
  endif()
endforeach()

execute_process(COMMAND "${GIT}" -C "${SOURCE}" log -1 --format=%ct
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "release: ${SOURCE} is not a clone of the repository")
endif()
# rpmbuild cannot build under a path with a blank in it, which it would say
# only after the other builds' minutes.
if("${OUTPUT};${WORK}" MATCHES " ")
  message(NOTICE "release: ${WORK} has a blank in its path, which rpmbuild cannot build under: use a build folder whose path has none")
  message(FATAL_ERROR "no release made")
endif()
# Every download is made from the tarball of the commit.
include("${CMAKE_CURRENT_LIST_DIR}/../modules/Committed.cmake")
diamond_refuse_uncommitted(release "${GIT}" "${SOURCE}" release)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
# A release checks everything it can: a missing test tool fails it.
set(ENV{DIAMOND_TEST_REQUIRE_TOOLS} ON)
# Every build names the release's maintainer and addresses, not its defaults.
include("${CMAKE_CURRENT_LIST_DIR}/../modules/ReadSettings.cmake")
diamond_read_settings("${SETTINGS}")
foreach(setting IN LISTS DIAMOND_RELEASE_SETTINGS)
  set(ENV{${setting}} "${${setting}}")
endforeach()
set(made "${WORK}/release")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${made}")

execute_process(COMMAND "${CMAKE_COMMAND}" -DGIT=${GIT} -DSOURCE=${SOURCE} -DNAME=${NAME} -DVERSION=${VERSION} -DGZIP=${GZIP}
                        -DOUTPUT=${made}/${NAME}.tar.gz -P "${CMAKE_CURRENT_LIST_DIR}/Dist.cmake"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "release: the source tarball could not be made")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${made}/${NAME}.tar.gz" WORKING_DIRECTORY "${WORK}")
set(tree "${WORK}/${NAME}")

# Side by side, two build and test jobs each, BUILDS at once or as many as
# the machine has pairs of cores, counted by nproc, which sees those that
# this process may use and CMake's own count does not; each keeps its output
# to its own log.
if(BUILDS GREATER 0)
  set(slots ${BUILDS})
else()
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT cores MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  math(EXPR slots "(${cores} + 1) / 2")
endif()
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 2)
set(ENV{CTEST_PARALLEL_LEVEL} 2)
list(JOIN builds "\n" queue)
file(WRITE "${WORK}/builds" "${queue}\n")
list(TRANSFORM builds REPLACE " .*" "")
message(STATUS "release: ${builds}, ${slots} at a time")
execute_process(
  COMMAND xargs -P ${slots} -n 3 sh -c
    "umask 022 && start=$(date +%s) && if [ \"$4\" != - ]; then export DIAMOND_ARCH=\"$4\"; fi && { \"$0\" --workflow --preset \"$3\" --fresh >\"$1/$2.log\" 2>&1 || echo \"$2\" >>\"$1/failed\"; } && echo \"$(($(date +%s) - start)) s $2\" >>\"$1/times\""
    "${CMAKE_COMMAND}" "${WORK}"
  INPUT_FILE "${WORK}/builds" WORKING_DIRECTORY "${tree}")
# Where the release's time went: each build's workflow, the slowest first.
file(STRINGS "${WORK}/times" times)
list(SORT times COMPARE NATURAL ORDER DESCENDING)
list(JOIN times ", " times)
message(STATUS "release: each build's time: ${times}")

# Why the workflow of a build failed, from its log, in a line that names the
# build: a tool that this machine lacks ("cannot be made here"), or else the
# step that failed, and for the test step the tests.
function(why_failed build log result)
  file(STRINGS "${log}" lines)
  set(step "")
  set(tests "")
  set(lacking "")
  set(previous "")
  set(in_failed_tests FALSE)
  foreach(line IN LISTS lines)
    set(missing "")
    if(line MATCHES "^Executing workflow step [0-9]+ of [0-9]+: ([a-z]+) preset")
      set(step "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^FAIL[^:]*: (.*), and DIAMOND_TEST_REQUIRE_TOOLS requires it$")
      set(missing "${CMAKE_MATCH_1}")
    elseif(line MATCHES "Could not find [A-Za-z_0-9]+ using the following names: (.*)$")
      set(missing "${CMAKE_MATCH_1} is not installed")
    elseif(line MATCHES "^  is not a full path and was not found in the PATH")
      string(STRIP "${previous}" compiler)
      set(missing "the compiler ${compiler} is not installed")
    elseif(line MATCHES "^The following tests FAILED:")
      set(in_failed_tests TRUE)
    elseif(in_failed_tests AND line MATCHES "^[ \t]+[0-9]+ - (.+) \\([A-Za-z ]+\\)$")
      list(APPEND tests "${CMAKE_MATCH_1}")
    else()
      set(in_failed_tests FALSE)
    endif()
    if(missing AND NOT lacking)
      set(lacking "${missing}")
    endif()
    if(NOT line STREQUAL "")
      set(previous "${line}")
    endif()
  endforeach()
  list(LENGTH tests count)
  list(JOIN tests ", " tests)
  if(lacking)
    set(why "cannot be made here: ${lacking}")
  elseif(step STREQUAL "test" AND count EQUAL 1)
    set(why "test ${tests} failed")
  elseif(step STREQUAL "test" AND count GREATER 1)
    set(why "tests ${tests} failed")
  elseif(step STREQUAL "configure")
    set(why "configure failed")
  elseif(step)
    set(why "the ${step} failed")
  else()
    set(why "its workflow did not start")
  endif()
  set(${result} "${build}: ${why}" PARENT_SCOPE)
endfunction()

if(EXISTS "${WORK}/failed")
  file(STRINGS "${WORK}/failed" failed)
  foreach(build IN LISTS failed)
    why_failed(${build} "${WORK}/${build}.log" why)
    # The cases that failed, wherever they are in the log, and then its end.
    file(STRINGS "${WORK}/${build}.log" cases REGEX "^FAIL")
    list(LENGTH cases count)
    if(count GREATER 10)
      list(SUBLIST cases 0 10 cases)
      list(APPEND cases "...")
    endif()
    file(STRINGS "${WORK}/${build}.log" lines)
    list(LENGTH lines count)
    set(from 0)
    if(count GREATER 15)
      math(EXPR from "${count} - 15")
    endif()
    list(SUBLIST lines ${from} -1 lines)
    list(PREPEND lines ${cases} "the end of ${WORK}/${build}.log:")
    list(JOIN lines "\n  " lines)
    message("${why}\n  ${lines}")
  endforeach()
  list(JOIN failed " " failed)
  message(FATAL_ERROR "release: no release, for these builds failed: ${failed}")
endif()

file(GLOB packages "${tree}/build-*/*.deb" "${tree}/build-*/*.rpm" "${tree}/build-*/*.zip"
                   "${tree}/build-*/${NAME}-linux-*.tar.gz")
file(COPY ${packages} DESTINATION "${made}")
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse HEAD OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(PYTHON3 python3)
execute_process(COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/../../packaging/sbom.py"
                        "${made}" "${tree}" "${PROJECT}" "${NAME}" "${VERSION}" "${DOWNLOAD_URL}" "${commit}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "release: the SBOM could not be made")
endif()
file(GLOB downloads RELATIVE "${made}" "${made}/*")
list(SORT downloads)
set(sums "")
foreach(download IN LISTS downloads)
  file(SHA256 "${made}/${download}" sum)
  string(APPEND sums "${sum}  ${download}\n")
endforeach()
file(WRITE "${made}/SHA256SUMS" "${sums}")
file(REMOVE_RECURSE "${OUTPUT}")
file(RENAME "${made}" "${OUTPUT}")
list(LENGTH downloads count)
message(STATUS "release: ${count} downloads and SHA256SUMS in ${OUTPUT}")
if(DIAMOND_RELEASE_PLACEHOLDERS)
  list(JOIN DIAMOND_RELEASE_PLACEHOLDERS ", " placeholders)
  message(STATUS "release: made with the placeholders of ${placeholders}, which it names: set each before a release that is published")
endif()

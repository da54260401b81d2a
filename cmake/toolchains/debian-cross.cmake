# Cross-builds for a Debian architecture, named as Debian names it, with
# Debian's cross compiler (g++-<GNU type>); the tests run under qemu-user, and
# 32-bit x86 under its own loader, natively:
#   cmake -B build-arm64 --toolchain cmake/toolchains/debian-cross.cmake -DDIAMOND_ARCH=arm64
# or the cross preset: DIAMOND_ARCH=arm64 cmake --workflow --preset cross
if(NOT DIAMOND_ARCH)
  set(DIAMOND_ARCH "$ENV{DIAMOND_ARCH}")
endif()
if(NOT DIAMOND_ARCH)
  message(FATAL_ERROR "Set DIAMOND_ARCH to a Debian architecture, such as arm64")
endif()
# try_compile reads this file again, without the cache.
set(ENV{DIAMOND_ARCH} "${DIAMOND_ARCH}")

# Debian's own table of its architectures' GNU names and library folders.
execute_process(COMMAND dpkg-architecture "-a${DIAMOND_ARCH}"
  OUTPUT_VARIABLE architecture ERROR_QUIET RESULT_VARIABLE failed)
string(REGEX MATCH "DEB_HOST_GNU_TYPE=([^\n]*)" found "${architecture}")
set(DIAMOND_GNU_TYPE "${CMAKE_MATCH_1}")
string(REGEX MATCH "DEB_HOST_GNU_CPU=([^\n]*)" found "${architecture}")
set(cpu "${CMAKE_MATCH_1}")
string(REGEX MATCH "DEB_HOST_MULTIARCH=([^\n]*)" found "${architecture}")
set(DIAMOND_MULTIARCH "${CMAKE_MATCH_1}")
if(failed OR NOT DIAMOND_GNU_TYPE)
  message(FATAL_ERROR "dpkg-architecture does not know the architecture \"${DIAMOND_ARCH}\"")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_FIND_ROOT_PATH /usr/${DIAMOND_GNU_TYPE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Found here, so that a machine without it is told which package brings it,
# not only that CMake found no compiler.
find_program(DIAMOND_CROSS_CXX ${DIAMOND_GNU_TYPE}-g++)
if(NOT DIAMOND_CROSS_CXX)
  string(REPLACE "_" "-" package "g++-${DIAMOND_GNU_TYPE}")
  # The reason in a line of its own, which CMake's error would wrap.
  message(NOTICE "${DIAMOND_GNU_TYPE}-g++ is not installed (Debian's package ${package})")
  message(FATAL_ERROR "${DIAMOND_GNU_TYPE}-g++ is not installed")
endif()
set(CMAKE_CXX_COMPILER ${DIAMOND_CROSS_CXX})

# How the table of architectures says that its programs run here.
include("${CMAKE_CURRENT_LIST_DIR}/../modules/Architectures.cmake")
diamond_architecture(${DIAMOND_ARCH} run run)
# The program runs on the C library it was linked with, the cross compiler's.
# Where the target's own is installed too (multiarch), its loader and its
# libc must not be mixed with these, which are of another build: a loader
# that finds the target's libc in /lib/<GNU type> aborts the program.
set(libraries /usr/${DIAMOND_GNU_TYPE}/lib)
if(run STREQUAL "loader")
  # An x86-64 kernel runs it as it is, under its own loader.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${libraries}/ld-linux.so.2 --library-path ${libraries})
elseif(run MATCHES "^qemu-")
  # Found here, so that a machine without it is told so at configure, not
  # by every test; a build without the tests needs none.
  if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
    find_program(DIAMOND_QEMU ${run})
  else()
    find_program(DIAMOND_QEMU ${run})
    if(NOT DIAMOND_QEMU)
      diamond_architecture(${DIAMOND_ARCH} package package)
      message(NOTICE "${run} is not installed (Debian's package ${package})")
      message(FATAL_ERROR "${run} is not installed")
    endif()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DIAMOND_QEMU} -L /usr/${DIAMOND_GNU_TYPE} -E LD_LIBRARY_PATH=${libraries})
else()
  message(FATAL_ERROR "${DIAMOND_ARCH} runs \"${run}\", which a cross-build cannot")
endif()

# A program linked statically, for a Linux without our package format or
# with an older C library than ours: -static-pie where the toolchain links
# it (a test link tells), which keeps the loader's address randomisation, and
# plain -static elsewhere, as where the C library has no rcrt1.o.
#
# diamond_link_static(<target>) links a target so. DIAMOND_STATIC_PIE is set
# when the program is a static PIE, for the hardening. CMake's own -pie, which
# it adds after the link options for POSITION_INDEPENDENT_CODE once
# check_pie_supported has run, would undo -static-pie, so a static build never
# runs it.

include(CheckCXXSourceCompiles)

option(DIAMOND_STATIC "Link the program statically: static PIE where the toolchain can" OFF)

# A cross build links Debian's own C library of the target (libc6-dev:<arch>,
# installed by multiarch), of the very version of the native build's, where
# it is there, rather than the cross toolchain's older copy. Where that
# package cannot be installed beside ours, its .deb may be unpacked into
# DIAMOND_UNPACKED_LIBC/<arch>/root instead, beside the .deb, which
# DIAMOND_STATIC_LIBC_DEB names for the facts of its package; the release
# hands the folder on to each build in the environment variable of its name.
# Without either, the cross toolchain's own copy is linked. The cross
# compiler looks in /usr/<GNU type>/ first, so the link is pointed at that
# library's start files and archives before it. DIAMOND_STATIC_LIBC is the
# libc.a linked, where it is not the compiler's own.
set(DIAMOND_UNPACKED_LIBC "$ENV{DIAMOND_UNPACKED_LIBC}" CACHE PATH
  "A folder of each architecture's libc6-dev that cannot be installed, its .deb unpacked into <arch>/root beside it")
set(DIAMOND_STATIC_LIBC "")
set(DIAMOND_STATIC_LIBC_DEB "")
set(static_libc_options "")
if(DIAMOND_STATIC AND CMAKE_CROSSCOMPILING AND DIAMOND_MULTIARCH)
  set(unpacked "${DIAMOND_UNPACKED_LIBC}/${DIAMOND_ARCH}")
  file(GLOB deb "${unpacked}/libc6-dev_*_${DIAMOND_ARCH}.deb")
  if(EXISTS "/usr/lib/${DIAMOND_MULTIARCH}/libc.a")
    set(libc_folder "/usr/lib/${DIAMOND_MULTIARCH}")
  elseif(EXISTS "${unpacked}/root/usr/lib/${DIAMOND_MULTIARCH}/libc.a" AND deb)
    set(libc_folder "${unpacked}/root/usr/lib/${DIAMOND_MULTIARCH}")
    set(DIAMOND_STATIC_LIBC_DEB "${deb}")
  endif()
  if(libc_folder)
    set(DIAMOND_STATIC_LIBC "${libc_folder}/libc.a")
    set(static_libc_options "-B${libc_folder}/" "-L${libc_folder}")
    message(STATUS "Static: the C library of ${DIAMOND_STATIC_LIBC}")
  else()
    message(STATUS "Static: the cross compiler's own C library, for libc6-dev:${DIAMOND_ARCH} is neither installed "
                   "nor unpacked in DIAMOND_UNPACKED_LIBC (\"${DIAMOND_UNPACKED_LIBC}\")")
  endif()
endif()

set(DIAMOND_STATIC_PIE OFF)
if(DIAMOND_STATIC)
  set(CMAKE_REQUIRED_FLAGS "-fPIE")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie ${static_libc_options})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" DIAMOND_LINKS_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  if(DIAMOND_LINKS_STATIC_PIE)
    set(DIAMOND_STATIC_PIE ON)
    message(STATUS "Static: -static-pie")
  else()
    message(STATUS "Static: -static, for the toolchain does not link -static-pie")
  endif()
endif()

function(diamond_link_static target)
  if(NOT DIAMOND_STATIC)
    return()
  endif()
  # The link's map beside the program, never installed: which archives were
  # linked in, for the release's check of what a static download embeds.
  target_link_options(${target} PRIVATE ${static_libc_options} "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  if(DIAMOND_STATIC_PIE)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# What a program linked statically, or for Windows, carries of other
# projects' code, and under which licences: the runtimes of
# packaging/runtimes.json. Each runtime is found as the file of it that the
# compiler links, and that file's Debian package, which gives its version and
# its source package. For each, configure writes into runtimes/ the file
# LICENSE.<runtime>.txt, which the archive or zip holds beside our LICENSE:
# what it is, where its source is, and its licence's text; and a line of
# runtimes/runtimes.txt, which the release's SBOM reads:
#   <name>|<what it is>|<SPDX licence>|<Debian package>|<its version>|<source package>|<its version>|
#   <package's architecture>
# Off a Debian machine, the package and versions are NOASSERTION.
#
# DIAMOND_RUNTIME_LICENCES lists the licence files, empty where the program
# carries no runtime.

set(DIAMOND_RUNTIME_LICENCES "")
if(NOT DIAMOND_STATIC AND NOT MINGW)
  return()
endif()

find_program(DPKG_QUERY dpkg-query)
set(runtimes_folder "${PROJECT_BINARY_DIR}/runtimes")
file(REMOVE_RECURSE "${runtimes_folder}")
set(runtimes_lines "")

# diamond_runtime(<name> <title> <file that the compiler links> <SPDX licence>
#                 <note on its source> <licence text>...)
# A licence text is a file's path, or COPYRIGHT for the Debian copyright file
# of the package that holds the runtime.
function(diamond_runtime name title linked spdx built_from note)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${linked}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The C library that the link is pointed at, where it is not the compiler's.
  if(linked STREQUAL "libc.a" AND DIAMOND_STATIC_LIBC)
    set(path "${DIAMOND_STATIC_LIBC}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  foreach(field package version source source_version package_arch)
    set(${field} NOASSERTION)
  endforeach()
  set(format "\${Package}|\${Version}|\${source:Package}|\${source:Version}|\${Built-Using}|\${Architecture}")
  set(fields "")
  if(linked STREQUAL "libc.a" AND DIAMOND_STATIC_LIBC_DEB)
    # Unpacked from its .deb, not installed: the .deb tells its package.
    execute_process(COMMAND dpkg-deb -W "--showformat=${format}" "${DIAMOND_STATIC_LIBC_DEB}"
      OUTPUT_VARIABLE fields ERROR_QUIET)
  elseif(DPKG_QUERY AND EXISTS "${path}")
    execute_process(COMMAND ${DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner ERROR_QUIET)
    if(owner MATCHES "^([^:, ]+)(:[^:]+)?: ")
      # Of its own architecture, where several are installed by multiarch.
      execute_process(COMMAND ${DPKG_QUERY} -W -f "${format}" "${CMAKE_MATCH_1}${CMAKE_MATCH_2}"
        OUTPUT_VARIABLE fields ERROR_QUIET)
    endif()
  endif()
  if(fields MATCHES "^[^|]+[|]")
    string(REPLACE "|" ";" fields "${fields}")
    list(GET fields 0 package)
    list(GET fields 1 version)
    list(GET fields 2 source)
    list(GET fields 3 source_version)
    list(GET fields 4 built_using)
    list(GET fields 5 package_arch)
    # A cross toolchain's package is built from its toolchain's own source,
    # which holds none of the runtime: the source that the runtime was
    # built from is the one of its Built-Using that the table names.
    if(NOT source MATCHES "^(${built_from})$")
      string(REGEX MATCH "(^|, )(${built_from}) \\(= ([^)]+)\\)" found "${built_using}")
      if(found)
        set(source "${CMAKE_MATCH_2}")
        set(source_version "${CMAKE_MATCH_3}")
      endif()
    endif()
  endif()
  if(package STREQUAL "NOASSERTION")
    message(STATUS "Runtimes: ${title}'s ${linked} belongs to no Debian package here: its version is not known")
  endif()
  # The note's @NAME@s, as every template's: the variables of their names.
  set(DIAMOND_RUNTIME_SOURCE "${source}")
  set(DIAMOND_RUNTIME_SOURCE_VERSION "${source_version}")
  string(CONFIGURE "${note}" note @ONLY)
  # The package by its architecture too, as the SBOM names it.
  set(named "${package}:${package_arch}")
  if(package STREQUAL "NOASSERTION")
    set(named "${package}")
  endif()
  set(text "${title}, of Debian's package ${named} ${version} (source package ${source} ${source_version}), \
is linked into diamond.\n${note}\nIts licence is ${spdx}; the texts follow.\n")
  foreach(licence IN LISTS ARGN)
    if(licence STREQUAL "COPYRIGHT")
      set(licence "/usr/share/doc/${package}/copyright")
    endif()
    if(NOT EXISTS "${licence}")
      message(FATAL_ERROR "Runtimes: ${title}'s licence ${licence} is not on this machine")
    endif()
    file(READ "${licence}" content)
    string(APPEND text "\n==> ${licence} <==\n\n${content}")
  endforeach()
  file(WRITE "${runtimes_folder}/LICENSE.${name}.txt" "${text}")
  set(DIAMOND_RUNTIME_LICENCES ${DIAMOND_RUNTIME_LICENCES} "${runtimes_folder}/LICENSE.${name}.txt" PARENT_SCOPE)
  set(runtimes_lines
    "${runtimes_lines}${name}|${title}|${spdx}|${package}|${version}|${source}|${source_version}|${package_arch}\n"
    PARENT_SCOPE)
endfunction()

include(RuntimesTable)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DIAMOND_RUNTIMES_TABLE}")
if(MINGW)
  set(kind windows)
else()
  set(kind static)
endif()
diamond_runtimes_source(source_note)
diamond_runtimes(${kind} names)
set(index 0)
foreach(name IN LISTS names)
  foreach(field title file licence source note texts)
    diamond_runtime_field(${kind} ${index} ${field} ${field})
  endforeach()
  diamond_runtime(${name} "${title}" ${file} "${licence}" "${source}" "${source_note} ${note}" ${texts})
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${runtimes_folder}/runtimes.txt" "${runtimes_lines}")

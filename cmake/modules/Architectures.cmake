# Reads the table of architectures, packaging/architectures.json:
#   diamond_architecture(<Debian name> <field> <variable>)
# sets variable to that architecture's field, or stops where the table has no
# such architecture. diamond_architectures(<variable>) sets it to the Debian
# names of them all, diamond_architecture_of_linux(<name> <variable>) to
# the Debian name of the one that Linux names so, or "" where there is none,
# and diamond_native_architecture(<variable>) to the Debian name of this
# machine's, as dpkg gives it, or "" where there is no dpkg: the one place
# that asks, for a build without DIAMOND_ARCH.
# diamond_download_file(<kind> <debian> <linux> <windows> <variable>) sets
# variable to the file that the plan names that kind of download of this
# version, for the architecture of those names.
set(DIAMOND_ARCHITECTURES_TABLE "${CMAKE_CURRENT_LIST_DIR}/../../packaging/architectures.json")

function(diamond_architectures variable)
  file(READ "${DIAMOND_ARCHITECTURES_TABLE}" table)
  string(JSON count LENGTH "${table}" architectures)
  math(EXPR last "${count} - 1")
  set(names)
  # cmake-lint 0.6 knows foreach(RANGE) of two bounds only, not of its one stop.
  # cmake-lint: disable=E1120
  foreach(index RANGE ${last})
    string(JSON name GET "${table}" architectures ${index} debian)
    list(APPEND names ${name})
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

function(diamond_architecture arch field variable)
  file(READ "${DIAMOND_ARCHITECTURES_TABLE}" table)
  diamond_architectures(names)
  list(FIND names "${arch}" index)
  if(index LESS 0)
    message(FATAL_ERROR "${arch} is no architecture of packaging/architectures.json: ${names}")
  endif()
  string(JSON value GET "${table}" architectures ${index} ${field})
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

function(diamond_native_architecture variable)
  set(native "")
  find_program(DIAMOND_DPKG dpkg)
  mark_as_advanced(DIAMOND_DPKG)
  if(DIAMOND_DPKG)
    execute_process(COMMAND "${DIAMOND_DPKG}" --print-architecture OUTPUT_VARIABLE native
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(${variable} "${native}" PARENT_SCOPE)
endfunction()

function(diamond_architecture_of_linux linux variable)
  diamond_architectures(names)
  set(found "")
  foreach(arch IN LISTS names)
    diamond_architecture(${arch} linux name)
    if(name STREQUAL linux)
      set(found ${arch})
    endif()
  endforeach()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

function(diamond_download_file kind debian linux windows variable)
  file(READ "${DIAMOND_ARCHITECTURES_TABLE}" table)
  string(JSON file GET "${table}" downloads ${kind})
  foreach(field IN ITEMS debian linux windows)
    string(REPLACE "{${field}}" "${${field}}" file "${file}")
  endforeach()
  string(REPLACE "{project}" "${PROJECT_NAME}" file "${file}")
  string(REPLACE "{version}" "${DIAMOND_VERSION}" file "${file}")
  string(REPLACE "{name}" "${PROJECT_NAME}-${DIAMOND_VERSION}" file "${file}")
  set(${variable} "${file}" PARENT_SCOPE)
endfunction()

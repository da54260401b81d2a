# Writes each distribution family's recipe for a signed release into RECIPES:
#   cmake -DRELEASE=<signed release folder> -DRECIPES=<folder> -DSOURCE=<source folder>
#         -DGPG=<gpg> -DPROJECT_NAME=<name> -DNAME=<name>-<version> -DVERSION=<version>
#         -DSETTINGS=<release-settings.json>
#         -DRELEASE_NOTE=<what the version is> -DDEBIAN_DATE=<date> -DRPM_DATE=<date> -P Recipes.cmake
# Each family's recipe.cmake in packaging/ writes its own, with what names
# the release and its key (the release's signing-key.asc) filled in. A
# failure is one line, and leaves no recipe.

cmake_policy(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/../modules/PackageTexts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../modules/Architectures.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../modules/ReadSettings.cmake")
set(written "${RECIPES}.new")
diamond_read_settings("${SETTINGS}")
# As the recipes' sources name them: the download folder without a slash at
# its end, which would double the one before each name.
string(REGEX REPLACE "/+$" "" DOWNLOAD_URL "${DIAMOND_DOWNLOAD_URL}")
set(HOMEPAGE "${DIAMOND_HOMEPAGE}")
set(REPOSITORY "${DIAMOND_REPOSITORY}")
set(MAINTAINER "${DIAMOND_MAINTAINER}")

function(refuse why)
  file(REMOVE_RECURSE "${written}")
  message(NOTICE "recipes: ${why}")
  message(FATAL_ERROR "no recipes written")
endfunction()

foreach(file "${NAME}.tar.gz" "${NAME}.tar.gz.asc" signing-key.asc)
  if(NOT EXISTS "${RELEASE}/${file}")
    refuse("${RELEASE} is not a signed release: it has no ${file} (the sign target signs one)")
  endif()
endforeach()
if(NOT GPG)
  refuse("gpg is not installed (Debian's package gpg)")
endif()
# The fingerprint of the key's primary, which the recipes name.
execute_process(COMMAND "${GPG}" --batch --with-colons --show-keys "${RELEASE}/signing-key.asc"
  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE failed)
string(REGEX MATCHALL "(^|\n)pub:" primaries "${listing}")
list(LENGTH primaries count)
if(failed OR NOT count EQUAL 1 OR NOT listing MATCHES "^pub:[^\n]*\nfpr:+([0-9A-F]+):")
  refuse("${RELEASE}/signing-key.asc is not one public key: ${error}")
endif()
set(FINGERPRINT "${CMAKE_MATCH_1}")

# The address that the release was made for, as its SBOM names the tarball's:
# the recipes fetch from it, and from no other.
if(EXISTS "${RELEASE}/${NAME}.spdx.json")
  file(READ "${RELEASE}/${NAME}.spdx.json" sbom)
  # A snapshot's name holds a "+", which a pattern must not read as one.
  string(REGEX REPLACE "([.+])" "[\\1]" name_pattern "${NAME}")
  string(REGEX MATCH "\"downloadLocation\": \"([^\"]*)/${name_pattern}[.]tar[.]gz\"" found "${sbom}")
  if(NOT CMAKE_MATCH_1 STREQUAL DOWNLOAD_URL)
    refuse("${RELEASE} was made for downloads under ${CMAKE_MATCH_1}, not ${DOWNLOAD_URL}: configure DIAMOND_DOWNLOAD_URL as the release did")
  endif()
endif()

# What the recipes' sources name, besides the arguments.
file(SHA256 "${RELEASE}/${NAME}.tar.gz" SHA256)
string(REGEX REPLACE "^.*<(.*)>.*$" "\\1" MAINTAINER_ADDRESS "${MAINTAINER}")
file(STRINGS "${SOURCE}/packaging/description" SUMMARY LIMIT_COUNT 1)
diamond_description("${SOURCE}" DESCRIPTION)
diamond_synopsis("${SUMMARY}" DEBIAN_SYNOPSIS)
diamond_licence("${SOURCE}" LICENCE)
diamond_debian_paragraphs("${DESCRIPTION}" DEBIAN_DESCRIPTION)
set(VALGRIND_ARCHITECTURES "")
diamond_architectures(arches)
foreach(arch IN LISTS arches)
  diamond_architecture(${arch} valgrind valgrind)
  if(valgrind)
    list(APPEND VALGRIND_ARCHITECTURES ${arch})
  endif()
endforeach()
list(JOIN VALGRIND_ARCHITECTURES " " VALGRIND_ARCHITECTURES)

# A family's recipe.cmake writes with these: a source of its folder filled in
# as the recipe's file, and the key where that family's tools look for it.
function(recipe_file source recipe)
  configure_file("${FAMILY}/${source}" "${written}/${recipe}" @ONLY)
endfunction()
function(recipe_key recipe)
  configure_file("${RELEASE}/signing-key.asc" "${written}/${recipe}" COPYONLY)
endfunction()

file(REMOVE_RECURSE "${written}")
file(GLOB families "${SOURCE}/packaging/*/recipe.cmake")
set(names "")
foreach(recipe IN LISTS families)
  get_filename_component(FAMILY "${recipe}" DIRECTORY)
  include("${recipe}")
  get_filename_component(family "${FAMILY}" NAME)
  list(APPEND names ${family})
endforeach()
file(REMOVE_RECURSE "${RECIPES}")
file(RENAME "${written}" "${RECIPES}")
list(JOIN names ", " names)
message(STATUS "recipes: for ${RELEASE}, signed by ${FINGERPRINT}, in ${RECIPES}: ${names}")

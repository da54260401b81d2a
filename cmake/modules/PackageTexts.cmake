# The texts that every package and recipe is given, for configure and for the
# release's scripts alike:
#   diamond_description(<source folder> <variable>)
# the paragraphs of packaging/description below its first line, the summary;
#   diamond_licence(<source folder> <variable>)
# the project's licence, in SPDX; diamond_debian_licence(<SPDX licence>
# <variable>), as Debian's copyright files name it;
#   diamond_synopsis(<summary> <variable>)
# the summary as a synopsis after the program's name: its first letter small;
#   diamond_copyright(<source folder> <variable>)
# who holds the copyright, as LICENSE's "Copyright (c)" line says, its years
# first; diamond_copyright_holder(<source folder> <variable>), without them;
#   diamond_licence_text(<source folder> <variable>)
# LICENSE's text below its copyright line, as paragraphs of Debian's files.

function(diamond_description source variable)
  file(READ "${source}/packaging/description" text)
  string(REGEX REPLACE "^[^\n]*\n\n" "" text "${text}")
  string(STRIP "${text}" text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(diamond_synopsis summary variable)
  string(SUBSTRING "${summary}" 0 1 first)
  string(SUBSTRING "${summary}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  set(${variable} "${first}${rest}" PARENT_SCOPE)
endfunction()

# A paragraph's lines indented by one blank, and a blank line between
# paragraphs written as " .", as Debian's control and copyright files want.
function(diamond_debian_paragraphs text variable)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(diamond_copyright source variable)
  file(READ "${source}/LICENSE" licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" found "${licence}")
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The project's licence, as SPDX names it: that of the one licence text in
# LICENSES/, named so as REUSE asks.
function(diamond_licence source variable)
  file(GLOB texts RELATIVE "${source}/LICENSES" "${source}/LICENSES/*.txt")
  list(LENGTH texts count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "LICENSES/ holds ${count} licence texts, not the project's one: ${texts}")
  endif()
  string(REGEX REPLACE "[.]txt$" "" licence "${texts}")
  set(${variable} "${licence}" PARENT_SCOPE)
endfunction()

# The licences whose short names in Debian's copyright format are not SPDX's:
# MIT is the Expat licence there, since several licences go by the name MIT.
function(diamond_debian_licence licence variable)
  if(licence STREQUAL "MIT")
    set(licence Expat)
  endif()
  set(${variable} "${licence}" PARENT_SCOPE)
endfunction()

# Who holds the copyright, without its years.
function(diamond_copyright_holder source variable)
  diamond_copyright("${source}" copyright)
  string(REGEX REPLACE "^[-0-9, ]+" "" holder "${copyright}")
  set(${variable} "${holder}" PARENT_SCOPE)
endfunction()

function(diamond_licence_text source variable)
  file(READ "${source}/LICENSE" licence)
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" text "${licence}")
  string(STRIP "${text}" text)
  diamond_debian_paragraphs("${text}" text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

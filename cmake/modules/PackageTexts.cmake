# The texts that every package and recipe is given, for configure and for the
# release's scripts alike:
#   diamond_description(<source folder> <variable>)
# the paragraphs of packaging/description below its first line, the summary;
#   diamond_debian_copyright(<source folder> <output file>)
# Debian's machine-readable copyright file, from the Debian recipe's own,
# with the notice and text of LICENSE, PROJECT_NAME, DIAMOND_MAINTAINER and
# DIAMOND_DOWNLOAD_URL, where the source is published.

function(diamond_description source variable)
  file(READ "${source}/packaging/description" text)
  string(REGEX REPLACE "^[^\n]*\n\n" "" text "${text}")
  string(STRIP "${text}" text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# A paragraph's lines indented by one blank, and a blank line between
# paragraphs written as " .", as Debian's control and copyright files want.
function(diamond_debian_paragraphs text variable)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(diamond_debian_copyright source output)
  file(READ "${source}/LICENSE" licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${licence}")
  set(DIAMOND_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" text "${licence}")
  string(STRIP "${text}" text)
  diamond_debian_paragraphs("${text}" DIAMOND_LICENSE_TEXT)
  string(REGEX REPLACE "/+$" "" DIAMOND_DOWNLOAD_URL "${DIAMOND_DOWNLOAD_URL}")
  configure_file("${source}/packaging/debian/debian/copyright" "${output}" @ONLY)
endfunction()

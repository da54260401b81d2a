# The release's settings: who makes it, where it is published and what
# signs it. Each is a cache setting, declared by one line below, and read
# from here by everything that names it: configure, for the files of the
# packages and the build's release facts (Packaging.cmake); the release,
# which writes them into its record, which the sign and recipes targets
# read. A setting in the environment is the default of a new cache. A
# setting still at a default that is not empty (an address under
# example.invalid) is a placeholder, which configure and the release name
# and the sign and recipes targets refuse to publish. Each is checked and
# told a placeholder or not once a release, by the configure of the build
# folder that makes it: the release hands each build it makes that
# configure's release-facts.json, by the environment variable
# DIAMOND_RELEASE_FACTS, whose settings the build takes as they are. The signing key
# is chosen when signing, often on another machine, so it is no fact of the
# release: the sign target takes it from the cache as it is then.
#   DIAMOND_RELEASE_SETTINGS       the names of the settings that the downloads are made with
#   DIAMOND_RELEASE_SETTINGS_JSON  each of those, its value, default and whether it is a placeholder
#   DIAMOND_RELEASE_PLACEHOLDERS   the names of those still at their placeholder

set(DIAMOND_RELEASE_SETTINGS "")
set(DIAMOND_RELEASE_PLACEHOLDERS "")
set(json "{}")
set(DIAMOND_RELEASE_FACTS "")
if(DEFINED ENV{DIAMOND_RELEASE_FACTS})
  file(READ "$ENV{DIAMOND_RELEASE_FACTS}" DIAMOND_RELEASE_FACTS)
endif()
# Each setting takes one form, which configure holds it to, so that a value
# of another form is refused at once, by its name, and not by a package
# check after every build, nor, for the key, by the sign target after the
# release; every setting of another form in one line:
#   maintainer   a name, a blank and an address in <>, as Debian's changelog and rpm's Packager take it
#   url          an address of the form scheme://host/path, without a slash at
#                its end, which would double the one before each name after it
#   fingerprint  a key's full fingerprint, 40 or 64 hexadecimal digits, upper-cased, or empty until signing
set(DIAMOND_RELEASE_SETTING_FAULTS "")
function(diamond_setting_form name form)
  if(form STREQUAL "maintainer")
    set(pattern "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
    set(shape "a name, a blank and <address>, as 'Jo Doe <jo@example.org>'")
  elseif(form STREQUAL "url")
    set(pattern "^[a-z][a-z0-9+.-]*://[^/ ]+[^ ]*$")
    set(shape "a URL, as https://example.org/diamond")
  elseif(form STREQUAL "fingerprint")
    set(pattern "^[0-9A-Fa-f]*$")
    set(shape "a key's full fingerprint of 40 or 64 hexadecimal digits, as gpg --list-keys shows it, or empty")
  else()
    message(FATAL_ERROR "${name} is declared of the form \"${form}\", which is none of maintainer, url and fingerprint")
  endif()
  set(value "${${name}}")
  string(LENGTH "${value}" digits)
  if(NOT value MATCHES "${pattern}" OR (form STREQUAL "fingerprint" AND NOT digits MATCHES "^(0|40|64)$"))
    list(APPEND DIAMOND_RELEASE_SETTING_FAULTS "${name} is \"${value}\", which is not ${shape}")
    set(DIAMOND_RELEASE_SETTING_FAULTS "${DIAMOND_RELEASE_SETTING_FAULTS}" PARENT_SCOPE)
  elseif(form STREQUAL "url")
    string(REGEX REPLACE "/+$" "" value "${value}")
  elseif(form STREQUAL "fingerprint")
    string(TOUPPER "${value}" value)
  endif()
  set(${name} "${value}" PARENT_SCOPE)
endfunction()
function(diamond_release_setting name default form doc)
  set(DIAMOND_RELEASE_SETTINGS ${DIAMOND_RELEASE_SETTINGS} ${name} PARENT_SCOPE)
  set(DIAMOND_RELEASE_DEFAULT_${name} "${default}" PARENT_SCOPE)
  if(DIAMOND_RELEASE_FACTS)
    string(JSON value ERROR_VARIABLE lacking GET "${DIAMOND_RELEASE_FACTS}" settings ${name} value)
    string(JSON placeholder ERROR_VARIABLE lacking GET "${DIAMOND_RELEASE_FACTS}" settings ${name} placeholder)
    if(lacking)
      message(FATAL_ERROR "DIAMOND_RELEASE_FACTS, $ENV{DIAMOND_RELEASE_FACTS}, names no release setting ${name}")
    endif()
    set(${name} "${value}" CACHE STRING "${doc}" FORCE)
    set(${name} "${value}" PARENT_SCOPE)
    if(placeholder)
      set(DIAMOND_RELEASE_PLACEHOLDERS ${DIAMOND_RELEASE_PLACEHOLDERS} ${name} PARENT_SCOPE)
    endif()
    return()
  endif()
  if(DEFINED ENV{${name}})
    set(initial "$ENV{${name}}")
  else()
    set(initial "${default}")
  endif()
  set(${name} "${initial}" CACHE STRING "${doc}")
  diamond_setting_form(${name} ${form})
  if(NOT "${default}" STREQUAL "" AND "${${name}}" STREQUAL "${default}")
    set(DIAMOND_RELEASE_PLACEHOLDERS ${DIAMOND_RELEASE_PLACEHOLDERS} ${name} PARENT_SCOPE)
  endif()
  set(${name} "${${name}}" PARENT_SCOPE)
  set(DIAMOND_RELEASE_SETTING_FAULTS "${DIAMOND_RELEASE_SETTING_FAULTS}" PARENT_SCOPE)
endfunction()
function(diamond_signing_setting name doc)
  set(${name} "$ENV{${name}}" CACHE STRING "${doc}")
  diamond_setting_form(${name} fingerprint)
  set(${name} "${${name}}" PARENT_SCOPE)
  set(DIAMOND_RELEASE_SETTING_FAULTS "${DIAMOND_RELEASE_SETTING_FAULTS}" PARENT_SCOPE)
endfunction()

diamond_release_setting(DIAMOND_MAINTAINER "diamond maintainers <diamond@example.invalid>" maintainer
  "Who makes the release, as a name and <address>: the packages and recipes name them, and the C library's \
licence file of a static program, as the offer of its source")
diamond_release_setting(DIAMOND_DOWNLOAD_URL "https://example.invalid/diamond/releases" url
  "The folder under which a release's downloads are published, as a URL")
diamond_release_setting(DIAMOND_HOMEPAGE "https://www.example.invalid/diamond" url "The project's home page, as a URL")
diamond_release_setting(DIAMOND_REPOSITORY "https://example.invalid/diamond.git" url
  "The project's git repository, as a URL")
diamond_signing_setting(DIAMOND_SIGNING_KEY
  "The full fingerprint of the OpenPGP key that the sign target signs the release with")

if(DIAMOND_RELEASE_SETTING_FAULTS)
  # The reasons in a line of their own, which CMake's error would wrap.
  list(JOIN DIAMOND_RELEASE_SETTING_FAULTS "; " faults)
  message(NOTICE "${faults}: configure each so, as -DNAME=...")
  message(FATAL_ERROR "release settings not of their form")
endif()

include(JsonFile)
foreach(name IN LISTS DIAMOND_RELEASE_SETTINGS)
  diamond_json_string(value "${${name}}")
  diamond_json_string(default "${DIAMOND_RELEASE_DEFAULT_${name}}")
  if(name IN_LIST DIAMOND_RELEASE_PLACEHOLDERS)
    set(placeholder true)
  else()
    set(placeholder false)
  endif()
  string(JSON json SET "${json}" "${name}"
    "{\"value\": ${value}, \"default\": ${default}, \"placeholder\": ${placeholder}}")
endforeach()
set(DIAMOND_RELEASE_SETTINGS_JSON "${json}")
if(DIAMOND_RELEASE_PLACEHOLDERS)
  # Said now, for a release made at them is refused only when it is signed.
  list(JOIN DIAMOND_RELEASE_PLACEHOLDERS ", " named)
  message(STATUS "Release settings at their placeholders, which the sign target refuses to publish: ${named} "
                 "(RELEASING.md, \"The release settings\")")
endif()

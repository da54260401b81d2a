# What an install puts where, and the packages made of it, in the build folder:
#   cmake --build . --target dist      diamond-<version>.tar.gz, from git
#   cpack -G DEB                       diamond_<version>_<arch>.deb
#   cpack -G RPM                       diamond-<version>-1.<arch>.rpm
#   cpack -G External, static build    diamond-<version>-linux-<arch>.tar.gz
#   cpack -G ZIP, in a Windows build   diamond-<version>-win64.zip
#   cmake --build . --target release   all of them, for every architecture, in release/
#   cmake --build . --target sign      the finished release/ signed
#   cmake --build . --target recipes   each distribution's recipe for it, in recipes/
# Two builds of one commit, with SOURCE_DATE_EPOCH set to its time, give the
# same packages byte for byte, from any folder and under any umask.


# The manual page shows the version and its date, and the summary in its
# NAME line.
include(PackageTexts)
diamond_synopsis("${PROJECT_DESCRIPTION}" DIAMOND_SYNOPSIS)
# And LICENSE's copyright, its range of years with an en dash, as roff writes one.
diamond_copyright("${PROJECT_SOURCE_DIR}" DIAMOND_COPYRIGHT)
diamond_copyright_holder("${PROJECT_SOURCE_DIR}" DIAMOND_COPYRIGHT_HOLDER)
diamond_licence("${PROJECT_SOURCE_DIR}" DIAMOND_LICENCE)
diamond_debian_licence("${DIAMOND_LICENCE}" DIAMOND_DEBIAN_LICENCE)
diamond_licence_text("${PROJECT_SOURCE_DIR}" DIAMOND_LICENCE_TEXT)
diamond_description("${PROJECT_SOURCE_DIR}" DIAMOND_DESCRIPTION)
set(DIAMOND_COPYRIGHT_ROFF "${DIAMOND_COPYRIGHT}")
string(REGEX REPLACE "([0-9])-([0-9])" "\\1\\\\(en\\2" DIAMOND_COPYRIGHT_ROFF "${DIAMOND_COPYRIGHT_ROFF}")
configure_file(man/diamond.1.in man/diamond.1 @ONLY)

# The README of the static archives, the zip and the .rpm (the .deb holds
# none), which holds the project's own words: where the release is
# published, and the repository whose RELEASING.md names the release key, as the release's settings say, not
# the placeholders that the source's README names until there is a first
# release. CI's release check reads it in every download.
file(READ README.md readme)
if(NOT "DIAMOND_DOWNLOAD_URL" IN_LIST DIAMOND_RELEASE_PLACEHOLDERS)
  string(REGEX REPLACE "[.]" "[.]" placeholder "${DIAMOND_RELEASE_DEFAULT_DIAMOND_DOWNLOAD_URL}")
  string(REGEX REPLACE "${placeholder}/, a placeholder until the project[ \n]+publishes its first release"
         "${DIAMOND_DOWNLOAD_URL}/" readme "${readme}")
endif()
if(NOT "DIAMOND_REPOSITORY" IN_LIST DIAMOND_RELEASE_PLACEHOLDERS)
  string(REGEX REPLACE "`RELEASING[.]md` in this repository" "`RELEASING.md` in ${DIAMOND_REPOSITORY}"
         readme "${readme}")
endif()
# Its "Where the rest is" names files of the source tree, which these
# downloads do not hold: each by the repository that does.
if("DIAMOND_REPOSITORY" IN_LIST DIAMOND_RELEASE_PLACEHOLDERS)
  set(where "the project's repository")
else()
  set(where "${DIAMOND_REPOSITORY}")
endif()
string(FIND "${readme}" "\n## Where the rest is\n" rest_at)
if(rest_at LESS 0)
  message(FATAL_ERROR "README.md has no \"Where the rest is\", whose files the downloads' README names")
endif()
string(SUBSTRING "${readme}" 0 ${rest_at} head)
string(SUBSTRING "${readme}" ${rest_at} -1 rest)
string(REGEX REPLACE "`([A-Za-z0-9_/.-]+[.](md|in))`" "`\\1` in ${where}" rest "${rest}")
file(WRITE "${PROJECT_BINARY_DIR}/README.md" "${head}${rest}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/README.md")

# Folders that an install or cpack makes get these modes, not the umask's.
set(directory_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_modes})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${directory_modes})

# Each install records what it put where, under its DESTDIR and prefix, and
# which folders it made, first and last of its rules
# (cmake/scripts/InstallRecord.cmake); the uninstall target removes just
# that (cmake/scripts/Uninstall.cmake).
if(WIN32)
  set(folders .)
else()
  set(folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1)
endif()
set(install_record "${PROJECT_BINARY_DIR}/install-record.txt")
install(CODE "set(DIAMOND_INSTALL_RECORD \"${install_record}\")
set(DIAMOND_INSTALL_FOLDERS \"${folders}\")
set(DIAMOND_INSTALL_STAGE first)")
install(SCRIPT cmake/scripts/InstallRecord.cmake)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD=${install_record} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/Uninstall.cmake
  VERBATIM)

if(WIN32)
  # A folder to unpack and run from: the program beside its licence and README,
  # and the licences of the runtime linked into it.
  install(TARGETS diamond RUNTIME DESTINATION .)
  install(FILES LICENSE "${PROJECT_BINARY_DIR}/README.md" ${DIAMOND_RUNTIME_LICENCES} DESTINATION .)
else()
  install(TARGETS diamond RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Gzipped as Debian wants them, without the name and time that gzip would
  # otherwise store, so that the bytes depend on the contents alone.
  find_program(GZIP gzip REQUIRED)
  set(compressed)
  function(diamond_gzip file)
    get_filename_component(name "${file}" NAME)
    set(staged "${PROJECT_BINARY_DIR}/compressed/${name}")
    add_custom_command(OUTPUT "${staged}.gz"
      COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${staged}"
      COMMAND ${GZIP} -9nf "${staged}"
      DEPENDS "${file}" VERBATIM)
    set(compressed ${compressed} "${staged}.gz" PARENT_SCOPE)
  endfunction()

  diamond_gzip("${PROJECT_BINARY_DIR}/man/diamond.1")
  install(FILES "${PROJECT_BINARY_DIR}/compressed/diamond.1.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The Debian package's copyright file, the Debian recipe's own, filled in
  # with the variables of the names that the recipes target fills it with.
  configure_file(packaging/debian/debian/copyright deb/copyright @ONLY)
  # The Debian changelog names the release and points to the upstream one,
  # which the package holds as it is written.
  configure_file(cmake/templates/debian-changelog.in deb/changelog @ONLY)
  diamond_gzip("${PROJECT_BINARY_DIR}/deb/changelog")
  diamond_gzip("${PROJECT_SOURCE_DIR}/CHANGELOG.md")
  # Only the Debian package holds them: cmake --install leaves them out.
  install(FILES "${PROJECT_BINARY_DIR}/deb/copyright" "${PROJECT_BINARY_DIR}/compressed/changelog.gz"
                "${PROJECT_BINARY_DIR}/compressed/CHANGELOG.md.gz"
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

  # Only the RPM package holds them, marked as its licence and documents.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/${PROJECT_NAME}
    COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/README.md" CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT rpm EXCLUDE_FROM_ALL)
  configure_file(cmake/templates/rpm-changelog.in rpm/changelog @ONLY)
  # And the static program's archive, with the licences of what is linked into it.
  install(FILES LICENSE "${PROJECT_BINARY_DIR}/README.md" ${DIAMOND_RUNTIME_LICENCES}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT archive EXCLUDE_FROM_ALL)

  add_custom_target(compressed ALL DEPENDS ${compressed})
endif()
install(CODE "set(DIAMOND_INSTALL_STAGE last)")
install(SCRIPT cmake/scripts/InstallRecord.cmake)

# The architecture as Debian names it, the .deb's: DIAMOND_ARCH, or this
# machine's; or, for Windows or where there is no dpkg to ask, the table's
# of the processor. And as users outside Debian know it and rpm names it,
# and as Windows does: that architecture's, from the table, or this
# machine's processor where the table has none.
include(Architectures)
if(DIAMOND_ARCH)
  set(DIAMOND_PACKAGE_ARCH ${DIAMOND_ARCH})
elseif(NOT WIN32)
  diamond_native_architecture(DIAMOND_PACKAGE_ARCH)
endif()
if(NOT DIAMOND_PACKAGE_ARCH)
  diamond_architecture_of_linux("${CMAKE_SYSTEM_PROCESSOR}" DIAMOND_PACKAGE_ARCH)
endif()
diamond_architectures(known)
set(DIAMOND_WINDOWS_ARCH "")
if(DIAMOND_PACKAGE_ARCH IN_LIST known)
  diamond_architecture(${DIAMOND_PACKAGE_ARCH} linux DIAMOND_LINUX_ARCH)
  diamond_architecture(${DIAMOND_PACKAGE_ARCH} windows DIAMOND_WINDOWS_ARCH)
else()
  set(DIAMOND_LINUX_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
# Each package's file, as the plan names its kind, of these names; cpack's
# own name only where there is no name of the architecture to give it.
foreach(kind IN ITEMS deb rpm static windows)
  diamond_download_file(${kind} "${DIAMOND_PACKAGE_ARCH}" "${DIAMOND_LINUX_ARCH}" "${DIAMOND_WINDOWS_ARCH}"
                        DIAMOND_${kind}_FILE)
endforeach()
if(DIAMOND_PACKAGE_ARCH)
  set(CPACK_DEBIAN_FILE_NAME "${DIAMOND_deb_FILE}")
else()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
set(CPACK_RPM_FILE_NAME "${DIAMOND_rpm_FILE}")
# The zip's name is given without the .zip that cpack adds.
if(WIN32 AND DIAMOND_WINDOWS_ARCH)
  string(REGEX REPLACE "[.]zip$" "" CPACK_PACKAGE_FILE_NAME "${DIAMOND_windows_FILE}")
endif()
# What a plain cpack makes of this build: the release's downloads of it.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(DIAMOND_STATIC)
  set(CPACK_GENERATOR External)
else()
  set(CPACK_GENERATOR DEB)
  if(DIAMOND_PACKAGE_ARCH IN_LIST known)
    diamond_architecture(${DIAMOND_PACKAGE_ARCH} rpm rpm)
    if(rpm)
      list(APPEND CPACK_GENERATOR RPM)
    endif()
  endif()
endif()

# Written into cpack's configuration as they stand, regular expressions included.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${DIAMOND_VERSION})
set(CPACK_PACKAGE_VENDOR "${DIAMOND_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
include(PackageTexts)
set(CPACK_PACKAGE_DESCRIPTION "${DIAMOND_DESCRIPTION}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/description")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The .deb's Homepage and the .rpm's URL, but none while the setting is still
# its placeholder, which a package would publish.
if(NOT "DIAMOND_HOMEPAGE" IN_LIST DIAMOND_RELEASE_PLACEHOLDERS)
  set(CPACK_PACKAGE_HOMEPAGE_URL "${DIAMOND_HOMEPAGE}")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackOptions.cmake")
configure_file(cmake/templates/CPackOptions.cmake.in CPackOptions.cmake @ONLY)

set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${DIAMOND_LINUX_ARCH})
set(CPACK_RPM_PACKAGE_LICENSE ${DIAMOND_LICENCE})
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/rpm/changelog")
# The folders that the system's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/licenses)
# The same bytes whoever builds it: the commit's time for the build time and
# as the latest of any file's, and no build host's name. The program is
# stripped already, by the strip of its own toolchain, which rpm's own, for
# this machine, might not read. Its Packager is the release's maintainer.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE [[
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define __os_install_post %{nil}]]
  "\n%define packager ${DIAMOND_MAINTAINER}")
# A static build's archive: the External generator stages the install and
# cmake/scripts/StaticArchive.cmake packs it.
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${PROJECT_SOURCE_DIR}/cmake/scripts/StaticArchive.cmake")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIAMOND_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# A cross build's Depends are found by cmake/scripts/CrossDepends.cmake
# instead, which CPack's own search would take from the build machine's cross
# packages.
if(DIAMOND_ARCH)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Every package is checked as it is made.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/scripts/CheckPackage.cmake")

include(CPack)
# The source tarball is dist's, made from what git tracks. CMake makes its
# package_source target, which would pack the work tree as it lies, only where
# this file exists.
file(REMOVE "${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake")

# The source tarball: exactly the files that git tracks at the checked-out
# commit, the same bytes whoever makes it, by cmake/scripts/Dist.cmake, which
# the release's Python runs as the release runs it, so that a refusal is its
# own line alone. Like every target of the release, it needs Python.
find_program(GIT git)
find_program(PYTHON3 python3)
if(PYTHON3)
  add_custom_target(dist
    COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/release.py dist ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
            --facts ${PROJECT_BINARY_DIR}/release-facts.json --git ${GIT} --gzip ${GZIP}
    VERBATIM)
else()
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E echo "dist: the source tarball is made by Python 3, which is not installed \
(Debian's package python3)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# What a release is made of, as configure knows it, in one record of the
# build folder, release-facts.json, which the release reads and carries into
# its own record in build/release (packaging/record.py), where the sign and
# recipes targets and CI read it: the project, the version that names the
# downloads, the release settings (ReleaseSettings.cmake), and what the
# recipes are filled in with besides them.
# Every value by the name of its variable here, which a template names as
# @NAME@, whether configure or the recipes target fills it in.
function(diamond_release_facts file)
  string(REGEX REPLACE "^.*<(.*)>.*$" "\\1" DIAMOND_MAINTAINER_ADDRESS "${DIAMOND_MAINTAINER}")
  diamond_debian_paragraphs("${DIAMOND_DESCRIPTION}" DIAMOND_DEBIAN_DESCRIPTION)
  set(DIAMOND_VALGRIND_ARCHITECTURES "")
  diamond_architectures(arches)
  foreach(arch IN LISTS arches)
    diamond_architecture(${arch} valgrind valgrind)
    if(valgrind)
      list(APPEND DIAMOND_VALGRIND_ARCHITECTURES ${arch})
    endif()
  endforeach()
  list(JOIN DIAMOND_VALGRIND_ARCHITECTURES " " DIAMOND_VALGRIND_ARCHITECTURES)
  include(JsonFile)
  set(values "{}")
  foreach(name IN ITEMS PROJECT_NAME DIAMOND_VERSION DIAMOND_RELEASE_NOTE DIAMOND_RELEASE_DEBIAN_DATE
                        DIAMOND_RELEASE_RPM_DATE DIAMOND_MAINTAINER_ADDRESS DIAMOND_SUMMARY DIAMOND_SYNOPSIS
                        DIAMOND_DESCRIPTION DIAMOND_DEBIAN_DESCRIPTION DIAMOND_LICENCE DIAMOND_DEBIAN_LICENCE
                        DIAMOND_COPYRIGHT DIAMOND_COPYRIGHT_HOLDER DIAMOND_LICENCE_TEXT
                        DIAMOND_VALGRIND_ARCHITECTURES)
    diamond_json_string(value "${${name}}")
    string(JSON values SET "${values}" "${name}" "${value}")
  endforeach()
  diamond_json_string(project "${PROJECT_NAME}")
  diamond_json_string(version "${DIAMOND_VERSION}")
  diamond_json_string(name "${PROJECT_NAME}-${DIAMOND_VERSION}")
  set(json "{}")
  string(JSON json SET "${json}" project "${project}")
  string(JSON json SET "${json}" version "${version}")
  string(JSON json SET "${json}" name "${name}")
  string(JSON json SET "${json}" settings "${DIAMOND_RELEASE_SETTINGS_JSON}")
  string(JSON json SET "${json}" values "${values}")
  file(WRITE "${file}" "${json}\n")
endfunction()
diamond_release_facts("${PROJECT_BINARY_DIR}/release-facts.json")

# Every download of a release, tested, packed and summed, in build/release,
# with the release's record: see packaging/release.py.
set(DIAMOND_RELEASE_BUILDS 0 CACHE STRING
  "How many of its builds the release runs at once, two jobs each; 0 for half the cores that it may use, rounded up")
add_custom_target(release
  COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/release.py release ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/release ${PROJECT_BINARY_DIR}/release-builds
          --facts ${PROJECT_BINARY_DIR}/release-facts.json --builds ${DIAMOND_RELEASE_BUILDS}
          --unpacked-libc=${DIAMOND_UNPACKED_LIBC}
          --git ${GIT} --gzip ${GZIP}
  USES_TERMINAL VERBATIM)

# The finished release signed apart from being made, as its record says it
# was made, with the key of the setting DIAMOND_SIGNING_KEY from GNUPGHOME's
# keyring: see packaging/signing.py. At the terminal, so that gpg-agent can
# ask for the key's passphrase there under Ninja too.
add_custom_target(sign
  COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/release.py sign ${PROJECT_BINARY_DIR}/release
          --key=${DIAMOND_SIGNING_KEY} --source ${PROJECT_SOURCE_DIR}
  USES_TERMINAL VERBATIM)

# Each distribution's recipe for the signed release, written, whole, into
# recipes/ from packaging/: see packaging/recipes.py. Its families' sources
# are filled in from the release's record, and with what only the signed
# release gives: its key's fingerprint and the tarball's sum.
add_custom_target(recipes
  COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/release.py recipes ${PROJECT_BINARY_DIR}/release
          ${PROJECT_BINARY_DIR}/recipes --source ${PROJECT_SOURCE_DIR}
  VERBATIM)

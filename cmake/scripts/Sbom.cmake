# The release's SBOM, an SPDX 2.3 document in JSON, written as
# OUTPUT/<NAME>.spdx.json beside the downloads, before SHA256SUMS sums it:
#   cmake -DOUTPUT=<release folder> -DTREE=<unpacked tarball with the build-* folders>
#         -DPROJECT=<name> -DNAME=<name>-<version> -DVERSION=<version> -DDOWNLOAD_URL=<url>
#         -DCOMMIT=<commit> -P Sbom.cmake
# It names each download, with its SHA-256 sum, and each runtime linked into
# one (from the runtimes/runtimes.txt of the build folder that made it), with
# its Debian package, version and SPDX licence. The same commit gives the
# same bytes: dated by SOURCE_DATE_EPOCH, its namespace made of the download
# address, the version and the commit.

cmake_policy(VERSION 3.20)
set(version "${VERSION}")
# A purl's version is percent-encoded: a snapshot's "+" is "%2B".
string(REPLACE "+" "%2B" download_purl_version "${version}")
set(needs_libc6 OFF)
set(needs_glibc OFF)
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  message(FATAL_ERROR "sbom: SOURCE_DATE_EPOCH is not set")
endif()
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
include("${CMAKE_CURRENT_LIST_DIR}/../modules/PackageTexts.cmake")
diamond_copyright("${TREE}" holder)
set(copyright "Copyright (c) ${holder}")

# The Debian release that the runtimes' packages are of, as purl's distro
# qualifier names it: the machine's that built the downloads.
set(distro "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os REGEX "^(ID|VERSION_ID)=")
  string(REGEX MATCH "ID=\"?([a-z]+)" found "${os}")
  set(os_id "${CMAKE_MATCH_1}")
  string(REGEX MATCH "VERSION_ID=\"?([0-9.]+)" found "${os}")
  if(os_id AND CMAKE_MATCH_1)
    set(distro "&distro=${os_id}-${CMAKE_MATCH_1}")
  endif()
endif()

function(spdx_id out text)
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" text "${text}")
  set(${out} "SPDXRef-Package-${text}" PARENT_SCOPE)
endfunction()

set(packages "")
set(relationships "")
set(runtimes_seen "")
set(mingw_licence OFF)
file(GLOB downloads RELATIVE "${OUTPUT}" "${OUTPUT}/*")
list(REMOVE_ITEM downloads SHA256SUMS "${NAME}.spdx.json")
list(SORT downloads)
foreach(download IN LISTS downloads)
  file(SHA256 "${OUTPUT}/${download}" sum)
  spdx_id(id "${download}")
  if(download STREQUAL "${NAME}.tar.gz")
    set(purpose SOURCE)
  elseif(download MATCHES "\\.(deb|rpm)$")
    set(purpose INSTALL)
  else()
    set(purpose ARCHIVE)
  endif()
  # The build folder whose package this is, and what it linked in.
  file(GLOB made "${TREE}/build-*/${download}")
  set(runtimes "")
  if(made)
    get_filename_component(folder "${made}" DIRECTORY)
    if(EXISTS "${folder}/runtimes/runtimes.txt")
      file(STRINGS "${folder}/runtimes/runtimes.txt" runtimes)
    endif()
  endif()
  set(concluded "MIT")
  foreach(runtime IN LISTS runtimes)
    string(REPLACE "|" ";" fields "${runtime}")
    list(GET fields 0 name)
    list(GET fields 1 title)
    list(GET fields 2 spdx)
    list(GET fields 3 package)
    list(GET fields 4 package_version)
    list(GET fields 5 source)
    list(GET fields 6 source_version)
    list(GET fields 7 package_arch)
    string(APPEND concluded " AND ${spdx}")
    spdx_id(runtime_id "${name}-${package}-${package_version}")
    string(APPEND relationships ",\n    {\"spdxElementId\": \"${id}\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"${runtime_id}\"}")
    if(spdx MATCHES "LicenseRef-mingw-w64")
      set(mingw_licence ON)
    endif()
    if(runtime_id IN_LIST runtimes_seen)
      continue()
    endif()
    list(APPEND runtimes_seen "${runtime_id}")
    if(package STREQUAL "NOASSERTION")
      set(location NOASSERTION)
      set(origin "")
    else()
      set(location "https://snapshot.debian.org/package/${source}/${source_version}/")
      string(REPLACE "+" "%2B" purl_version "${package_version}")
      string(REPLACE "+" "%2B" purl_source_version "${source_version}")
      # The binary package's, and its source's, which advisories name.
      set(origin ",
      \"sourceInfo\": \"Debian's package ${package} ${package_version}, built from its source package ${source} ${source_version}\",
      \"externalRefs\": [
        {\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:deb/debian/${package}@${purl_version}?arch=${package_arch}${distro}\"},
        {\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:deb/debian/${source}@${purl_source_version}?arch=source${distro}\"}
      ]")
    endif()
    string(APPEND packages ",
    {
      \"SPDXID\": \"${runtime_id}\",
      \"name\": \"${name}\",
      \"description\": \"${title}, linked statically into diamond\",
      \"versionInfo\": \"${package_version}\",
      \"supplier\": \"Organization: Debian\",
      \"downloadLocation\": \"${location}\",
      \"filesAnalyzed\": false,
      \"primaryPackagePurpose\": \"LIBRARY\",
      \"licenseConcluded\": \"${spdx}\",
      \"licenseDeclared\": \"${spdx}\",
      \"copyrightText\": \"NOASSERTION\"${origin}
    }")
  endforeach()
  string(APPEND packages ",
    {
      \"SPDXID\": \"${id}\",
      \"name\": \"${download}\",
      \"packageFileName\": \"${download}\",
      \"versionInfo\": \"${version}\",
      \"supplier\": \"Organization: The diamond authors\",
      \"downloadLocation\": \"${DOWNLOAD_URL}/${download}\",
      \"filesAnalyzed\": false,
      \"checksums\": [{\"algorithm\": \"SHA256\", \"checksumValue\": \"${sum}\"}],
      \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:generic/${PROJECT}@${download_purl_version}?checksum=sha256:${sum}\"}],
      \"primaryPackagePurpose\": \"${purpose}\",
      \"licenseConcluded\": \"${concluded}\",
      \"licenseDeclared\": \"MIT\",
      \"copyrightText\": \"${copyright}\"
    }")
  string(APPEND relationships ",\n    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"${id}\"}")
  # A dynamically linked package needs its system's C library.
  if(download MATCHES "\\.deb$")
    string(APPEND relationships ",\n    {\"spdxElementId\": \"${id}\", \"relationshipType\": \"DEPENDS_ON\", \"relatedSpdxElement\": \"SPDXRef-Package-deb-libc6\"}")
    set(needs_libc6 ON)
  elseif(download MATCHES "\\.rpm$")
    string(APPEND relationships ",\n    {\"spdxElementId\": \"${id}\", \"relationshipType\": \"DEPENDS_ON\", \"relatedSpdxElement\": \"SPDXRef-Package-rpm-glibc\"}")
    set(needs_glibc ON)
  endif()
endforeach()
# The C libraries that those packages depend on, as their systems ship them:
# no download of the release's, so with no file name.
foreach(library "deb;libc6;Debian;pkg:deb/debian/libc6" "rpm;glibc;Fedora Project;pkg:rpm/fedora/glibc")
  list(GET library 0 kind)
  list(GET library 1 name)
  list(GET library 2 supplier)
  list(GET library 3 purl)
  if((kind STREQUAL "deb" AND needs_libc6) OR (kind STREQUAL "rpm" AND needs_glibc))
    string(APPEND packages ",
    {
      \"SPDXID\": \"SPDXRef-Package-${kind}-${name}\",
      \"name\": \"${name}\",
      \"description\": \"The C library that the ${kind} packages depend on, as the system ships it\",
      \"supplier\": \"Organization: ${supplier}\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": false,
      \"primaryPackagePurpose\": \"LIBRARY\",
      \"licenseConcluded\": \"NOASSERTION\",
      \"licenseDeclared\": \"NOASSERTION\",
      \"copyrightText\": \"NOASSERTION\",
      \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"${purl}\"}]
    }")
  endif()
endforeach()
string(REGEX REPLACE "^,\n" "" packages "${packages}")
string(REGEX REPLACE "^,\n" "" relationships "${relationships}")

set(extracted "")
if(mingw_licence)
  set(extracted "
  \"hasExtractedLicensingInfos\": [
    {
      \"licenseId\": \"LicenseRef-mingw-w64\",
      \"name\": \"The licences of the MinGW-w64 runtime's other parts\",
      \"extractedText\": \"The MinGW-w64 runtime's parts are under many licences (the Cygwin, David Gay, Lucent and Sun notices, public domain, ISC and others besides ZPL-2.1, MIT and BSD-3-Clause), each in Debian's copyright file of the runtime, which the zip holds as LICENSE.mingw-w64.txt.\"
    }
  ],")
endif()

file(WRITE "${OUTPUT}/${NAME}.spdx.json" "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${NAME}\",
  \"documentNamespace\": \"${DOWNLOAD_URL}/spdx/${NAME}-${COMMIT}\",
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [\"Organization: The diamond authors\", \"Tool: diamond-release-${version}\"]
  },${extracted}
  \"packages\": [
${packages}
  ],
  \"relationships\": [
${relationships}
  ]
}
")
list(LENGTH downloads count)
message(STATUS "sbom: ${NAME}.spdx.json names ${count} downloads")

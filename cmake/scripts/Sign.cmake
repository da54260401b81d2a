# Signs a finished release folder as it stands, making nothing again:
#   cmake -DRELEASE=<folder> -DNAME=<name>-<version> -DKEY=<fingerprint> -DGPG=<gpg> -P Sign.cmake
# with the key of that full fingerprint from the keyring that GNUPGHOME
# names. It checks that the folder is whole and the key fit to sign, then
# writes beside the downloads a detached, ASCII-armoured signature of the
# source tarball and of SHA256SUMS (which covers every download through its
# sum), and the public key, exported minimal. Any failure is one line, and
# leaves none of the three files behind.

cmake_policy(VERSION 3.20)

# What the signing writes, which SHA256SUMS does not list.
set(signed "${NAME}.tar.gz.asc" SHA256SUMS.asc signing-key.asc)

# The reason in a line of its own, which CMake's error would wrap.
function(refuse why)
  foreach(file IN LISTS signed)
    file(REMOVE "${RELEASE}/${file}")
  endforeach()
  message(NOTICE "sign: ${why}")
  message(FATAL_ERROR "the release is not signed")
endfunction()

if(NOT GPG)
  refuse("gpg is not installed (Debian's package gpg)")
endif()
if(NOT KEY MATCHES "^[0-9A-Fa-f]+$")
  refuse("DIAMOND_SIGNING_KEY must be the signing key's full fingerprint, not \"${KEY}\"")
endif()
string(LENGTH "${KEY}" length)
if(NOT length EQUAL 40 AND NOT length EQUAL 64)
  refuse("DIAMOND_SIGNING_KEY must be the signing key's full fingerprint, not \"${KEY}\"")
endif()
string(TOUPPER "${KEY}" KEY)

# The release folder, whole.
foreach(file "${NAME}.tar.gz" SHA256SUMS)
  if(NOT EXISTS "${RELEASE}/${file}")
    refuse("${RELEASE} is not a finished release: it has no ${file} (cmake --build build --target release makes one)")
  endif()
endforeach()
file(STRINGS "${RELEASE}/SHA256SUMS" lines)
set(listed)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+)  ([^/]+)$")
    refuse("${RELEASE}/SHA256SUMS has a line that is no sum of a download: ${line}")
  endif()
  set(sum "${CMAKE_MATCH_1}")
  set(download "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${RELEASE}/${download}")
    refuse("${RELEASE} lacks ${download}, which SHA256SUMS lists")
  endif()
  file(SHA256 "${RELEASE}/${download}" actual)
  if(NOT actual STREQUAL sum)
    refuse("${download} does not match its sum in SHA256SUMS")
  endif()
  list(APPEND listed "${download}")
endforeach()
file(GLOB present RELATIVE "${RELEASE}" "${RELEASE}/*")
foreach(file IN LISTS present)
  if(NOT file IN_LIST listed AND NOT file IN_LIST signed AND NOT file STREQUAL "SHA256SUMS")
    refuse("${RELEASE} holds ${file}, which SHA256SUMS does not list")
  endif()
endforeach()
if(NOT "${NAME}.tar.gz" IN_LIST listed)
  refuse("SHA256SUMS does not list ${NAME}.tar.gz")
endif()

# The key: there, whole, a secret key that can sign, not expired or revoked,
# and Ed25519 or RSA of 3072 bits or more. gpg's colon listing gives, for the
# primary key, its validity (field 2), length (3), algorithm (4), expiry (7),
# capabilities (12, upper case for the key as a whole) and curve (17).
execute_process(COMMAND "${GPG}" --batch --with-colons --fixed-list-mode --list-secret-keys "${KEY}!"
  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed OR NOT listing MATCHES "(^|\n)sec:")
  refuse("no secret key ${KEY} in the keyring of GNUPGHOME ($ENV{GNUPGHOME})")
endif()
string(REGEX MATCH "(^|\n)sec:[^\n]*" primary "${listing}")
string(REGEX REPLACE "^\n" "" primary "${primary}")
string(REPLACE ":" ";" fields "${primary}")
list(GET fields 1 validity)
list(GET fields 2 bits)
list(GET fields 3 algorithm)
list(GET fields 11 capabilities)
list(LENGTH fields count)
set(curve "")
if(count GREATER 16)
  list(GET fields 16 curve)
endif()
string(REGEX MATCH "fpr:+([0-9A-F]+):" fingerprint "${listing}")
if(NOT CMAKE_MATCH_1 STREQUAL KEY)
  refuse("${KEY} is not the fingerprint of a primary key")
endif()
if(validity STREQUAL "e")
  refuse("the key ${KEY} has expired")
elseif(validity STREQUAL "r")
  refuse("the key ${KEY} has been revoked")
endif()
if(NOT capabilities MATCHES "S")
  refuse("the key ${KEY} cannot sign")
endif()
if(algorithm STREQUAL "22" AND curve STREQUAL "ed25519")
  set(kind "Ed25519")
elseif(algorithm STREQUAL "1" AND bits GREATER_EQUAL 3072)
  set(kind "RSA ${bits}")
else()
  refuse("the key ${KEY} is neither Ed25519 nor RSA of 3072 bits or more (algorithm ${algorithm}, ${bits} bits)")
endif()

# Each file is made apart first and moved beside the downloads only when all
# three are, so that a failure leaves none of them.
set(work "${RELEASE}/../sign-work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
foreach(target "${NAME}.tar.gz" SHA256SUMS)
  execute_process(COMMAND "${GPG}" --batch --yes --armor --detach-sign --local-user "${KEY}!"
                          --output "${work}/${target}.asc" "${RELEASE}/${target}"
    ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE_RECURSE "${work}")
    string(STRIP "${error}" error)
    string(REPLACE "\n" "; " error "${error}")
    refuse("gpg could not sign ${target} with ${KEY}: ${error}")
  endif()
endforeach()
execute_process(COMMAND "${GPG}" --batch --armor --export-options export-minimal --export "${KEY}!"
  OUTPUT_FILE "${work}/signing-key.asc" RESULT_VARIABLE failed)
file(SIZE "${work}/signing-key.asc" size)
if(failed OR size EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  refuse("gpg could not export the public key ${KEY}")
endif()

foreach(file IN LISTS signed)
  file(RENAME "${work}/${file}" "${RELEASE}/${file}")
endforeach()
file(REMOVE_RECURSE "${work}")
message(STATUS "sign: ${RELEASE} signed by ${KEY} (${kind}): ${signed}")

# Signs a finished release folder as it stands, making nothing again:
#   cmake -DRELEASE=<folder> -DNAME=<name>-<version> -DSETTINGS=<release-settings.json> -DGPG=<gpg>
#         -DSOURCE=<source folder> -P Sign.cmake
# with the key whose full fingerprint DIAMOND_SIGNING_KEY names, from the
# keyring that GNUPGHOME names, and no other than the release key that the
# source names once it names one (ReleaseKey.cmake). Signing publishes: it
# refuses a release made with a placeholder setting. It checks that the folder is whole and the key
# fit to sign, then writes beside the downloads a detached, ASCII-armoured
# signature of the source tarball and of SHA256SUMS (which covers every
# download through its sum), and the public key, exported minimal. Any
# failure is one line, and leaves the folder as it was, naming any signature
# in it that no longer verifies.

cmake_policy(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/../modules/ReadSettings.cmake")
diamond_read_settings("${SETTINGS}")
set(KEY "${DIAMOND_SIGNING_KEY}")

# What the signing writes, which SHA256SUMS does not list.
set(signed "${NAME}.tar.gz.asc" SHA256SUMS.asc signing-key.asc)

# The signatures of an earlier signing in the folder that no longer verify
# with its signing-key.asc, as where a download changed since.
function(stale_signatures result)
  set(stale "")
  find_program(GPGV gpgv)
  if(GPGV AND EXISTS "${RELEASE}/signing-key.asc")
    set(keyring "${work}/stale-check.gpg")
    file(MAKE_DIRECTORY "${work}")
    execute_process(COMMAND "${GPG}" --batch --yes --dearmor --output "${keyring}" "${RELEASE}/signing-key.asc"
      RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    foreach(target "${NAME}.tar.gz" SHA256SUMS)
      if(EXISTS "${RELEASE}/${target}.asc")
        execute_process(COMMAND "${GPGV}" --keyring "${keyring}" "${RELEASE}/${target}.asc" "${RELEASE}/${target}"
          RESULT_VARIABLE bad OUTPUT_QUIET ERROR_QUIET)
        if(failed OR bad)
          list(APPEND stale "${target}.asc")
        endif()
      endif()
    endforeach()
  endif()
  set(${result} "${stale}" PARENT_SCOPE)
endfunction()

# The reason in a line of its own, which CMake's error would wrap.
function(refuse why)
  stale_signatures(stale)
  if(work)
    file(REMOVE_RECURSE "${work}")
  endif()
  message(NOTICE "sign: ${why}")
  if(stale)
    list(JOIN stale " and " stale)
    message(NOTICE "sign: ${stale} in ${RELEASE}, of an earlier signing, no longer verifies: sign again once the release is whole")
  endif()
  message(FATAL_ERROR "the release is not signed")
endfunction()

# Where the signatures are made first, outside the folder.
set(work "${RELEASE}/../sign-work")
if(NOT GPG)
  refuse("gpg is not installed (Debian's package gpg)")
endif()
foreach(setting IN LISTS DIAMOND_RELEASE_PLACEHOLDERS)
  refuse("${setting} is still its placeholder, \"${${setting}}\": configure the release with the real one, and release again")
endforeach()
if(NOT KEY MATCHES "^[0-9A-Fa-f]+$")
  refuse("DIAMOND_SIGNING_KEY must be the signing key's full fingerprint, not \"${KEY}\"")
endif()
string(LENGTH "${KEY}" length)
if(NOT length EQUAL 40 AND NOT length EQUAL 64)
  refuse("DIAMOND_SIGNING_KEY must be the signing key's full fingerprint, not \"${KEY}\"")
endif()
string(TOUPPER "${KEY}" KEY)
include("${CMAKE_CURRENT_LIST_DIR}/../modules/ReleaseKey.cmake")
diamond_release_key("${SOURCE}" "${GPG}" named committed)
if(NOT committed STREQUAL "none yet" AND NOT KEY STREQUAL committed)
  refuse("${KEY} is not the release key, ${committed}, which RELEASING.md and signing-key.asc name")
endif()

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

# The key: there, its primary named, and able to sign as a whole. gpg's
# colon listing gives, for the primary (sec) and each subkey (ssb), its
# validity (field 2), length (3), algorithm (4), expiry (7), capabilities
# (12: upper case on the primary for the key as a whole) and curve (17), and
# then its fingerprint on an fpr line.
execute_process(COMMAND "${GPG}" --batch --with-colons --fixed-list-mode --list-secret-keys "${KEY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed OR NOT listing MATCHES "(^|\n)sec:")
  refuse("no secret key ${KEY} in the keyring of GNUPGHOME ($ENV{GNUPGHOME})")
endif()
string(REGEX MATCH "(^|\n)sec:[^\n]*\nfpr:+([0-9A-F]+):" found "${listing}")
set(primary "${CMAKE_MATCH_2}")
if(NOT primary STREQUAL KEY)
  refuse("${KEY} is a subkey's fingerprint: name its primary key, ${primary}, which signs with its signing subkey")
endif()

# The fields of the key (primary or subkey) of fingerprint $fingerprint, as
# <prefix>_validity, _bits, _algorithm, _capabilities and _curve.
function(key_fields fingerprint prefix)
  string(REGEX MATCH "(^|\n)(sec|ssb):([^\n]*)\nfpr:+${fingerprint}:" found "${listing}")
  string(REPLACE ":" ";" fields "${CMAKE_MATCH_2}:${CMAKE_MATCH_3}")
  list(LENGTH fields count)
  foreach(field validity:1 bits:2 algorithm:3 capabilities:11 curve:16)
    string(REPLACE ":" ";" field "${field}")
    list(GET field 0 name)
    list(GET field 1 index)
    set(value "")
    if(count GREATER index)
      list(GET fields ${index} value)
    endif()
    set(${prefix}_${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# Refuses the key of these fields where it has expired or been revoked.
function(refuse_invalid what prefix)
  if(${prefix}_validity STREQUAL "e")
    refuse("${what} has expired: extend it with gpg --quick-set-expire ${KEY} <when> (and its subkeys with gpg --quick-set-expire ${KEY} <when> '*'), then sign")
  elseif(${prefix}_validity STREQUAL "r")
    refuse("${what} has been revoked")
  endif()
endfunction()

# Refuses the key of these fields unless it is fit to make the release's
# signatures, and sets kind to what it is.
function(refuse_unfit what prefix)
  refuse_invalid("${what}" ${prefix})
  if(${prefix}_algorithm STREQUAL "22" AND ${prefix}_curve STREQUAL "ed25519")
    set(kind "Ed25519" PARENT_SCOPE)
  elseif(${prefix}_algorithm STREQUAL "1" AND ${prefix}_bits GREATER_EQUAL 3072)
    set(kind "RSA ${${prefix}_bits}" PARENT_SCOPE)
  else()
    refuse("${what} is neither Ed25519 nor RSA of 3072 bits or more (algorithm ${${prefix}_algorithm}, ${${prefix}_bits} bits)")
  endif()
endfunction()

key_fields(${KEY} primary)
refuse_invalid("the key ${KEY}" primary)
if(NOT primary_capabilities MATCHES "S")
  refuse("the key ${KEY} cannot sign: neither it nor a subkey of it that is valid can")
endif()

# Each file is made apart first and moved beside the downloads only when all
# three are, so that a failure leaves the folder as it was. gpg signs with
# the key's newest valid signing subkey, or the primary where it has none;
# which one signed, its SIG_CREATED line says, and that key must be fit too.
# A key with a passphrase is asked for it by gpg-agent, at the terminal that
# GPG_TTY names.
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
if("$ENV{GPG_TTY}" STREQUAL "")
  execute_process(COMMAND tty OUTPUT_VARIABLE terminal OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE no_terminal ERROR_QUIET)
  if(NOT no_terminal)
    set(ENV{GPG_TTY} "${terminal}")
  endif()
endif()
set(signer "")
foreach(target "${NAME}.tar.gz" SHA256SUMS)
  execute_process(COMMAND "${GPG}" --batch --yes --status-fd 1 --armor --detach-sign --local-user "${KEY}"
                          --output "${work}/${target}.asc" "${RELEASE}/${target}"
    OUTPUT_VARIABLE status ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    if(status MATCHES "PINENTRY_LAUNCHED|NEED_PASSPHRASE" OR error MATCHES "Inappropriate ioctl|batchmode|[Pp]inentry")
      # gpg-agent caches a passphrase by the keygrip of the key that signs,
      # gpg's choice as above, which gpg has not said: the newest valid
      # subkey that can sign, or else the primary.
      execute_process(COMMAND "${GPG}" --batch --with-colons --with-keygrip --fixed-list-mode --list-secret-keys "${KEY}"
        OUTPUT_VARIABLE grips ERROR_QUIET)
      string(REPLACE "\n" ";" grips "${grips}")
      set(keygrip "")
      set(newest -1)
      set(candidate "")
      foreach(line IN LISTS grips)
        if(line MATCHES "^(sec|ssb):([^:]*):[^:]*:[^:]*:[^:]*:([0-9]*):[^:]*:[^:]*:[^:]*:[^:]*:[^:]*:([^:]*):")
          set(candidate "")
          set(part "${CMAKE_MATCH_1}")
          set(validity "${CMAKE_MATCH_2}")
          set(created "${CMAKE_MATCH_3}")
          set(capabilities "${CMAKE_MATCH_4}")
          # Any subkey that can sign comes before the primary, which counts as 0.
          if(NOT validity MATCHES "[er]" AND capabilities MATCHES "s")
            if(part STREQUAL "ssb" AND created GREATER newest)
              set(candidate "${created}")
            elseif(part STREQUAL "sec" AND newest EQUAL -1)
              set(candidate 0)
            endif()
          endif()
        elseif(line MATCHES "^grp:+([0-9A-F]+):" AND NOT candidate STREQUAL "")
          set(keygrip " --preset ${CMAKE_MATCH_1}, the keygrip of the key that signs")
          set(newest "${candidate}")
          set(candidate "")
        endif()
      endforeach()
      refuse("the key ${KEY} needs its passphrase, and gpg could not ask for it: run at a terminal (GPG_TTY), or cache it in gpg-agent first (gpg-preset-passphrase${keygrip})")
    endif()
    string(STRIP "${error}" error)
    string(REPLACE "\n" "; " error "${error}")
    refuse("gpg could not sign ${target} with ${KEY}: ${error}")
  endif()
  string(REGEX MATCH "SIG_CREATED [^\n]* ([0-9A-F]+)\n" found "${status}")
  set(signer "${CMAKE_MATCH_1}")
endforeach()
if(signer STREQUAL "")
  refuse("gpg said no key that signed")
endif()
key_fields(${signer} signing)
if(signer STREQUAL KEY)
  set(what "the key ${KEY}")
else()
  set(what "the signing subkey ${signer} of ${KEY}")
endif()
refuse_unfit("${what}" signing)
# The primary and its subkeys, so that the signatures verify with this file alone.
execute_process(COMMAND "${GPG}" --batch --armor --export-options export-minimal --export "${KEY}"
  OUTPUT_FILE "${work}/signing-key.asc" RESULT_VARIABLE failed)
file(SIZE "${work}/signing-key.asc" size)
if(failed OR size EQUAL 0)
  refuse("gpg could not export the public key ${KEY}")
endif()

foreach(file IN LISTS signed)
  file(RENAME "${work}/${file}" "${RELEASE}/${file}")
endforeach()
file(REMOVE_RECURSE "${work}")
message(STATUS "sign: ${RELEASE} signed by ${what} (${kind}): ${signed}")

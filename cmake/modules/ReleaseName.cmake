# The version that this commit's downloads are named for, a release's or a
# snapshot's (Version.cmake), and its date in the forms that name it:
#   DIAMOND_VERSION              1.0.0, or 1.0.0+git20261226.617cd57 (in the cache too, for CI)
#   DIAMOND_RELEASE_NOTE         what the manual page says of it
#   DIAMOND_RELEASE_DATE         2026-12-22, for the manual page
#   DIAMOND_RELEASE_DEBIAN_DATE  Tue, 22 Dec 2026 00:00:00 +0000, for debian/changelog
#   DIAMOND_RELEASE_RPM_DATE     Tue Dec 22 2026, for an RPM package's %changelog

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
include(Version)
find_program(GIT git)
diamond_version("${PROJECT_SOURCE_DIR}" "${GIT}")
set(DIAMOND_VERSION "${DIAMOND_VERSION}" CACHE INTERNAL "The version that the downloads are named for")
set(year ${DIAMOND_VERSION_YEAR})
math(EXPR month "1${DIAMOND_VERSION_MONTH} - 100")
set(day ${DIAMOND_VERSION_DAY})
set(DIAMOND_RELEASE_DATE "${year}-${DIAMOND_VERSION_MONTH}-${day}")
if(DIAMOND_VERSION STREQUAL PROJECT_VERSION)
  set(DIAMOND_RELEASE_NOTE "released on ${DIAMOND_RELEASE_DATE}")
elseif(DIAMOND_VERSION MATCHES "[+]unreleased$")
  set(DIAMOND_RELEASE_NOTE "a snapshot of an unknown commit after ${PROJECT_VERSION}")
else()
  set(DIAMOND_RELEASE_NOTE "a snapshot of ${DIAMOND_RELEASE_DATE} after ${PROJECT_VERSION}")
  # A new commit names a new snapshot: configure again when HEAD moves.
  if(GIT)
    execute_process(COMMAND "${GIT}" -C "${PROJECT_SOURCE_DIR}" rev-parse --symbolic-full-name HEAD
      OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT}" -C "${PROJECT_SOURCE_DIR}" rev-parse --path-format=absolute
                            --git-path HEAD --git-path "${ref}" --git-path packed-refs
      OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" files "${files}")
    foreach(file IN LISTS files)
      if(EXISTS "${file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
      endif()
    endforeach()
  endif()
endif()

# The weekday, which both changelogs name and lintian checks, by Sakamoto's
# method.
set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR index "${month} - 1")
list(GET offsets ${index} offset)
if(month LESS 3)
  math(EXPR year "${year} - 1")
endif()
math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + 1${day} - 100) % 7")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekdays ${weekday} weekday)
list(GET months ${index} month)
set(year ${DIAMOND_VERSION_YEAR})
set(DIAMOND_RELEASE_DEBIAN_DATE "${weekday}, ${day} ${month} ${year} 00:00:00 +0000")
set(DIAMOND_RELEASE_RPM_DATE "${weekday} ${month} ${day} ${year}")

# A release is written down once, as the newest release heading of
# CHANGELOG.md, "## [<version>] - YYYY-MM-DD", whose version project() names
# too (the version test checks that the two agree). Its date is read from that
# one line:
#   DIAMOND_RELEASE_DATE         2026-12-22, for the manual page
#   DIAMOND_RELEASE_DEBIAN_DATE  Tue, 22 Dec 2026 00:00:00 +0000, for debian/changelog
#   DIAMOND_RELEASE_RPM_DATE     Tue Dec 22 2026, for an RPM package's %changelog

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" heading REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
if(NOT heading MATCHES "^## \\[[^]]*\\] - (([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]))$")
  message(FATAL_ERROR "CHANGELOG.md's newest release, \"${heading}\", is not \"## [<version>] - YYYY-MM-DD\"")
endif()
set(DIAMOND_RELEASE_DATE "${CMAKE_MATCH_1}")
set(year ${CMAKE_MATCH_2})
math(EXPR month "1${CMAKE_MATCH_3} - 100")
set(day ${CMAKE_MATCH_4})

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
string(SUBSTRING "${DIAMOND_RELEASE_DATE}" 0 4 year)
set(DIAMOND_RELEASE_DEBIAN_DATE "${weekday}, ${day} ${month} ${year} 00:00:00 +0000")
set(DIAMOND_RELEASE_RPM_DATE "${weekday} ${month} ${day} ${year}")

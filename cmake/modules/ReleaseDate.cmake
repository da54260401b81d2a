# The date of the release, read from CHANGELOG.md's newest release heading
# (ChangelogRelease.cmake), whose version project() names too (the version
# test checks that the two agree), in the forms that name it:
#   DIAMOND_RELEASE_DATE         2026-12-22, for the manual page
#   DIAMOND_RELEASE_DEBIAN_DATE  Tue, 22 Dec 2026 00:00:00 +0000, for debian/changelog
#   DIAMOND_RELEASE_RPM_DATE     Tue Dec 22 2026, for an RPM package's %changelog

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
include(ChangelogRelease)
diamond_changelog_release("${PROJECT_SOURCE_DIR}")
set(year ${DIAMOND_CHANGELOG_YEAR})
math(EXPR month "1${DIAMOND_CHANGELOG_MONTH} - 100")
set(day ${DIAMOND_CHANGELOG_DAY})
set(DIAMOND_RELEASE_DATE "${year}-${DIAMOND_CHANGELOG_MONTH}-${day}")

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
set(year ${DIAMOND_CHANGELOG_YEAR})
set(DIAMOND_RELEASE_DEBIAN_DATE "${weekday}, ${day} ${month} ${year} 00:00:00 +0000")
set(DIAMOND_RELEASE_RPM_DATE "${weekday} ${month} ${day} ${year}")

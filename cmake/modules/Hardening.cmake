# The options of the OpenSSF "Compiler Options Hardening Guide for C and C++",
# in every build type but Debug, which is left as a debugger wants it, so that
# a distribution's own type (None, plain, ...) gets them too. A sanitizer
# build has checks of its own, which the fortified library calls would bypass,
# and gets none.
#
# The build's own flags (a distribution's, a user's) come first: an option that
# they already set, or turn off, in any form is theirs and is not added again,
# and the -O level is theirs too, so fortification is added only where their
# flags optimise. Each option is tried before it is added, with this compiler
# and linker, and configure prints one line of what became of each.
#
# diamond_harden(<target>) also leaves, for the hardening test:
#   DIAMOND_HARDENING       what the built program must show, a generator
#                           expression of the names below for its configuration
#   DIAMOND_HARDENING_NONE  why there is nothing to show, when there is not
#   DIAMOND_HARDENING_REFUSED  the options that the toolchain refused

include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(DIAMOND_HARDEN "Build with the hardening options in every build type but Debug" ON)

# What the target is, as an option's FOR names it; x86 too for the build's
# loop alignment (CMakeLists.txt), as DIAMOND_TARGET_KINDS.
set(diamond_target_kinds)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  list(APPEND diamond_target_kinds x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  list(APPEND diamond_target_kinds arm64)
endif()
if(WIN32)
  list(APPEND diamond_target_kinds PE)
elseif(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  list(APPEND diamond_target_kinds ELF)
endif()
set(DIAMOND_TARGET_KINDS ${diamond_target_kinds})

function(diamond_harden target)
  # Position-independent in every build, so that the loader can place it
  # anywhere; a static build is as diamond_link_static made it.
  if(DIAMOND_STATIC)
    set(pie ${DIAMOND_STATIC_PIE})
  else()
    check_pie_supported(LANGUAGES CXX)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set(pie ${CMAKE_CXX_LINK_PIE_SUPPORTED})
  endif()
  # An ELF program that the loader relocates, which has bindings to make: all
  # but a plain static one.
  if("ELF" IN_LIST diamond_target_kinds AND (pie OR NOT DIAMOND_STATIC))
    list(APPEND diamond_target_kinds relocated)
  endif()
  set(DIAMOND_HARDENING "" PARENT_SCOPE)
  if(NOT DIAMOND_HARDEN)
    set(none "no hardening: DIAMOND_HARDEN is off")
  elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(none "no hardening in a sanitizer build")
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(none "no hardening in a Debug build")
  endif()
  if(DEFINED none)
    message(STATUS "Hardening: none (${none})")
    set(DIAMOND_HARDENING_NONE "${none}" PARENT_SCOPE)
    return()
  endif()
  set(DIAMOND_HARDENING_NONE "" PARENT_SCOPE)

  foreach(part applied theirs absent refused unoptimised)
    set(${part})
  endforeach()
  set(checks)
  if(pie AND "ELF" IN_LIST diamond_target_kinds)
    list(APPEND applied PIE)
    list(APPEND checks PIE)
  endif()
  if(DIAMOND_STATIC)
    list(APPEND checks static)
  endif()
  # A table, an option a row, wider than a line of the tree's.
  # cmake-lint: disable=C0301
  #                                 option                                   the build's own where its flags match     needs -O   exists for
  diamond_hardening_option(${target} "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3" THEIRS "_FORTIFY_SOURCE"                  OPTIMISED
                           ELSE "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
  diamond_hardening_option(${target} -fstack-protector-strong                THEIRS " -f(no-)?stack-protector")
  diamond_hardening_option(${target} -fstack-clash-protection                THEIRS " -f(no-)?stack-clash-protection")
  diamond_hardening_option(${target} -fcf-protection                         THEIRS " -f(no-)?cf-protection"                       FOR x86)
  diamond_hardening_option(${target} -mbranch-protection=standard            THEIRS " -mbranch-protection="                        FOR arm64)
  diamond_hardening_option(${target} -D_GLIBCXX_ASSERTIONS                   THEIRS "_GLIBCXX_ASSERTIONS")
  diamond_hardening_option(${target} LINKER:-z,relro                         THEIRS "[ ,]-z[ ,]*(no)?relro"                        FOR ELF)
  diamond_hardening_option(${target} LINKER:-z,now                           THEIRS "[ ,]-z[ ,]*(now|lazy)"                        FOR relocated)
  diamond_hardening_option(${target} LINKER:-z,noexecstack                   THEIRS "[ ,]-z[ ,]*(no)?execstack"                    FOR ELF)
  diamond_hardening_option(${target} LINKER:--dynamicbase                    THEIRS "--(disable-)?dynamicbase"                     FOR PE)
  diamond_hardening_option(${target} LINKER:--nxcompat                       THEIRS "--(disable-)?nxcompat"                        FOR PE)
  diamond_hardening_option(${target} LINKER:--high-entropy-va                THEIRS "--(disable-)?high-entropy-va"                 FOR PE)
  # (The table's end, as far as which its disable holds.)
  list(JOIN checks " " checks)
  set(DIAMOND_HARDENING "${checks}" PARENT_SCOPE)
  list(JOIN refused " " refused_names)
  set(DIAMOND_HARDENING_REFUSED "${refused_names}" PARENT_SCOPE)

  # One line for a packager's build log.
  set(line "Hardening")
  if(CMAKE_BUILD_TYPE)
    string(APPEND line " (${CMAKE_BUILD_TYPE})")
  endif()
  string(APPEND line ":")
  set(title_applied "applied")
  set(title_theirs "left to the build's flags")
  set(title_refused "refused by the toolchain")
  set(title_unoptimised "not without optimisation")
  set(title_absent "not for this target")
  set(separator "")
  foreach(part applied theirs refused unoptimised absent)
    if(${part})
      list(JOIN ${part} " " names)
      string(APPEND line "${separator} ${title_${part}}: ${names}")
      set(separator ";")
    endif()
  endforeach()
  message(STATUS "${line}")
endfunction()

# Adds to one of diamond_harden's lists, from the function of one option.
macro(diamond_tell part)
  list(APPEND ${part} "${ARGN}")
  set(${part} "${${part}}" PARENT_SCOPE)
endmacro()

# One option of diamond_harden's table: added to target in the configurations
# where it applies, and told apart in the configure line as applied, theirs
# (the build's flags match the THEIRS regular expression), absent (not FOR
# this kind of target), refused (the toolchain does not take it) or
# unoptimised (it needs optimisation, and no configuration has it). An
# option refused is tried again in its ELSE form, where it has one, as a
# toolchain that takes only level 2 of _FORTIFY_SOURCE (g++ 11) still
# fortifies.
function(diamond_hardening_option target option)
  cmake_parse_arguments(PARSE_ARGV 2 arg "OPTIMISED" "THEIRS;ELSE" "FOR")
  set(note "")
  string(REGEX REPLACE "^LINKER:|^-U[^ ]* " "" shown "${option}")
  if(arg_FOR AND NOT arg_FOR IN_LIST diamond_target_kinds)
    diamond_tell(absent "${shown}")
    return()
  endif()

  if(option MATCHES "^LINKER:")
    diamond_hardening_configs(configs theirs_too CMAKE_EXE_LINKER_FLAGS "${arg_THEIRS}" OFF)
  else()
    diamond_hardening_configs(configs theirs_too CMAKE_CXX_FLAGS "${arg_THEIRS}" ${arg_OPTIMISED})
  endif()
  if(theirs_too)
    # Their level of fortification, whatever it is, not ours.
    string(REGEX REPLACE "^-D(_FORTIFY_SOURCE)=.*" "\\1" their "${shown}")
    diamond_tell(theirs "${their}")
  endif()
  if(NOT configs)
    if(NOT theirs_too)
      diamond_tell(unoptimised "${shown}")
    endif()
    return()
  endif()

  string(MAKE_C_IDENTIFIER "DIAMOND_ACCEPTS${option}" accepted)
  if(option MATCHES "^LINKER:")
    diamond_hardening_accepted(${accepted} "" "${option}")
  else()
    diamond_hardening_accepted(${accepted} "${option}" "")
  endif()
  if(NOT ${accepted} AND arg_ELSE)
    string(REGEX REPLACE "^LINKER:|^-U[^ ]* " "" refused_form "${option}")
    set(option "${arg_ELSE}")
    string(REGEX REPLACE "^LINKER:|^-U[^ ]* " "" shown "${option}")
    string(MAKE_C_IDENTIFIER "DIAMOND_ACCEPTS${option}" accepted)
    diamond_hardening_accepted(${accepted} "${option}" "")
    set(note " (${refused_form} refused)")
  endif()
  if(NOT ${accepted})
    diamond_tell(refused "${shown}")
    return()
  endif()
  diamond_tell(applied "${shown}${note}")
  list(JOIN configs "," configs)
  set(when "$<CONFIG:${configs}>")
  string(REPLACE "," "$<COMMA>" check "${shown}")
  diamond_tell(checks "$<${when}:${check}>")
  if(option MATCHES "^LINKER:")
    target_link_options(${target} PRIVATE "$<${when}:${option}>")
    return()
  endif()
  separate_arguments(arguments UNIX_COMMAND "${option}")
  foreach(argument IN LISTS arguments)
    target_compile_options(${target} PRIVATE "$<${when}:${argument}>")
    # The link is told too, as the check's was: for the stack protector,
    # MinGW's compiler driver then links its runtime, libssp.
    if(argument MATCHES "^-f")
      target_link_options(${target} PRIVATE "$<${when}:${argument}>")
    endif()
  endforeach()
endfunction()

# The configurations, of those this build can make, in which an option
# applies: all but Debug, less those whose flags (matched against
# flags_regex) already decide it, and, when only_optimised is set, less those
# that do not optimise. theirs is set when any configuration's flags decide it.
function(diamond_hardening_configs result theirs flags_variable flags_regex only_optimised)
  set(configs)
  set(decided OFF)
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
    if(config STREQUAL "Debug")
      continue()
    endif()
    string(TOUPPER "${config}" upper)
    set(flags " ${${flags_variable}} ${${flags_variable}_${upper}} ")
    # The last -O wins; none at all is GCC's and Clang's -O0.
    string(REGEX MATCHALL " -O[^ ]*" levels "${flags}")
    list(POP_BACK levels level)
    if(flags MATCHES "${flags_regex}")
      set(decided ON)
    elseif(NOT only_optimised OR (level AND NOT level STREQUAL " -O0"))
      list(APPEND configs "${config}")
    endif()
  endforeach()
  set(${result} "${configs}" PARENT_SCOPE)
  set(${theirs} ${decided} PARENT_SCOPE)
endfunction()

# Whether a program that calls the C library builds with these options and no
# warning at all, optimised as a release is (_FORTIFY_SOURCE needs that).
# Cached by result's name, so a second configure runs no compiler.
function(diamond_hardening_accepted result compile_options link_options)
  set(CMAKE_REQUIRED_FLAGS "-O2 -Werror ${compile_options}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_options})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <cstdio>
    int main(int argc, char** argv)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%s", argv[0]);
        return std::printf("%s %d", text, argc) < 0;
    }]] ${result})
endfunction()

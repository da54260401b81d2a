# The options of the OpenSSF "Compiler Options Hardening Guide for C and C++",
# each where this compiler and linker take it without a word: a MinGW linker
# has no -z and an ELF linker no PE flags, -fcf-protection is x86's and
# -mbranch-protection arm64's. They apply in every build type but Debug, which
# is left as a debugger wants it, so that a distribution's own type (None,
# plain, ...) gets them too; a sanitizer build has checks of its own, which the
# fortified library calls would bypass, and gets none.
#
# The build's own flags (a distribution's, a user's) come first: an option that
# they already set, or turn off, in any form is theirs and is not added again,
# and the -O level is theirs too, so fortification is added only where their
# flags optimise.
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(DIAMOND_HARDEN "Build with the hardening options in every build type but Debug" ON)

# Whether a program that calls the C library builds with these options and no
# warning at all, optimised as a release is (_FORTIFY_SOURCE needs that).
# Cached by result's name, so a second configure runs no compiler.
function(diamond_accepts result compile_options link_options)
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

# The configurations, of those this build can make, in which an option applies:
# all but Debug, less those whose flags (matched against flags_regex) already
# decide it, and, when only_optimised is set, less those that do not optimise.
function(diamond_configs result flags_variable flags_regex only_optimised)
  set(configs)
  set(theirs OFF)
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
      set(theirs ON)
    elseif(NOT only_optimised OR (level AND NOT level STREQUAL " -O0"))
      list(APPEND configs "${config}")
    endif()
  endforeach()
  set(${result} "${configs}" PARENT_SCOPE)
  set(${result}_THEIRS ${theirs} PARENT_SCOPE)
endfunction()

function(diamond_harden target)
  # Position-independent in every build, so that the loader can place it anywhere.
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT DIAMOND_HARDEN)
    message(STATUS "Hardening: off (DIAMOND_HARDEN)")
    return()
  elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    message(STATUS "Hardening: none in a sanitizer build")
    return()
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(STATUS "Hardening: none in a Debug build")
    return()
  endif()

  # option!what in the build's flags makes it theirs!whether it needs optimisation
  set(candidates
    "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3!_FORTIFY_SOURCE!ON"
    "-fstack-protector-strong! -f(no-)?stack-protector!OFF"
    "-fstack-clash-protection! -f(no-)?stack-clash-protection!OFF"
    "-fcf-protection! -f(no-)?cf-protection!OFF"
    "-mbranch-protection=standard! -mbranch-protection=!OFF"
    "-D_GLIBCXX_ASSERTIONS!_GLIBCXX_ASSERTIONS!OFF"
    "LINKER:-z,relro![ ,]-z[ ,]*(no)?relro!OFF"
    "LINKER:-z,now![ ,]-z[ ,]*(now|lazy)!OFF"
    "LINKER:-z,noexecstack![ ,]-z[ ,]*(no)?execstack!OFF"
    "LINKER:--dynamicbase!--(disable-)?dynamicbase!OFF"
    "LINKER:--nxcompat!--(disable-)?nxcompat!OFF"
    "LINKER:--high-entropy-va!--(disable-)?high-entropy-va!OFF")
  set(applied)
  set(theirs)
  set(refused)
  set(unoptimised)
  foreach(candidate IN LISTS candidates)
    string(REPLACE "!" ";" fields "${candidate}")
    list(GET fields 0 option)
    list(GET fields 1 flags_regex)
    list(GET fields 2 only_optimised)
    string(REGEX REPLACE "^LINKER:|^-U[^ ]* " "" shown "${option}")
    if(option MATCHES "^LINKER:")
      diamond_configs(configs CMAKE_EXE_LINKER_FLAGS "${flags_regex}" OFF)
    else()
      diamond_configs(configs CMAKE_CXX_FLAGS "${flags_regex}" ${only_optimised})
    endif()
    if(configs_THEIRS)
      # Their level, whatever it is, not ours.
      string(REGEX REPLACE "^-D(_FORTIFY_SOURCE)=.*" "\\1" their "${shown}")
      list(APPEND theirs "${their}")
    endif()
    if(NOT configs)
      if(NOT configs_THEIRS)
        list(APPEND unoptimised "${shown}")
      endif()
      continue()
    endif()

    string(MAKE_C_IDENTIFIER "DIAMOND_ACCEPTS${option}" accepted)
    if(option MATCHES "^LINKER:")
      diamond_accepts(${accepted} "" "${option}")
    else()
      diamond_accepts(${accepted} "${option}" "")
    endif()
    if(NOT ${accepted})
      list(APPEND refused "${shown}")
      continue()
    endif()
    list(APPEND applied "${shown}")
    list(JOIN configs "," configs)
    set(when "$<CONFIG:${configs}>")
    if(option MATCHES "^LINKER:")
      target_link_options(${target} PRIVATE "$<${when}:${option}>")
      continue()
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
  endforeach()

  # One line for a packager's build log.
  set(line "Hardening")
  if(CMAKE_BUILD_TYPE)
    string(APPEND line " (${CMAKE_BUILD_TYPE})")
  endif()
  foreach(part applied theirs refused unoptimised)
    list(JOIN ${part} " " ${part})
  endforeach()
  string(APPEND line ": applied PIE ${applied}")
  if(theirs)
    string(APPEND line "; left to the build's flags: ${theirs}")
  endif()
  if(refused)
    string(APPEND line "; refused by the toolchain: ${refused}")
  endif()
  if(unoptimised)
    string(APPEND line "; not without optimisation: ${unoptimised}")
  endif()
  message(STATUS "${line}")
endfunction()

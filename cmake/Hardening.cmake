# The options of the OpenSSF "Compiler Options Hardening Guide for C and C++"
# for an optimised build, each where this compiler and linker take it without
# a word: a MinGW linker has no -z and an ELF linker no PE flags, and a target
# other than x86 has no -fcf-protection. A Debug build is left as a debugger
# wants it, and a sanitizer build with the checks of its own, which the
# fortified library calls would bypass.
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(DIAMOND_HARDEN "Build optimised configurations with the hardening options" ON)

# Whether a program that calls the C library builds with these options and no
# warning at all, optimised as a release is (_FORTIFY_SOURCE needs that).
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

function(diamond_harden target)
  if(NOT DIAMOND_HARDEN OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    return()
  endif()
  set(optimised "$<CONFIG:Release,MinSizeRel,RelWithDebInfo>")

  set(compile_candidates -fstack-protector-strong -fstack-clash-protection -fcf-protection
      -D_GLIBCXX_ASSERTIONS)
  # A level that the distribution's own flags define stays theirs; a compiler's
  # built-in default is replaced, so that it is not defined twice.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}" MATCHES "_FORTIFY_SOURCE")
    list(APPEND compile_candidates "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  endif()
  foreach(candidate IN LISTS compile_candidates)
    string(MAKE_C_IDENTIFIER "DIAMOND_COMPILES${candidate}" accepted)
    diamond_accepts(${accepted} "${candidate}" "")
    if(${accepted})
      # The link is told too, as the check's was: for the stack protector,
      # MinGW's compiler driver then links its runtime, libssp.
      separate_arguments(options UNIX_COMMAND "${candidate}")
      foreach(option IN LISTS options)
        target_compile_options(${target} PRIVATE "$<${optimised}:${option}>")
        if(option MATCHES "^-f")
          target_link_options(${target} PRIVATE "$<${optimised}:${option}>")
        endif()
      endforeach()
    endif()
  endforeach()

  foreach(candidate -z,relro -z,now -z,noexecstack --dynamicbase --nxcompat --high-entropy-va)
    string(MAKE_C_IDENTIFIER "DIAMOND_LINKS${candidate}" accepted)
    diamond_accepts(${accepted} "" "LINKER:${candidate}")
    if(${accepted})
      target_link_options(${target} PRIVATE "$<${optimised}:LINKER:${candidate}>")
    endif()
  endforeach()

  # Position-independent, so that the loader can place it anywhere.
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

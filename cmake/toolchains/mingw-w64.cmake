# Cross-builds the Windows program with MinGW-w64; its tests run under Wine.
#   cmake -B build-windows --toolchain cmake/toolchains/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(DIAMOND_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT DIAMOND_MINGW_CXX)
  # The reason in a line of its own, which CMake's error would wrap.
  message(NOTICE "x86_64-w64-mingw32-g++ is not installed (Debian's package g++-mingw-w64-x86-64-posix)")
  message(FATAL_ERROR "x86_64-w64-mingw32-g++ is not installed")
endif()
set(CMAKE_CXX_COMPILER ${DIAMOND_MINGW_CXX})
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Wine 8 now and then cannot start a program: where address-space layout
# randomisation has put something at an address that Wine must map for
# Windows, it ends with status 1, and says why ("failed to map the shared
# user data") only where WINEDEBUG lets errors through. Without the
# randomisation every start lays the memory out alike. setarch is
# util-linux's; where there is none, Wine runs as it is.
# Wine is found here, so that a machine without it is told so at configure,
# not by every test; a build without the tests needs none.
if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
  find_program(DIAMOND_WINE wine)
else()
  find_program(DIAMOND_WINE wine)
  if(NOT DIAMOND_WINE)
    message(NOTICE "wine is not installed (Debian's package wine)")
    message(FATAL_ERROR "wine is not installed")
  endif()
endif()
find_program(DIAMOND_SETARCH setarch)
if(DIAMOND_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DIAMOND_SETARCH} -R ${DIAMOND_WINE})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DIAMOND_WINE})
endif()

# Cross build for Windows with mingw-w64; tests run under Wine. 64-bit
# (x86_64) unless the including toolchain file sets GLEAM_MINGW_PROCESSOR to
# i686 (cmake/mingw-w64-i686.cmake).
if(NOT DEFINED GLEAM_MINGW_PROCESSOR)
  set(GLEAM_MINGW_PROCESSOR x86_64)
endif()
set(_gleam_mingw ${GLEAM_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${GLEAM_MINGW_PROCESSOR})
# The posix thread model: GoogleTest needs std::mutex, which the win32 model lacks.
set(CMAKE_C_COMPILER ${_gleam_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_gleam_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_gleam_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_gleam_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(GLEAM_MINGW_PROCESSOR STREQUAL "i686")
  # Wine's 32-bit loader (Debian's wine32); in a 64-bit prefix it runs the
  # 32-bit programs under WOW64.
  find_program(GLEAM_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(GLEAM_WINE NAMES wine)
else()
  find_program(GLEAM_WINE NAMES wine64 wine HINTS /usr/lib/wine)
endif()
if(GLEAM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLEAM_WINE})
endif()

# Cross build for 32-bit Windows with mingw-w64; the tests run under Wine's
# 32-bit side (wine32) in a 64-bit prefix, that is under WOW64.
set(GLEAM_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

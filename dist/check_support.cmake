# What the checks of the installed files (check_install.cmake) and of the
# Windows archives (check_windows_zip.cmake) share: the failures collected
# for one report at the end, and the staging folder ROOT, emptied first.
set(_failures "")
macro(fail text)
  list(APPEND _failures "${text}")
endmacro()

# The folder is emptied first: never a short or relative path by mistake.
if(NOT IS_ABSOLUTE "${ROOT}" OR ROOT MATCHES "^/[^/]*/?$")
  message(FATAL_ERROR "ROOT must be a staging folder, not '${ROOT}'")
endif()
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})

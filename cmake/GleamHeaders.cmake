# gleam_headers(TARGET [DIRS folder...] [FILES header...] [EXCLUDE header...])
#
# Gives TARGET an include root of its own, ${CMAKE_BINARY_DIR}/include/TARGET,
# that holds links to the library's own headers under their paths from the
# source root (gleam/core/run_context.h, platform/clock.h). There is no
# include path to the source root itself: a source sees the headers of its
# own library and of the libraries it links (their roots travel with the
# link, PUBLIC or INTERFACE), and an include of any other library's header
# does not compile. DIRS takes every *.h of a folder (not of its
# subfolders, which belong to libraries of their own), FILES single headers;
# EXCLUDE drops headers another library of the same folder exposes. Paths
# are relative to the source root.
#
# The links are made at configure time; a header added to a folder makes the
# next build configure again (CONFIGURE_DEPENDS). Where links cannot be made
# the headers are copied, which a configure refreshes.
function(gleam_headers target)
  cmake_parse_arguments(H "" "" "DIRS;FILES;EXCLUDE" ${ARGN})
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  set(_headers ${H_FILES})
  foreach(_dir IN LISTS H_DIRS)
    file(GLOB _found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${_dir}/*.h)
    list(APPEND _headers ${_found})
  endforeach()
  if(H_EXCLUDE)
    list(REMOVE_ITEM _headers ${H_EXCLUDE})
  endif()
  # A header removed from the tree leaves no link behind.
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root})
  foreach(_header IN LISTS _headers)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${_header})
      message(FATAL_ERROR "gleam_headers(${target}): no header ${_header}")
    endif()
    get_filename_component(_folder ${_root}/${_header} DIRECTORY)
    file(MAKE_DIRECTORY ${_folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_header} ${_root}/${_header} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    set(_scope INTERFACE)
  else()
    set(_scope PUBLIC)
  endif()
  target_include_directories(${target} ${_scope} $<BUILD_INTERFACE:${_root}>)
endfunction()

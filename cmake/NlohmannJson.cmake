# nlohmann/json (Debian: nlohmann-json3-dev), header-only: the target
# nlohmann_json::nlohmann_json for whatever writes JSON.
#
# A native build takes the package's CMake files. A cross build cannot: they
# point at the host's /usr/include, which must not reach the mingw-w64
# compiler. The nlohmann folder alone is copied into the build tree and that
# copy is the only include directory the target adds.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 QUIET)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(GLEAM_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT GLEAM_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json not found (Debian: nlohmann-json3-dev)")
  endif()
  set(_gleam_json_include ${CMAKE_BINARY_DIR}/third_party/include)
  file(COPY ${GLEAM_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${_gleam_json_include})
  add_library(gleam_nlohmann_json INTERFACE)
  target_include_directories(gleam_nlohmann_json SYSTEM INTERFACE ${_gleam_json_include})
  add_library(nlohmann_json::nlohmann_json ALIAS gleam_nlohmann_json)
endif()

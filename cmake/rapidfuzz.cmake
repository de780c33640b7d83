# RapidFuzz's header-only C++ library: an installed copy when there is one,
# otherwise the headers of the pinned `rapidfuzz` source distribution, which
# pip downloads once into a cache outside the source tree.
set(SPOTTER_RAPIDFUZZ_VERSION 3.14.3)

find_package(rapidfuzz 3 CONFIG QUIET)
if(rapidfuzz_FOUND)
  message(STATUS "rapidfuzz: using the installed copy at ${rapidfuzz_DIR}")
  return()
endif()

if(NOT SPOTTER_CACHE_DIR)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(SPOTTER_CACHE_DIR "$ENV{XDG_CACHE_HOME}/spotter")
  else()
    set(SPOTTER_CACHE_DIR "$ENV{HOME}/.cache/spotter")
  endif()
endif()

execute_process(
  COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/fetch_rapidfuzz.py"
          "${SPOTTER_RAPIDFUZZ_VERSION}" "${SPOTTER_CACHE_DIR}"
  OUTPUT_VARIABLE SPOTTER_RAPIDFUZZ_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "could not fetch the rapidfuzz ${SPOTTER_RAPIDFUZZ_VERSION} headers")
endif()
message(STATUS "rapidfuzz: using headers from ${SPOTTER_RAPIDFUZZ_DIR}")

add_library(rapidfuzz_headers INTERFACE)
target_include_directories(rapidfuzz_headers SYSTEM INTERFACE "${SPOTTER_RAPIDFUZZ_DIR}")
add_library(rapidfuzz::rapidfuzz ALIAS rapidfuzz_headers)

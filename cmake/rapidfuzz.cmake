# RapidFuzz's header-only C++ library, at the version the tests compare with:
# the `rapidfuzz==` pin of pyproject.toml's test extra, the one place that
# names it. Taken from, in order: the copy a source distribution carries
# (vendor/, filled by `make sdist`), an installed copy of exactly that version,
# or the headers of the pinned `rapidfuzz` source distribution, which pip
# downloads once into a cache outside the source tree.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/pyproject.toml" spotter_pyproject)
if(NOT spotter_pyproject MATCHES "\"rapidfuzz==([0-9.]+)\"")
  message(FATAL_ERROR "pyproject.toml pins no rapidfuzz version (\"rapidfuzz==X.Y.Z\")")
endif()
set(SPOTTER_RAPIDFUZZ_VERSION "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/pyproject.toml")

set(SPOTTER_RAPIDFUZZ_DIR "${CMAKE_CURRENT_SOURCE_DIR}/vendor/rapidfuzz-cpp-${SPOTTER_RAPIDFUZZ_VERSION}")
if(NOT EXISTS "${SPOTTER_RAPIDFUZZ_DIR}/rapidfuzz/distance.hpp")
  find_package(rapidfuzz ${SPOTTER_RAPIDFUZZ_VERSION} EXACT CONFIG QUIET)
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
endif()
message(STATUS "rapidfuzz ${SPOTTER_RAPIDFUZZ_VERSION}: using headers from ${SPOTTER_RAPIDFUZZ_DIR}")

add_library(rapidfuzz_headers INTERFACE)
target_include_directories(rapidfuzz_headers SYSTEM INTERFACE "${SPOTTER_RAPIDFUZZ_DIR}")
add_library(rapidfuzz::rapidfuzz ALIAS rapidfuzz_headers)

# The second extension module, spotter_many: pattern sets over the same core.
# It shares the binding's helpers in python/ but not their module file.
python_add_library(spotter_many MODULE WITH_SOABI
  python/spotter_many/module.cpp python/arguments.cpp python/errors.cpp)
target_include_directories(spotter_many PRIVATE python)
target_link_libraries(spotter_many PRIVATE spotter_core)
# Export PyInit_spotter_many and nothing else.
target_link_options(spotter_many PRIVATE
  "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/python/spotter_many/exports.map"
  -Wl,--exclude-libs,ALL)
set_target_properties(spotter_many PROPERTIES
  LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/python/spotter_many/exports.map")
install(TARGETS spotter_many LIBRARY DESTINATION .)

if(SPOTTER_FUZZ)
  set_target_properties(spotter_many PROPERTIES EXCLUDE_FROM_ALL TRUE)
  add_executable(fuzz_pattern_set tests/fuzz/fuzz_pattern_set.cpp)
  target_link_libraries(fuzz_pattern_set PRIVATE spotter_core)
  target_link_options(fuzz_pattern_set PRIVATE
    -fsanitize=fuzzer,address,undefined,float-cast-overflow)
endif()

# ICU's `uc` library for lowercasing. By default the module takes a private,
# static copy of it and no ICU data file: the root-locale case mappings and
# White_Space are compiled into ICU's code, and an empty common-data table
# (cmake/icu_no_data.cpp) stands in for libicudata, so the module needs no ICU
# at run time. Without a static archive (some distributions ship none) it
# links the shared library instead. Defines the target spotter_icu_uc.
option(SPOTTER_STATIC_ICU "Link a private static copy of ICU uc, without its data" ON)

find_package(ICU REQUIRED COMPONENTS uc)
add_library(spotter_icu_uc INTERFACE)

if(SPOTTER_STATIC_ICU)
  get_filename_component(icu_library_dir "${ICU_UC_LIBRARY}" DIRECTORY)
  find_library(SPOTTER_ICU_UC_ARCHIVE NAMES libicuuc.a HINTS "${icu_library_dir}" NO_DEFAULT_PATH)
  if(NOT SPOTTER_ICU_UC_ARCHIVE)
    message(WARNING "no static libicuuc.a next to ${ICU_UC_LIBRARY}: linking the shared ICU")
  endif()
endif()

if(SPOTTER_STATIC_ICU AND SPOTTER_ICU_UC_ARCHIVE)
  message(STATUS "ICU uc: static ${SPOTTER_ICU_UC_ARCHIVE}, no data library")
  add_library(spotter_icu_no_data OBJECT "${CMAKE_CURRENT_LIST_DIR}/icu_no_data.cpp")
  target_include_directories(spotter_icu_no_data PRIVATE ${ICU_INCLUDE_DIRS})
  target_include_directories(spotter_icu_uc SYSTEM INTERFACE ${ICU_INCLUDE_DIRS})
  target_link_libraries(spotter_icu_uc INTERFACE
    $<TARGET_OBJECTS:spotter_icu_no_data> "${SPOTTER_ICU_UC_ARCHIVE}" ${CMAKE_DL_LIBS})
else()
  target_link_libraries(spotter_icu_uc INTERFACE ICU::uc)
endif()

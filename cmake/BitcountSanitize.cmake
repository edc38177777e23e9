# The sanitizers' defaults for every executable of the project, the tests,
# probe, benchmarks and fuzz targets as well as the tool. They are linked
# in once the top-level directory is done, so every executable exists by
# then, wherever it was added.
add_library(bitcount_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
target_link_libraries(bitcount_sanitizer_defaults PRIVATE bitcount_warnings)

function(bitcount_link_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE bitcount_sanitizer_defaults)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    bitcount_link_sanitizer_defaults(${subdirectory})
  endforeach()
endfunction()

cmake_language(DEFER CALL bitcount_link_sanitizer_defaults ${PROJECT_SOURCE_DIR})

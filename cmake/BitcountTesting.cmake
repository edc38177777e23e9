# What bitcount's tests need, and the one way a GoogleTest file becomes
# tests, for tests/ and probe/ alike. Included where bitcount is the
# top-level project and BUILD_TESTING is on.
find_package(GTest REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(GoogleTest)

# Runs the built tool in a child, limits the address space, and captures
# what a writer writes.
add_library(bitcount_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support.cpp)
target_link_libraries(bitcount_test_support
  PUBLIC GTest::gtest
  PRIVATE bitcount::warnings bitcount::debug_info)
# Its header, support.hpp, for the tests of every directory.
target_include_directories(bitcount_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)

# add_bitcount_test(NAME [LIBRARIES lib...] [LINK_OPTIONS option...])
#
# Builds NAME.cpp of the calling directory into a test executable of its
# own, linked with the core library, the test support and the LIBRARIES,
# and registers each of its tests. Parameterised tests are named by their
# index or their name generator, as GoogleTest names them; a failure
# prints the parameter.
function(add_bitcount_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;LINK_OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_bitcount_test(${name}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} bitcount::core bitcount_test_support
                        GTest::gtest_main bitcount::warnings bitcount::debug_info)
  target_link_options(${name} PRIVATE ${arg_LINK_OPTIONS})
  gtest_discover_tests(${name} NO_PRETTY_VALUES)
endfunction()

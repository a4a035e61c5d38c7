# tavrel_area(NAME SOURCES ... DEPS ...): one static library per area folder, includes rooted at
# the repository, tests under <area>/tests/*_test.cpp collected into one test binary.
# Sources are every .cpp below the area folder outside tests/, so adding a file needs no edit here.
function(tavrel_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER found EXCLUDE REGEX "/tests/")
  add_library(tavrel_${name} STATIC ${found} ${A_SOURCES})
  target_include_directories(tavrel_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(tavrel_${name} PUBLIC ${A_DEPS})
  if(TAVREL_TESTS AND NOT TAVREL_ONLY_CORE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      add_executable(tavrel_${name}_tests ${tests})
      target_link_libraries(tavrel_${name}_tests PRIVATE tavrel_${name} tavrel_testsupport GTest::gtest GTest::gtest_main)
      gtest_discover_tests(tavrel_${name}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS ${name})
    endif()
  endif()
endfunction()

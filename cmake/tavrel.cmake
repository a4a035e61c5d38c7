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
  tavrel_unity(tavrel_${name} ${TAVREL_LIBRARY_BATCH})
  tavrel_record_files(tavrel_${name})
  if(TAVREL_TESTS AND NOT TAVREL_ONLY_CORE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      add_executable(tavrel_${name}_tests ${tests})
      target_link_libraries(tavrel_${name}_tests PRIVATE tavrel_${name} tavrel_testsupport GTest::gtest GTest::gtest_main)
      tavrel_test_build(tavrel_${name}_tests)
      tavrel_discover_tests(tavrel_${name}_tests ${name})
    endif()
  endif()
endfunction()

# tavrel_discover_tests(TARGET LABEL): every GoogleTest case of the test program TARGET is a test
# of its own, labelled LABEL (its area). Tests run from the build root, the folder the compiler
# ran in: fixtures found through __FILE__ resolve there even when a compiler cache has made that
# path relative.
function(tavrel_discover_tests target label)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR} PROPERTIES LABELS ${label})
endfunction()

# tavrel_check_headers(AREAS ... LIBS ...): the target `check_headers` compiles every header of
# the areas alone, one generated .cpp file per header that includes only it, so a header that
# leans on what its includers happened to include first fails the build. It is left out of the
# default build and run as the test `check_headers` (the generated file only changes with the
# header list, so ccache keeps the reruns cheap); without code generation, it costs little.
function(tavrel_check_headers)
  cmake_parse_arguments(A "" "" "AREAS;LIBS" ${ARGN})
  set(sources)
  foreach(area ${A_AREAS})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${area}/*.hpp)
    list(FILTER headers EXCLUDE REGEX "/tests/")
    foreach(h ${headers})
      set(gen ${CMAKE_BINARY_DIR}/check_headers/${h}.cpp)
      file(CONFIGURE OUTPUT ${gen} CONTENT "#include \"${h}\"\n" @ONLY)
      list(APPEND sources ${gen})
    endforeach()
  endforeach()
  add_library(check_headers OBJECT EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(check_headers PRIVATE ${A_LIBS})
  target_compile_options(check_headers PRIVATE -O0 -g0)
  if(TAVREL_TESTS)
    add_test(NAME check_headers COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target check_headers)
    set_tests_properties(check_headers PROPERTIES LABELS headers TIMEOUT 1800)
  endif()
endfunction()

# Unity builds: a target compiles its files in batches, so the headers they share (the JSON
# library, Asio, GoogleTest, the records) are read and their templates made once per batch instead
# of once per file. A file whose file-local names clash with another file's keeps them in a
# namespace named after the file, or sets SKIP_UNITY_BUILD_INCLUSION. TAVREL_UNITY=OFF compiles
# every file alone (to find a file that leans on what another file of its batch included).
option(TAVREL_UNITY "Compile the libraries and test programs in unity batches" ON)
set(TAVREL_TEST_BATCH 8 CACHE STRING "Test files compiled together in one unity batch")
set(TAVREL_LIBRARY_BATCH 6 CACHE STRING "Library files compiled together in one unity batch")

# tavrel_unity(TARGET BATCH): TARGET compiles its files BATCH at a time.
function(tavrel_unity target batch)
  if(TAVREL_UNITY AND batch GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# Code that only tests run (test programs, their helpers, the test bridge) and the generators the
# build runs is optimized for debugging: the code under test comes from the shipped libraries,
# which keep the build type's optimization. The fuzz build keeps its own flags throughout.
set(TAVREL_TEST_OPTIMIZE -Og CACHE STRING "Optimization of test-only code and build tools (empty: the build type's)")

# tavrel_test_code(TARGET): TARGET is test-only code or a build tool.
function(tavrel_test_code target)
  if(TAVREL_TEST_OPTIMIZE AND NOT TAVREL_FUZZ)
    target_compile_options(${target} PRIVATE ${TAVREL_TEST_OPTIMIZE})
  endif()
endfunction()

# tavrel_test_build(TARGET): the build settings every test program shares.
function(tavrel_test_build target)
  tavrel_unity(${target} ${TAVREL_TEST_BATCH})
  tavrel_test_code(${target})
endfunction()

# tavrel_record_files(TARGET): the short files of TARGET that make records' readers and writers
# (TAVREL_RECORD_INSTANTIATE) compile without tracking the places of local variables: that pass
# costs a fifth of their time and serves only stepping through generated reader code. They keep
# their line tables and frames, and compile alone, outside the unity batches. A longer
# file holds code of its own worth stepping through, and keeps the pass.
set(TAVREL_RECORD_FILE_LINES 120)
function(tavrel_record_files target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src ${sources})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    if(path MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} makes REGEX "^TAVREL_[A-Z_]*RECORD_INSTANTIATE\\(" LIMIT_COUNT 1)
      file(READ ${path} text)
      string(REGEX MATCHALL "\n" lines "${text}")
      list(LENGTH lines length)
      if(makes AND length LESS_EQUAL ${TAVREL_RECORD_FILE_LINES})
        set_property(SOURCE ${path} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS -fno-var-tracking)
      endif()
    endif()
  endforeach()
endfunction()

# academy_embed(TARGET FOLDER FUNCTION): compiles into TARGET a function
# `std::span<const tavrel::academy::CourseFile> tavrel::academy::FUNCTION()` that gives every file
# below FOLDER (names starting with "." left out) as a (path, text) pair, paths relative to FOLDER
# with "/", in ascending byte order of the paths. The list is made again when a file changes.
# The fuzz build, which configures no academy area, embeds the shipped course with it too.
function(academy_embed target folder function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  list(FILTER files EXCLUDE REGEX "/\\.[^/]*$")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DOUT=${out} -DFUNCTION=${function}
            -P ${CMAKE_SOURCE_DIR}/academy/embed_files.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/academy/embed_files.cmake
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

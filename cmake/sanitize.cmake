# Sanitizer builds (make asan, make tsan): TAVREL_SANITIZE=address compiles and links everything
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, any report ending the
# program; TAVREL_SANITIZE=thread with ThreadSanitizer. Libraries we take from Debian are not
# instrumented; the header-only ones (the standard library's templates, Boost, the JSON library)
# are, since we compile them.
if(TAVREL_SANITIZE STREQUAL "address")
  set(tavrel_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The standard library checks its own bounds as well (the index of a vector, span, array or
  # string, the front of an empty one): AddressSanitizer sees no overrun within one object, nor
  # past a constant array the compiler merges with others.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
elseif(TAVREL_SANITIZE STREQUAL "thread")
  set(tavrel_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
  # Asio's reference counts (executors held by any_io_executor, strands) drop with a release
  # decrement and an acquire fence, and ThreadSanitizer does not model fences (g++ warns so: -Wtsan):
  # it reported the last owner's delete as racing the other owner's decrement. Without std::atomic
  # Asio counts with plain sequentially consistent atomics, which it does see; the fenced handler
  # blocks it then uses are fences ThreadSanitizer ignores as well.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
else()
  message(FATAL_ERROR "TAVREL_SANITIZE is \"address\" or \"thread\", not \"${TAVREL_SANITIZE}\"")
endif()
add_compile_options(${tavrel_sanitize_flags})
add_link_options(${tavrel_sanitize_flags})
# GNU ld took 6.7 GB for one instrumented test program, and two at a time with the compiles beside
# them ran a 24 GB machine out of memory; lld links the same program in a fraction of that.
find_program(TAVREL_LLD ld.lld)
if(TAVREL_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# Measured on one of the engine's unity batches, against the plain build's -O2: AddressSanitizer
# with UBSan takes 1.8 times its compile time at -O1 and 1.1 times at -O0, ThreadSanitizer 0.9
# times at -O1. The address build compiles unoptimized throughout (its tests wait on peers far more
# than they compute), the thread build at -O1 (test-only code keeps -Og).
if(TAVREL_SANITIZE STREQUAL "address")
  set(tavrel_sanitize_optimize -O0)
  # Unoptimized, UBSan keeps a static record for each check it makes, with pointers to its source
  # location and types; in a position-independent program each pointer is also a run-time
  # relocation. Linked at a fixed address, the api's test program is 1.14 GB instead of 1.78 GB,
  # and the whole address build needs that much less disk.
  add_link_options(-no-pie)
  set(TAVREL_TEST_OPTIMIZE "")
else()
  set(tavrel_sanitize_optimize -O1)
endif()
set(CMAKE_C_FLAGS_RELWITHDEBINFO "${tavrel_sanitize_optimize} -g1 -gz -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${tavrel_sanitize_optimize} -g1 -gz -DNDEBUG")
# An instrumented program takes the linker two to three times the memory of a plain one.
set(TAVREL_LINK_JOBS 2 CACHE STRING "Links run at a time")
# The areas' archives list their objects instead of holding copies of them (thin archives): an
# instrumented tree's objects take over 5 GB, and full archives would take most of that again.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# tavrel_sanitize_programs(): the test programs only a sanitizer build makes. The thread build
# runs the send path's tests, which live in the api's main test program, as a program of their
# own, so it builds and runs those without the rest of the api's tests.
function(tavrel_sanitize_programs)
  if(TAVREL_SANITIZE STREQUAL "thread" AND TARGET tavrel_api_tests)
    file(GLOB send_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/api/tests/send/*_test.cpp)
    add_executable(tavrel_api_send_tests ${send_tests})
    # The send road's tests send through an agent's gate too, to see the console name the sender.
    target_link_libraries(tavrel_api_send_tests PRIVATE tavrel_api_agents tavrel_testsupport GTest::gtest
                                                        GTest::gtest_main)
    target_compile_options(tavrel_api_send_tests PRIVATE -Wno-mismatched-new-delete)
    tavrel_test_build(tavrel_api_send_tests)
    tavrel_discover_tests(tavrel_api_send_tests api)
  endif()
endfunction()

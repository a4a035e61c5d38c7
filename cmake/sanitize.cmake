# Sanitizer builds (make asan, make tsan): TAVREL_SANITIZE=address compiles and links everything
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, any report ending the
# program; TAVREL_SANITIZE=thread with ThreadSanitizer. Libraries we take from Debian are not
# instrumented; the header-only ones (the standard library's templates, Boost, the JSON library)
# are, since we compile them.
if(TAVREL_SANITIZE STREQUAL "address")
  set(tavrel_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(TAVREL_SANITIZE STREQUAL "thread")
  set(tavrel_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
else()
  message(FATAL_ERROR "TAVREL_SANITIZE is \"address\" or \"thread\", not \"${TAVREL_SANITIZE}\"")
endif()
add_compile_options(${tavrel_sanitize_flags})
add_link_options(${tavrel_sanitize_flags})
# -O1 keeps the reports' frames close to the source and compiles in about two thirds of -O2's time.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -gz -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -gz -DNDEBUG")
# An instrumented program takes the linker two to three times the memory of a plain one.
set(TAVREL_LINK_JOBS 2 CACHE STRING "Links run at a time")

# tavrel_sanitize_programs(): the test programs only a sanitizer build makes. The thread build
# runs the send path's tests, which live in the api's main test program, as a program of their
# own, so it builds and runs those without the rest of the api's tests.
function(tavrel_sanitize_programs)
  if(TAVREL_SANITIZE STREQUAL "thread" AND TARGET tavrel_api_tests)
    file(GLOB send_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/api/tests/send/*_test.cpp)
    add_executable(tavrel_api_send_tests ${send_tests})
    target_link_libraries(tavrel_api_send_tests PRIVATE tavrel_api tavrel_testsupport GTest::gtest GTest::gtest_main)
    target_compile_options(tavrel_api_send_tests PRIVATE -Wno-mismatched-new-delete)
    tavrel_test_build(tavrel_api_send_tests)
    gtest_discover_tests(tavrel_api_send_tests DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                         PROPERTIES LABELS api)
  endif()
endfunction()

# Helpers shared by every component.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(VORN_TESTS)
  find_package(GTest REQUIRED)
endif()

# vorn_add_library(NAME SOURCES ... [LIBS ...] [PUBLIC_LIBS ...]): a shared library in
# build/bin. What links it sees include/ (the interfaces), not the library's own folder.
function(vorn_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${VORN_INCLUDE_DIR} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} PUBLIC ${A_PUBLIC_LIBS} Threads::Threads)
  vorn_never_unloaded(${name})
endfunction()

# A library's single object and the threads it starts live until the process ends, so the
# library must stay mapped even when whoever loaded it lets go (a dlclose, as Node does when
# a module's initialisation throws).
function(vorn_never_unloaded name)
  target_link_options(${name} PRIVATE "LINKER:-z,nodelete")
endfunction()

# vorn_export_only(NAME [C symbol ...] [CXX pattern ...] [CLASSES class ...]): the shared
# library's dynamic symbols are the C symbols, the C++ functions whose demangled names match
# a pattern (shell wildcards) and the vtables and type information of the classes; all else
# is local. Beyond -fvisibility=hidden: GCC gives instances of the standard library's
# templates default visibility whatever the setting, so without this list they would be
# exported by every library that uses them.
function(vorn_export_only name)
  cmake_parse_arguments(A "" "" "C;CXX;CLASSES" ${ARGN})
  set(lines "")
  foreach(pattern ${A_CXX})
    string(APPEND lines "      ${pattern};\n")
  endforeach()
  foreach(class ${A_CLASSES})
    string(APPEND lines "      \"vtable for ${class}\";\n      \"typeinfo for ${class}\";\n      \"typeinfo name for ${class}\";\n")
  endforeach()
  set(c "")
  foreach(symbol ${A_C})
    string(APPEND c "    ${symbol};\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  if(lines)
    set(lines "    extern \"C++\" {\n${lines}    };\n")
  endif()
  # Written only when it changes: it is a link input, so a new time stamp would relink.
  set(content "{\n  global:\n${c}${lines}  local: *;\n};\n")
  set(old "")
  if(EXISTS ${script})
    file(READ ${script} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${script} "${content}")
  endif()
  target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# vorn_umockdev_env(VAR): appends to VAR what a test under umockdev-wrapper needs.
macro(vorn_umockdev_env var)
  if(VORN_SANITIZE)
    list(APPEND ${var} "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0")
  endif()
endmacro()

# vorn_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [UMOCKDEV]): a gtest
# binary registered with CTest (UMOCKDEV: run under umockdev-wrapper). Tests run from their
# binary folder with VORN_TEST_DATA set to the component's tests/data folder; they find the
# test-support library (testsupport/).
function(vorn_add_gtest name)
  if(NOT VORN_TESTS OR VORN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "UMOCKDEV" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${VORN_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # Tests may reach the platform's backends.
  target_link_libraries(${name} PRIVATE ${A_LIBS} VornPlatformInternals VornTestSupport GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(A_UMOCKDEV)
    # Under umockdev's preload, which comes before the sanitizer's runtime.
    add_test(NAME ${name} COMMAND umockdev-wrapper $<TARGET_FILE:${name}>)
    vorn_umockdev_env(A_ENV)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "VORN_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data;VORN_BIN=${VORN_BIN_DIR};${A_ENV}")
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# vorn_uevent_sockets(NAME): the test binary takes the uevent sockets' calls over
# (testsupport/UeventSockets.h), exported so that the libraries' calls reach them.
function(vorn_uevent_sockets name)
  if(NOT TARGET ${name})
    return()
  endif()
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport/UeventSockets.cpp)
  # Its bind() and close() wait for the testbed's uevent sends (Testbed.h).
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS} VornTestbed)
  foreach(symbol socket bind close poll recv recvmsg)
    target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=${symbol}")
  endforeach()
endfunction()

# vorn_refusable_inotify(NAME): the test binary takes inotify_init1 over, so that a test can
# have it fail (testsupport/InotifyRefusal.h).
function(vorn_refusable_inotify name)
  if(NOT TARGET ${name})
    return()
  endif()
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport/InotifyRefusal.cpp)
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=inotify_init1")
endfunction()

# vorn_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n]): a libFuzzer target,
# run by CTest (label "fuzz") for a bounded time from its corpus. Crashing inputs are kept
# in the component's tests/ folder as regression fixtures.
add_custom_target(vorn_fuzzers)
function(vorn_add_fuzzer name)
  if(NOT VORN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${VORN_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/testsupport)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS} VornPlatformInternals)
  add_dependencies(vorn_fuzzers ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      $<TARGET_FILE:${name}> -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=2048
      ${work} ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
    FIXTURES_REQUIRED ${name}-dir)
  add_test(NAME ${name}-mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}-mkdir PROPERTIES FIXTURES_SETUP ${name}-dir LABELS fuzz)
endfunction()

# Helpers that turn a source folder into one library and a test folder into
# test programs. A folder's own *.cc files are its sources, so adding a file
# needs no edit here; a folder with no sources yet becomes an INTERFACE
# library so that the layers above can already name it.

function(vorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VORN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# CI compiles the libraries as unity builds too (-DVORN_UNITY_BATCH=8, as
# `make UNITY_BATCH=8` passes it): that many of a library's sources are
# included into one file, so that the headers they share are parsed once a
# batch instead of once a file, in each of CI's three builds and in its
# shape check. The price is the tests' (below): the files of a folder
# share one anonymous namespace, so a file's own helpers take names its
# neighbours do not use, and what two files need lives once in a header.
# Other builds compile each source on its own, so that a change recompiles
# one file and the programs the benchmarks time are compiled file by file.
set(VORN_UNITY_BATCH 1 CACHE STRING "Library sources per unity batch (1: no unity build)")

# vorn_library(NAME DIR [DEPS...] [EXCLUDE file...])
function(vorn_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
  foreach(skip IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${dir}/${skip})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    if(VORN_UNITY_BATCH GREATER 1)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_UNITY_BATCH})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_UNPARSED_ARGUMENTS})
    vorn_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# vorn_tests(NAME DIR [DEPS...])
# DIR/*_test.cc make one test program, labelled NAME; DIR/*_slow_test.cc
# make a second one, labelled slow_NAME. Labels are matched as regular
# expressions, so `ctest -LE slow` leaves the slow tests out during
# development (CI runs them) and `ctest -L engine_tests` picks one subsystem
# with its slow tests.
function(vorn_tests name dir)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cc)
  file(GLOB slow CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_slow_test.cc)
  set(fast ${all})
  if(slow)
    list(REMOVE_ITEM fast ${slow})
  endif()
  if(fast)
    vorn_test_program(${name} ${name} 300 "${fast}" ${ARGN})
  endif()
  if(slow)
    vorn_test_program(${name}_slow slow_${name} 600 "${slow}" ${ARGN})
  endif()
endfunction()

# Every test source includes gtest and gmock, and parsing them and
# generating their templates is a large part of each test file's compile
# time; CI builds every test program three times from an empty cache. So a
# test program compiles as a unity build: VORN_TEST_UNITY_BATCH sources are
# included into one file and share that work, and every batch of every
# program starts from one precompiled header of the two, made once with the
# test support library. The price of the batches is that their files share
# one anonymous namespace: a helper that two files need lives once in
# tests/support/, and a file's own helpers take names its neighbours do not
# use. Configure with -DVORN_TEST_UNITY_BATCH=1 to compile each test file
# on its own.
set(VORN_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch (1: no unity build)")

# The tests' own code compiles at -O0: a batch of gtest and gmock code
# takes a third of its -O1 time with clang and 60% with g++, and what the
# tests check is the libraries' code, which keeps the build's level. The
# programs whose tests compare answers with a reference scan in their own
# code (or spin their own loops) are the exception: at -O0 they run about
# a third longer, more than the compile saves, so they keep -O1 and make
# a precompiled header of their own, as clang takes a header only at the
# level it was made at. The test support library takes the others' level,
# as the precompiled header it makes must match its users.
set(VORN_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation of the test programs' own code")
set(VORN_TEST_OPTIMIZE_HEAVY "-O1" CACHE STRING "Optimisation of the test programs that compute much")
set(VORN_HEAVY_TEST_PROGRAMS engine_tests tmworker_memory_tests tmworker_tests)

function(vorn_test_program target label timeout sources)
  add_executable(${target} ${sources})
  string(REGEX REPLACE "_slow$" "" program ${target})
  if(program IN_LIST VORN_HEAVY_TEST_PROGRAMS)
    target_compile_options(${target} PRIVATE ${VORN_TEST_OPTIMIZE_HEAVY})
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_compile_options(${target} PRIVATE ${VORN_TEST_OPTIMIZE})
    target_precompile_headers(${target} REUSE_FROM vorn_test_support)
  endif()
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
  vorn_warnings(${target})
  if(VORN_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_TEST_UNITY_BATCH})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT ${timeout})
endfunction()
